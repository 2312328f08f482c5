// The message catalog, the report of a failed unit operation and the end of the run.
#include "record_io/failures.h"

#include <atomic>
#include <charconv>
#include <string>

#include "record_io/platform/console_events.h"
#include "record_io/platform/platform.h"
#include "record_io/reports.h"
#include "record_io/stack_trace.h"
#include "record_io/statement_lock.h"
#include "record_io/unit_table.h"

namespace kivron {

namespace {

constexpr CatalogEntry CATALOG[] = {
    {9, Severity::severe, "permission to access file denied, unit %d, file %s"},
    {10, Severity::severe, "cannot overwrite existing file, unit %d, file %s"},
    {24, Severity::severe, "end-of-file during read, unit %d, file %s"},
    {28, Severity::severe, "CLOSE error, unit %d, file %s"},
    {29, Severity::severe, "file not found, unit %d, file %s"},
    {30, Severity::severe, "open failure, unit %d, file %s"},
    {38, Severity::severe, "error during write, unit %d, file %s"},
    {39, Severity::severe, "error during read, unit %d, file %s"},
    {42, Severity::severe, "no such device, unit %d, file %s"},
    {43, Severity::severe, "file name specification error, unit %d, file %s"},
    {47, Severity::severe, "write to READONLY file, unit %d, file %s"},
    {59, Severity::severe, "value-list I/O syntax error, unit %d, file %s"},
    {64, Severity::severe, "input conversion error, unit %d, file %s"},
    {98, Severity::severe,
     "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"},
    {200, Severity::error, "program aborting due to %s event"},
    {450, Severity::none, "runlib: "},
    {451, Severity::none, "runlib: info (%i): "},
    {452, Severity::none, "runlib: warning (%i): "},
    {453, Severity::none, "runlib: error (%i): "},
    {454, Severity::none, "runlib: severe (%i): "},
    {455, Severity::none, "runlib"},
    {504, Severity::none, "FormatMessage failed for system message number %i."},
    // The platform's limit of a full path, named in the words of the message.
    {770, Severity::warning, platform::OPEN_PATH_LIMIT_TEXT},
};

constexpr std::uint32_t PREFIX_BASE = 450;
constexpr std::uint32_t TAG = 455;
constexpr std::uint32_t NO_PLATFORM_TEXT = 504;

void append_int(std::string& out, long long value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

// Formats a catalog text: %d takes the unit number, %s the file text, %i the message number.
void append_formatted(std::string& out, std::string_view text, std::int32_t unit,
                      std::string_view file_text, long long number) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            const char c = text[i + 1];
            if (c == 'd' || c == 'i' || c == 's') {
                if (c == 'd') append_int(out, unit);
                if (c == 'i') append_int(out, number);
                if (c == 's') out.append(file_text);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
}

// Set by the thread that closes the units and ends the process; see finish_run.
std::atomic<bool> g_finishing{false};
thread_local bool t_finishing = false;

// Writes the report of message `number` and answers its severity. `caller` is the return address
// into the code that asked for the report; the stack trace starts with that frame.
Severity write_report(std::uint32_t number, std::int32_t unit, std::string_view file_text,
                      int platform_code, const void* caller) {
    const CatalogEntry* entry = find_message(number);
    const Severity severity = entry != nullptr ? entry->severity : Severity::severe;
    std::string report;
    report.reserve(1024);
    if (platform_code != 0) {
        report.append(find_message(TAG)->text);
        report.append(": ");
        std::string text;
        if (platform::error_text(platform_code, text)) {
            report.append(text);
        } else {
            append_formatted(report, find_message(NO_PLATFORM_TEXT)->text, unit, file_text,
                             platform_code);
        }
        report += '\n';
    }
    const std::size_t line_start = report.size();
    const CatalogEntry* prefix = find_message(PREFIX_BASE + static_cast<std::uint32_t>(severity));
    append_formatted(report, prefix->text, unit, file_text, number);
    if (entry != nullptr) append_formatted(report, entry->text, unit, file_text, number);
    report += '\n';
    if (severity == Severity::error || severity == Severity::severe) {
        append_stack_trace(report, line_start + REPORT_LIMIT, caller);
    }
    platform::write_error_stream(report);
    return severity;
}

}  // namespace

const CatalogEntry* find_message(std::uint32_t number) {
    for (const CatalogEntry& e : CATALOG) {
        if (e.number == number) return &e;
    }
    return nullptr;
}

// Both entry points stay calls of their own, so that the return address they take is the one
// into the code that asked for the report.
[[gnu::noinline]] void report_failure(std::uint32_t number, std::int32_t unit,
                                      std::string_view file_text, int platform_code) {
    // A report is one statement: the interrupt handler's and the main thread's never overlap.
    StatementGuard guard;
    const Severity severity =
        write_report(number, unit, file_text, platform_code, __builtin_return_address(0));
    if (severity == Severity::severe) finish_run(static_cast<int>(number));
}

[[gnu::noinline]] void fail(std::uint32_t number, std::int32_t unit, std::string_view file_text,
                            int platform_code) {
    StatementGuard guard;
    write_report(number, unit, file_text, platform_code, __builtin_return_address(0));
    // Only severe numbers are failed with; end the run even if one were not.
    finish_run(static_cast<int>(number));
}

void write_error_line(std::string_view text) {
    StatementGuard guard;
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line += '\n';
    platform::write_error_stream(line);
}

void finish_run(int status) {
    // Held to the process end, so that the interrupt handler never closes or reports after it.
    StatementGuard guard;
    // A close refused while this thread closes the units reports 28, whose report comes back
    // here: end at once with 28 and close nothing more.
    if (t_finishing) platform::end_process(status);
    t_finishing = true;
    // Another thread (a severe report on the main thread, the interrupt handler) is already
    // closing the units and ending the process: leave the units to it and park until the end.
    if (g_finishing.exchange(true)) platform::park_thread();
    close_all_units();
    platform::end_process(status);
}

}  // namespace kivron
