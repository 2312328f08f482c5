// What the check finds about each listed structure and each pair, kept for its tables and its
// --json and --svg reports.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "check/contact_rules.h"
#include "given/comment_cell.h"
#include "measure/pair_geometry.h"
#include "run_state/run_state.h"

namespace kivron {

// A coordinate that does not fit its field: where it is and its value.
struct Unwritable {
    bool found = false;
    std::int64_t point = 0;
    std::uint32_t atom = 0;
    double value = 0;
};

struct Entry {
    std::int32_t point = 0;
    TextField<200> name;
    bool point_given = true;  // false: no value after the colon ("b.xyz:/"), the last one kept
    std::int32_t atoms = 0;
    Unwritable frame;         // a coordinate of its frame in traj.xyz that does not fit its field
    std::string unreadable;   // what in the file the run cannot read, in words, and the report
    bool coincident = false;  // two of its atoms on one spot
    Contact closest;          // those two atoms, or the closest contact
    FloorContact floor;       // its contacts below the floor of their elements
    CommentCell cell;         // the cell of its comment record
};

struct ElementDifference {
    std::uint32_t atom = 0;
    std::string first, second;
};

// A point of a pair whose file is one of the listed structures.
struct Overwrite {
    std::int64_t point = 0;
    std::size_t entry = 0;  // 0-based
};

struct PairReport {
    std::int32_t first_atoms = 0, second_atoms = 0;
    std::int32_t first_point = 0, second_point = 0;
    std::int64_t intervals = 0;      // JPT - IPT
    std::size_t paired = 0;          // the atoms measured: those the run pairs
    bool points = false;             // the run writes points for the pair
    std::int32_t points_fail = 0;    // the report with which reading the points ends the run, or 0
    std::int64_t extra_records = 0;  // atom records of the second read beyond its count
    std::uint32_t differing = 0;     // paired atoms whose element texts differ
    std::vector<ElementDifference> shown;
    bool finite = false;    // every paired coordinate finite
    bool measured = false;  // and every figure finite
    double rmsd = 0, superposed = 0;
    bool superposed_ok = false;
    bool mirror = false;  // the two structures are mirror images (are_mirror_images)
    Displacement largest;
    double spacing = 0;
    Contact first_contact, second_contact, point_contact;
    std::int32_t contact_point = 0;
    bool periodic = false;            // measured by the minimum image in the band's cell
    std::uint32_t crossing = 0;       // periodic: atoms whose minimum image is not as written
    std::uint32_t crossing_atom = 0;  // the first of them
    double crossing_written = 0, crossing_image = 0;  // its displacement as written, by image
    PointContacts contacts;  // the points' contacts below their floor, far atoms
    std::vector<std::pair<std::int32_t, Contact>> each_point;  // --json: every point's contact
    bool points_measured = false;  // the run writes the pair's points, and they were measured
    bool overwrite_found = false;
    Overwrite overwrite;
    Unwritable unwritable;
    std::string pairing, pairing_bound;  // the warnings of the atom pairing, or empty
};

}  // namespace kivron
