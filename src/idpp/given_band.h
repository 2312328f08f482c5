// The given structures of a relaxed band: read and checked in full before any output, aligned
// one onto the other (or unwrapped in their periodic cell), and the segments between them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "idpp/relaxation.h"
#include "measure/pair_geometry.h"
#include "run_state/run_state.h"
#include "structure_list/structure_list.h"

namespace kivron {

// Exit status of a band refused before any file is created or emptied: atom counts or cells
// that differ between given structures, a cell or a coordinate that cannot be used, a segment
// with more points than the relaxation holds.
inline constexpr int REFUSED_STATUS = 4;

// The most points between two given structures that a relaxed segment holds in memory.
inline constexpr std::int64_t MOST_SEGMENT_POINTS = 100000;

struct GivenStructure {
    TextField<200> name;
    std::int32_t point = 0;
    std::int32_t atoms = 0;
    std::vector<std::string> elements;  // the element texts, trailing blanks cut
    std::vector<Xyz> xyz;               // as read; after align_band, as aligned
    bool has_lattice = false;           // the comment record carries Lattice="..."
    bool lattice_usable = false;        // nine finite numbers of a cell with a volume
    Cell cell;
};

// What aligning did to one given structure.
struct Alignment {
    double angle_degrees = 0;     // the rotation
    double shift = 0;             // how far its centroid moved
    std::uint32_t unwrapped = 0;  // periodic: atoms moved by lattice vectors
};

struct GivenBand {
    std::vector<GivenStructure> structures;
    std::vector<Alignment> alignments;  // one per structure; the first's stays zero
    bool periodic = false;              // every structure carries the same cell
    Cell cell;
};

// Reads kivRON.ini and every structure it lists with the run's own statements and units (the
// list counted as the run counts it, which holds every listed file against being emptied; each
// structure's count, comment and atom records), keeping them all. Cells come from the comment
// records' Lattice="ax ay az bx by bz cx cy cz" (extended XYZ, as ASE writes it).
void read_given_band(RunState& run, GivenBand& band, MissingFileStop stop);

// The cell of an extended-XYZ comment record into `s` (has_lattice, lattice_usable, cell), as
// read_given_band reads it.
void read_comment_cell(std::string_view comment, GivenStructure& s);

// The reason the band cannot be relaxed, as the run's message ("Error: ...!"), or an empty text.
std::string refusal(const GivenBand& band);

// Paired atoms of structures `k` - 1 and `k` whose element texts differ.
std::uint32_t differing_elements(const GivenBand& band, std::size_t k);

// The check's warning about differing element texts, for `count` pairs.
std::string element_warning(std::uint32_t count);

// Superposes each structure after the first onto the one before it as aligned (a proper
// rotation and a translation); the first never moves. With a periodic cell nothing is rotated
// or moved: each atom is unwrapped to the minimum image of its place in the structure before.
void align_band(GivenBand& band);

// Points strictly between structures `k` - 1 and `k` (0 when the numbers are fewer than two
// apart), in 64 bits so that no point number near the 32-bit limits overflows.
std::int64_t points_between(const GivenBand& band, std::size_t k);

// The segment between structures `k` - 1 and `k` (which has points_between > 0): its two given
// structures at the ends, the points between filled by the run's straight line.
void make_segment(RunState& run, const GivenBand& band, std::size_t k, Segment& segment);

// The settings of every relaxation of the run: the threads are OMP_NUM_THREADS when it is a
// positive integer, otherwise the processors the process may use.
RelaxSettings relax_settings();

// Relaxes the segment to its end. While it runs longer than a second, a record says at least
// once a second that it is alive, but only when the console is a terminal: a console redirected
// to a file or a pipe gets the same bytes on every run.
RelaxReport relax_segment(Segment& segment, const RelaxSettings& settings);

}  // namespace kivron
