// The unit table: what a connected unit holds, its record buffers, the lookup by number, the
// hand-over of a finished record and the closing of every unit at the end of the run.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "record_io/units.h"

namespace kivron {

inline constexpr std::string_view CONSOLE_OUT_NAME = "CONOUT$";
inline constexpr std::string_view CONSOLE_IN_NAME = "CONIN$";
inline constexpr std::string_view TEXT_VALUE_READ_NAME = "Text Value Read";
inline constexpr std::string_view TEXT_VALUE_WRITE_NAME = "Text Value Write";

// A byte buffer that only grows. Growth can fail (reserve answers false) instead of throwing, so
// the record layer can report a buffer that cannot be enlarged.
struct GrowBuffer {
    char* data = nullptr;
    std::size_t size = 0;      // bytes in use
    std::size_t capacity = 0;  // bytes allocated

    GrowBuffer() = default;
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;
    ~GrowBuffer() { std::free(data); }

    // Makes room for at least `wanted` bytes, doubling the capacity as often as needed.
    bool reserve(std::size_t wanted) {
        if (wanted <= capacity) return true;
        std::size_t next = capacity == 0 ? 256 : capacity;
        while (next < wanted) {
            if (next > SIZE_MAX / 2) return false;
            next *= 2;
        }
        void* grown = std::realloc(data, next);
        if (grown == nullptr) return false;
        data = static_cast<char*>(grown);
        capacity = next;
        return true;
    }
};

// What a unit keeps of its free-form statements so that a record read again with the same bytes
// is not scanned again (statement_memo.h): entries one after another in `log`, in the order of
// the statements since the unit was last positioned at its start.
struct StatementMemo {
    GrowBuffer log;           // log.size: the bytes of the whole entries
    std::size_t cursor = 0;   // where the entry for the next statement starts
    std::size_t keep_at = 0;  // while an entry is being kept: where its next value goes
};

// Size of the buffer between a unit and the OS on input.
inline constexpr std::size_t INPUT_CHUNK = 64 * 1024;

struct Unit {
    std::int32_t number = 0;
    std::string file_name;  // full path, or the console name; "file %s" in every report
    platform::Handle handle = platform::NO_HANDLE;
    bool connected = false;
    bool read_only = false;  // the handle was granted read access only
    bool console = false;    // a console unit: its handle belongs to the process
    bool end_of_file = false;

    // Input: bytes taken from the OS and not yet cut into records. `input_offset` is the file
    // offset of input.data[0]; the next record starts at input.data[input_pos].
    GrowBuffer input;
    std::size_t input_pos = 0;
    std::int64_t input_offset = 0;
    // File offset where the record last taken starts, -1 before the first; backspace returns there.
    std::int64_t record_start = -1;

    // Output: bytes handed to the OS since the unit was connected, the end of the last whole
    // record in the file.
    std::int64_t output_end = 0;

    // The record just read (input) or being built (output).
    GrowBuffer record;

    // Free-form statements on a file already scanned since it was connected.
    StatementMemo memo;
};

// The connected unit with this number, or nullptr. The console units connect on first use.
Unit* find_unit(std::int32_t number);
Unit& console_unit(std::int32_t number);  // UNIT_CONSOLE_OUT or UNIT_CONSOLE_IN

// Hands the record in unit.record (data[0..size)) to the OS followed by CR LF.
// A read-only unit refuses it with report 47; a refused write is report 38.
void hand_over_record(Unit& unit);

// Hands `size` bytes at `line`, a whole record with its CR LF, to the unit's OS file, as
// hand_over_record does; the bytes may be another unit's record buffer.
void hand_over_line(Unit& unit, const char* line, std::size_t size);

// Closes every connected unit, for the end of the run. A refused close is report 28.
void close_all_units();

}  // namespace kivron
