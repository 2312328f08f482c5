// The pre-flight check: the list and the structures read as in a run, each pair measured, the
// tables written on the console, and every outcome of the run that can be told beforehand.
#include "check/check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_input.h"
#include "check/check_report.h"
#include "check/contact_rules.h"
#include "geometry/interpolation.h"
#include "geometry/reading.h"
#include "idpp/given_band.h"
#include "measure/atom_pairing.h"
#include "measure/closest_contact.h"
#include "measure/elements.h"
#include "measure/mirror_images.h"
#include "measure/neighbour_grid.h"
#include "measure/pair_geometry.h"
#include "record_io/failures.h"
#include "record_io/input.h"
#include "record_io/output.h"
#include "record_io/units.h"
#include "run_state/orderly_stop.h"
#include "run_state/run_console.h"
#include "structure_list/structure_list.h"

namespace kivron {

namespace {

// Table rows: a label of LABEL_WIDTH columns, then a number, then its unit and what it refers to.
constexpr std::size_t LABEL_WIDTH = CHECK_LABEL_WIDTH;

inline constexpr LayoutItem LENGTH_ITEMS[] = {text_item(), fixed_item(12, 6, 1), literal_item(" A"),
                                              text_item()};
inline constexpr FixedLayout LENGTH_LAYOUT{LENGTH_ITEMS};

inline constexpr LayoutItem COUNT_ROW_ITEMS[] = {text_item(), integer_item(12), text_item()};
inline constexpr FixedLayout COUNT_ROW_LAYOUT{COUNT_ROW_ITEMS};

inline constexpr LayoutItem STRUCTURE_ITEMS[] = {integer_item(7), integer_item(13),
                                                 integer_item(12), blank_item(2), text_item()};
inline constexpr FixedLayout STRUCTURE_LAYOUT{STRUCTURE_ITEMS};
constexpr std::string_view STRUCTURE_HEAD = "  entry        point       atoms  file";

// How many atoms with other element texts are shown one by one.
constexpr std::uint32_t SHOWN_DIFFERENCES = 5;

// Above this many points (given and interpolated) a band is far beyond what an NEB run computes:
// CP2K computes every replica at every band step, and bands have tens of points.
constexpr std::int64_t MANY_POINTS = 1000;

// Work of the points' closest contacts (atoms times points) between two progress lines: about
// ten seconds of it.
constexpr std::int64_t PROGRESS_WORK = std::int64_t{1} << 26;

// The run writes coordinates in fields of 16 columns with 10 decimals: a value fits when it
// rounds to 10 decimals below 100000 (5 digits, the point, 10 decimals), or, negative, above
// -10000 (the sign and 4 digits). The literals are the first doubles that round beyond: 1e5 -
// 5e-11 and -1e4 + 5e-11 are not doubles, and the nearest doubles lie beyond them.
constexpr double FIELD_ABOVE = 99999.99999999995;
constexpr double FIELD_BELOW = -9999.99999999995;

bool fits_field(double x) {
    return !std::isfinite(x) || (x < FIELD_ABOVE && x > FIELD_BELOW);
}

// A given structure as read: its own atom count, and its atom records (as many as the run reads
// of it: its count, or more where the points read the first structure's count of them).
struct Structure {
    std::int32_t atoms = 0;
    std::vector<Xyz> xyz;
    std::string elements;             // the texts one after another, trailing blanks cut
    std::vector<std::uint32_t> ends;  // where each atom's text ends in `elements`
    std::int32_t failed_read = 0;     // the report of the first record beyond the count that failed
    Cell cell;                        // from the comment record's Lattice="...", for the pairing
    ReadFailure failure;              // a read within its own count that failed: the run's report
    std::string_view element(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(elements).substr(start, ends[i] - start);
    }
};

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
    std::string unreadable;   // what in the file the run cannot read, in words
    std::int32_t report = 0;  // and the report with which the run ends there
    bool coincident = false;  // two of its atoms on one spot
    Contact closest;          // those two atoms, or the closest contact
    FloorContact floor;       // its contacts below the floor of their elements
    GivenStructure cell;      // the cell of its comment record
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

std::string real_number(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// Reads the structure on `unit` as the run reads it, with status results: its count, its comment
// record and its own count of atom records (a failure kept in `failure`, with the run's report,
// and the reading stopped there), then, up to `at_least` records, the further ones that the
// points read, a failure of those kept in `failed_read`. The comment record is kept, and the
// cell that its Lattice="..." gives.
void read_structure(RunState& run, std::int32_t unit, std::int32_t at_least, Structure& s,
                    std::string& comment) {
    s.atoms = 0;
    s.xyz.clear();
    s.elements.clear();
    s.ends.clear();
    s.failed_read = 0;
    s.failure = {};
    std::int32_t status = 0;
    const FreeItem count[] = {integer_target(run.NATM)};
    read_free(unit, count, status);
    if (status != 0) {
        s.failure = {status, ReadFailure::At::count, 0};
        return;
    }
    s.atoms = run.NATM;
    read_record(unit, comment, status);
    if (status != 0) {
        s.failure = {status, ReadFailure::At::comment, 0};
        return;
    }
    s.cell = comment_cell(comment);
    std::array<double, 3>& xyz = unit == FIRST_UNIT ? run.XYZ1 : run.XYZ2;
    const std::int32_t records = std::max(s.atoms, at_least);
    for (std::int32_t i = 1; i <= records; ++i) {
        const FreeItem atom[] = {text_target(run.C80ELEM), real_target(xyz[0]), real_target(xyz[1]),
                                 real_target(xyz[2])};
        read_free(unit, atom, status);
        if (status != 0) {
            if (i <= s.atoms) {
                s.failure = {status, ReadFailure::At::atom, i};
            } else {
                s.failed_read = status;
            }
            break;
        }
        s.xyz.push_back(xyz);
        s.elements.append(trimmed(run.C80ELEM));
        s.ends.push_back(static_cast<std::uint32_t>(s.elements.size()));
    }
}

// The near names of a missing file in its folder, "a.xyz, b.xyz"; empty for none.
std::string near_list(const TextField<200>& name) {
    std::string text;
    for (const std::string& n : near_names(trimmed(name)))
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string near_names_text(const TextField<200>& name) {
    const std::string near = near_list(name);
    return near.empty() ? near : "; near names in the folder: " + near;
}

// The run's message for a missing structure file, then the near names in its folder, and the
// end with STOP_STATUS.
[[noreturn]] void stop_missing(const TextField<200>& name) {
    TextField<224> message;
    concat(message, {"Error: Unable to find ", trimmed(name), " !"});
    const std::string near = near_list(name);
    if (check_report().json) {
        write_check_json(STOP_STATUS,
                         std::string(trimmed(message)) +
                             (near.empty() ? "" : " Near names in the folder: " + near));
        finish_run(STOP_STATUS);
    }
    write_free(UNIT_CONSOLE_OUT, trimmed(message));
    if (!near.empty()) check_line(" Near names in the folder: " + near);
    finish_run(STOP_STATUS);
}

void fetch_checked(RunState& run, std::int32_t unit, bool step_back) {
    read_entry(run, step_back);
    const TextField<200>& name = step_back ? run.C200NAME2 : run.C200NAME1;
    stop_if_missing(run, name, stop_check);
    open_unit(unit, name.view(), "old");
}

// Whether the list record gives a point number: a slash or a comma as the first thing after
// the colon is a null value, which leaves the run's number as it was.
bool gives_point(const TextField<200>& record) {
    const std::string_view text = trimmed(record);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return true;
    const std::size_t value = text.find_first_not_of(" \t", colon + 1);
    return value == std::string_view::npos || (text[value] != '/' && text[value] != ',');
}

// The listed names that might name a point file: (point, entry), in that order.
using Candidates = std::vector<std::pair<std::int64_t, std::size_t>>;

Candidates point_candidates(const std::vector<Entry>& entries) {
    Candidates out;
    for (std::size_t e = 0; e < entries.size(); ++e) {
        std::int64_t k = 0;
        if (point_file_candidate(entries[e].name.view(), k)) out.push_back({k, e});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The first point of the pair, in band order, whose file is one of the listed structures (of
// several entries that name it, the first), by the run's own rule for held files.
void find_overwrite(const Candidates& candidates, PairReport& r) {
    auto c = std::lower_bound(candidates.begin(), candidates.end(),
                              std::pair<std::int64_t, std::size_t>{r.first_point + 1, 0});
    for (; c != candidates.end() && c->first < r.second_point; ++c) {
        if (!is_held_input_file(integer(c->first) + ".xyz")) continue;
        r.overwrite_found = true;
        r.overwrite = {c->first, c->second};
        return;
    }
}

// The first coordinate of the structure that does not fit its field.
Unwritable unwritable_in(std::span<const Xyz> atoms) {
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (double c : atoms[i])
            if (!fits_field(c)) return {true, 0, static_cast<std::uint32_t>(i), c};
    return {};
}

// The covalent radius of each of the first `n` element texts of a structure; 0 for none.
std::vector<double> radii_of(const Structure& s, std::size_t n) {
    std::vector<double> radii(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        radii[i] = covalent_radius(s.element(i)).value_or(0.0);
    return radii;
}

// The paired atoms of point `k` of the pair, on the run's own straight line.
void interpolate_point(const Structure& first, const Structure& second, const PairReport& r,
                       std::int64_t k, std::vector<Xyz>& point) {
    point.resize(r.paired);
    interpolate(std::span(first.xyz).first(r.paired), std::span(second.xyz).first(r.paired),
                k - r.first_point, r.intervals, point);
}

// A coordinate of the points that does not fit its field. Each atom's coordinates move
// monotonically from point to point (the interpolation is a monotone function of the point
// number), so the first and the last point hold the extremes.
void find_unwritable_point(const Structure& first, const Structure& second, PairReport& r) {
    std::vector<Xyz> point;
    for (const std::int64_t k : {static_cast<std::int64_t>(r.first_point) + 1,
                                 static_cast<std::int64_t>(r.second_point) - 1}) {
        interpolate_point(first, second, r, k, point);
        const Unwritable u = unwritable_in(point);
        if (u.found) {
            r.unwritable = u;
            r.unwritable.point = k;
            return;
        }
    }
}

// The closest contact over the interpolated points of the pair, with a progress line on the
// error stream every PROGRESS_WORK atom-points of a long pair.
void measure_points(std::int32_t pair, const Structure& first, const Structure& second,
                    const Periodicity& periodicity, PairReport& r) {
    std::vector<Xyz> point;
    ContactGrid grid;
    NeighbourGrid neighbours;
    // The points carry the second structure's element texts.
    const std::vector<double> radii = radii_of(second, r.paired);
    const std::span<const Xyz> a(first.xyz.data(), r.paired), b(second.xyz.data(), r.paired);
    // The atoms that the straight line can leave far from every other: most bands have none.
    const std::vector<double> limits = straight_line_limits(
        a, b,
        far_limits(nearest_neighbours(a, FAR_REFERENCE_MOST, periodicity, neighbours),
                   nearest_neighbours(b, FAR_REFERENCE_MOST, periodicity, neighbours)),
        periodicity, neighbours);
    const std::int64_t count = r.intervals - 1;
    const std::int64_t per_point = std::max<std::int64_t>(static_cast<std::int64_t>(r.paired), 1);
    std::int64_t work = 0;
    for (std::int64_t k = static_cast<std::int64_t>(r.first_point) + 1; k < r.second_point; ++k) {
        interpolate_point(first, second, r, k, point);
        const Contact c = closest_contact(point, periodicity, grid);
        const auto number = static_cast<std::int32_t>(k);
        if (check_report().collect) r.each_point.push_back({number, c});
        if (c.found && (!r.point_contact.found || c.distance < r.point_contact.distance)) {
            r.point_contact = c;
            r.contact_point = number;
        }
        const PointFindings found =
            point_rules(point, radii, limits, periodicity, neighbours, c.found ? c.distance : 0.0);
        add_point(r.contacts, k, found.floor, found.far);
        work += per_point;
        if (work >= PROGRESS_WORK && k + 1 < r.second_point) {
            work = 0;
            write_error_line("kivRON --check: pair " + integer(pair) + ": " +
                             integer(k - r.first_point) + " of " + integer(count) +
                             " points measured");
        }
    }
    r.points_measured = true;
}

// Whether another numbering of the second structure's atoms fits the first clearly better; only
// for structures of the same atoms in the same element order and the same cell.
void check_pairing(const RunState& run, const Structure& first, const Structure& second,
                   PairReport& r) {
    if (first.atoms != second.atoms || r.paired != static_cast<std::size_t>(first.atoms) ||
        r.differing > 0 || first.cell.periodic != second.cell.periodic ||
        first.cell.vectors != second.cell.vectors)
        return;
    std::vector<std::string_view> a, b;
    for (std::size_t i = 0; i < r.paired; ++i) {
        a.push_back(first.element(i));
        b.push_back(second.element(i));
    }
    const std::span<const Xyz> fa(first.xyz.data(), r.paired), fb(second.xyz.data(), r.paired);
    const AtomPairing p = find_atom_pairing(fa, fb, a, b, first.cell);
    r.pairing = pairing_warning(trimmed(run.C200NAME2), p, b);
    r.pairing_bound = pairing_bound_message(trimmed(run.C200NAME2), p);
}

PairReport measure_pair(RunState& run, std::int32_t pair, const Candidates& candidates,
                        const Structure& first, const Structure& second,
                        const Periodicity& periodicity) {
    PairReport r;
    r.periodic = periodicity.periodic;
    r.first_atoms = first.atoms;
    r.second_atoms = second.atoms;
    r.first_point = run.IPT;
    r.second_point = run.JPT;
    r.intervals = static_cast<std::int64_t>(run.JPT) - run.IPT;
    r.points = r.intervals >= 2;
    // The atoms paired by position. Each point reads the first structure's count of atom
    // records from both files, whatever the second's count says; without points the band's
    // frames pair the smaller count.
    const std::size_t first_count = static_cast<std::size_t>(std::max(first.atoms, 0));
    const std::size_t second_count = static_cast<std::size_t>(std::max(second.atoms, 0));
    if (r.points) {
        r.points_fail = second.xyz.size() < first_count ? second.failed_read : 0;
        r.extra_records =
            static_cast<std::int64_t>(second.xyz.size()) - static_cast<std::int64_t>(second_count);
        r.paired = std::min(first_count, second.xyz.size());
        if (r.points_fail != 0) r.paired = std::min(first_count, second_count);
        find_overwrite(candidates, r);
    } else {
        r.paired = std::min(first_count, second_count);
    }

    for (std::size_t i = 0; i < r.paired; ++i) {
        if (first.element(i) == second.element(i)) continue;
        if (r.shown.size() < SHOWN_DIFFERENCES) {
            r.shown.push_back({static_cast<std::uint32_t>(i), std::string(first.element(i)),
                               std::string(second.element(i))});
        }
        ++r.differing;
    }

    const std::span<const Xyz> a(first.xyz.data(), r.paired);
    const std::span<const Xyz> b(second.xyz.data(), r.paired);
    r.finite = true;
    for (std::size_t i = 0; i < r.paired; ++i) {
        for (int c = 0; c < 3; ++c)
            r.finite = r.finite && std::isfinite(a[i][c]) && std::isfinite(b[i][c]);
    }
    if (!r.finite) return r;
    if (r.points && r.points_fail == 0) find_unwritable_point(first, second, r);
    if (r.periodic) {
        // Each atom's displacement by the minimum image: the motion in the cell. The run
        // interpolates the coordinates as written, so an atom whose image differs crosses the
        // cell on its way.
        std::vector<Xyz> moved(r.paired);
        for (std::size_t i = 0; i < r.paired; ++i) {
            const Xyz d = displacement(periodicity, a[i], b[i]);
            moved[i] = {a[i][0] + d[0], a[i][1] + d[1], a[i][2] + d[2]};
            const Xyz w{b[i][0] - a[i][0], b[i][1] - a[i][1], b[i][2] - a[i][2]};
            const double written = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
            const double image = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            // Whole lattice vectors between the image and as written: the minimum image of a
            // displacement that needs no shift is that displacement to the bit.
            const bool shifted = d != w;
            if (shifted) {
                if (r.crossing == 0) {
                    r.crossing_atom = static_cast<std::uint32_t>(i);
                    r.crossing_written = written;
                    r.crossing_image = image;
                }
                ++r.crossing;
            }
        }
        r.rmsd = rms_distance(a, moved);
        r.largest = largest_displacement(a, moved);
    } else {
        r.rmsd = rms_distance(a, b);
        r.superposed_ok = superposed_rms_distance(a, b, r.superposed);
        // Mirror images only outside a cell: there the minimum image, not a rotation, pairs them.
        r.mirror = are_mirror_images(a, b);
        r.largest = largest_displacement(a, b);
    }
    r.spacing = r.rmsd / static_cast<double>(r.intervals > 1 ? r.intervals : 1);
    // Squared distances beyond the largest double: no figure of the pair means anything.
    r.measured = std::isfinite(r.rmsd) && std::isfinite(r.largest.distance);
    if (!r.measured) return r;
    ContactGrid grid;
    r.first_contact = closest_contact(a, periodicity, grid);
    r.second_contact = closest_contact(b, periodicity, grid);
    r.measured = (!r.first_contact.found || std::isfinite(r.first_contact.distance)) &&
                 (!r.second_contact.found || std::isfinite(r.second_contact.distance));
    if (!r.measured) return r;
    check_pairing(run, first, second, r);
    if (r.points && r.points_fail == 0) {
        measure_points(pair, first, second, periodicity, r);
        if (r.point_contact.found && !std::isfinite(r.point_contact.distance)) r.measured = false;
    }
    return r;
}

// The cell of the band: every structure's comment record carries the same usable Lattice (as
// the relaxed band reads it); otherwise none. Reads each file's first two records once more.
Periodicity band_cell(RunState& run, std::vector<Entry>& entries) {
    Periodicity p;
    for (Entry& e : entries) {
        open_unit(FIRST_UNIT, e.name.view(), "old");
        std::int32_t status = 0;
        const FreeItem count[] = {integer_target(run.NATM)};
        read_free(FIRST_UNIT, count, status);
        std::string comment;
        if (status == 0) read_record(FIRST_UNIT, comment, status);
        close_unit(FIRST_UNIT);
        if (status != 0) return p;
        read_comment_cell(comment, e.cell);
        if (!e.cell.has_lattice || !e.cell.cell_fault.empty() ||
            e.cell.cell.vectors != entries.front().cell.cell.vectors ||
            e.cell.cell.axes != entries.front().cell.cell.axes)
            return p;
    }
    if (entries.size() < 2 || !make_periodicity(entries.front().cell.cell, p)) return Periodicity{};
    return p;
}

// A given structure's own atoms: two on one spot, and contacts below the floor of their
// elements.
void measure_given(Entry& entry, const Structure& s, std::size_t atoms,
                   const Periodicity& periodicity) {
    const std::span<const Xyz> own(s.xyz.data(), atoms);
    for (const Xyz& a : own)
        for (double c : a)
            if (!std::isfinite(c)) return;
    ContactGrid grid;
    entry.closest = closest_contact(own, periodicity, grid);
    entry.coincident = entry.closest.found && entry.closest.distance == 0;
    if (entry.coincident) return;  // said as such, not again as a contact below its floor
    NeighbourGrid neighbours;
    entry.floor = below_floor(own, radii_of(s, atoms), periodicity, neighbours);
}

// --- Writing the tables ---

// "1 more atom", "2 more atoms".
std::string atoms(std::int64_t count, std::string_view what) {
    return integer(count) + std::string(what) + (count == 1 ? " atom" : " atoms");
}

std::string points_text(std::int64_t count) {
    return count == 0 ? std::string("no point")
                      : integer(count) + (count == 1 ? " point" : " points");
}

TextField<LABEL_WIDTH> label(std::string_view text) {
    return TextField<LABEL_WIDTH>(text);
}

struct Writer {
    std::int32_t warnings = 0;

    void line(std::string_view text) { check_line(text); }
    void warn(std::string_view code, std::string_view text) { check_warning(warnings, code, text); }
    void length(std::string_view name, double value, std::string_view detail = {}) {
        const TextField<LABEL_WIDTH> l = label(name);
        if (!check_report().json)
            write_fixed(UNIT_CONSOLE_OUT, LENGTH_LAYOUT, {l.view(), value, detail});
    }
    void count(std::string_view name, std::int32_t value, std::string_view detail = {}) {
        const TextField<LABEL_WIDTH> l = label(name);
        if (!check_report().json)
            write_fixed(UNIT_CONSOLE_OUT, COUNT_ROW_LAYOUT, {l.view(), value, detail});
    }
    void contact(std::string_view name, const Contact& c, std::string_view after = {}) {
        if (!c.found) {
            const TextField<LABEL_WIDTH> l = label(name);
            line(std::string(l.view()) + "           - (fewer than two atoms)");
            return;
        }
        length(name, c.distance,
               "  atoms " + integer(c.first + 1) + " and " + integer(c.second + 1) +
                   std::string(after));
    }
};

std::string entry_text(std::size_t e, const Entry& entry) {
    return "entry " + integer(static_cast<std::int64_t>(e) + 1) + ", " +
           std::string(trimmed(entry.name));
}

// What the list's text holds that the run cannot read as meant: not plain text (a byte order
// mark, UTF-16), so that nothing in it reads as meant, or lines ended by CR alone.
struct ListText {
    std::string warning;  // empty: nothing to warn of
    std::string code;     // the warning's code
    bool plain = true;    // false: the entries are not to be read at all
};

ListText check_list_text() {
    TextField<200> first;
    std::int32_t status = 0;
    read_line(LIST_UNIT, first, status);
    rewind_unit(LIST_UNIT);
    if (status != 0) return {};
    const std::string_view text = first.view();
    constexpr std::string_view HOW =
        "; save it as plain text (in Notepad: File, Save As, Encoding \"UTF-8\" or \"ANSI\"; "
        "elsewhere: UTF-8 without BOM), one entry per line";
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        return {
            "kivRON.ini begins with a byte order mark (it was saved as \"UTF-8 with BOM\"): "
            "the run takes its three bytes for the start of the first file name and finds no "
            "such file" +
                std::string(HOW),
            "list-byte-order-mark", false};
    }
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF" ||
        text.find('\0') != std::string_view::npos) {
        return {
            "kivRON.ini is saved as UTF-16 (\"Unicode\"), two bytes per character: the run "
            "cannot read its names and numbers (report 59 or a missing file)" +
                std::string(HOW),
            "list-utf-16", false};
    }
    const std::string_view kept = trimmed(text);
    const std::size_t cr = kept.find('\r');
    if (cr != std::string_view::npos && kept.find_first_not_of(" \t\r", cr) != std::string::npos) {
        return {
            "kivRON.ini ends its lines with CR alone (the line ends of classic Mac OS): the "
            "run reads the whole list as one line, its first entry; save it with LF or CR LF "
            "line ends",
            "list-cr-line-ends", true};
    }
    return {};
}

void write_header(Writer& w, const RunState& run, const ListText& list) {
    set_check_section("list", 0);
    w.line("kivRON 1.0 check of kivRON.ini: " + integer(run.NGIVEN) +
           (run.NGIVEN == 1 ? " structure is given" : " structures are given"));
    if (!list.warning.empty()) w.warn(list.code, list.warning);
}

void write_entry_warnings(Writer& w, const std::vector<Entry>& entries) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        set_check_section("structure", static_cast<std::int64_t>(e) + 1);
        const std::string_view name = trimmed(entry.name);
        if (name.find('$') != std::string_view::npos) {
            w.warn("name-dollar",
                   entry_text(e, entry) +
                       ": the name holds a $, which CP2K's input reader takes for the start of a "
                       "variable: CP2K cannot read the name in BAND.txt; rename the file");
        }
        if (name.find('"') != std::string_view::npos) {
            w.warn("name-quote",
                   entry_text(e, entry) +
                       ": the name holds a \", which CP2K's input reader takes for a quotation "
                       "mark: CP2K cannot read the name in BAND.txt; rename the file");
        }
        if (!entry.point_given) {
            w.warn("point-not-given",
                   entry_text(e, entry) +
                       ": no point number after the colon: the run keeps the number it had, " +
                       integer(entry.point) + "; give the point number");
        }
        if (entry.atoms < 0) {
            w.warn("negative-atom-count",
                   entry_text(e, entry) + ": the atom count is " + integer(entry.atoms) +
                       ": the run writes that count and no atom into its frame in traj.xyz" +
                       (e + 1 < entries.size() ? " and into the points after it" : ""));
        }
        if (entry.frame.found) {
            w.warn("structure-field-overflow",
                   entry_text(e, entry) + ", atom " + integer(entry.frame.atom + 1) +
                       ": the coordinate " + real_number(entry.frame.value) +
                       " does not fit the 16.10 fields (more than -10000 and less than 100000): "
                       "the run writes asterisks into its frame in traj.xyz");
        }
        if (!entry.unreadable.empty())
            w.warn("structure-unreadable", entry_text(e, entry) + ": " + entry.unreadable);
        if (entry.coincident) {
            w.warn(
                "coincident-atoms",
                entry_text(e, entry) + ": atoms " + integer(entry.closest.first + 1) + " and " +
                    integer(entry.closest.second + 1) +
                    " lie on one spot (0 A apart): no program can compute the structure, and the "
                    "points near it hold the two atoms on top of each other; move one of them");
        }
        if (entry.floor.found)
            w.warn("contact-below-floor", entry_text(e, entry) + ": " + floor_words(entry.floor));
    }
}

void write_atom_counts(Writer& w, const PairReport& r) {
    w.count("  atoms, first", r.first_atoms);
    w.count("  atoms, second", r.second_atoms);
    const std::int64_t difference = static_cast<std::int64_t>(r.second_atoms) - r.first_atoms;
    const std::string first_point = integer(static_cast<std::int64_t>(r.first_point) + 1);
    if (r.first_atoms < 0 || r.second_atoms < 0) {
        // Said with the structure's entry; the points read the first count of records.
    } else if (difference > 0) {
        w.warn("more-atoms", "the second structure has " + atoms(difference, " more") +
                                 ": the run interpolates the first " + integer(r.first_atoms) +
                                 " atoms of each and leaves the others out of the points");
    } else if (difference < 0 && r.points && r.points_fail != 0) {
        w.warn("fewer-atoms-points-fail",
               "the second structure has " + atoms(-difference, " fewer") + ": the run reads " +
                   integer(r.first_atoms) + " atoms of it for point " + first_point +
                   " and ends there with report " + integer(r.points_fail) +
                   (r.points_fail == 24 ? " (end of file)" : ""));
    } else if (difference < 0 && !r.points) {
        w.warn("fewer-atoms",
               "the second structure has " + atoms(-difference, " fewer") +
                   ": no point lies between them, so the run goes on, but the frames "
                   "of the band differ in their atom counts");
    }
    if (r.points && r.points_fail == 0 && r.extra_records > 0) {
        w.warn("stale-atom-count",
               "the second structure's count, " + integer(r.second_atoms) +
                   ", is less than its atom records: the run reads " + integer(r.first_atoms) +
                   " atom records of it for every point, and its own frame in traj.xyz has " +
                   integer(std::max(r.second_atoms, 0)) + "; correct the count");
    }
    if (r.points && r.points_fail != 0 && r.first_atoms >= 0 && r.second_atoms < 0) {
        w.warn("negative-count-points-fail", "the run reads " + integer(r.first_atoms) +
                                                 " atoms of the second structure for "
                                                 "point " +
                                                 first_point + " and ends there with report " +
                                                 integer(r.points_fail) +
                                                 (r.points_fail == 24 ? " (end of file)" : ""));
    }
}

void write_elements(Writer& w, const PairReport& r) {
    w.count("  other element texts", static_cast<std::int32_t>(r.differing));
    for (const ElementDifference& d : r.shown) {
        w.line("    atom " + integer(d.atom + 1) + ": " + d.first + " in the first, " + d.second +
               " in the second");
    }
    if (r.differing > r.shown.size()) {
        w.line("    and " + integer(r.differing - r.shown.size()) + " more");
    }
    if (r.differing > 0) {
        w.warn("element-differences",
               "atoms are paired by their position in the files, and " + integer(r.differing) +
                   " pairs name different elements: the points take the second structure's texts");
    }
}

void write_outputs(Writer& w, const PairReport& r, const std::vector<Entry>& entries) {
    if (r.overwrite_found) {
        const Entry& e = entries[r.overwrite.entry];
        w.warn("point-file-is-structure",
               "point " + integer(r.overwrite.point) + " is written to " +
                   integer(r.overwrite.point) + ".xyz, which is the structure file of " +
                   entry_text(r.overwrite.entry, e) +
                   ": the run refuses to overwrite it and ends there with report 38, traj.xyz and "
                   "BAND.txt half written; renumber the points or rename the file");
    }
    if (r.unwritable.found) {
        w.warn(
            "point-field-overflow",
            "point " + integer(r.unwritable.point) + ", atom " + integer(r.unwritable.atom + 1) +
                ": the coordinate " + real_number(r.unwritable.value) +
                " does not fit the 16.10 fields (more than -10000 and less than 100000): the run "
                "writes asterisks into the point file, which CP2K cannot read");
    }
}

void write_geometry(Writer& w, const PairReport& r) {
    if (!r.finite) {
        w.warn("not-finite", "a coordinate is not a finite number: the pair is not measured");
        return;
    }
    if (!r.measured) {
        w.warn("distances-overflow",
               "the coordinates are so large that the squares of the distances between atoms "
               "overflow: the structures are unusable, and the pair is not measured");
        return;
    }
    w.length("  RMSD as given", r.rmsd);
    if (r.periodic) {
        w.line(std::string(label("  RMSD superposed").view()) + "           - (periodic cell)");
    } else if (r.superposed_ok) {
        w.length("  RMSD superposed", r.superposed);
    } else {
        w.line(std::string(label("  RMSD superposed").view()) + "           - (not computable)");
    }
    w.length("  largest displacement", r.largest.distance,
             r.paired > 0 ? "  atom " + integer(r.largest.atom + 1) : std::string());
    w.length("  spacing", r.spacing,
             "  per interval (" + integer(r.intervals > 1 ? r.intervals : 1) +
                 (r.intervals > 1 ? " intervals)" : " interval)"));
    w.contact("  closest contact, first", r.first_contact);
    w.contact("  closest contact, second", r.second_contact);
    if (r.points_measured) {
        w.contact("  closest contact, points", r.point_contact,
                  " at point " + integer(r.contact_point));
    }

    const double removed = r.rmsd - r.superposed;
    if (r.crossing > 0) {
        w.warn("crosses-cell-face",
               atoms(r.crossing, "") + " cross a face of the cell between the structures (atom " +
                   integer(r.crossing_atom + 1) + " moves" + decimal(r.crossing_written, 6, 12) +
                   " A as written," + decimal(r.crossing_image, 6, 12) +
                   " A by the minimum image): the run interpolates the coordinates as written, "
                   "through the cell; unwrap them, as kivRON --idpp does, instead of aligning");
    }
    if (!r.periodic && r.superposed_ok && removed > 0.5 * r.rmsd && removed >= 0.1) {
        w.warn("superposition-removes-half",
               "the superposition removes more than half of the RMSD: the structures differ "
               "mostly by a rotation or a translation; align them before the run");
    }
    if (r.mirror) {
        w.warn("mirror-images",
               "the two structures are mirror images (every pair distance the same, but no "
               "rotation superposes them): the band must pass an achiral structure; give one as an "
               "intermediate (kivRON --idpp refuses them with status 4)");
    }
    if (r.points_measured && r.point_contact.found && r.first_contact.found &&
        r.second_contact.found) {
        const double smaller = std::min(r.first_contact.distance, r.second_contact.distance);
        if (r.point_contact.distance < 0.5 * smaller) {
            w.warn("points-contact-half",
                   "the closest contact in the points is less than half of that in the given "
                   "structures: atoms run into each other on the way");
        }
    }
    warn_of_points(w.warnings, "point ", "", r.contacts);
}

void write_pair(Writer& w, std::int32_t pair, const PairReport& r,
                const std::vector<Entry>& entries) {
    set_check_section("pair", pair);
    w.line("");
    const std::int64_t points = r.points ? r.intervals - 1 : 0;
    w.line("Pair " + integer(pair) + ": entries " + integer(pair) + " and " + integer(pair + 1) +
           ", points " + integer(r.first_point) + " and " + integer(r.second_point) + ", " +
           points_text(points) + " between them");
    if (r.intervals <= 0) {
        w.warn("points-not-increasing",
               "the point numbers do not increase (" + integer(r.first_point) + ", then " +
                   integer(r.second_point) +
                   "): the run writes no point between them, and traj.xyz and BAND.txt hold the "
                   "structures in the order of the list, not of their numbers");
    }
    write_atom_counts(w, r);
    write_elements(w, r);
    if (!r.pairing.empty()) w.warn("atom-pairing", r.pairing);
    if (!r.pairing_bound.empty()) w.warn("atom-pairing-bound", r.pairing_bound);
    write_outputs(w, r, entries);
    write_geometry(w, r);
}

void write_band(Writer& w, const std::vector<PairReport>& pairs) {
    std::size_t low = pairs.size(), high = pairs.size();
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        if (!pairs[p].measured) continue;
        if (low == pairs.size() || pairs[p].spacing < pairs[low].spacing) low = p;
        if (high == pairs.size() || pairs[p].spacing > pairs[high].spacing) high = p;
    }
    if (pairs.size() < 2 || low == pairs.size()) return;
    set_check_section("band", 0);
    w.line("");
    w.line("Band");
    w.length("  spacing, smallest", pairs[low].spacing, "  pair " + integer(low + 1));
    w.length("  spacing, largest", pairs[high].spacing, "  pair " + integer(high + 1));
    if (pairs[high].spacing > 2 * pairs[low].spacing) {
        w.warn("uneven-spacing", "the spacing of pair " + integer(high + 1) +
                                     " is more than twice that of pair " + integer(low + 1) +
                                     ": the point numbers place the images very unevenly");
    }
}

// The closest contact over the points, with the point that holds it.
std::string json_point_contact(const Contact& c, std::int64_t point) {
    const std::string contact = json_contact(c);
    if (!c.found) return contact;
    return contact.substr(0, contact.size() - 1) + ", \"point\": " + json_integer(point) + "}";
}

// The figures for --json: the band's size and cell, each structure, each pair and its points.
void report_figures(const RunState& run, std::int64_t interpolated, const Periodicity& periodicity,
                    const std::vector<Entry>& entries, const std::vector<PairReport>& pairs) {
    CheckReport& report = check_report();
    const bool band = run.NGIVEN >= 2;
    const std::string points = band ? json_integer(run.NGIVEN + interpolated) : "null";
    report.band = "\"given\": " + json_integer(run.NGIVEN) +
                  ",\n\"interpolated\": " + json_integer(band ? interpolated : 0) +
                  ",\n\"band_points\": " + points + ",\n\"number_of_replica\": " + points +
                  ",\n\"periodic\": " + (periodicity.periodic ? "true" : "false") + ",\n";
    std::string& s = report.structures;
    s = "[";
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        s += std::string(e == 0 ? "\n" : ",\n") +
             "{\"entry\": " + json_integer(static_cast<std::int64_t>(e) + 1) +
             ", \"point\": " + json_integer(entry.point) +
             ", \"file\": " + json_string(trimmed(entry.name)) +
             ", \"atoms\": " + json_integer(entry.atoms) +
             ", \"closest_contact\": " + json_contact(entry.closest) + "}";
    }
    s += entries.empty() ? "]" : "\n]";
    std::string& p = report.pairs;
    p = "[";
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const PairReport& r = pairs[i];
        const auto figure = [&](double v) { return r.measured ? json_number(v) : "null"; };
        p += std::string(i == 0 ? "\n" : ",\n") +
             "{\"pair\": " + json_integer(static_cast<std::int64_t>(i) + 1) +
             ", \"first_point\": " + json_integer(r.first_point) +
             ", \"second_point\": " + json_integer(r.second_point) +
             ", \"points_between\": " + json_integer(r.points ? r.intervals - 1 : 0) +
             ", \"atoms_first\": " + json_integer(r.first_atoms) +
             ", \"atoms_second\": " + json_integer(r.second_atoms) +
             ", \"paired_atoms\": " + json_integer(static_cast<std::int64_t>(r.paired)) +
             ", \"other_element_texts\": " + json_integer(r.differing) +
             ", \"measured\": " + (r.measured ? "true" : "false") +
             ", \"rmsd\": " + figure(r.rmsd) + ", \"rmsd_superposed\": " +
             (r.measured && !r.periodic && r.superposed_ok ? json_number(r.superposed) : "null") +
             ", \"largest_displacement\": " +
             (r.measured && r.paired > 0
                  ? "{\"distance\": " + json_number(r.largest.distance) +
                        ", \"atom\": " + json_integer(std::int64_t{r.largest.atom} + 1) + "}"
                  : std::string("null")) +
             ", \"spacing\": " + figure(r.spacing) + ", \"closest_contact_first\": " +
             (r.measured ? json_contact(r.first_contact) : "null") +
             ", \"closest_contact_second\": " +
             (r.measured ? json_contact(r.second_contact) : "null") +
             ", \"closest_contact_points\": " +
             (r.measured && r.points_measured ? json_point_contact(r.point_contact, r.contact_point)
                                              : std::string("null")) +
             ", \"points\": [";
        for (std::size_t k = 0; k < r.each_point.size() && r.measured; ++k) {
            p += std::string(k == 0 ? "" : ", ") +
                 "{\"point\": " + json_integer(r.each_point[k].first) +
                 ", \"closest_contact\": " + json_contact(r.each_point[k].second) + "}";
        }
        p += "]}";
    }
    p += pairs.empty() ? "]" : "\n]";

