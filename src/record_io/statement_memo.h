// The memo of a unit's free-form statements: a statement on a record whose bytes are those of the
// record that the statement at the same place since the unit's start read, with items of the same
// kinds and capacities, gives its items the values that the scan gave them then, instead of
// scanning the record again.
//
// A statement's values depend on nothing but its record's bytes and its items' kinds and
// capacities when it took one record and gave every item a value: no item kept a value it had
// before (a null value or a slash), no further record was read. Only such statements are kept.
// The record is still taken from the file for every statement and compared byte for byte with the
// kept one, so a file that changes between reads is read as it is: any difference is a miss, and
// the statement is scanned.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstddef>
#include <span>
#include <string_view>

#include "record_io/input.h"  // FreeItem
#include "record_io/unit_table.h"

namespace kivron {

// The most a unit's memo holds. Statements after it are scanned every time, as without a memo.
inline constexpr std::size_t STATEMENT_MEMO_LIMIT = std::size_t{32} << 20;

// Empties the memo (a new file on the unit).
void clear_statement_memo(StatementMemo& memo);

// The next statement is the first since the unit's start (a rewind or a backspace).
void restart_statement_memo(StatementMemo& memo);

// The statement at the cursor, when it has the same items and the same record bytes: each item
// gets its kept value, the cursor moves past it, and the answer is true. Otherwise the memo ends
// at the cursor (what followed was kept for other bytes) and the answer is false.
bool replay_statement(StatementMemo& memo, std::span<const FreeItem> items,
                      std::string_view record);

// replay_statement on the unit's input before the record is cut from it: when `input` (the bytes
// from the unit's position, `available` of them) starts with the kept record's bytes and its line
// end (carriage returns, then a line feed) and the items have the kept kinds and capacities, each
// item gets its kept value, the cursor moves past the statement and the answer is the length of
// the line with its line end, which is the record that cutting it would give. Otherwise the answer
// is 0 and nothing changes: the statement then takes its record and calls replay_statement.
std::size_t replay_from_input(StatementMemo& memo, std::span<const FreeItem> items,
                              const char* input, std::size_t available);

// Keeping a statement while it is scanned: begin_keeping before the scan (false when this one
// cannot be kept: too large for the memo, or no memory), keep_value after each item got its
// value, finish_keeping when the last did. An entry not finished is not part of the memo.
bool begin_keeping(StatementMemo& memo, std::span<const FreeItem> items, std::string_view record);
void keep_value(StatementMemo& memo, const FreeItem& item);
void finish_keeping(StatementMemo& memo);

}  // namespace kivron
