// The check's reading of the list and the structure files: every read with a status result, so
// that a mistake in an entry or a file is said in words instead of ending the check with a report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "given/given_reader.h"
#include "run_state/run_state.h"

namespace kivron {

// The next entry of the list, read and split as read_entry does it (the list stepped back one
// record with `step_back`, the name into C200NAME1 or C200NAME2, the point into IPT or JPT, ALIVE
// set), but with the point number read with a status result. An entry the run cannot use (no
// colon, no name, a point number that free-form input cannot read) gives false, with the mistake
// in words in `mistake` and the run's report for it in `report` (0 where the run stops on the
// blank name as on a missing file); ALIVE is then false.
bool read_entry_in_words(RunState& run, bool step_back, std::string& mistake, std::int32_t& report);

// The names in the folder of `name` that are near it: the same but for letter case, or one edit
// (a character inserted, removed, replaced, or two neighbours swapped) away in any letter case.
// Sorted by their bytes, at most `most` of them.
std::vector<std::string> near_names(std::string_view name, std::size_t most = 5);

// What the list's text holds that the run cannot read as meant: not plain text (a byte order
// mark, UTF-16), so that nothing in it reads as meant, or lines ended by CR alone.
struct ListText {
    std::string warning;  // empty: nothing to warn of
    std::string code;     // the warning's code
    bool plain = true;    // false: the entries are not to be read at all
};

// The list's text as its first record on LIST_UNIT shows it; the list is rewound after.
ListText check_list_text();

// The failure in words: for a file that is not XYZ, what it looks like (PDB, CIF, mol2, SDF by
// its first records) and the command that converts it; otherwise the record and the value that
// cannot be read. `unit` is the file's unit, rewound and read again here; `count` the atom count
// it gave (with At::atom).
std::string failure_in_words(std::int32_t unit, std::string_view name, const ReadFailure& failure,
                             std::int32_t count);

}  // namespace kivron