    for (std::size_t e = 0; e < entries.size(); ++e) {
        PlotPoint given;
        given.point = entries[e].point;
        given.given = true;
        if (entries[e].closest.found) given.straight_contact = entries[e].closest.distance;
        if (entries[e].floor.found) report.floors.push_back(entries[e].floor.floor);
        if (e > 0 && e - 1 < pairs.size() && pairs[e - 1].measured)
            given.straight_spacing = pairs[e - 1].spacing;
        report.plot.push_back(given);
        if (e >= pairs.size() || !pairs[e].measured) continue;
        const PairReport& r = pairs[e];
        if (r.contacts.floor.found) report.floors.push_back(r.contacts.floor.floor);
        for (const auto& [point, c] : r.each_point) {
            PlotPoint between;
            between.point = point;
            if (c.found) between.straight_contact = c.distance;
            between.straight_spacing = r.spacing;
            report.plot.push_back(between);
        }
    }
}

void write_total(Writer& w) {
    w.line("");
    const std::int32_t warnings = w.warnings;
    w.line(warnings == 0   ? std::string("No warning")
           : warnings == 1 ? std::string("1 warning")
                           : integer(warnings) + " warnings");
}

}  // namespace

Contact closest_in_cell(std::span<const Xyz> atoms, const Periodicity& periodicity) {
    ContactGrid grid;
    return closest_contact(atoms, periodicity, grid);
}

