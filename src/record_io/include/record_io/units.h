// Units: the numbered connections to files and the console, as the run opens, repositions,
// closes and tests them.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivron {

inline constexpr std::int32_t UNIT_CONSOLE_OUT = -1;
inline constexpr std::int32_t UNIT_CONSOLE_IN = -4;
inline constexpr std::int32_t UNIT_TEXT_VALUE = -5;

// First thing in the run, before any unit or thread exists: a standard stream that the process
// was started without (descriptor 0, 1 or 2 closed, as a batch job may leave it) is connected to
// the null device, so that no file of the run takes its number: console records and reports
// then go nowhere instead of into a user's file.
void prepare_standard_streams();

// True when the process was started without a standard output: console records then go to the
// null device, and a mode whose product is its console output cannot deliver it.
bool standard_output_missing();

// The run's unit operations. None returns a failure: failures are reported and end the run.
void open_unit(std::int32_t number, std::string_view name, std::string_view status);
void close_unit(std::int32_t number);
void rewind_unit(std::int32_t number);
void backspace_unit(std::int32_t number);
bool file_exists(std::string_view name);

// Marks the file that `name` names, when it exists, as held by the run for reading, letting
// others only read it, so that no output of the run can empty it while the run still reads it.
// When an open for writing is refused because of the hold, the report is preceded by the line
// "runlib: <name opened> is held for reading as <name>, <label>", the label saying what the file
// is to the run (of a file held twice, the first; no line without a label).
void hold_input_file(std::string_view name, std::string_view label = {});

// True when `name` names a file that hold_input_file holds, by the platform's rule for names
// (the same full path, letter case aside on Windows) or as the same existing file: an open of it
// for writing is refused.
bool is_held_input_file(std::string_view name);

}  // namespace kivron
