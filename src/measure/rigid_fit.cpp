// The rigid motion that best superposes one structure onto another.
// (Placeholder: the identity, to be replaced by the engine.)
#include "measure/rigid_fit.h"

namespace kivron {

bool best_rigid_motion(std::span<const Xyz>, std::span<const Xyz>, RigidMotion& motion) {
    motion = {};
    return false;
}

void apply_rigid_motion(const RigidMotion& motion, std::span<Xyz> atoms) {
    for (Xyz& p : atoms) {
        Xyz d{p[0] - motion.from[0], p[1] - motion.from[1], p[2] - motion.from[2]};
        for (int r = 0; r < 3; ++r) {
            p[r] = motion.rotation[r][0] * d[0] + motion.rotation[r][1] * d[1] +
                   motion.rotation[r][2] * d[2] + motion.to[r];
        }
    }
}

double rotation_angle_degrees(const RigidMotion&) {
    return 0;
}

}  // namespace kivron
