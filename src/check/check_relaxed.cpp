// kivRON --check --idpp: the band read, aligned and relaxed as the relaxed run does it, and its
// figures beside the straight line's.
#include "check/check_relaxed.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "check/check.h"
#include "check/check_report.h"
#include "check/contact_rules.h"
#include "check/point_names.h"
#include "idpp/given_band.h"
#include "idpp/relaxed_run.h"
#include "measure/closest_contact.h"
#include "measure/neighbour_grid.h"
#include "record_io/failures.h"
#include "record_io/output.h"
#include "record_io/units.h"
#include "run_state/orderly_stop.h"
#include "run_state/run_console.h"

namespace kivron {

namespace {

// Carries out the steps of a relaxed run for the check and prints each pair's figures before and
// after. The band is read, refused or accepted, optionally re-paired, and aligned; then each pair
// with points between its structures is built as a straight segment and relaxed in place. Because
// the relaxation overwrites the segment, all straight figures must be taken before it. One Writer
// travels through the steps, and its count of warnings decides the closing line and the returned
// status. The shared check_report() gathers the same figures as JSON text, one object per pair,
// which the last step wraps into a whole.
constexpr std::size_t LABEL_WIDTH = CHECK_LABEL_WIDTH;

// One object is passed by reference through the whole check, so that warnings from all pairs land
// in one count. Code that warns without `warn` must be given `warnings` itself, as
// warn_of_contacts does; otherwise the final status misses them.
struct Writer {
    std::int32_t warnings = 0;
    void line(std::string_view text) { check_line(text); }
    void warn(std::string_view code, std::string_view text) { check_warning(warnings, code, text); }
    void row(std::string_view label, const std::string& straight, const std::string& relaxed,
             std::string_view unit = " A") {
        std::string text(label);
        // resize both pads and cuts, so a label longer than LABEL_WIDTH would lose its end but the
        // columns stay aligned.
        text.resize(LABEL_WIDTH, ' ');
        line(text + straight + relaxed + std::string(unit));
    }
};

std::string distance_text(double value) {
    return decimal(value, 6, 12);
}

std::string contact(const Contact& c) {
    // The dash is set in 12 characters, the width of distance_text, so that a missing contact
    // keeps the columns in line.
    return c.found ? distance_text(c.distance) : std::string("           -");
}

double rms_step(const std::vector<Xyz>& a, const std::vector<Xyz>& b) {
    return rms_distance(a, b);
}

struct Spacing {
    // Both stay 0 for a segment with fewer than two frames, which has no step to measure.
    double smallest = 0, largest = 0;
};

// The RMS displacement between consecutive frames of the segment, smallest and largest.
Spacing spacing(const Segment& segment) {
    Spacing s;
    for (std::size_t f = 1; f < segment.frames.size(); ++f) {
        const double d = rms_step(segment.frames[f - 1], segment.frames[f]);
        // The first step sets both values. Starting the minimum from the initial 0 would leave it
        // at 0 for good.
        s.smallest = f == 1 ? d : std::min(s.smallest, d);
        s.largest = f == 1 ? d : std::max(s.largest, d);
    }
    return s;
}

// The words bring their own leading blank: 1 with " atom" gives "1 atom", and 0 takes the plural,
// "0 atoms".
std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
    return integer(n) + std::string(n == 1 ? one : many);
}

void write_alignments(Writer& w, const GivenBand& band) {
    for (std::size_t k = 1; k < band.structures.size(); ++k) {
        // Entry k describes how structure k was laid onto structure k - 1, so entry 0 is not
        // printed. The text counts from 1: k = 1 is written as "system 2 onto 1".
        const Alignment& a = band.alignments[k];
        std::string text = "  system " + integer(static_cast<std::int64_t>(k) + 1) + " onto " +
                           integer(static_cast<std::int64_t>(k)) + ": ";
        // In a cell nothing turns or moves: only the unwrapping is done.
        text += band.periodic ? plural(a.unwrapped, " atom", " atoms") + " unwrapped"
                              : "rotated by" + decimal(a.angle_degrees, 6, 12) +
                                    " degrees, shifted by" + decimal(a.shift, 6, 12) + " A";
        w.line(text);
    }
}

// Whether the relaxed run writes the file of point `p`: every point strictly between two given
// structures, and every given structure's own point after the first (its aligned copy).
bool relaxed_run_writes(const GivenBand& band, std::int64_t p) {
    for (std::size_t k = 1; k < band.structures.size(); ++k) {
        const std::int64_t before = band.structures[k - 1].point, at = band.structures[k].point;
        // With structures at points 1, 5 and 9 this holds for 2 to 9 but not for 1. Points outside
        // the band match no pair and give false.
        if (p == at || (p > before && p < at)) return true;
    }
    return false;
}

// A listed structure whose name is that of a file the relaxed run writes: the run refuses to
// empty it, with report 38, when it comes to that file. The first such file in band order.
void warn_of_overwrite(Writer& w, const GivenBand& band) {
    const GivenStructure* hit = nullptr;
    std::int64_t hit_point = 0;
    std::size_t hit_entry = 0;
    for (std::size_t e = 0; e < band.structures.size(); ++e) {
        std::int64_t p = 0;
        // The name must first look like a point file, which also yields its point `p`. A name of
        // any other form cannot collide and is passed over.
        if (!point_file_candidate(band.structures[e].name.view(), p)) continue;
        // The point must be one the run writes, and the file of that name must be one of the input
        // files held. Both are asked, since a matching name alone does not settle that it is the
        // same file.
        if (!relaxed_run_writes(band, p) || !is_held_input_file(integer(p) + ".xyz")) continue;
        // The list is walked in entry order but the lowest point is kept, as that is the file the
        // run comes to first. On equal points the earlier entry stays, because the comparison is
        // strict.
        if (hit == nullptr || p < hit_point) {
            hit = &band.structures[e];
            hit_point = p;
            hit_entry = e;
        }
    }
    if (hit == nullptr) return;
    w.warn("relaxed-point-file-is-structure",
           "the file of point " + integer(hit_point) + ", " + integer(hit_point) +
               ".xyz, is the listed structure " + std::string(trimmed(hit->name)) + " (entry " +
               integer(static_cast<std::int64_t>(hit_entry) + 1) +
               "): kivRON --idpp ends there with report 38; rename the structure file");
}

// The relaxed points' contacts below the floor of their elements (the points carry the second
// structure's element texts) and their atoms left far from every other atom, against the
// segment's ends as aligned.
void warn_of_contacts(Writer& w, const GivenBand& band, std::size_t k, const Segment& segment) {
    Periodicity periodicity;
    // Without a usable cell no minimum image can be taken, so the contact rules are left out for
    // this pair. A band that is not periodic goes on with the default Periodicity.
    if (band.periodic && !make_periodicity(band.cell, periodicity)) return;
    const std::vector<double> radii = covalent_radii(band.structures[k].elements);
    NeighbourGrid grid;
    // The limits come from the first and last frames, which are the given structures as aligned.
    // An atom already far from the others there is thus measured against its own surroundings, not
    // against a fixed distance.
    const std::vector<double> limits = far_limits(
        nearest_neighbours(segment.frames.front(), FAR_REFERENCE_MOST, periodicity, grid),
        nearest_neighbours(segment.frames.back(), FAR_REFERENCE_MOST, periodicity, grid));
    PointContacts points;
    const std::int64_t first_point = band.structures[k - 1].point;
    // Only the frames between the two ends are judged, since the ends are given structures.
    // Writing p + 1 < size avoids the unsigned wrap of size - 1 for an empty segment.
    for (std::size_t p = 1; p + 1 < segment.frames.size(); ++p) {
        const PointFindings found =
            point_rules(segment.frames[p], radii, limits, periodicity, grid);
        // Frame p belongs to point first_point + p: with a first structure at point 3, frame 2 is
        // point 5.
        add_point(points, first_point + static_cast<std::int64_t>(p), found.floor, found.far);
    }
    if (points.floor.found && check_report().collect)
        check_report().floors.push_back(points.floor.floor);
    // The findings of all points are gathered first and reported together, so a bad stretch does
    // not give a separate call for each point.
    warn_of_points(w.warnings, "relaxed point ", "relaxed-", points);
}

// Whether the closest contact in the relaxed points is less than half of the smaller closest
// contact of the two given structures, taken by the minimum image in a periodic cell as the
// relaxation takes its own.
bool relaxed_contact_too_close(const GivenBand& band, const GivenStructure& first,
                               const GivenStructure& second, const Contact& after) {
    // No contact among the relaxed points means nothing to compare, and the same holds below when
    // either given structure has none.
    if (!after.found) return false;
    Periodicity periodicity;
    if (band.periodic && !make_periodicity(band.cell, periodicity)) return false;
    ContactGrid grid;
    const Contact a = closest_contact(first.xyz, periodicity, grid);
    const Contact b = closest_contact(second.xyz, periodicity, grid);
    // With closest contacts of 1.0 and 1.2 A in the given structures the limit is 0.5 A, taken
    // from the smaller one. Exactly half is still accepted.
    return a.found && b.found && after.distance < 0.5 * std::min(a.distance, b.distance);
}

// Per point of the segment after the first frame: its closest contact and the RMS step from the
// frame before, as JSON members "closest_contact" and "step".
struct FrameFigures {
    Contact contact;
    double step = 0;
};

std::vector<FrameFigures> frame_figures(const GivenBand& band, const Segment& segment) {
    Periodicity periodicity;
    if (band.periodic) make_periodicity(band.cell, periodicity);
    std::vector<FrameFigures> out;
    ContactGrid grid;
    // Starts at 1 because the step needs the frame before, so entry f - 1 of the result describes
    // frame f. The last frame, the second given structure, is included.
    for (std::size_t f = 1; f < segment.frames.size(); ++f) {
        out.push_back({closest_contact(segment.frames[f], periodicity, grid),
                       rms_step(segment.frames[f - 1], segment.frames[f])});
    }
    return out;
}

std::string json_frame(const FrameFigures& f) {
    return "{\"closest_contact\": " + json_contact(f.contact) +
           ", \"step\": " + json_number(f.step) + "}";
}

// The segment's figures for --json, straight and relaxed side by side.
void report_segment(const GivenBand& band, std::size_t k, const RelaxReport& r,
                    const Spacing& straight, const Spacing& relaxed,
                    const std::vector<FrameFigures>& straight_points, const Segment& segment) {
    // Measured here, after the relaxation has changed the segment. The straight figures had to be
    // handed in, since they can no longer be derived from it.
    const std::vector<FrameFigures> relaxed_points = frame_figures(band, segment);
    for (std::size_t p = 0; p < relaxed_points.size(); ++p) {
        // Entry p describes frame p + 1, hence the extra 1: for a first structure at point 3,
        // entry 0 is point 4.
        const std::int64_t point = band.structures[k - 1].point + static_cast<std::int64_t>(p) + 1;
        for (PlotPoint& q : check_report().plot) {
            if (q.point != point) continue;
            // A point without a contact leaves the plot's contact as it was, while its spacing is
            // set in either case.
            if (relaxed_points[p].contact.found)
                q.relaxed_contact = relaxed_points[p].contact.distance;
            q.relaxed_spacing = relaxed_points[p].step;
        }
    }
    const std::int64_t first_point = band.structures[k - 1].point;
    std::string& out = check_report().relaxed;
    // The objects are joined as they come: the first begins with a line break and later ones with
    // a comma before it. The enclosing brackets are added by check_relaxed_band once all pairs are
    // done.
    out += std::string(out.empty() ? "\n" : ",\n") +
           "{\"pair\": " + json_integer(static_cast<std::int64_t>(k)) +
           ", \"first_point\": " + json_integer(first_point) +
           ", \"second_point\": " + json_integer(band.structures[k].point) +
           ", \"iterations\": " + json_integer(r.iterations) +
           ", \"converged\": " + (r.converged ? "true" : "false") +
           ", \"closest_contact\": {\"straight\": " + json_contact(r.before) +
           ", \"relaxed\": " + json_contact(r.after) + "}" +
           ", \"spacing_smallest\": {\"straight\": " + json_number(straight.smallest) +
           ", \"relaxed\": " + json_number(relaxed.smallest) + "}" +
           ", \"spacing_largest\": {\"straight\": " + json_number(straight.largest) +
           ", \"relaxed\": " + json_number(relaxed.largest) + "}, \"points\": [";
    // Bounded by both lists, as each object needs the straight and the relaxed entry of the same
    // point.
    for (std::size_t p = 0; p < straight_points.size() && p < relaxed_points.size(); ++p) {
        out += std::string(p == 0 ? "" : ", ") +
               "{\"point\": " + json_integer(first_point + static_cast<std::int64_t>(p) + 1) +
               ", \"straight\": " + json_frame(straight_points[p]) +
               ", \"relaxed\": " + json_frame(relaxed_points[p]) + "}";
    }
    out += "]}";
}

void write_segment(Writer& w, const GivenBand& band, std::size_t k, const RelaxSettings& settings) {
    const GivenStructure& first = band.structures[k - 1];
    const GivenStructure& second = band.structures[k];
    const std::int64_t points = points_between(band, k);
    // The section carries the pair's number, so that the lines and warnings that follow are filed
    // under this pair. It must be set before the first of them is written.
    set_check_section("relaxed", static_cast<std::int64_t>(k));
    w.line("");
    w.line("Pair " + integer(static_cast<std::int64_t>(k)) + ": points " + integer(first.point) +
           " and " + integer(second.point) + ", " + plural(points, " point", " points") +
           " between them");
    Segment segment;
    make_segment(band, k, segment);
    // Taken now because relax_segment works on this same segment and replaces the straight line.
    const Spacing straight = spacing(segment);
    // The figures per point are wanted only for the collected report, so a plain check is spared
    // the contact search in every frame.
    const std::vector<FrameFigures> straight_points =
        check_report().collect ? frame_figures(band, segment) : std::vector<FrameFigures>{};
    RelaxReport r;
    // Structures of a single atom skip the relaxation below. Setting both flags beforehand makes
    // them count as converged, so no warning arises from a step that was not run.
    r.converged = r.forces_converged = true;
    if (second.atoms >= 2) {
        // No signs of life inside a JSON document, even on a terminal.
        r = relax_segment(segment, settings, !check_report().json);
    }
    const Spacing relaxed = spacing(segment);
    if (check_report().collect)
        report_segment(band, k, r, straight, relaxed, straight_points, segment);
    w.line("                               straight     relaxed");
    w.row("  closest contact, points", contact(r.before), contact(r.after));
    w.row("  spacing, smallest", distance_text(straight.smallest), distance_text(relaxed.smallest));
    w.row("  spacing, largest", distance_text(straight.largest), distance_text(relaxed.largest));
    // The label is 12 characters long and the two columns take 24, so the padding puts the last
    // digit under the end of the relaxed column. For 37 iterations it is LABEL_WIDTH + 10 blanks,
    // and 12 + LABEL_WIDTH + 10 + 2 makes LABEL_WIDTH + 24.
    w.line("  iterations" + std::string(LABEL_WIDTH - 12 + 24 - integer(r.iterations).size(), ' ') +
           integer(r.iterations) + (r.converged ? "  converged" : "  not converged"));
    // Two different failures are told apart here. If the forces did not settle, only that is
    // reported; the second branch is for a band whose forces settled but whose shape was turned
    // down. At most one of the two warnings is given per pair.
    if (!r.forces_converged) {
        w.warn("relaxed-not-converged",
               "the relaxation does not converge within " + integer(settings.max_iterations) +
                   " iterations (stuck at " + stuck_place(r, first.point, second.elements) +
                   "): kivRON --idpp writes the best band found and ends with status 3");
    } else if (!r.converged) {
        w.warn("relaxed-not-accepted",
               "the relaxed band is not accepted (tumbling points, a path more than twice its "
               "chord, a step turning back, uneven spacing or atoms closer than in the given "
               "structures; largest rotation between neighbours " +
                   decimal(r.figures.largest_rotation_degrees, 2) +
                   " degrees): kivRON --idpp ends with status 3");
    }
    // Tested apart from convergence, since a band can settle and still hold atoms that are too
    // close. It compares with the given structures, while warn_of_contacts below uses limits that
    // depend on the elements.
    if (relaxed_contact_too_close(band, first, second, r.after)) {
        w.warn("relaxed-contact-half",
               "the closest contact in the relaxed points is less than half of that in the given "
               "structures: atoms still run into each other on the way");
    }
    warn_of_contacts(w, band, k, segment);
}

void write_pairings(Writer& w, const GivenBand& band, const std::vector<AtomPairing>& pairings) {
    for (std::size_t k = 1; k < band.structures.size(); ++k) {
        // Entry k holds the pairing of structure k, matching the numbering of the alignments, so
        // the first structure has none to report.
        const AtomPairing& p = pairings[k];
        const std::string name(trimmed(band.structures[k].name));
        // These views borrow the texts of the band, which must stay unchanged while they are in
        // use.
        const std::vector<std::string_view> elements(band.structures[k].elements.begin(),
                                                     band.structures[k].elements.end());
        if (p.better) {
            w.line("  " + name + ": atoms " + moved_atoms_text(p, elements) +
                   " re-paired (--pair-atoms)");
        }
        // Asked independently of `better`: the search may reach its bound whether or not it found
        // an improvement.
        if (p.bound_reached) w.warn("atom-pairing-bound", pairing_bound_message(name, p));
    }
}

}  // namespace

