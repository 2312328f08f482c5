// The geometry that the check measures: distances between structures paired atom by atom, the
// best rigid superposition of one onto the other, and the record of a closest contact.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

#include "measure/xyz.h"

namespace kivron {

// Root mean square of the distances between the atoms of `a` and `b` paired by position:
// sqrt(sum |b_i - a_i|^2 / n); 0 for no atom. Both hold the same number of atoms.
double rms_distance(std::span<const Xyz> a, std::span<const Xyz> b);

// The same after the best rigid superposition of `a` onto `b` (best_rigid_motion: the proper
// rotation and translation that minimise the sum of squared distances, never a reflection), or
// without any motion where rounding makes that the smaller. False when it cannot be formed: a
// coordinate or a sum that is not a finite number.
bool superposed_rms_distance(std::span<const Xyz> a, std::span<const Xyz> b, double& rmsd);

struct Displacement {
    double distance = 0;
    std::uint32_t atom = 0;  // 0-based; the first of equal ones
};

// The atom that moves farthest between `a` and `b`.
Displacement largest_displacement(std::span<const Xyz> a, std::span<const Xyz> b);

// Two atoms closest to each other (closest_contact.h).
struct Contact {
    bool found = false;  // false when fewer than two atoms have finite coordinates
    double distance = std::numeric_limits<double>::infinity();
    std::uint32_t first = 0;  // 0-based, first < second
    std::uint32_t second = 0;
};

}  // namespace kivron
