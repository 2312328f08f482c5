// kivRON --idpp: every structure read and checked first, then aligned, then each segment relaxed
// and written in band order with the plain run's layouts.
#include "idpp/relaxed_run.h"

#include <string>
#include <vector>

#include "band/band.h"
#include "geometry/point_output.h"
#include "idpp/given_band.h"
#include "record_io/failures.h"
#include "record_io/output.h"
#include "record_io/units.h"
#include "run_state/orderly_stop.h"
#include "run_state/run_console.h"

namespace kivron {

namespace {

constexpr std::string_view RELAXED = "  Relaxed by kivRON";
constexpr std::string_view ALIGNED = " aligned by kivRON";

inline constexpr LayoutItem RELAXED_PAIR_ITEMS[] = {
    new_record_item(), literal_item(" Generating relaxed structures between given systems"),
    integer_item(3),   literal_item(" and"),
    integer_item(3),
};
inline constexpr FixedLayout RELAXED_PAIR_LAYOUT{RELAXED_PAIR_ITEMS};

inline constexpr LayoutItem ALIGNED_LINE_ITEMS[] = {
    literal_item(" Generating point"), integer_item(4), literal_item(" : "),       text_item(),
    literal_item(" (given system"),    integer_item(3), literal_item(", aligned)")};
inline constexpr FixedLayout ALIGNED_LINE_LAYOUT{ALIGNED_LINE_ITEMS};

void line(std::string_view text) {
    write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {text});
}

// " Given system  2 : name", the start of a given structure's record.
std::string system_words(std::size_t k, std::string_view name) {
    std::string text = " Given system";
    text += integer(static_cast<std::int64_t>(k) + 1, 3);
    text += " : ";
    text += name;
    return text;
}

void write_alignments(const GivenBand& band) {
    write_free(UNIT_CONSOLE_OUT);
    std::string pbc;
    for (bool periodic : band.cell.axes)
        pbc += std::string(pbc.empty() ? "" : " ") + (periodic ? "T" : "F");
    if (!band.periodic) {
        line(" Aligning the given systems");
    } else if (pbc == "T T T") {
        line(" Aligning the given systems (periodic cell: unwrapped, not rotated)");
    } else {
        line(" Aligning the given systems (periodic cell, pbc=\"" + pbc +
             "\": unwrapped along its periodic vectors, not rotated)");
    }
    for (std::size_t k = 0; k < band.structures.size(); ++k) {
        const std::string name(trimmed(band.structures[k].name));
        const Alignment& a = band.alignments[k];
        if (k == 0 || (band.periodic && a.unwrapped == 0)) {
            line(system_words(k, name) + " stays as given");
        } else if (band.periodic) {
            // Only what was done: no rotation or shift to report in a cell.
            line(system_words(k, name) + " unwrapped against system" +
                 integer(static_cast<std::int64_t>(k), 3) + ": " + integer(a.unwrapped) +
                 (a.unwrapped == 1 ? " atom" : " atoms") + " moved by lattice vectors");
        } else {
            line(system_words(k, name) + " rotated by" + decimal(a.angle_degrees, 6, 12) +
                 " degrees, shifted by" + decimal(a.shift, 6, 12) + " A onto system" +
                 integer(static_cast<std::int64_t>(k), 3));
        }
    }
}

std::string contact_text(const Contact& c) {
    return c.found ? decimal(c.distance, 6, 10) : std::string("         -");
}

void write_segment_report(const RelaxReport& r, const RelaxSettings& settings,
                          std::int32_t first_point, const std::vector<std::string>& elements) {
    if (r.moved_off_line)
        line(
            " The given systems lie on one line and atoms meet on it: the points start moved off"
            " it by up to 0.1 A");
    const std::string figures = " iterations: closest contact" + contact_text(r.before) + " ->" +
                                contact_text(r.after) + " A, largest remaining force" +
                                decimal(r.largest_force, 6, 10);
    if (r.converged) {
        line(" Relaxed in" + integer(r.iterations, 7) + figures);
    } else if (r.forces_converged) {
        line(" Forces met in" + integer(r.iterations, 7) + figures);
        for (const std::string& fault : band_faults(r))
            line(" Not accepted: " + fault);
        line(" The band found is written");
    } else {
        line(" Not converged in" + integer(settings.max_iterations, 7) + figures);
        line(" Stuck at " + stuck_place(r, first_point, elements) + " feels the largest force");
        line(" The best band found is written");
    }
}

void write_atoms(std::span<const std::int32_t> units, const std::vector<std::string>& elements,
                 const std::vector<Xyz>& xyz) {
    for (std::size_t i = 0; i < xyz.size(); ++i) {
        const FieldValue values[] = {std::string_view(elements[i]), xyz[i][0], xyz[i][1],
                                     xyz[i][2]};
        write_fixed_each(units, ATOM_LAYOUT, values);
    }
}

// The cell of a periodic band in the comment records, so that readers of extended XYZ (ASE,
// OVITO) show it; CP2K reads no comment. Empty without a cell.
std::string cell_words(const GivenBand& band) {
    return band.periodic ? cell_comment(band.cell) : std::string();
}

// The first given structure, as read, into the trajectory; BAND.txt names its own file.
void write_first(const GivenStructure& s, const std::string& cell) {
    write_free(TRAJ_UNIT, s.atoms);
    const std::string comment = std::string(trimmed(s.name)) + cell;
    write_fixed(TRAJ_UNIT, GIVEN_COMMENT_LAYOUT, {s.point, std::string_view(comment)});
    const std::int32_t traj[] = {TRAJ_UNIT};
    write_atoms(traj, s.elements, s.xyz);
    write_replica_block(s.name);
}

// One frame into its point file, named by C200NAME1, and into the trajectory.
void write_frame(const RunState& run, std::int32_t atoms, FixedLayout comment_layout,
                 std::int32_t point, std::string_view comment,
                 const std::vector<std::string>& elements, const std::vector<Xyz>& xyz) {
    open_unit(POINT_UNIT, run.C200NAME1.view(), "replace");
    write_free(POINT_UNIT, atoms);
    write_fixed(POINT_UNIT, comment_layout, {point, comment});
    write_free(TRAJ_UNIT, atoms);
    write_fixed(TRAJ_UNIT, comment_layout, {point, comment});
    const std::int32_t units[] = {POINT_UNIT, TRAJ_UNIT};
    write_atoms(units, elements, xyz);
    close_unit(POINT_UNIT);
}

void write_points(RunState& run, const GivenStructure& second, const Segment& segment,
                  std::int32_t first_point, const std::string& cell) {
    const std::string comment = std::string(RELAXED) + cell;
    for (std::size_t p = 1; p + 1 < segment.frames.size(); ++p) {
        run.KPT = static_cast<std::int32_t>(static_cast<std::int64_t>(first_point) +
                                            static_cast<std::int64_t>(p));
        make_point_file_name(run, run.KPT);
        write_replica_block(run.C200NAME1);
        report_point(run, run.KPT);
        write_frame(run, second.atoms, POINT_COMMENT_LAYOUT, run.KPT, comment, second.elements,
                    segment.frames[p]);
    }
}

// A given structure after the first, as aligned, into `<point>.xyz`, which BAND.txt names.
void write_aligned(RunState& run, const GivenStructure& s, std::size_t k, const std::string& cell) {
    make_point_file_name(run, s.point);
    write_replica_block(run.C200NAME1);
    write_fixed(UNIT_CONSOLE_OUT, ALIGNED_LINE_LAYOUT,
                {s.point, trimmed(run.C200NAME1), static_cast<std::int32_t>(k + 1)});
    const std::string comment = std::string(trimmed(s.name)) + std::string(ALIGNED) + cell;
    write_frame(run, s.atoms, GIVEN_COMMENT_LAYOUT, s.point, comment, s.elements, s.xyz);
}

}  // namespace