int check_relaxed_band(RunState& run, bool readable, bool pair_atoms) {
    Writer w;
    set_check_section("relaxed", 0);
    w.line("");
    w.line("Relaxed band (kivRON --idpp)");
    // This way out writes a complete JSON object itself, because the wrapping at the end is not
    // reached. It returns the warned status without counting a warning, as the reasons were
    // already given before this section.
    if (!readable) {
        w.line("  not relaxed: the structures cannot be read as listed (the warnings above)");
        w.line("");
        w.line("Relaxed band: not relaxed");
        check_report().relaxed = "{\"read\": false, \"status\": 3, \"pairs\": []}";
        return WARNED_STATUS;
    }
    GivenBand band;
    read_given_band(run, band, stop_check);
    // The cut takes off the 7 characters of "Error: " and the final "!". For "Error: bad cell!",
    // 16 characters long, it keeps 8 from index 7, which is "bad cell". The length would wrap for
    // a message shorter than 8, so every refusal must have this form.
    if (const std::string why = refusal(band); !why.empty()) {
        // "Error: ...!" as the run says it, here as the reason of a warning.
        std::string reason = why.substr(7, why.size() - 8);
        w.warn("relaxed-refused",
               "kivRON --idpp refuses these structures with status 4: " + reason);
    } else if (band.structures.size() < 2) {
        // Not a warning: a band this short leaves the count, and so the status, at 0.
        w.line("  fewer than two structures: nothing to align or relax");
    } else {
        // Pairing has to come before the alignment, since reordering atoms changes which positions
        // are laid onto each other.
        if (pair_atoms) {
            std::vector<AtomPairing> pairings;
            pair_band_atoms(band, pairings);
            write_pairings(w, band, pairings);
        }
        align_band(band);
        w.line(band.periodic ? "  periodic cell: unwrapped, not rotated" : "  aligned");
        write_alignments(w, band);
        warn_of_overwrite(w, band);
        // Unlike the first refusal this one does not end the work: the pairs are still relaxed and
        // their figures shown beside the warning.
        if (const std::string why = output_refusal(band); !why.empty())
            w.warn("relaxed-refused", "kivRON --idpp refuses these structures with status 4: " +
                                          why.substr(7, why.size() - 8));
        const RelaxSettings settings = relax_settings();
        for (std::size_t k = 1; k < band.structures.size(); ++k) {
            // Structures at neighbouring points, such as 3 and 4, have nothing between them to
            // relax and get no table.
            if (points_between(band, k) > 0) write_segment(w, band, k, settings);
        }
    }
    // write_segment left the section on its last pair, so it is set back to 0 before the closing
    // lines, which concern the whole band.
    set_check_section("relaxed", 0);
    CheckReport& report = check_report();
    // The text gathered so far becomes the content of "pairs", so this must run once, after the
    // last pair. With no pair relaxed the list closes at once as "[]".
    report.relaxed = "{\"read\": " + std::string(readable ? "true" : "false") +
                     ", \"status\": " + json_integer(w.warnings == 0 ? 0 : WARNED_STATUS) +
                     ", \"pairs\": [" + report.relaxed + (report.relaxed.empty() ? "]}" : "\n]}");
    w.line("");
    w.line(w.warnings == 0   ? std::string("Relaxed band: no warning")
           : w.warnings == 1 ? std::string("Relaxed band: 1 warning")
                             : "Relaxed band: " + integer(w.warnings) + " warnings");
    // The same test fills "status" in the JSON above, so the returned value and the report agree.
    return w.warnings == 0 ? 0 : WARNED_STATUS;
}

}  // namespace kivron
