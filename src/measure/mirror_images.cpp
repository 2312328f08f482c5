// Mirror images: the best superposition with a reflection against the best proper one.
#include "measure/mirror_images.h"

#include <cmath>
#include <vector>

#include "measure/rigid_fit.h"

namespace kivron {

namespace {

// The largest distance of an atom of `moving`, superposed onto `reference` by the best proper
// rigid motion, from its partner; infinite when the motion cannot be formed.
double largest_after_superposition(std::span<const Xyz> reference, std::vector<Xyz> moving) {
    RigidMotion motion;
    if (!best_rigid_motion(moving, reference, motion)) return INFINITY;
    apply_rigid_motion(motion, moving);
    double largest2 = 0;
    for (std::size_t i = 0; i < moving.size(); ++i) {
        const double d2 = norm2(sub(moving[i], reference[i]));
        if (d2 > largest2) largest2 = d2;
    }
    return std::sqrt(largest2);
}

}  // namespace

bool are_mirror_images(std::span<const Xyz> a, std::span<const Xyz> b) {
    if (a.size() < 4 || a.size() != b.size()) return false;
    std::vector<Xyz> inverted(b.begin(), b.end());
    for (Xyz& x : inverted)
        x = scale(-1, x);
    if (!(largest_after_superposition(a, std::move(inverted)) <= MIRROR_MATCH)) return false;
    return largest_after_superposition(a, std::vector<Xyz>(b.begin(), b.end())) > MIRROR_APART;
}

}  // namespace kivron
