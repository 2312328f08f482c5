// The check's contact rules: the floor under contacts by covalent radii, and atoms left far from
// every other atom, over the neighbour grid (by minimum images in a periodic cell).
#include "check/contact_rules.h"

#include <algorithm>
#include <cmath>

#include "check/check.h"
#include "measure/elements.h"
#include "measure/xyz.h"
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

// The first reach of the growing grids of within_reaches and nearest_neighbours: most bonds.
constexpr double FIRST_REACH = 1.5;

// Calls visit(i, j, d2) for every atom i with reach[i] > 0 and every other atom j closer than
// reach[i], over grids of growing reach (FIRST_REACH, doubling), each searched only by the atoms
// whose reach it is the first to hold: a few long reaches do not lengthen every atom's search.
template <class Visit>
void within_reaches(std::span<const Xyz> atoms, std::span<const double> reach,
                    const Periodicity& periodicity, NeighbourGrid& grid, Visit&& visit) {
    const double most = reach.empty() ? 0.0 : *std::max_element(reach.begin(), reach.end());
    double lower = 0;
    for (double tier = FIRST_REACH; lower < most; tier *= 2) {
        const double top = std::min(tier, most);
        bool any = false;
        for (const double r : reach)
            any = any || (r > lower && r <= top);
        if (any) {
            build_neighbour_grid(grid, atoms, top, periodicity);
            for (std::uint32_t i = 0; i < reach.size(); ++i) {
                if (!(reach[i] > lower && reach[i] <= top)) continue;
                const double r2 = reach[i] * reach[i];
                for_each_neighbour(grid, atoms, periodicity, i,
                                   [&](std::uint32_t j, const Xyz&, double d2) {
                                       if (d2 < r2) visit(i, j, d2);
                                   });
            }
        }
        lower = top;
    }
}

}  // namespace

std::vector<double> nearest_neighbours(std::span<const Xyz> atoms, double reach,
                                       const Periodicity& periodicity, NeighbourGrid& grid) {
    std::vector<double> nearest(atoms.size(), std::numeric_limits<double>::infinity());
    if (atoms.size() < 2 || !(reach > 0)) return nearest;
    // Rounds of growing reach, each searched by the atoms that the ones before left without a
    // neighbour: in a dense structure nearly every atom finds its own in the first.
    std::vector<std::uint32_t> open(atoms.size()), left;
    for (std::uint32_t i = 0; i < atoms.size(); ++i)
        open[i] = i;
    for (double tier = FIRST_REACH; !open.empty(); tier *= 2) {
        const double top = std::min(tier, reach);
        build_neighbour_grid(grid, atoms, top, periodicity);
        left.clear();
        for (const std::uint32_t i : open) {
            double best = std::numeric_limits<double>::infinity();
            for_each_neighbour(
                grid, atoms, periodicity, i,
                [&](std::uint32_t, const Xyz&, double d2) { best = std::min(best, d2); });
            if (best == std::numeric_limits<double>::infinity()) {
                left.push_back(i);
            } else {
                nearest[i] = std::sqrt(best);
            }
        }
        open.swap(left);
        if (top >= reach) break;
    }
    return nearest;
}

