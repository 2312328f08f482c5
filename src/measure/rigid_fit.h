// The rigid motion (proper rotation and translation) that best superposes one structure onto
// another, and its application to coordinates.
#pragma once

#include <array>
#include <span>

#include "measure/pair_geometry.h"

namespace kivron {

struct RigidMotion {
    // x' = rotation * (x - from) + to, the rotation a proper one (determinant +1), row-major.
    std::array<std::array<double, 3>, 3> rotation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    Xyz from{};  // the centroid of the moving structure
    Xyz to{};    // the centroid of the reference
};

// The proper rotation and translation that minimise sum |motion(moving_i) - reference_i|^2 over
// atoms paired by position. Computed with the four operations and square roots only, so that it
// gives the same bits on every build. False when it cannot be formed (no atom, a coordinate that
// is not finite); `motion` is then the identity.
bool best_rigid_motion(std::span<const Xyz> moving, std::span<const Xyz> reference,
                       RigidMotion& motion);

// The largest eigenvalue of Horn's matrix of the correlation s[a][b] = sum over atoms of the
// centred moving coordinate a times the centred reference coordinate b: the least sum of squared
// distances of the two centred structures is their two sums of squares less twice this value.
// Lets a search that changes a few pairs update s and score each change in constant time.
double horn_largest_eigenvalue(const double (&s)[3][3]);

// Applies the motion to every atom, in place.
void apply_rigid_motion(const RigidMotion& motion, std::span<Xyz> atoms);

// The rotation angle of the motion in degrees, 0 to 180; for reports only (it uses acos, which
// differs between C libraries in its last bit).
double rotation_angle_degrees(const RigidMotion& motion);

}  // namespace kivron