void check_line(std::string_view text) {
    if (!check_report().json) write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {text});
}

void check_warning(std::int32_t& warnings, std::string_view code, std::string_view text) {
    ++warnings;
    CheckReport& report = check_report();
    if (!report.json) {
        check_line("  Warning: " + std::string(text));
        return;
    }
    report.warnings.push_back({std::string(code), std::string(text), report.section, report.index});
}

void stop_check(const RunState&, std::string_view message) {
    if (check_report().json) {
        write_check_json(STOP_STATUS, trimmed(message));
    } else {
        write_free(UNIT_CONSOLE_OUT, message);
    }
    finish_run(STOP_STATUS);
}

// The point number whose file a listed name might name: its last part, less trailing dots and
// blanks (which Windows drops), ends in ".xyz" in any letter case and is a decimal number before
// that. A superset of the names that can name a point file; is_held_input_file decides.
bool point_file_candidate(std::string_view name, std::int64_t& point) {
    name = trimmed(name);
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.remove_suffix(1);
    if (name.size() < 5) return false;
    const std::string_view suffix = name.substr(name.size() - 4);
    for (std::size_t i = 0; i < 4; ++i) {
        const char c =
            suffix[i] >= 'A' && suffix[i] <= 'Z' ? static_cast<char>(suffix[i] + 32) : suffix[i];
        if (c != ".xyz"[i]) return false;
    }
    const std::string_view digits = name.substr(0, name.size() - 4);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), point);
    return ec == std::errc() && end == digits.data() + digits.size() && point >= INT32_MIN &&
           point <= INT32_MAX;
}

