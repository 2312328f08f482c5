// Record input: record framing, whole-record reads, free-form reads and the pause.
#include "record_io/input.h"

#include <cstring>

#include "record_io/framing.h"
#include "record_io/free_form_scan.h"
#include "record_io/reports.h"
#include "record_io/statement_lock.h"
#include "record_io/statement_memo.h"
#include "record_io/unit_table.h"

namespace kivron {

namespace {

constexpr char CTRL_Z = 26;

// The scanner's token buffer: allocated once, shared by every statement (one runs at a time
// under the StatementGuard). Only text tokens are copied into it.
char g_token[TOKEN_LIMIT + 1];

// The unit a statement reads, or nullptr; console input connects on first use.
Unit* input_unit(std::int32_t number) {
    if (number == UNIT_CONSOLE_IN) return &console_unit(number);
    return find_unit(number);
}

// Moves the bytes not yet taken to the front of the unit's input buffer and makes room for one
// more chunk after them.
bool make_room(Unit& u) {
    if (u.input_pos > 0) {
        const std::size_t left = u.input.size - u.input_pos;
        if (left > 0) std::memmove(u.input.data, u.input.data + u.input_pos, left);
        u.input_offset += static_cast<std::int64_t>(u.input_pos);
        u.input.size = left;
        u.input_pos = 0;
    }
    return u.input.reserve(u.input.size + INPUT_CHUNK);
}

[[noreturn]] void fail_on(const Unit& u, int error, int os_code) {
    fail(static_cast<Report>(error), u.number, u.file_name, os_code);
}

// A statement on a unit number that is not connected: there is nothing to read.
[[noreturn]] void fail_unconnected(std::int32_t unit) {
    fail(Report::read_error, unit, std::string_view());
}

}  // namespace

int take_record(Unit& u, RecordFraming framing, std::string_view& record, int& os_code) {
    os_code = 0;
    if (u.end_of_file) return END_OF_FILE;
    std::size_t scanned = u.input_pos;  // no line feed before this
    std::size_t end = 0;
    std::size_t next = 0;
    for (;;) {
        const void* lf = u.input.size > scanned
                             ? std::memchr(u.input.data + scanned, '\n', u.input.size - scanned)
                             : nullptr;
        if (lf != nullptr) {
            end = static_cast<std::size_t>(static_cast<const char*>(lf) - u.input.data);
            next = end + 1;
            break;
        }
        if (!make_room(u)) return NO_MEMORY;
        scanned = u.input.size;
        platform::Status status;
        char* into = u.input.data + u.input.size;
        const long n = u.console ? read_console(u.handle, into, INPUT_CHUNK, status)
                                 : platform::read_file(u.handle, into, INPUT_CHUNK, status);
        if (n < 0) {
            os_code = status.code;
            return READ_ERROR;
        }
        if (n == 0) {
            // The input ends: bytes after the last line feed form a last record.
            if (u.input_pos == u.input.size) {
                u.end_of_file = true;
                return END_OF_FILE;
            }
            end = u.input.size;
            next = end;
            break;
        }
        u.input.size += static_cast<std::size_t>(n);
    }

    const char* begin = u.input.data + u.input_pos;
    std::size_t size = end - u.input_pos;
    if (framing == RecordFraming::whole_record) {
        if (size > 0 && begin[size - 1] == '\r') --size;
    } else {
        while (size > 0 && begin[size - 1] == '\r')
            --size;
    }
    if (size == 1 && begin[0] == CTRL_Z) {
        u.end_of_file = true;
        return END_OF_FILE;
    }
    u.record_start = u.input_offset + static_cast<std::int64_t>(u.input_pos);
    u.input_pos = next;
    record = std::string_view(begin, size);
    return 0;
}

void read_line(std::int32_t unit, TextField<200>& field) {
    StatementGuard guard;
    Unit* u = input_unit(unit);
    if (u == nullptr) fail_unconnected(unit);
    std::string_view record;
    int os_code = 0;
    const int error = take_record(*u, RecordFraming::whole_record, record, os_code);
    if (error != 0) fail_on(*u, error, os_code);
    field.assign(record);
}

void read_line(std::int32_t unit, TextField<200>& field, std::int32_t& status) {
    StatementGuard guard;
    Unit* u = input_unit(unit);
    if (u == nullptr) {
        status = READ_ERROR;
        return;
    }
    std::string_view record;
    int os_code = 0;
    const int error = take_record(*u, RecordFraming::whole_record, record, os_code);
    if (error != 0) {
        status = error == END_OF_FILE ? -1 : error;
        return;
    }
    field.assign(record);
    status = 0;
}

void read_record(std::int32_t unit, std::string& record) {
    StatementGuard guard;
    Unit* u = input_unit(unit);
    if (u == nullptr) fail_unconnected(unit);
    std::string_view taken;
    int os_code = 0;
    const int error = take_record(*u, RecordFraming::whole_record, taken, os_code);
    if (error != 0) fail_on(*u, error, os_code);
    record.assign(taken);
}

void read_record(std::int32_t unit, std::string& record, std::int32_t& status) {
    StatementGuard guard;
    Unit* u = input_unit(unit);
    if (u == nullptr) {
        status = READ_ERROR;
        return;
    }
    std::string_view taken;
    int os_code = 0;
    status = take_record(*u, RecordFraming::whole_record, taken, os_code);
    if (status == 0) record.assign(taken);
}

namespace {

// The free-form statement: 0, or the failure's number with the OS error number in `os_code`.
int free_statement(std::int32_t unit, std::span<const FreeItem> items, Unit*& u, int& os_code) {
    u = input_unit(unit);
    if (u == nullptr) return READ_ERROR;
    os_code = 0;
    // A kept statement is first looked for in the bytes already taken from the OS, before the
    // record is cut from them: the comparison with the kept bytes also finds the line end. (No
    // kept statement has no items, and none matches what is left at the end of the file.)
    if (!u->console) {
        const std::size_t line = replay_from_input(u->memo, items, u->input.data + u->input_pos,
                                                   u->input.size - u->input_pos);
        if (line > 0) {
            u->record_start = u->input_offset + static_cast<std::int64_t>(u->input_pos);
            u->input_pos += line;
            return 0;
        }
    }
    std::string_view record;
    int error = take_record(*u, RecordFraming::free_form, record, os_code);
    if (error != 0) return error;
    if (items.empty()) return 0;

    // A file's record that this statement read before with the same bytes is not scanned again;
    // console input is always scanned.
    StatementMemo& memo = u->memo;
    if (!u->console && replay_statement(memo, items, record)) return 0;
    bool keeping = !u->console && begin_keeping(memo, items, record);

    FreeFormScanner scanner;
    start_scan(scanner, ScanMode::unit, g_token, record);
    for (const FreeItem& item : items) {
        for (;;) {
            const ScanStep step = scan_item(scanner, item, error);
            if (step == ScanStep::done) break;
            if (step == ScanStep::failed) {
                os_code = 0;
                return error;
            }
            keeping = false;  // the statement goes on in a further record
            error = take_record(*u, RecordFraming::free_form, record, os_code);
            if (error == END_OF_FILE) error = end_of_input_error(scanner);
            if (error != 0) return error;
            next_record(scanner, record);
        }
        if (keeping) {
            // Every item so far got a value of its own, none kept the one it had.
            const std::size_t given = static_cast<std::size_t>(&item - items.data()) + 1;
            keeping = scanner.assigned == given;
            if (keeping) keep_value(memo, item);
        }
    }
    if (keeping) finish_keeping(memo);
    return 0;
}

}  // namespace

void read_free(std::int32_t unit, std::span<const FreeItem> items) {
    StatementGuard guard;
    Unit* u = nullptr;
    int os_code = 0;
    const int error = free_statement(unit, items, u, os_code);
    if (u == nullptr) fail_unconnected(unit);
    if (error != 0) fail_on(*u, error, os_code);
}

void read_free(std::int32_t unit, std::span<const FreeItem> items, std::int32_t& status) {
    StatementGuard guard;
    Unit* u = nullptr;
    int os_code = 0;
    status = free_statement(unit, items, u, os_code);
}

namespace {

// The free-form statement from a text value: 0, or the failure's number.
int text_statement(std::string_view text, std::span<const FreeItem> items) {
    FreeFormScanner scanner;
    start_scan(scanner, ScanMode::text_value, g_token, text);
    for (const FreeItem& item : items) {
        int error = 0;
        const ScanStep step = scan_item(scanner, item, error);
        if (step == ScanStep::done) continue;
        if (step == ScanStep::need_record) error = end_of_input_error(scanner);
        return error;
    }
    return 0;
}

}  // namespace

void read_free_text(std::string_view text, std::span<const FreeItem> items) {
    StatementGuard guard;
    const int error = text_statement(text, items);
    if (error != 0) fail(static_cast<Report>(error), UNIT_TEXT_VALUE, TEXT_VALUE_READ_NAME);
}

void read_free_text(std::string_view text, std::span<const FreeItem> items, std::int32_t& status) {
    StatementGuard guard;
    status = text_statement(text, items);
}

void skip_blank_records(std::int32_t unit) {
    StatementGuard guard;
    Unit* u = input_unit(unit);
    if (u == nullptr) return;
    for (;;) {
        const std::int64_t previous_start = u->record_start;
        std::string_view record;
        int os_code = 0;
        if (take_record(*u, RecordFraming::free_form, record, os_code) != 0) return;
        if (is_blank_record(record)) continue;
        // Not blank: put it back, so that the next read takes it.
        u->input_pos = static_cast<std::size_t>(u->record_start - u->input_offset);
        u->record_start = previous_start;
        return;
    }
}

void pause_for_enter() {
    read_free(UNIT_CONSOLE_IN, {});
}

}  // namespace kivron
