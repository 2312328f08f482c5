// Straight-line interpolation of one atom between the pair's two structures.
#pragma once

#include "run_state/run_state.h"

namespace kivron {

// XYZINT = XYZ1 + ((KPT - IPT) * (XYZ2 - XYZ1)) / NINTV, coordinate by coordinate.
void interpolate_atom(RunState& run);

}  // namespace kivron
