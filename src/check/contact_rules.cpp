// The check's contact rules: the floor under contacts by covalent radii, and atoms left far from
// every other atom, over the neighbour grid (by minimum images in a periodic cell).
#include "check/contact_rules.h"

#include <algorithm>
#include <cmath>

#include "check/check.h"
#include "measure/elements.h"
#include "run_state/run_console.h"

namespace kivron {

std::vector<double> covalent_radii(std::span<const std::string> element_texts) {
    std::vector<double> radii(element_texts.size(), 0.0);
    for (std::size_t i = 0; i < element_texts.size(); ++i)
        radii[i] = covalent_radius(std::string_view(element_texts[i])).value_or(0.0);
    return radii;
}

FloorContact below_floor(std::span<const Xyz> atoms, std::span<const double> radii,
                         const Periodicity& periodicity, NeighbourGrid& grid) {
    FloorContact out;
    const double largest = radii.empty() ? 0.0 : *std::max_element(radii.begin(), radii.end());
    if (atoms.size() < 2 || largest <= 0) return out;
    build_neighbour_grid(grid, atoms, CONTACT_FLOOR * 2 * largest, periodicity);
    double worst = 0;  // the smallest distance / floor so far
    for (std::uint32_t i = 0; i < atoms.size(); ++i) {
        if (radii[i] <= 0) continue;
        for_each_neighbour(grid, atoms, periodicity, i, [&](std::uint32_t j, const Xyz&, double d2) {
            if (j < i || radii[j] <= 0) return;
            const double floor = CONTACT_FLOOR * (radii[i] + radii[j]);
            if (d2 >= floor * floor) return;
            ++out.pairs;
            const double d = std::sqrt(d2), ratio = d / floor;
            if (!out.found || ratio < worst ||
                (ratio == worst && (i < out.first || (i == out.first && j < out.second)))) {
                out = {true, i, j, d, floor, out.pairs};
                worst = ratio;
            }
        });
    }
    return out;
}

std::vector<double> nearest_neighbours(std::span<const Xyz> atoms, double reach,
                                       const Periodicity& periodicity, NeighbourGrid& grid) {
    std::vector<double> nearest(atoms.size(), std::numeric_limits<double>::infinity());
    if (atoms.size() < 2 || !(reach > 0)) return nearest;
    build_neighbour_grid(grid, atoms, reach, periodicity);
    for (std::uint32_t i = 0; i < atoms.size(); ++i) {
        double best = std::numeric_limits<double>::infinity();
        for_each_neighbour(grid, atoms, periodicity, i,
                           [&](std::uint32_t, const Xyz&, double d2) { best = std::min(best, d2); });
        nearest[i] = std::sqrt(best);
    }
    return nearest;
}

std::vector<double> far_limits(std::span<const double> first, std::span<const double> second) {
    std::vector<double> limits(std::min(first.size(), second.size()), 0.0);
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const double reference = std::max(first[i], second[i]);
        if (reference <= FAR_REFERENCE_MOST) limits[i] = reference + FAR_MARGIN;
    }
    return limits;
}

FarAtom far_atom(std::span<const Xyz> atoms, std::span<const double> limits,
                 const Periodicity& periodicity, NeighbourGrid& grid) {
    FarAtom out;
    const double reach = limits.empty() ? 0.0 : *std::max_element(limits.begin(), limits.end());
    if (atoms.size() < 2 || reach <= 0) return out;
    const std::vector<double> nearest = nearest_neighbours(atoms, reach, periodicity, grid);
    double worst = 0;
    for (std::uint32_t i = 0; i < atoms.size(); ++i) {
        if (limits[i] <= 0 || nearest[i] <= limits[i]) continue;
        // Nothing within the reach: the first such atom is named.
        if (nearest[i] == std::numeric_limits<double>::infinity()) {
            out = {true, i, nearest[i], limits[i]};
            break;
        }
        if (!out.found || nearest[i] - limits[i] > worst) {
            out = {true, i, nearest[i], limits[i]};
            worst = nearest[i] - limits[i];
        }
    }
    if (!out.found || out.nearest != std::numeric_limits<double>::infinity()) return out;
    // Its distance over every atom: once per point, so that the work stays linear in atoms.
    double d2 = std::numeric_limits<double>::infinity();
    for (std::uint32_t j = 0; j < atoms.size(); ++j) {
        if (j == out.atom) continue;
        const Xyz r = displacement(periodicity, atoms[out.atom], atoms[j]);
        d2 = std::min(d2, r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    }
    out.nearest = std::sqrt(d2);
    return out;
}

void add_point(PointContacts& band, std::int64_t point, const FloorContact& floor,
               const FarAtom& far) {
    if (floor.found) {
        ++band.floor_points;
        if (!band.floor.found ||
            floor.distance / floor.floor < band.floor.distance / band.floor.floor) {
            band.floor = floor;
            band.floor_point = point;
        }
    }
    if (far.found) {
        ++band.far_points;
        if (!band.far.found || far.nearest - far.limit > band.far.nearest - band.far.limit) {
            band.far = far;
            band.far_point = point;
        }
    }
}

std::string floor_words(const FloorContact& f) {
    return "atoms " + integer(f.first + 1) + " and " + integer(f.second + 1) + " are" +
           decimal(f.distance, 6, 9) + " A apart, less than " + decimal(CONTACT_FLOOR, 1) +
           " of the sum of their covalent radii (" + decimal(f.floor, 6) + " A)" +
           (f.pairs > 1 ? ", and " + integer(static_cast<std::int64_t>(f.pairs - 1)) +
                              (f.pairs == 2 ? " more pair is" : " more pairs are") + " too close"
                        : std::string()) +
           ": atoms that close are fused, and CP2K's energies and forces there mean nothing";
}

std::string far_words(const FarAtom& f) {
    return "atom " + integer(f.atom + 1) + " is left" + decimal(f.nearest, 6, 9) +
           " A from every other atom, more than its nearest neighbour in either given structure "
           "plus " +
           decimal(FAR_MARGIN, 2) + " A (" + decimal(f.limit, 6) +
           " A): a bond breaks on the way without another forming; give an intermediate "
           "structure";
}

void warn_of_points(std::int32_t& warnings, std::string_view what, const PointContacts& band) {
    if (band.floor.found) {
        check_warning(warnings, std::string(what) + integer(band.floor_point) + ": " +
                                    floor_words(band.floor) +
                                    (band.floor_points > 1 ? " (" + integer(band.floor_points) +
                                                                 " points have such a contact)"
                                                           : std::string()));
    }
    if (band.far.found) {
        check_warning(warnings, std::string(what) + integer(band.far_point) + ": " +
                                    far_words(band.far) +
                                    (band.far_points > 1 ? " (" + integer(band.far_points) +
                                                               " points have such an atom)"
                                                         : std::string()));
    }
}

}  // namespace kivron
