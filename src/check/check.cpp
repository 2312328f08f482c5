// The pre-flight check: the list and the structures read as in a run, each pair measured, the
// tables written on the console.
#include "check/check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure/pair_geometry.h"
#include "geometry/interpolation.h"
#include "geometry/reading.h"
#include "record_io/failures.h"
#include "record_io/output.h"
#include "record_io/units.h"
#include "run_state/orderly_stop.h"
#include "structure_list/structure_list.h"

namespace kivron {

namespace {

// Table rows: a label of LABEL_WIDTH columns, then a number, then its unit and what it refers to.
constexpr std::size_t LABEL_WIDTH = 26;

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

// A given structure as read: its own atom count, coordinates and element texts.
struct Structure {
    std::int32_t atoms = 0;
    std::vector<Xyz> xyz;
    std::string elements;             // the texts one after another, trailing blanks cut
    std::vector<std::uint32_t> ends;  // where each atom's text ends in `elements`
    std::string_view element(std::size_t i) const {
        const std::size_t start = i == 0 ? 0 : ends[i - 1];
        return std::string_view(elements).substr(start, ends[i] - start);
    }
};

struct Entry {
    std::int32_t point = 0;
    TextField<200> name;
    std::int32_t atoms = 0;
};

struct ElementDifference {
    std::uint32_t atom = 0;
    std::string first, second;
};

struct PairReport {
    std::int32_t first_atoms = 0, second_atoms = 0;
    std::int32_t first_point = 0, second_point = 0;
    std::int64_t intervals = 0;   // JPT - IPT
    std::uint32_t differing = 0;  // paired atoms whose element texts differ
    std::vector<ElementDifference> shown;
    bool measured = false;  // every paired coordinate finite
    double rmsd = 0, superposed = 0;
    bool superposed_ok = false;
    Displacement largest;
    double spacing = 0;
    Contact first_contact, second_contact, point_contact;
    std::int32_t contact_point = 0;
    bool points_measured = false;  // the run writes the pair's points, and they were measured
};

// Reads the structure on `unit` with its own count, with the run's statements.
void read_structure(RunState& run, std::int32_t unit, Structure& s) {
    read_header(run, unit);
    s.atoms = run.NATM;
    s.xyz.clear();
    s.elements.clear();
    s.ends.clear();
    std::array<double, 3>& xyz = unit == FIRST_UNIT ? run.XYZ1 : run.XYZ2;
    for (std::int32_t i = 1; i <= s.atoms; ++i) {
        read_atom(run, unit, xyz);
        s.xyz.push_back(xyz);
        s.elements.append(trimmed(run.C80ELEM));
        s.ends.push_back(static_cast<std::uint32_t>(s.elements.size()));
    }
}

// The run's message for a missing file, without the pause.
[[noreturn]] void stop_check(std::string_view message) {
    write_free(UNIT_CONSOLE_OUT, message);
    finish_run(STOP_STATUS);
}

void fetch_checked(RunState& run, std::int32_t unit, bool step_back) {
    read_entry(run, step_back);
    const TextField<200>& name = step_back ? run.C200NAME2 : run.C200NAME1;
    if (!run.ALIVE) {
        TextField<224> message;
        missing_file_message(name, message);
        stop_check(trimmed(message));
    }
    open_unit(unit, name.view(), "old");
}

// The closest contact over the interpolated points of the pair, each point's atoms computed by
// the run's own interpolate_atom.
void measure_points(RunState& run, const Structure& first, const Structure& second,
                    std::size_t atoms, PairReport& r) {
    run.NINTV = r.intervals;
    std::vector<Xyz> point(atoms);
    ContactGrid grid;
    for (std::int64_t k = static_cast<std::int64_t>(run.IPT) + 1; k < run.JPT; ++k) {
        run.KPT = static_cast<std::int32_t>(k);
        for (std::size_t i = 0; i < atoms; ++i) {
            run.XYZ1 = first.xyz[i];
            run.XYZ2 = second.xyz[i];
            interpolate_atom(run);
            point[i] = run.XYZINT;
        }
        const Contact c = closest_contact(point, grid);
        if (c.found && (!r.point_contact.found || c.distance < r.point_contact.distance)) {
            r.point_contact = c;
            r.contact_point = run.KPT;
        }
    }
    r.points_measured = true;
}

PairReport measure_pair(RunState& run, const Structure& first, const Structure& second) {
    PairReport r;
    r.first_atoms = first.atoms;
    r.second_atoms = second.atoms;
    r.first_point = run.IPT;
    r.second_point = run.JPT;
    r.intervals = static_cast<std::int64_t>(run.JPT) - run.IPT;
    // The atoms paired by position: the run interpolates the first structure's count of them.
    const std::size_t paired = std::min(first.xyz.size(), second.xyz.size());

    for (std::size_t i = 0; i < paired; ++i) {
        if (first.element(i) == second.element(i)) continue;
        if (r.shown.size() < SHOWN_DIFFERENCES) {
            r.shown.push_back({static_cast<std::uint32_t>(i), std::string(first.element(i)),
                               std::string(second.element(i))});
        }
        ++r.differing;
    }

    const std::span<const Xyz> a(first.xyz.data(), paired);
    const std::span<const Xyz> b(second.xyz.data(), paired);
    r.measured = true;
    for (std::size_t i = 0; i < paired; ++i) {
        for (int c = 0; c < 3; ++c)
            r.measured = r.measured && std::isfinite(a[i][c]) && std::isfinite(b[i][c]);
    }
    if (!r.measured) return r;
    r.rmsd = rms_distance(a, b);
    r.superposed_ok = superposed_rms_distance(a, b, r.superposed);
    r.largest = largest_displacement(a, b);
    r.spacing = r.rmsd / static_cast<double>(r.intervals > 1 ? r.intervals : 1);
    ContactGrid grid;
    r.first_contact = closest_contact(a, grid);
    r.second_contact = closest_contact(b, grid);
    // The run writes the points only when the second structure holds as many atoms as it reads.
    if (r.intervals >= 2 && second.atoms >= first.atoms)
        measure_points(run, first, second, paired, r);
    return r;
}

// --- Writing the tables ---

std::string number(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

// "1 more atom", "2 more atoms".
std::string atoms(std::int64_t count, std::string_view what) {
    return number(count) + std::string(what) + (count == 1 ? " atom" : " atoms");
}

TextField<LABEL_WIDTH> label(std::string_view text) {
    return TextField<LABEL_WIDTH>(text);
}

struct Writer {
    std::int32_t warnings = 0;

    void line(std::string_view text) { write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {text}); }
    void warn(std::string_view text) {
        line("  Warning: " + std::string(text));
        ++warnings;
    }
    void length(std::string_view name, double value, std::string_view detail = {}) {
        const TextField<LABEL_WIDTH> l = label(name);
        write_fixed(UNIT_CONSOLE_OUT, LENGTH_LAYOUT, {l.view(), value, detail});
    }
    void count(std::string_view name, std::int32_t value, std::string_view detail = {}) {
        const TextField<LABEL_WIDTH> l = label(name);
        write_fixed(UNIT_CONSOLE_OUT, COUNT_ROW_LAYOUT, {l.view(), value, detail});
    }
    void contact(std::string_view name, const Contact& c, std::string_view after = {}) {
        if (!c.found) {
            const TextField<LABEL_WIDTH> l = label(name);
            line(std::string(l.view()) + "           - (fewer than two atoms)");
            return;
        }
        length(
            name, c.distance,
            "  atoms " + number(c.first + 1) + " and " + number(c.second + 1) + std::string(after));
    }
};

void write_atom_counts(Writer& w, const PairReport& r) {
    w.count("  atoms, first", r.first_atoms);
    w.count("  atoms, second", r.second_atoms);
    const std::int64_t difference = static_cast<std::int64_t>(r.second_atoms) - r.first_atoms;
    if (difference > 0) {
        w.warn("the second structure has " + atoms(difference, " more") +
               ": the run interpolates the first " + number(r.first_atoms) +
               " atoms of each and leaves the others out of the points");
    } else if (difference < 0 && r.intervals >= 2) {
        w.warn("the second structure has " + atoms(-difference, " fewer") + ": the run reads " +
               number(r.first_atoms) + " atoms of it for point " +
               number(static_cast<std::int64_t>(r.first_point) + 1) +
               " and ends there with report 24 (end of file)");
    } else if (difference < 0) {
        w.warn("the second structure has " + atoms(-difference, " fewer") +
               ": no point lies between them, so the run goes on, but the frames "
               "of the band differ in their atom counts");
    }
}

void write_elements(Writer& w, const PairReport& r) {
    w.count("  other element texts", static_cast<std::int32_t>(r.differing));
    for (const ElementDifference& d : r.shown) {
        w.line("    atom " + number(d.atom + 1) + ": " + d.first + " in the first, " + d.second +
               " in the second");
    }
    if (r.differing > r.shown.size()) {
        w.line("    and " + number(r.differing - r.shown.size()) + " more");
    }
    if (r.differing > 0) {
        w.warn("atoms are paired by their position in the files, and " + number(r.differing) +
               " pairs name different elements: the points take the second structure's texts");
    }
}

void write_geometry(Writer& w, const PairReport& r) {
    if (!r.measured) {
        w.warn("a coordinate is not a finite number: the pair is not measured");
        return;
    }
    w.length("  RMSD as given", r.rmsd);
    if (r.superposed_ok) {
        w.length("  RMSD superposed", r.superposed);
    } else {
        w.line(std::string(label("  RMSD superposed").view()) + "           - (not computable)");
    }
    w.length("  largest displacement", r.largest.distance,
             r.first_atoms > 0 && r.second_atoms > 0 ? "  atom " + number(r.largest.atom + 1)
                                                     : std::string());
    w.length("  spacing", r.spacing,
             "  per interval (" + number(r.intervals > 1 ? r.intervals : 1) +
                 (r.intervals > 1 ? " intervals)" : " interval)"));
    w.contact("  closest contact, first", r.first_contact);
    w.contact("  closest contact, second", r.second_contact);
    if (r.points_measured) {
        w.contact("  closest contact, points", r.point_contact,
                  " at point " + number(r.contact_point));
    }

    const double removed = r.rmsd - r.superposed;
    if (r.superposed_ok && removed > 0.5 * r.rmsd && removed >= 0.1) {
        w.warn(
            "the superposition removes more than half of the RMSD: the structures differ "
            "mostly by a rotation or a translation; align them before the run");
    }
    if (r.points_measured && r.point_contact.found && r.first_contact.found &&
        r.second_contact.found) {
        const double smaller = std::min(r.first_contact.distance, r.second_contact.distance);
        if (r.point_contact.distance < 0.5 * smaller) {
            w.warn(
                "the closest contact in the points is less than half of that in the given "
                "structures: atoms run into each other on the way");
        }
    }
}

void write_pair(Writer& w, std::int32_t pair, const PairReport& r) {
    w.line("");
    const std::int64_t points = r.intervals >= 2 ? r.intervals - 1 : 0;
    w.line("Pair " + number(pair) + ": entries " + number(pair) + " and " + number(pair + 1) +
           ", points " + number(r.first_point) + " and " + number(r.second_point) + ", " +
           (points == 0 ? std::string("no point")
                        : number(points) + (points == 1 ? " point" : " points")) +
           " between them");
    write_atom_counts(w, r);
    write_elements(w, r);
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
    w.line("");
    w.line("Band");
    w.length("  spacing, smallest", pairs[low].spacing, "  pair " + number(low + 1));
    w.length("  spacing, largest", pairs[high].spacing, "  pair " + number(high + 1));
    if (pairs[high].spacing > 2 * pairs[low].spacing) {
        w.warn("the spacing of pair " + number(high + 1) + " is more than twice that of pair " +
               number(low + 1) + ": the point numbers place the images very unevenly");
    }
}

}  // namespace

int check_band(RunState& run) {
    run.ALIVE = file_exists("kivRON.ini");
    if (!run.ALIVE) stop_check("Error: Unable to find kivRON.ini in current folder!");
    open_unit(LIST_UNIT, "kivRON.ini", "old");
    run.NGIVEN = count_structures(run);
    rewind_unit(LIST_UNIT);

    // Read pair by pair as the run reads, each structure with its own count.
    std::vector<Entry> entries;
    std::vector<PairReport> pairs;
    Structure first, second;
    for (run.IPAIR = 1; run.IPAIR <= run.NGIVEN - 1; ++run.IPAIR) {
        fetch_checked(run, FIRST_UNIT, false);
        fetch_checked(run, SECOND_UNIT, true);
        read_structure(run, FIRST_UNIT, first);
        read_structure(run, SECOND_UNIT, second);
        close_unit(FIRST_UNIT);
        close_unit(SECOND_UNIT);
        if (run.IPAIR == 1) entries.push_back({run.IPT, run.C200NAME1, first.atoms});
        entries.push_back({run.JPT, run.C200NAME2, second.atoms});
        pairs.push_back(measure_pair(run, first, second));
    }
    close_unit(LIST_UNIT);

    Writer w;
    w.line("kivRON 1.0 check of kivRON.ini: " + number(run.NGIVEN) +
           (run.NGIVEN == 1 ? " structure is given" : " structures are given"));
    if (run.NGIVEN < 2) {
        w.warn(
            "fewer than two structures: the run writes no point, and traj.xyz and BAND.txt "
            "stay empty");
    } else {
        w.line("");
        w.line("Structures");
        w.line(STRUCTURE_HEAD);
        for (std::size_t e = 0; e < entries.size(); ++e) {
            write_fixed(UNIT_CONSOLE_OUT, STRUCTURE_LAYOUT,
                        {static_cast<std::int32_t>(e + 1), entries[e].point, entries[e].atoms,
                         trimmed(entries[e].name)});
        }
        for (std::size_t p = 0; p < pairs.size(); ++p)
            write_pair(w, static_cast<std::int32_t>(p + 1), pairs[p]);
        write_band(w, pairs);
    }
    w.line("");
    const std::int32_t warnings = w.warnings;
    w.line(warnings == 0   ? std::string("No warning")
           : warnings == 1 ? std::string("1 warning")
                           : number(warnings) + " warnings");
    return warnings == 0 ? 0 : WARNED_STATUS;
}

}  // namespace kivron
