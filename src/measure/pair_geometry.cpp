// The geometry that the check measures: distances between paired structures and the RMSD after
// the best rigid superposition (the rigid fit of rigid_fit.h).
#include "measure/pair_geometry.h"

#include <cmath>

#include "measure/rigid_fit.h"

namespace kivron {

namespace {

double squared_distance(const Xyz& a, const Xyz& b) {
    return norm2(sub(b, a));
}

}  // namespace

double rms_distance(std::span<const Xyz> a, std::span<const Xyz> b) {
    if (a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += squared_distance(a[i], b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

bool superposed_rms_distance(std::span<const Xyz> a, std::span<const Xyz> b, double& rmsd) {
    rmsd = 0;
    if (a.empty()) return true;
    // The same fit that aligns the structures of the relaxed band, so that the check measures
    // what that alignment does.
    RigidMotion motion;
    if (!best_rigid_motion(a, b, motion)) return false;
    // The residual from the moved coordinates themselves, not from the eigenvalue: the difference
    // of two nearly equal sums would lose the small RMSD of nearly equal structures.
    double sum = 0;
    Xyz moved[1];
    for (std::size_t i = 0; i < a.size(); ++i) {
        moved[0] = a[i];
        apply_rigid_motion(motion, moved);
        sum += squared_distance(moved[0], b[i]);
    }
    if (!std::isfinite(sum)) return false;
    rmsd = std::sqrt(sum / static_cast<double>(a.size()));
    // No motion at all is one of the rigid motions. Far from the origin, centring loses more to
    // rounding than the structures differ, and the identity is then the better answer.
    const double unmoved = rms_distance(a, b);
    if (unmoved < rmsd) rmsd = unmoved;
    return true;
}

Displacement largest_displacement(std::span<const Xyz> a, std::span<const Xyz> b) {
    Displacement out;
    double largest = -1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d2 = squared_distance(a[i], b[i]);
        if (d2 > largest || (std::isnan(d2) && largest < 0)) {
            largest = d2;
            out.atom = static_cast<std::uint32_t>(i);
        }
    }
    out.distance = a.empty() ? 0 : std::sqrt(largest);
    return out;
}

}  // namespace kivron