std::vector<double> straight_line_limits(std::span<const Xyz> first, std::span<const Xyz> second,
                                         std::span<const double> limits,
                                         const Periodicity& periodicity, NeighbourGrid& grid) {
    std::vector<double> kept(limits.begin(), limits.end());
    const std::size_t n = std::min({first.size(), second.size(), limits.size()});
    const double reach = limits.empty() ? 0.0 : *std::max_element(limits.begin(), limits.end());
    if (n < 2 || !(reach > 0)) return kept;
    // Between atoms i and j the straight line moves the displacement as written linearly, r(t) =
    // A + t (B - A) for t from 0 to 1, and the minimum image is never longer; so |r(t)| <= L on
    // the interval of t that the quadratic |r(t)|^2 = L^2 bounds. An atom for which such
    // intervals of its neighbours at either end cover 0 to 1 is never left beyond L. The margin
    // covers the rounding of the points.
    constexpr double MARGIN = 1e-6;
    // First the plain case: a neighbour within the limit at both ends keeps the atom within it
    // all along, since the length of a straight line is at most the larger of its ends'.
    auto raw2 = [](const Xyz& p, const Xyz& q) { return norm2(sub(q, p)); };
    std::vector<double> open(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(n));
    within_reaches(first.first(n), open, periodicity, grid,
                   [&](std::uint32_t i, std::uint32_t j, double) {
                       const double l = kept[i] - MARGIN;
                       if (raw2(first[i], first[j]) <= l * l && raw2(second[i], second[j]) <= l * l)
                           kept[i] = 0;
                   });
    for (std::size_t i = 0; i < n; ++i)
        open[i] = kept[i];
    std::vector<std::vector<std::uint32_t>> partners(n);
    for (const std::span<const Xyz> end : {first, second}) {
        within_reaches(end.first(n), open, periodicity, grid,
                       [&](std::uint32_t i, std::uint32_t j, double) { partners[i].push_back(j); });
    }
    std::vector<std::pair<double, double>> spans;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (kept[i] <= 0) continue;
        const double l = kept[i] - MARGIN;
        spans.clear();
        for (const std::uint32_t j : partners[i]) {
            const Xyz a = sub(first[j], first[i]);
            const Xyz b = sub(second[j], second[i]);
            const Xyz d = sub(b, a);
            const double dd = norm2(d);
            const double ad = dot(a, d);
            const double c = norm2(a) - l * l;
            if (dd == 0) {
                if (c <= 0) spans.push_back({0.0, 1.0});
                continue;
            }
            const double disc = ad * ad - dd * c;
            if (!(disc >= 0)) continue;
            const double root = std::sqrt(disc);
            const double low = std::max((-ad - root) / dd, 0.0);
            const double high = std::min((-ad + root) / dd, 1.0);
            if (low <= high) spans.push_back({low, high});
        }
        std::sort(spans.begin(), spans.end());
        double covered = 0;  // [0, covered] lies within some span
        bool whole = false;
        for (const auto& [low, high] : spans) {
            if (low > covered) break;
            covered = std::max(covered, high);
            if (covered >= 1) {
                whole = true;
                break;
            }
        }
        if (whole) kept[i] = 0;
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
                          NeighbourGrid& grid, double closest) {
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
    // The far rule: the first atom that no other lies within its limit of; its distance then
    // over every atom, once per point.
    if (far_reach > 0) {
        std::vector<char> near(atoms.size(), 0);
        within_reaches(atoms, limits, periodicity, grid,
                       [&](std::uint32_t i, std::uint32_t, double) { near[i] = 1; });
        for (std::uint32_t i = 0; i < limits.size(); ++i) {
            if (limits[i] <= 0 || near[i]) continue;
            double d2 = std::numeric_limits<double>::infinity();
            for (std::uint32_t j = 0; j < atoms.size(); ++j) {
                if (j == i) continue;
                const Xyz r = displacement(periodicity, atoms[i], atoms[j]);
                d2 = std::min(d2, norm2(r));
            }
            out.far = {true, i, std::sqrt(d2), limits[i]};
            break;
        }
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
    // No pair lies closer than the closest contact: a sweep whose every floor lies below it (by
    // more than a rounding of the contact) finds nothing.
    auto needed = [&](double most_floor) { return !(closest > most_floor * (1 + 1e-12)); };

    if (light > 0 && needed(CONTACT_FLOOR * 2 * light)) {
        build_neighbour_grid(grid, atoms, CONTACT_FLOOR * 2 * light, periodicity);
        for (std::uint32_t i = 0; i < atoms.size(); ++i) {
            if (!is_light(i)) continue;
            for_each_neighbour(grid, atoms, periodicity, i,
                               [&](std::uint32_t j, const Xyz&, double d2) {
                                   if (j > i && is_light(j)) consider(i, j, d2);
                               });
        }
    }
    if (heavy > 0 && needed(CONTACT_FLOOR * (heavy + largest))) {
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

void warn_of_points(std::int32_t& warnings, std::string_view what, std::string_view code_prefix,
                    const PointContacts& band) {
    if (band.floor.found) {
        check_warning(warnings, std::string(code_prefix) + "points-contact-below-floor",
                      std::string(what) + integer(band.floor_point) + ": " +
                          floor_words(band.floor) +
                          (band.floor_points > 1
                               ? " (" + integer(band.floor_points) + " points have such a contact)"
                               : std::string()));
    }
    if (band.far.found) {
        check_warning(warnings, std::string(code_prefix) + "points-atom-left-far",
                      std::string(what) + integer(band.far_point) + ": " + far_words(band.far) +
                          (band.far_points > 1
                               ? " (" + integer(band.far_points) + " points have such an atom)"
                               : std::string()));
    }
}

}  // namespace kivron