// One record per structure after the first: which atoms were re-paired, or that none was.
void write_pairings(const GivenBand& band, const std::vector<AtomPairing>& pairings) {
    write_free(UNIT_CONSOLE_OUT);
    line(" Pairing the atoms of the given systems");
    for (std::size_t k = 1; k < band.structures.size(); ++k) {
        const AtomPairing& p = pairings[k];
        const std::string name(trimmed(band.structures[k].name));
        const std::vector<std::string_view> elements(band.structures[k].elements.begin(),
                                                     band.structures[k].elements.end());
        line(system_words(k, name) +
             (p.better ? " re-paired: atoms " + moved_atoms_text(p, elements) + " exchanged"
                       : std::string(" as given")));
        if (p.bound_reached) line(" Warning: " + pairing_bound_message(name, p));
    }
}

std::string stuck_place(const RelaxReport& r, std::int64_t first_point,
                        const std::vector<std::string>& elements) {
    const std::size_t atom = r.largest_force_atom;
    return "point " + integer(first_point + static_cast<std::int64_t>(r.largest_force_frame)) +
           ": atom " + integer(static_cast<std::int64_t>(atom) + 1) +
           (atom < elements.size() ? " (" + elements[atom] + ")" : std::string());
}

std::vector<std::string> band_faults(const RelaxReport& r) {
    const BandFigures& f = r.figures;
    std::vector<std::string> faults;
    if (f.tumbles)
        faults.push_back("a point is turned against its neighbours (up to " +
                         decimal(f.largest_rotation_degrees, 2) + " degrees between neighbours)");
    if (f.too_long)
        faults.push_back("the path is " + decimal(f.path / f.chord, 4) +
                         " times its chord (at most 2)");
    if (f.turns_back) faults.push_back("a step turns back by more than 90 degrees");
    if (f.uneven)
        faults.push_back("the spacing of the points after superposing them runs from " +
                         decimal(f.smallest_spacing, 6) + " to " + decimal(f.largest_spacing, 6) +
                         " A (at most twice)");
    if (!r.contact_kept)
        faults.push_back("the closest contact of the points is below 0.98 of the given systems' " +
                         decimal(r.given.distance, 6) + " A");
    return faults;
}

