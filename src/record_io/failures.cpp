// The message catalog, the report of a failed unit operation and the end of the run.
#include "record_io/failures.h"

#include <atomic>
#include <charconv>
#include <string>

#include "platform/console_events.h"
#include "platform/platform.h"
#include "record_io/reports.h"
#include "record_io/stack_trace.h"
#include "record_io/statement_lock.h"
#include "record_io/unit_table.h"

namespace kivron {

// Declared only, and not constexpr: a catalog entry without text calls it while the entry is
// made at compile time, which does not compile.
void catalog_text_is_missing();

namespace {

// The framing of every report: the prefix of each severity (%i takes the report's number), the
// tag of the platform's line, and that line for a code the platform has no text for.
constexpr std::string_view SEVERITY_PREFIX[] = {
    "runlib: ",                // none
    "runlib: info (%i): ",     // info
    "runlib: warning (%i): ",  // warning
    "runlib: error (%i): ",    // error
    "runlib: severe (%i): ",   // severe
};
constexpr std::string_view TAG = "runlib";
constexpr std::string_view NO_PLATFORM_TEXT = "FormatMessage failed for system message number %i.";

consteval CatalogEntry entry(Severity severity, std::string_view text) {
    if (text.empty()) catalog_text_is_missing();
    return {severity, text};
}

void append_int(std::string& out, long long value) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

// Formats a catalog text: %d takes the unit number, %s the file text, %i the number.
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

// Writes the report of `report` and answers its severity. `caller` is the return address into
// the code that asked for the report; the stack trace starts with that frame.
Severity write_report(Report report, std::int32_t unit, std::string_view file_text,
                      int platform_code, const void* caller) {
    const Severity severity = catalog_entry(report).severity;
    std::string text;
    std::optional<std::string_view> platform_text;
    if (platform_code != 0 && platform::error_text(platform_code, text)) platform_text = text;
    std::string out;
    out.reserve(1024);
    // The limit counts from the report line: the platform's line comes on top of it.
    const std::size_t line_start =
        format_report(out, report, unit, file_text, platform_code, platform_text);
    if (severity == Severity::error || severity == Severity::severe) {
        append_stack_trace(out, line_start + REPORT_LIMIT, caller);
    }
    platform::write_error_stream(out);
    return severity;
}

}  // namespace

// Every report with its severity and text. The switch names every report: one without a case
// does not compile, nor does a case without text.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
CatalogEntry catalog_entry(Report report) {
    switch (report) {
        case Report::access_denied:
            return entry(Severity::severe, "permission to access file denied, unit %d, file %s");
        case Report::cannot_overwrite:
            return entry(Severity::severe, "cannot overwrite existing file, unit %d, file %s");
        case Report::end_of_file:
            return entry(Severity::severe, "end-of-file during read, unit %d, file %s");
        case Report::close_error:
            return entry(Severity::severe, "CLOSE error, unit %d, file %s");
        case Report::file_not_found:
            return entry(Severity::severe, "file not found, unit %d, file %s");
        case Report::open_failure:
            return entry(Severity::severe, "open failure, unit %d, file %s");
        case Report::write_error:
            return entry(Severity::severe, "error during write, unit %d, file %s");
        case Report::read_error:
            return entry(Severity::severe, "error during read, unit %d, file %s");
        case Report::no_such_device:
            return entry(Severity::severe, "no such device, unit %d, file %s");
        case Report::file_name_error:
            return entry(Severity::severe, "file name specification error, unit %d, file %s");
        case Report::write_to_read_only:
            return entry(Severity::severe, "write to READONLY file, unit %d, file %s");
        case Report::syntax_error:
            return entry(Severity::severe, "value-list I/O syntax error, unit %d, file %s");
        case Report::conversion_error:
            return entry(Severity::severe, "input conversion error, unit %d, file %s");
        case Report::no_memory:
            return entry(Severity::severe,
                         "cannot allocate memory for the file buffer - out of memory, unit %d, "
                         "file %s");
        case Report::event_abort:
            return entry(Severity::error, "program aborting due to %s event");
        case Report::path_too_long:
            // The platform's limit of a full path, named in the words of the message.
            return entry(Severity::warning, platform::OPEN_PATH_LIMIT_TEXT);
    }
    // Only a number cast to a Report that names none: severe, with the prefix alone.
    return {Severity::severe, {}};
}
#pragma GCC diagnostic pop

std::size_t format_report(std::string& out, Report report, std::int32_t unit,
                          std::string_view file_text, int platform_code,
                          std::optional<std::string_view> platform_text) {
    if (platform_code != 0) {
        out.append(TAG);
        out.append(": ");
        if (platform_text) {
            out.append(*platform_text);
        } else {
            append_formatted(out, NO_PLATFORM_TEXT, unit, file_text, platform_code);
        }
        out += '\n';
    }
    const std::size_t line_start = out.size();
    const CatalogEntry e = catalog_entry(report);
    const long long number = report_number(report);
    append_formatted(out, SEVERITY_PREFIX[static_cast<int>(e.severity)], unit, file_text, number);
    append_formatted(out, e.text, unit, file_text, number);
    out += '\n';
    return line_start;
}

// Both entry points stay calls of their own, so that the return address they take is the one
// into the code that asked for the report.
KIVRON_NOINLINE void report_failure(Report report, std::int32_t unit, std::string_view file_text,
                                    int platform_code) {
    // A report is one statement: the interrupt handler's and the main thread's never overlap.
    StatementGuard guard;
    const Severity severity =
        write_report(report, unit, file_text, platform_code, KIVRON_RETURN_ADDRESS());
    if (severity == Severity::severe) finish_run(static_cast<int>(report_number(report)));
}

KIVRON_NOINLINE void fail(Report report, std::int32_t unit, std::string_view file_text,
                          int platform_code) {
    StatementGuard guard;
    write_report(report, unit, file_text, platform_code, KIVRON_RETURN_ADDRESS());
    // Only severe reports are failed with; end the run even if one were not.
    finish_run(static_cast<int>(report_number(report)));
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
