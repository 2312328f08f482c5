// Run-time failure reports: the message catalog and the report of a failed unit operation.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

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

}  // namespace kivron
