// Measuring the check's structures and pairs: the coordinates the run cannot write, the
// closest contacts (by the minimum image in a cell), the displacements, the points between.
#include "check/measure_pair.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "check/check.h"
#include "check/check_report.h"
#include "geometry/interpolation.h"
#include "measure/atom_pairing.h"
#include "measure/closest_contact.h"
#include "measure/elements.h"
#include "measure/mirror_images.h"
#include "progress/progress.h"
#include "record_io/failures.h"
#include "record_io/output.h"
#include "run_state/run_console.h"

namespace kivron {

namespace {

// How many atoms with other element texts are shown one by one.
constexpr std::uint32_t SHOWN_DIFFERENCES = 5;

// The run writes coordinates in fields of 16 columns with 10 decimals: a value fits when it
// rounds to 10 decimals below 100000 (5 digits, the point, 10 decimals), or, negative, above
// -10000 (the sign and 4 digits). The literals are the first doubles that round beyond: 1e5 -
// 5e-11 and -1e4 + 5e-11 are not doubles, and the nearest doubles lie beyond them.
constexpr double FIELD_ABOVE = 99999.99999999995;
constexpr double FIELD_BELOW = -9999.99999999995;

bool fits_field(double x) {
    return !std::isfinite(x) || (x < FIELD_ABOVE && x > FIELD_BELOW);
}

// The covalent radius of each of the first `n` element texts of a structure; 0 for none.
std::vector<double> radii_of(const GivenStructure& s, std::size_t n) {
    std::vector<double> radii(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        radii[i] = covalent_radius(s.elements[i]).value_or(0.0);
    return radii;
}

// The paired atoms of point `k` of the pair, on the run's own straight line.
void interpolate_point(const GivenStructure& first, const GivenStructure& second,
                       const PairReport& r, std::int64_t k, std::vector<Xyz>& point) {
    point.resize(r.paired);
    interpolate(std::span(first.xyz).first(r.paired), std::span(second.xyz).first(r.paired),
                k - r.first_point, r.intervals, point);
}

// A coordinate of the points that does not fit its field. Each atom's coordinates move
// monotonically from point to point (the interpolation is a monotone function of the point
// number), so the first and the last point hold the extremes.
void find_unwritable_point(const GivenStructure& first, const GivenStructure& second,
                           PairReport& r) {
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
// error stream of a long pair on a terminal.
void measure_points(std::int32_t pair, const GivenStructure& first, const GivenStructure& second,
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
    Progress progress = start_progress(true);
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
        if (k + 1 < r.second_point && progress_due(progress)) {
            write_error_line("kivRON --check: pair " + integer(pair) + ": " +
                             integer(k - r.first_point) + " of " + integer(count) +
                             " points measured");
        }
    }
    r.points_measured = true;
}

// Whether another numbering of the second structure's atoms fits the first clearly better; only
// for structures of the same atoms in the same element order and the same cell.
void check_pairing(const RunState& run, const GivenStructure& first, const GivenStructure& second,
                   PairReport& r) {
    const Cell cell = usable_cell(first.lattice), second_cell = usable_cell(second.lattice);
    if (first.atoms != second.atoms || r.paired != static_cast<std::size_t>(first.atoms) ||
        r.differing > 0 || cell.periodic != second_cell.periodic ||
        cell.vectors != second_cell.vectors)
        return;
    std::vector<std::string_view> a, b;
    for (std::size_t i = 0; i < r.paired; ++i) {
        a.push_back(first.elements[i]);
        b.push_back(second.elements[i]);
    }
    const std::span<const Xyz> fa(first.xyz.data(), r.paired), fb(second.xyz.data(), r.paired);
    const AtomPairing p = find_atom_pairing(fa, fb, a, b, cell);
    r.pairing = pairing_warning(trimmed(run.C200NAME2), p, b);
    r.pairing_bound = pairing_bound_message(trimmed(run.C200NAME2), p);
}

// The pair's numbers and the atoms it pairs by position. Each point reads the first structure's
// count of atom records from both files, whatever the second's count says; without points the
// band's frames pair the smaller count.
PairReport paired_atoms(const RunState& run, const Candidates& candidates,
                        const GivenStructure& first, const GivenStructure& second) {
    PairReport r;
    r.first_atoms = first.atoms;
    r.second_atoms = second.atoms;
    r.first_point = run.IPT;
    r.second_point = run.JPT;
    r.intervals = static_cast<std::int64_t>(run.JPT) - run.IPT;
    r.points = r.intervals >= 2;
    const std::size_t first_count = static_cast<std::size_t>(std::max(first.atoms, 0));
    const std::size_t second_count = static_cast<std::size_t>(std::max(second.atoms, 0));
    if (!r.points) {
        r.paired = std::min(first_count, second_count);
        return r;
    }
    r.points_fail = second.xyz.size() < first_count ? second.failed_read : 0;
    r.extra_records =
        static_cast<std::int64_t>(second.xyz.size()) - static_cast<std::int64_t>(second_count);
    r.paired = std::min(first_count, second.xyz.size());
    if (r.points_fail != 0) r.paired = std::min(first_count, second_count);
    find_overwrite(candidates, r);
    return r;
}

// The paired atoms whose element texts differ, the first SHOWN_DIFFERENCES of them one by one.
void compare_elements(const GivenStructure& first, const GivenStructure& second, PairReport& r) {
    for (std::size_t i = 0; i < r.paired; ++i) {
        if (first.elements[i] == second.elements[i]) continue;
        if (r.shown.size() < SHOWN_DIFFERENCES)
            r.shown.push_back(
                {static_cast<std::uint32_t>(i), first.elements[i], second.elements[i]});
        ++r.differing;
    }
}

bool all_finite(std::span<const Xyz> a, std::span<const Xyz> b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(a[i][c]) || !std::isfinite(b[i][c])) return false;
    return true;
}

// Each atom's displacement by the minimum image: the motion in the cell. The run interpolates
// the coordinates as written, so an atom whose image differs crosses the cell on its way.
void measure_in_cell(std::span<const Xyz> a, std::span<const Xyz> b, const Periodicity& periodicity,
                     PairReport& r) {
    std::vector<Xyz> moved(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Xyz d = displacement(periodicity, a[i], b[i]);
        moved[i] = add(a[i], d);
        const Xyz written = sub(b[i], a[i]);
        // Whole lattice vectors between the image and as written: the minimum image of a
        // displacement that needs no shift is that displacement to the bit.
        if (d == written) continue;
        if (r.crossing == 0) {
            r.crossing_atom = static_cast<std::uint32_t>(i);
            r.crossing_written = norm(written);
            r.crossing_image = norm(d);
        }
        ++r.crossing;
    }
    r.rmsd = rms_distance(a, moved);
    r.largest = largest_displacement(a, moved);
}

void measure_in_open_space(std::span<const Xyz> a, std::span<const Xyz> b, PairReport& r) {
    r.rmsd = rms_distance(a, b);
    r.superposed_ok = superposed_rms_distance(a, b, r.superposed);
    // Mirror images only outside a cell: there the minimum image, not a rotation, pairs them.
    r.mirror = are_mirror_images(a, b);
    r.largest = largest_displacement(a, b);
}

bool finite_contact(const Contact& c) {
    return !c.found || std::isfinite(c.distance);
}

}  // namespace

Unwritable unwritable_in(std::span<const Xyz> atoms) {
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (double c : atoms[i])
            if (!fits_field(c)) return {true, 0, static_cast<std::uint32_t>(i), c};
    return {};
}

PairReport measure_pair(RunState& run, std::int32_t pair, const Candidates& candidates,
                        const GivenStructure& first, const GivenStructure& second,
                        const Periodicity& periodicity) {
    PairReport r = paired_atoms(run, candidates, first, second);
    r.periodic = periodicity.periodic;
    compare_elements(first, second, r);
    const std::span<const Xyz> a(first.xyz.data(), r.paired);
    const std::span<const Xyz> b(second.xyz.data(), r.paired);
    r.finite = all_finite(a, b);
    if (!r.finite) return r;
    const bool points = r.points && r.points_fail == 0;
    if (points) find_unwritable_point(first, second, r);
    if (r.periodic) {
        measure_in_cell(a, b, periodicity, r);
    } else {
        measure_in_open_space(a, b, r);
    }
    r.spacing = r.rmsd / static_cast<double>(r.intervals > 1 ? r.intervals : 1);
    // Squared distances beyond the largest double: no figure of the pair means anything.
    r.measured = std::isfinite(r.rmsd) && std::isfinite(r.largest.distance);
    if (!r.measured) return r;
    ContactGrid grid;
    r.first_contact = closest_contact(a, periodicity, grid);
    r.second_contact = closest_contact(b, periodicity, grid);
    r.measured = finite_contact(r.first_contact) && finite_contact(r.second_contact);
    if (!r.measured) return r;
    check_pairing(run, first, second, r);
    if (points) {
        measure_points(pair, first, second, periodicity, r);
        r.measured = finite_contact(r.point_contact);
    }
    return r;
}

Periodicity band_cell(RunState& run, std::vector<Entry>& entries) {
    for (Entry& e : entries) {
        if (!read_listed_cell(run, e.name, e.cell)) return {};
        if (!e.cell.has_lattice || !e.cell.fault.empty() ||
            !same_comment_cell(e.cell, entries.front().cell))
            return {};
    }
    Periodicity p;
    if (entries.size() < 2 || !make_periodicity(entries.front().cell.cell, p)) return {};
    return p;
}

void measure_given(Entry& entry, const GivenStructure& s, std::size_t atoms,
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

}  // namespace kivron
