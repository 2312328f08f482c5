// The orderly stop of the run after a missing list or structure file.
#pragma once

#include <string_view>

namespace kivron {

// Exit status of the orderly stop after a missing list or structure file: the run did not do
// its job, and a script that goes on to CP2K must be able to tell.
inline constexpr int STOP_STATUS = 1;

// Writes the ENTER prompt and waits for ENTER: the pause at every end of a run that a user may
// have started by a double click, so that the console stays open to be read.
void prompt_and_pause();

// Writes the message, then prompts and waits as prompt_and_pause, and ends the run.
[[noreturn]] void stop_after_prompt(std::string_view message);

}  // namespace kivron
