// The structure list: counting its entries, and fetching them pair by pair with a step back.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "run_state/run_state.h"

namespace kivron {

// Counts the entries of the list open on unit 11, up to the first blank record or the end of
// the file. Every structure file that a counted entry names is held by the run from here on, so
// that no file the run writes can empty it. A list with more than `most` entries (by default as
// many as the 32-bit count holds) stops the run with the program's own message and prompt.
std::int32_t count_structures(RunState& run,
                              std::int32_t most = std::numeric_limits<std::int32_t>::max());

// Reads the next entry into C200TMP and splits it; `unit` 12 fills C200NAME1 and IPT, 13 fills
// C200NAME2 and JPT. With `step_back` the list is stepped back one record, so the next pair
// starts with this entry. Stops the run when the named file does not exist; otherwise opens it
// on `unit`.
void fetch_entry(RunState& run, std::int32_t unit, bool step_back);

// The part of fetch_entry before the file is opened: reads and splits the entry (stepping the
// list back with `step_back`) and sets ALIVE to whether the named file exists.
void read_entry(RunState& run, bool step_back);

// How a mode ends the run after a missing list or structure file: the run's message, then the
// pause (the runs) or not (the check).
using MissingFileStop = void (*)(const RunState& run, std::string_view message);

// When the last file_exists (ALIVE) was false, ends the run through `stop` with the message for
// the missing structure file `name`: "Error: Unable to find <name> !".
void stop_if_missing(const RunState& run, const TextField<200>& name, MissingFileStop stop);

// Splits a list record at its first colon into the name field and the point number.
void parse_entry(const TextField<200>& record, TextField<200>& name, std::int32_t& point);

}  // namespace kivron
