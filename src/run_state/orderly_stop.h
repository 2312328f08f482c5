// The end of a run at its prompt: the closing pause, and the orderly stop after a missing list or
// structure file.
#pragma once

#include <string_view>

#include "run_state/run_state.h"

namespace kivron {

// Exit status of the orderly stop after a missing list or structure file: the run did not do
// its job, and a script that goes on to CP2K must be able to tell.
inline constexpr int STOP_STATUS = 1;

// Writes the ENTER prompt and waits for ENTER, unless the run's PAUSE is off (--no-pause): then
// the console gets the same prompt and standard input is not read. Every mode that ends at the
// prompt, and the orderly stop, ends through this one decision.
void prompt_and_pause(const RunState& run);

// Writes the message, prompts and pauses as prompt_and_pause, and ends the run with STOP_STATUS.
[[noreturn]] void stop_after_prompt(const RunState& run, std::string_view message);

}  // namespace kivron
