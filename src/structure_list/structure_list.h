// The structure list: counting its entries, and fetching them pair by pair with a step back.
#pragma once

#include <cstdint>
#include <limits>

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

// The console message for a missing structure file: "Error: Unable to find <name> !".
void missing_file_message(const TextField<200>& name, TextField<224>& message);

// Splits a list record at its first colon into the name field and the point number.
void parse_entry(const TextField<200>& record, TextField<200>& name, std::int32_t& point);

}  // namespace kivron
