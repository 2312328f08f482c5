// The straight line between two structures, to the last bit: one atom, a whole frame, and the
// plain run's routine over its state.
#pragma once

#include <cstdint>
#include <span>

#include "measure/xyz.h"
#include "run_state/run_state.h"

namespace kivron {

// Point `step` of `intervals` on the line from `a` to `b`: a + (step * (b - a)) / intervals,
// coordinate by coordinate, each operation rounded on its own in that order (the product before
// the division: forming step / intervals first changes the last bit). Both counts must be exact
// in a double (magnitudes below 2^53); `intervals` is not 0.
Xyz interpolate(const Xyz& a, const Xyz& b, std::int64_t step, std::int64_t intervals);

// The same for every atom of a frame: out[i] = interpolate(a[i], b[i], step, intervals). The
// three spans have the same size.
void interpolate(std::span<const Xyz> a, std::span<const Xyz> b, std::int64_t step,
                 std::int64_t intervals, std::span<Xyz> out);

// The plain run's step: XYZINT = interpolate(XYZ1, XYZ2, KPT - IPT, NINTV).
void interpolate_atom(RunState& run);

}  // namespace kivron
