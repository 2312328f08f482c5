// Record framing: cutting the next record out of a unit's input.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstdint>
#include <string_view>

#include "record_io/unit_table.h"

namespace kivron {

// How a record's end is cut: a whole-record read drops one carriage return before the line feed,
// a free-form read every carriage return at the end of the record.
enum class RecordFraming : std::uint8_t { whole_record, free_form };

// Takes the unit's next record, a view into its input buffer valid until the next take. Returns 0,
// 24 (end of file: no byte left, or a record of exactly one Ctrl-Z), 39 (the read failed;
// `os_code` is the OS error number) or 98 (the buffer cannot grow to hold the record).
int take_record(Unit& unit, RecordFraming framing, std::string_view& record, int& os_code);

}  // namespace kivron
