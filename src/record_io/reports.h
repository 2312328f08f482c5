// Run-time failure reports: the message catalog, the text of a report, and the report of a failed
// unit operation.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "record_io/report_numbers.h"

namespace kivron {

enum class Severity : std::uint8_t { none = 0, info = 1, warning = 2, error = 3, severe = 4 };

struct CatalogEntry {
    Severity severity;
    std::string_view text;  // format with %d (unit), %s (file text)
};

// The catalog's entry for `report`. Every report has one; the compiler checks it.
CatalogEntry catalog_entry(Report report);

// Appends the text of the report of `report` on `unit` with its file text, up to the stack trace:
// when `platform_code` is not 0, a line with the platform's text for it (`platform_text`, or the
// catalog's line for a code without text when there is none), then the report line. Pure: the
// caller looks up the platform's text. Returns the offset in `out` where the report line starts.
std::size_t format_report(std::string& out, Report report, std::int32_t unit,
                          std::string_view file_text, int platform_code = 0,
                          std::optional<std::string_view> platform_text = std::nullopt);

// Reports `report` for a unit operation on `unit` with its file text, on the standard error
// stream in one piece. When `platform_code` is not 0, the platform's text for it goes first on a
// line of its own. Severities error and severe append the stack trace block, starting with the
// frame of the caller. Returns for info, warning and error; ends the run with the report's number
// for severe.
void report_failure(Report report, std::int32_t unit, std::string_view file_text,
                    int platform_code = 0);

// report_failure for a severe report: never returns.
[[noreturn]] void fail(Report report, std::int32_t unit, std::string_view file_text,
                       int platform_code = 0);

}  // namespace kivron
