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

namespace {

// The largest radius of the light atoms, hydrogen to fluorine (carbon's 0.76 A).
constexpr double LIGHT_RADIUS = 0.76;

// The atom farthest beyond its limit, from each atom's nearest neighbour within the largest limit
// (infinity beyond); where some atom has none there, the first of those, its distance then taken
// over every atom: once per point, so that the work stays linear in the atoms.
FarAtom far_atom_of(std::span<const Xyz> atoms, std::span<const double> limits,
                    std::span<const double> nearest, const Periodicity& periodicity) {
    FarAtom out;
    double worst = 0;
    for (std::uint32_t i = 0; i < atoms.size(); ++i) {
        if (limits[i] <= 0 || nearest[i] <= limits[i]) continue;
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
    double d2 = std::numeric_limits<double>::infinity();
    for (std::uint32_t j = 0; j < atoms.size(); ++j) {
        if (j == out.atom) continue;
        const Xyz r = displacement(periodicity, atoms[out.atom], atoms[j]);
        d2 = std::min(d2, r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    }
    out.nearest = std::sqrt(d2);
    return out;
}

}  // namespace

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

std::vector<double> straight_line_limits(std::span<const Xyz> first, std::span<const Xyz> second,
                                         std::span<const double> limits,
                                         const Periodicity& periodicity, NeighbourGrid& grid) {
    std::vector<double> kept(limits.begin(), limits.end());
    const std::size_t n = std::min({first.size(), second.size(), limits.size()});
    if (n < 2) return kept;
    // Between two atoms the straight line moves the displacement as written linearly, so its
    // length stays within the larger of its lengths at the ends; the minimum image is never
    // longer. An atom whose nearest neighbour at either end stays within its limit so at both
    // ends is never left beyond it. The margin covers the rounding of the points.
    constexpr double MARGIN = 1e-6;
    auto raw = [](const Xyz& p, const Xyz& q) {
        const double x = q[0] - p[0], y = q[1] - p[1], z = q[2] - p[2];
        return std::sqrt(x * x + y * y + z * z);
    };
    for (const std::span<const Xyz> end : {first, second}) {
        build_neighbour_grid(grid, end.first(n), FAR_REFERENCE_MOST, periodicity);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (kept[i] <= 0) continue;
            double best = std::numeric_limits<double>::infinity();
            std::uint32_t partner = 0;
            for_each_neighbour(grid, end.first(n), periodicity, i,
                               [&](std::uint32_t j, const Xyz&, double d2) {
                                   if (d2 < best || (d2 == best && j < partner)) {
                                       best = d2;
                                       partner = j;
                                   }
                               });
            if (best == std::numeric_limits<double>::infinity()) continue;
            if (std::max(raw(first[i], first[partner]), raw(second[i], second[partner])) <=
                kept[i] - MARGIN)
                kept[i] = 0;
        }
    }
    return kept;
}

std::vector<double> far_limits(std::span<const double> first, std::span<const double> second) {
    std::vector<double> limits(std::min(first.size(), second.size()), 0.0);
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const double reference = std::max(first[i], second[i]);
        if (reference <= FAR_REFERENCE_MOST) limits[i] = reference + FAR_MARGIN;
    }
    return limits;
}

PointFindings point_rules(std::span<const Xyz> atoms, std::span<const double> radii,
                          std::span<const double> limits, const Periodicity& periodicity,
                          NeighbourGrid& grid) {
    PointFindings out;
    const double far_reach = limits.empty() ? 0.0 : *std::max_element(limits.begin(), limits.end());
    // Light atoms (H to F) meet light atoms within a short reach; the pairs of a heavier atom
    // are taken from its side over a grid of its longer reach, so that heavy atoms do not
    // lengthen the search of every other.
    double light = 0, heavy = 0, largest = 0;
    for (const double r : radii) {
        if (r > 0 && r <= LIGHT_RADIUS) light = std::max(light, r);
        if (r > LIGHT_RADIUS) heavy = std::max(heavy, r);
        largest = std::max(largest, r);
    }
    if (atoms.size() < 2 || !(std::max(largest, far_reach) > 0)) return out;
    const double far2 = far_reach * far_reach;
    std::vector<double> nearest(far_reach > 0 ? atoms.size() : 0,
                                std::numeric_limits<double>::infinity());
    // The far rule over a grid of its own, the atoms it checks (few, often none) alone looking
    // round: the floor's grids keep their short reach.
    if (far_reach > 0) {
        build_neighbour_grid(grid, atoms, far_reach, periodicity);
        for (std::uint32_t i = 0; i < atoms.size(); ++i) {
            if (limits[i] <= 0) continue;
            double best = std::numeric_limits<double>::infinity();
            for_each_neighbour(grid, atoms, periodicity, i,
                               [&](std::uint32_t, const Xyz&, double d2) {
                                   if (d2 < far2) best = std::min(best, d2);
                               });
            nearest[i] = std::sqrt(best);
        }
        out.far = far_atom_of(atoms, limits, nearest, periodicity);
    }
    FloorContact& f = out.floor;
    double worst = 0;  // the smallest distance / floor so far
    auto consider = [&](std::uint32_t i, std::uint32_t j, double d2) {
        const double floor = CONTACT_FLOOR * (radii[i] + radii[j]);
        if (d2 >= floor * floor) return;
        const std::uint32_t p = std::min(i, j), q = std::max(i, j);
        ++f.pairs;
        const double d = std::sqrt(d2), ratio = d / floor;
        if (!f.found || ratio < worst ||
            (ratio == worst && (p < f.first || (p == f.first && q < f.second)))) {
            f = {true, p, q, d, floor, f.pairs};
            worst = ratio;
        }
    };
    auto is_light = [&](std::uint32_t i) { return radii[i] > 0 && radii[i] <= LIGHT_RADIUS; };

    if (light > 0) {
        build_neighbour_grid(grid, atoms, CONTACT_FLOOR * 2 * light, periodicity);
        for (std::uint32_t i = 0; i < atoms.size(); ++i) {
            if (!is_light(i)) continue;
            for_each_neighbour(grid, atoms, periodicity, i,
                               [&](std::uint32_t j, const Xyz&, double d2) {
                                   if (j > i && is_light(j)) consider(i, j, d2);
                               });
        }
    }
    if (heavy > 0) {
        build_neighbour_grid(grid, atoms, CONTACT_FLOOR * (heavy + largest), periodicity);
        for (std::uint32_t i = 0; i < atoms.size(); ++i) {
            if (!(radii[i] > LIGHT_RADIUS)) continue;
            for_each_neighbour(grid, atoms, periodicity, i,
                               [&](std::uint32_t j, const Xyz&, double d2) {
                                   if (radii[j] <= 0 || (radii[j] > LIGHT_RADIUS && j < i)) return;
                                   consider(i, j, d2);
                               });
        }
    }
    return out;
}

FloorContact below_floor(std::span<const Xyz> atoms, std::span<const double> radii,
                         const Periodicity& periodicity, NeighbourGrid& grid) {
    return point_rules(atoms, radii, {}, periodicity, grid).floor;
}

FarAtom far_atom(std::span<const Xyz> atoms, std::span<const double> limits,
                 const Periodicity& periodicity, NeighbourGrid& grid) {
    return point_rules(atoms, {}, limits, periodicity, grid).far;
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
