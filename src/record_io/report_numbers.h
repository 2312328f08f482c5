// The run's report numbers, each named once: the message catalog is keyed by them and every
// report is raised by name.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstdint>

namespace kivron {

// The number is the one the report line shows and, for a severe report, the exit status.
enum class Report : std::uint32_t {
    access_denied = 9,
    cannot_overwrite = 10,
    end_of_file = 24,
    close_error = 28,
    file_not_found = 29,
    open_failure = 30,
    write_error = 38,
    read_error = 39,
    no_such_device = 42,
    file_name_error = 43,
    write_to_read_only = 47,
    syntax_error = 59,
    conversion_error = 64,
    no_memory = 98,
    event_abort = 200,
    path_too_long = 770,
};

constexpr std::uint32_t report_number(Report report) {
    return static_cast<std::uint32_t>(report);
}

// The pure parts of the record layer (the scanner, record framing) answer a failure as an int,
// 0 for none: these are the reports they answer with.
inline constexpr int END_OF_FILE = static_cast<int>(Report::end_of_file);
inline constexpr int READ_ERROR = static_cast<int>(Report::read_error);
inline constexpr int SYNTAX_ERROR = static_cast<int>(Report::syntax_error);
inline constexpr int CONVERSION_ERROR = static_cast<int>(Report::conversion_error);
inline constexpr int NO_MEMORY = static_cast<int>(Report::no_memory);

}  // namespace kivron
