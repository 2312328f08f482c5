// The pre-flight check: reads the list and every structure as the run does, writes no file, and
// reports on the console whether the band will make sense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run_state/run_state.h"

namespace kivron {

// Exit status of a check that warned of something.
inline constexpr int WARNED_STATUS = 3;

// Reads kivRON.ini and the structures it lists with the run's own statements and units, and
// writes the tables of the structures, of each pair and of the band on the console. Creates and
// empties no file and never waits for ENTER. Returns 0, or WARNED_STATUS when it warned; a
// missing list or structure file ends the run with the run's message (and the near names of a
// missing structure file in its folder) and STOP_STATUS. An entry or a structure file that the
// run cannot read is a warning in words. `readable` tells whether every structure was read, so
// that the relaxed band can be read as well.
int check_band(RunState& run, bool& readable);

// The width of the label column of the check's tables.
inline constexpr std::size_t CHECK_LABEL_WIDTH = 26;

// One record of the check's tables on the console; nothing with --json.
void check_line(std::string_view text);

// A warning of the check on the console ("  Warning: ..."), counted in `warnings`; with --json
// kept in the report with its stable code instead.
void check_warning(std::int32_t& warnings, std::string_view code, std::string_view text);

// The run's message for a missing file, without the pause, and the end with STOP_STATUS.
[[noreturn]] void stop_check(const RunState& run, std::string_view message);

}  // namespace kivron