int check_band(RunState& run, bool& readable) {
    readable = false;
    run.ALIVE = file_exists("kivRON.ini");
    if (!run.ALIVE) stop_check(run, "Error: Unable to find kivRON.ini in current folder!");
    open_unit(LIST_UNIT, "kivRON.ini", "old");
    run.NGIVEN = count_structures(run);
    rewind_unit(LIST_UNIT);
    const ListText list = check_list_text();
    Writer w;
    if (!list.plain) {
        write_header(w, run, list);
        write_total(w);
        return WARNED_STATUS;
    }

    // The entries first, as the run reads them pair by pair, so that the size of the band is
    // told before any long work. The first entry that the run cannot use or whose file is
    // missing is where the run ends: a missing file there stops the check before it writes
    // anything, as it stops the run; an entry of the wrong form is said in words, with every
    // later one that is wrong or missing.
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> mistakes;  // code and words
    std::int64_t interpolated = 0;
    for (run.IPAIR = 1; run.IPAIR <= run.NGIVEN - 1; ++run.IPAIR) {
        for (const bool second : {false, true}) {
            std::string mistake;
            std::int32_t report = 0;
            const bool usable = read_entry_in_words(run, second, mistake, report);
            const TextField<200>& name = second ? run.C200NAME2 : run.C200NAME1;
            if (!second && run.IPAIR > 1) continue;  // the entry seen as the pair's second
            const std::string entry =
                "entry " + integer(static_cast<std::int64_t>(entries.size()) + 1);
            if (!usable) {
                mistake = entry + ", " + mistake;
                if (mistakes.empty()) {
                    mistake += report == 0
                                   ? "; the run stops there, finding no file of a blank name"
                                   : "; the run ends there with report " + integer(report);
                }
                mistakes.push_back({"entry-unusable", mistake});
            } else if (!run.ALIVE) {
                if (mistakes.empty()) stop_missing(name);
                mistakes.push_back({"missing-file", entry + ", " + std::string(trimmed(name)) +
                                                        ": no such file" + near_names_text(name)});
            }
            Entry listed;
            listed.point = second ? run.JPT : run.IPT;
            listed.name = name;
            listed.point_given = gives_point(run.C200TMP);
            entries.push_back(listed);
        }
        const std::int64_t intervals = static_cast<std::int64_t>(run.JPT) - run.IPT;
        if (intervals >= 2) interpolated += intervals - 1;
    }
    rewind_unit(LIST_UNIT);
    run.IPT = run.JPT = 0;
    write_header(w, run, list);
    if (!mistakes.empty()) {
        close_unit(LIST_UNIT);
        for (const auto& m : mistakes)
            w.warn(m.first, m.second);
        write_total(w);
        return WARNED_STATUS;
    }
    if (run.NGIVEN >= 2) {
        const std::int64_t band = static_cast<std::int64_t>(run.NGIVEN) + interpolated;
        w.line("Band of " + integer(band) + " points: " + integer(run.NGIVEN) + " given, " +
               integer(interpolated) + " interpolated");
        w.line("For CP2K's &BAND section: NUMBER_OF_REPLICA " + integer(band));
        if (band > MANY_POINTS) {
            w.warn("many-points",
                   "the band has " + integer(band) + " points, more than " + integer(MANY_POINTS) +
                       ": the run writes a file for each of the " + integer(interpolated) +
                       " points between the given ones, and CP2K computes every replica at every "
                       "band step; NEB bands have tens of points");
        }
    }
    const Periodicity periodicity = band_cell(run, entries);

    // Pair by pair as the run reads: the first structure with its own count, the second with
    // its own count and the first's count of atom records for the points. A structure that
    // cannot be read ends the run there, and the check's measuring with it.
    std::vector<PairReport> pairs;
    const Candidates candidates = point_candidates(entries);
    Structure first, second;
    std::string comment;
    bool ended = false;  // the run ends before the pair: a point that it cannot read or write
    for (run.IPAIR = 1; run.IPAIR <= run.NGIVEN - 1; ++run.IPAIR) {
        fetch_checked(run, FIRST_UNIT, false);
        fetch_checked(run, SECOND_UNIT, true);
        const std::size_t e = static_cast<std::size_t>(run.IPAIR) - 1;
        read_structure(run, FIRST_UNIT, 0, first, comment);
        const bool points = static_cast<std::int64_t>(run.JPT) - run.IPT >= 2;
        if (first.failure.report == 0) {
            read_structure(run, SECOND_UNIT, points ? first.atoms : 0, second, comment);
        } else {
            second = {};  // not read: the run ends in the first
        }
        entries[e].atoms = first.atoms;
        entries[e + 1].atoms = second.atoms;
        const bool unreadable = first.failure.report != 0 || second.failure.report != 0;
        if (unreadable) {
            const bool in_first = first.failure.report != 0;
            Entry& bad = entries[in_first ? e : e + 1];
            const Structure& s = in_first ? first : second;
            bad.atoms = s.atoms;
            bad.report = s.failure.report;
            bad.unreadable = failure_in_words(in_first ? FIRST_UNIT : SECOND_UNIT,
                                              trimmed(bad.name), s.failure, s.atoms);
            if (!ended) bad.unreadable += "; the run ends there with report " + integer(bad.report);
        }
        close_unit(FIRST_UNIT);
        close_unit(SECOND_UNIT);
        if (unreadable) break;
        // The frames of traj.xyz: each first structure, and the last second one, with their
        // own counts of atoms.
        entries[e].frame = unwritable_in(first.xyz);
        measure_given(entries[e], first, first.xyz.size(), periodicity);
        if (e + 2 == entries.size()) {
            const std::size_t own =
                std::min(static_cast<std::size_t>(std::max(second.atoms, 0)), second.xyz.size());
            entries[e + 1].frame = unwritable_in(std::span<const Xyz>(second.xyz.data(), own));
            measure_given(entries[e + 1], second, own, periodicity);
        }
        pairs.push_back(measure_pair(run, run.IPAIR, candidates, first, second, periodicity));
        ended = ended || pairs.back().points_fail != 0 || pairs.back().overwrite_found;
    }
    close_unit(LIST_UNIT);

    bool measured_all = pairs.size() + 1 == entries.size() || run.NGIVEN < 2;
    if (check_report().collect) report_figures(run, interpolated, periodicity, entries, pairs);
    if (run.NGIVEN < 2) {
        w.warn("fewer-than-two-structures",
               "fewer than two structures: the run writes no point, and traj.xyz and BAND.txt "
               "stay empty");
    } else {
        w.line("");
        w.line("Structures");
        w.line(STRUCTURE_HEAD);
        for (std::size_t e = 0; e < entries.size() && !check_report().json; ++e) {
            write_fixed(UNIT_CONSOLE_OUT, STRUCTURE_LAYOUT,
                        {static_cast<std::int32_t>(e + 1), entries[e].point, entries[e].atoms,
                         trimmed(entries[e].name)});
        }
        if (periodicity.periodic) {
            w.line(
                "  every structure carries the same cell (Lattice=): measured by the minimum "
                "image");
        }
        write_entry_warnings(w, entries);
        for (std::size_t p = 0; p < pairs.size(); ++p)
            write_pair(w, static_cast<std::int32_t>(p + 1), pairs[p], entries);
        if (!measured_all) {
            w.line("");
            w.line("Pairs from pair " + integer(static_cast<std::int64_t>(pairs.size()) + 1) +
                   " on are not measured: a structure cannot be read");
        }
        write_band(w, pairs);
    }
    write_total(w);
    readable = measured_all;
    return w.warnings == 0 ? 0 : WARNED_STATUS;
}

}  // namespace kivron
