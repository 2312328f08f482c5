// Run-time failure reports: the message catalog, the report of a failed unit operation, and the
// one end step of the run.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivron {

enum class Severity : std::uint8_t { none = 0, info = 1, warning = 2, error = 3, severe = 4 };

struct CatalogEntry {
    std::uint32_t number;
    Severity severity;
    std::string_view text;  // format with %d (unit), %s (file text), %i (number)
};

// MessageCatalog lookup by number; nullptr for a number the catalog does not hold.
const CatalogEntry* find_message(std::uint32_t number);

// Reports message `number` for a unit operation on `unit` with its file text, on the standard
// error stream in one piece. When `platform_code` is not 0, the platform's text for it goes first
// on a line of its own. Severities error and severe append the stack trace block, starting with
// the frame of the caller. Returns for info, warning and error; ends the run with the message
// number for severe.
void report_failure(std::uint32_t number, std::int32_t unit, std::string_view file_text,
                    int platform_code = 0);

// report_failure for a severe message: never returns.
[[noreturn]] void fail(std::uint32_t number, std::int32_t unit, std::string_view file_text,
                       int platform_code = 0);

// Writes `text` and a line feed to the standard error stream in one piece, as one statement: for
// the program's own messages there that are not reports (an unknown option).
void write_error_line(std::string_view text);

// Closes every connected unit and ends the process with `status`. Every way out of the run
// passes through here. A refused close is report 28, which ends the process with 28 at once; a
// second thread that arrives while one is ending the run leaves the end to it and never returns.
[[noreturn]] void finish_run(int status);

}  // namespace kivron
