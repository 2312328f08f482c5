// Record input: whole records, free-form values from a unit or a text value, and the pause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "record_io/free_form_scan.h"  // FreeItem and its targets
#include "record_io/text_field.h"

namespace kivron {

// The next record of the unit into a 200-character field. Without a status result every failure
// is reported; with one, `status` is 0 (read), -1 (end of file) or the failure's number.
void read_line(std::int32_t unit, TextField<200>& field);
void read_line(std::int32_t unit, TextField<200>& field, std::int32_t& status);

// Free-form input of the items, in order, from the unit's next records. With no item it consumes
// exactly one record.
void read_free(std::int32_t unit, std::span<const FreeItem> items);
inline void read_free(std::int32_t unit, std::initializer_list<FreeItem> items) {
    read_free(unit, std::span<const FreeItem>(items.begin(), items.size()));
}

// Free-form input of the items from a text value, its only record. Failures are reported on
// UNIT_TEXT_VALUE, "Text Value Read".
void read_free_text(std::string_view text, std::span<const FreeItem> items);
inline void read_free_text(std::string_view text, std::initializer_list<FreeItem> items) {
    read_free_text(text, std::span<const FreeItem>(items.begin(), items.size()));
}

// Passes over the records that hold nothing but blanks, tabs and carriage returns (empty records
// included), leaving the unit before the first record that holds anything else, or at the end of
// its input. Nothing is converted and nothing is reported.
void skip_blank_records(std::int32_t unit);

// Waits for one line of console input and discards it.
void pause_for_enter();

struct Unit;

// How a record's end is cut: a whole-record read drops one carriage return before the line feed,
// a free-form read every carriage return at the end of the record.
enum class RecordFraming : std::uint8_t { whole_record, free_form };

// Takes the unit's next record, a view into its input buffer valid until the next take. Returns 0,
// 24 (end of file: no byte left, or a record of exactly one Ctrl-Z), 39 (the read failed;
// `os_code` is the OS error number) or 98 (the buffer cannot grow to hold the record).
int take_record(Unit& unit, RecordFraming framing, std::string_view& record, int& os_code);

}  // namespace kivron
