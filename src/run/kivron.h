// The main sequence of the plain run: straight-line interpolation from the banner to the pause.
#pragma once

#include "record_io/output.h"
#include "run_state/orderly_stop.h"
#include "run_state/run_state.h"

namespace kivron {

inline constexpr LayoutItem PAIR_ITEMS[] = {
    new_record_item(), literal_item(" Generating interpolated structures between given systems"),
    integer_item(3),   literal_item(" and"),
    integer_item(3),
};
inline constexpr FixedLayout PAIR_LAYOUT{PAIR_ITEMS};

// The whole run from the banner to the closing pause.
void KIVRON(RunState& run);

}  // namespace kivron
