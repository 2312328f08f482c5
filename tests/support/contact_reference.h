// The closest contact by comparing every pair (in a periodic cell, every pair at every image
// within a few lattice vectors): the reference for closest_contact.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/neighbour_grid.h"
#include "measure/pair_geometry.h"

namespace kivron::test {

// The squared length of the shortest image of `r`, every lattice shift with at most `most`
// whole vectors along each periodic axis tried (enough for the cells of the tests, whose vectors
// are not skewed by more than one vector length).
inline double shortest_image2(const Periodicity& p, const Xyz& r, int most) {
    double best = INFINITY;
    for (int a = -most; a <= most; ++a)
        for (int b = -most; b <= most; ++b)
            for (int c = -most; c <= most; ++c) {
                const double n[3] = {p.axis[0] ? a : 0.0, p.axis[1] ? b : 0.0, p.axis[2] ? c : 0.0};
                const Xyz image = add(r, lattice_shift(p, n));
                const double d2 = image[0] * image[0] + image[1] * image[1] + image[2] * image[2];
                if (d2 < best) best = d2;
            }
    return best;
}

// Every pair (i < j) of atoms with finite coordinates, the first of the closest named. In open
// space the coordinates are scaled by a power of two, as closest_contact scales them, where their
// squares could overflow (above 2^500).
inline Contact closest_contact_all_pairs(std::span<const Xyz> given, const Periodicity& p = {},
                                         int most_images = 3) {
    double largest = 0;
    for (const Xyz& a : given)
        if (std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]))
            for (double c : a)
                largest = std::fmax(largest, std::fabs(c));
    const int scale = !p.periodic && largest > 0x1p500 ? std::ilogb(largest) + 1 - 500 : 0;
    std::vector<Xyz> atoms(given.begin(), given.end());
    for (Xyz& a : atoms)
        for (double& c : a)
            c = std::ldexp(c, -scale);
    Contact out;
    double best = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        const Xyz& a = atoms[i];
        if (!std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(a[2])) continue;
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            const Xyz& b = atoms[j];
            if (!std::isfinite(b[0]) || !std::isfinite(b[1]) || !std::isfinite(b[2])) continue;
            const Xyz r{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double d2 = p.periodic ? shortest_image2(p, r, most_images)
                                         : r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
            if (!out.found || d2 < best) {
                out = {true, std::ldexp(std::sqrt(d2), scale), static_cast<std::uint32_t>(i),
                       static_cast<std::uint32_t>(j)};
                best = d2;
            }
        }
    }
    return out;
}

}  // namespace kivron::test