int run_relaxed_band(RunState& run, bool pair_atoms) {
    write_banner();
    write_free(UNIT_CONSOLE_OUT, "Loading kivRON.ini...");
    GivenBand band;
    read_given_band(run, band, stop_after_prompt);
    write_structure_count(run.NGIVEN);
    if (const std::string why = refusal(band); !why.empty()) {
        // On one record, however long: free-form output would break it at column 80.
        line(" " + why);
        prompt_and_pause(run);
        finish_run(REFUSED_STATUS);
    }

    if (pair_atoms) {
        std::vector<AtomPairing> pairings;
        pair_band_atoms(band, pairings);
        write_pairings(band, pairings);
    }
    align_band(band);
    if (const std::string why = output_refusal(band); !why.empty()) {
        line(" " + why);
        prompt_and_pause(run);
        finish_run(REFUSED_STATUS);
    }
    if (!band.structures.empty()) write_alignments(band);

    open_unit(TRAJ_UNIT, "traj.xyz", "replace");
    open_unit(BAND_UNIT, "BAND.txt", "replace");

    const RelaxSettings settings = relax_settings();
    const std::string cell = cell_words(band);
    std::int32_t unconverged = 0, refused = 0, relaxed = 0;
    Segment segment;
    for (std::size_t k = 1; k < band.structures.size(); ++k) {
        run.IPAIR = static_cast<std::int32_t>(k);
        write_fixed(UNIT_CONSOLE_OUT, RELAXED_PAIR_LAYOUT, {run.IPAIR, run.IPAIR + 1});
        if (const std::uint32_t differ = differing_elements(band, k); differ > 0)
            line("  Warning: " + element_warning(differ));
        if (k == 1) write_first(band.structures[0], cell);
        if (points_between(band, k) > 0) {
            make_segment(band, k, segment);
            RelaxReport report;
            // Fewer than two atoms have no pair to relax: the straight line stays.
            report.converged = report.forces_converged = true;
            if (band.structures[k].atoms >= 2) report = relax_segment(segment, settings);
            write_segment_report(report, settings, band.structures[k - 1].point,
                                 band.structures[k].elements);
            ++relaxed;
            if (!report.forces_converged)
                ++unconverged;
            else if (!report.converged)
                ++refused;
            write_points(run, band.structures[k], segment, band.structures[k - 1].point, cell);
        }
        write_aligned(run, band.structures[k], k, cell);
    }
    segment = {};

    close_unit(TRAJ_UNIT);

    write_closing_messages();
    std::int64_t replicas = static_cast<std::int64_t>(band.structures.size());
    for (std::size_t k = 1; k < band.structures.size(); ++k)
        replicas += points_between(band, k);
    line(" For CP2K's &BAND section: NUMBER_OF_REPLICA " + integer(replicas));
    if (unconverged > 0) {
        line(" Warning: " + integer(unconverged) + " of " + integer(relaxed) +
             (relaxed == 1 ? " segment" : " segments") + " did not converge within " +
             integer(settings.max_iterations) + " iterations (exit status 3)");
    }
    if (refused > 0) {
        line(" Warning: " + integer(refused) + " of " + integer(relaxed) +
             (relaxed == 1 ? " segment" : " segments") +
             " relaxed to a band that is not accepted (exit status 3)");
    }
    prompt_and_pause(run);
    return unconverged + refused > 0 ? NOT_CONVERGED_STATUS : 0;
}

}  // namespace kivron
