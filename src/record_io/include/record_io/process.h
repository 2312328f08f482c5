// What the job may ask about the process's surroundings: environment values, the processors it
// may use, a monotonic clock, whether the console output is a terminal, the names in a folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivron {

// The value of the environment variable `name`; false when it is not set.
bool environment_value(std::string_view name, std::string& value);

// How many processors the process may run on (its affinity); at least 1.
std::uint32_t usable_cores();

// Milliseconds of a clock that never goes back, from an arbitrary start: for progress only.
std::uint64_t monotonic_milliseconds();

// True when the console output (UNIT_CONSOLE_OUT) is a terminal, not a file or a pipe.
bool console_output_is_terminal();

// The names in `folder` ("." for the current one), "." and ".." left out, sorted by their bytes;
// false when the folder cannot be read.
bool folder_names(std::string_view folder, std::vector<std::string>& names);

}  // namespace kivron
