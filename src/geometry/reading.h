// Reading the given structures: the count and comment records, and one atom at a time.
#pragma once

#include <array>
#include <cstdint>

#include "run_state/run_state.h"

namespace kivron {

// Reads the atom count into NATM and skips the comment record.
void read_header(RunState& run, std::int32_t unit);

// Passes over the count and comment records without converting anything. Blank records before
// the count record are passed over first, as read_header passes over them while it looks for
// the count, so that both headers end at the same record.
void skip_header(std::int32_t unit);

// Reads one atom record: the element text into C80ELEM, the three coordinates into `xyz`.
void read_atom(RunState& run, std::int32_t unit, std::array<double, 3>& xyz);

}  // namespace kivron
