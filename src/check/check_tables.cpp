// The check's tables and warnings on the console: the header, the structures, each pair and the
// band, in the layouts of their rows.
#include "check/check_tables.h"

#include <algorithm>
#include <charconv>

#include "check/check_report.h"
#include "record_io/output.h"
#include "record_io/units.h"
#include "run_state/run_console.h"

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

std::string real_number(double value) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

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

std::string entry_text(std::size_t e, const Entry& entry) {
    return "entry " + integer(static_cast<std::int64_t>(e) + 1) + ", " +
           std::string(trimmed(entry.name));
}

// What the list's text holds that the run cannot read as meant: not plain text (a byte order
// The table rows of the pair's atom counts, element texts, outputs and figures.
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

// The pair's figures, or why it is not measured.
bool write_figures(Writer& w, const PairReport& r) {
    if (!r.finite) {
        w.warn("not-finite", "a coordinate is not a finite number: the pair is not measured");
        return false;
    }
    if (!r.measured) {
        w.warn("distances-overflow",
               "the coordinates are so large that the squares of the distances between atoms "
               "overflow: the structures are unusable, and the pair is not measured");
        return false;
    }
    w.distance_row("  RMSD as given", r.rmsd);
    if (r.periodic) {
        w.line(std::string(label("  RMSD superposed").view()) + "           - (periodic cell)");
    } else if (r.superposed_ok) {
        w.distance_row("  RMSD superposed", r.superposed);
    } else {
        w.line(std::string(label("  RMSD superposed").view()) + "           - (not computable)");
    }
    w.distance_row("  largest displacement", r.largest.distance,
                   r.paired > 0 ? "  atom " + integer(r.largest.atom + 1) : std::string());
    w.distance_row("  spacing", r.spacing,
                   "  per interval (" + integer(r.intervals > 1 ? r.intervals : 1) +
                       (r.intervals > 1 ? " intervals)" : " interval)"));
    w.contact("  closest contact, first", r.first_contact);
    w.contact("  closest contact, second", r.second_contact);
    if (r.points_measured) {
        w.contact("  closest contact, points", r.point_contact,
                  " at point " + integer(r.contact_point));
    }
    return true;
}

// The warnings that the pair's figures imply.
void warn_of_figures(Writer& w, const PairReport& r) {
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

}  // namespace

void Writer::distance_row(std::string_view name, double value, std::string_view detail) {
    const TextField<LABEL_WIDTH> l = label(name);
    if (!check_report().json)
        write_fixed(UNIT_CONSOLE_OUT, LENGTH_LAYOUT, {l.view(), value, detail});
}

void Writer::count(std::string_view name, std::int32_t value, std::string_view detail) {
    const TextField<LABEL_WIDTH> l = label(name);
    if (!check_report().json)
        write_fixed(UNIT_CONSOLE_OUT, COUNT_ROW_LAYOUT, {l.view(), value, detail});
}

void Writer::contact(std::string_view name, const Contact& c, std::string_view after) {
    if (!c.found) {
        const TextField<LABEL_WIDTH> l = label(name);
        line(std::string(l.view()) + "           - (fewer than two atoms)");
        return;
    }
    distance_row(
        name, c.distance,
        "  atoms " + integer(c.first + 1) + " and " + integer(c.second + 1) + std::string(after));
}

void write_structures(Writer& w, const std::vector<Entry>& entries) {
    w.line(STRUCTURE_HEAD);
    for (std::size_t e = 0; e < entries.size() && !check_report().json; ++e) {
        write_fixed(UNIT_CONSOLE_OUT, STRUCTURE_LAYOUT,
                    {static_cast<std::int32_t>(e + 1), entries[e].point, entries[e].atoms,
                     trimmed(entries[e].name)});
    }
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
    if (write_figures(w, r)) warn_of_figures(w, r);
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
    w.distance_row("  spacing, smallest", pairs[low].spacing, "  pair " + integer(low + 1));
    w.distance_row("  spacing, largest", pairs[high].spacing, "  pair " + integer(high + 1));
    if (pairs[high].spacing > 2 * pairs[low].spacing) {
        w.warn("uneven-spacing", "the spacing of pair " + integer(high + 1) +
                                     " is more than twice that of pair " + integer(low + 1) +
                                     ": the point numbers place the images very unevenly");
    }
}

void write_total(Writer& w) {
    w.line("");
    const std::int32_t warnings = w.warnings;
    w.line(warnings == 0   ? std::string("No warning")
           : warnings == 1 ? std::string("1 warning")
                           : integer(warnings) + " warnings");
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

}  // namespace kivron
