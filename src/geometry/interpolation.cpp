// Straight-line interpolation of one atom. This file is built without floating-point
// contraction: every operation below rounds to the nearest double on its own, in this order.
#include "geometry/interpolation.h"

#include <cstdint>

namespace kivron {

void interpolate_atom(RunState& run) {
    // Both counts are exact in a double (their magnitudes stay below 2^33).
    const double s = static_cast<double>(static_cast<std::int64_t>(run.KPT) - run.IPT);
    const double n = static_cast<double>(run.NINTV);
    for (int c = 0; c < 3; ++c) {
        const double d = run.XYZ2[c] - run.XYZ1[c];
        // The product comes before the division: forming s / n first changes the last bit.
        const double p = s * d;
        const double q = p / n;
        run.XYZINT[c] = run.XYZ1[c] + q;
    }
}

}  // namespace kivron
