// The given band as read: kivRON.ini's entries and every structure they list, with the cell of
// its comment record, for the modes that read everything before they write anything (the check,
// the relaxed band and its atom pairing). The plain run reads in its own order (src/run).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "given/comment_cell.h"
#include "measure/xyz.h"
#include "run_state/run_state.h"
#include "structure_list/structure_list.h"

namespace kivron {

// Where a structure file's read failed: the report the run gives for it, and the record it was
// reading (an atom's, numbered from 1, or the count or comment record).
struct ReadFailure {
    std::int32_t report = 0;  // 0: no failure
    enum class At : std::uint8_t { count, comment, atom } at = At::count;
    std::int32_t atom = 0;  // with At::atom
};

// What a failed read does: end the run with the run's report for it, as the run's own statement
// does, or keep the report in the structure (ReadFailure) and stop reading it.
enum class OnReadFailure : std::uint8_t { report, keep };

struct GivenStructure {
    TextField<200> name;
    std::int32_t point = 0;
    std::int32_t atoms = 0;             // its count record
    std::vector<std::string> elements;  // the element texts, trailing blanks cut
    std::vector<Xyz> xyz;               // as read; after align_band, as aligned
    CommentCell lattice;                // the cell of its comment record
    ReadFailure failure;                // a read within its own count that failed
    std::int32_t failed_read = 0;       // the report of a record beyond its count that failed
};

// Ends the run through `stop` with the run's message when kivRON.ini is missing; otherwise opens
// it on LIST_UNIT, counts its entries into NGIVEN as the run counts them (which holds every
// listed file against being emptied) and rewinds it.
void open_band_list(RunState& run, MissingFileStop stop);

// Reads the next entry as the run does (the list stepped back one record with `step_back`),
// ends the run through `stop` when its file is missing, and opens the file on `unit`.
void open_listed_structure(RunState& run, std::int32_t unit, bool step_back, MissingFileStop stop);

// Reads the structure open on `unit` with the run's statements and its read targets in `run`
// (so that a null value keeps what the run would keep): the count record, the comment record
// (its cell), the atom records of its own count, then further ones up to `at_least` (the records
// that the points read of a pair's second structure). A failure within its own count ends the
// run or is kept in `failure`, by `on_failure`; one beyond it is kept in `failed_read`.
void read_given_structure(RunState& run, std::int32_t unit, std::int32_t at_least,
                          OnReadFailure on_failure, GivenStructure& s);

// Every structure the list names, in its order, each read to its own count (the list opened by
// open_band_list, each file on FIRST_UNIT), a missing file ending the run through `stop` and a
// failed read with the run's report.
std::vector<GivenStructure> read_given_structures(RunState& run, MissingFileStop stop);

// The cell of the listed file `name` from its first two records, read with status results;
// false when they cannot be read.
bool read_listed_cell(RunState& run, const TextField<200>& name, CommentCell& cell);

}  // namespace kivron
