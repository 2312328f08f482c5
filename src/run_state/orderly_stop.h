// The orderly stop of the run after a missing list or structure file.
#pragma once

#include <string_view>

namespace kivron {

// Exit status of the orderly stop after a missing list or structure file: the run did not do
// its job, and a script that goes on to CP2K must be able to tell.
inline constexpr int STOP_STATUS = 1;

// Writes the message and the ENTER prompt, waits for ENTER, and ends the run.
[[noreturn]] void stop_after_prompt(std::string_view message);

}  // namespace kivron
