// The straight line between two structures. Built, as every file, without floating-point
// contraction: each operation below rounds to the nearest double on its own, in this order.
#include "geometry/interpolation.h"

namespace kivron {

namespace {

Xyz on_line(const Xyz& a, const Xyz& b, double s, double n) {
    Xyz out;
    for (int c = 0; c < 3; ++c) {
        const double d = b[c] - a[c];
        const double p = s * d;
        const double q = p / n;
        out[c] = a[c] + q;
    }
    return out;
}

}  // namespace

Xyz interpolate(const Xyz& a, const Xyz& b, std::int64_t step, std::int64_t intervals) {
    return on_line(a, b, static_cast<double>(step), static_cast<double>(intervals));
}

void interpolate(std::span<const Xyz> a, std::span<const Xyz> b, std::int64_t step,
                 std::int64_t intervals, std::span<Xyz> out) {
    const double s = static_cast<double>(step);
    const double n = static_cast<double>(intervals);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = on_line(a[i], b[i], s, n);
}

void interpolate_atom(RunState& run) {
    // The plain run's point numbers are 32-bit: their difference is exact in 64 bits.
    run.XYZINT =
        interpolate(run.XYZ1, run.XYZ2, static_cast<std::int64_t>(run.KPT) - run.IPT, run.NINTV);
}

}  // namespace kivron
