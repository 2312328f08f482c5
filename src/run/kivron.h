// The main sequence of the run and its orderly failure path.
#pragma once

#include <string_view>

#include "record_io/output.h"
#include "run/run_state.h"

namespace kivron {

inline constexpr LayoutItem COUNT_ITEMS[] = {integer_item(3), text_item()};
inline constexpr FixedLayout COUNT_LAYOUT{COUNT_ITEMS};

inline constexpr LayoutItem PAIR_ITEMS[] = {
    new_record_item(), literal_item(" Generating interpolated structures between given systems"),
    integer_item(3),   literal_item(" and"),
    integer_item(3),
};
inline constexpr FixedLayout PAIR_LAYOUT{PAIR_ITEMS};

// Exit status of the orderly stop after a missing list or structure file: the run did not do
// its job, and a script that goes on to CP2K must be able to tell.
inline constexpr int STOP_STATUS = 1;

// The whole run from the banner to the closing pause.
void KIVRON(RunState& run);

// Writes the message and the ENTER prompt, waits for ENTER, and ends the run.
[[noreturn]] void stop_after_prompt(std::string_view message);

}  // namespace kivron
