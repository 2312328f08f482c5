// The file-name rule shared by every operation that takes a name: blanks, the current folder and
// the bare device names.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <string>
#include <string_view>

namespace kivron {

// Leading blanks skipped, trailing blanks and NULs dropped, the name resolved against the current
// folder by the platform's full-path rule (bare device names stay as they are, and so does a name
// whose full path would hold a '?').
std::string prepare_file_name(std::string_view name);

// The first two steps of the name rule alone: the name as written, blanks trimmed.
std::string_view trimmed_file_name(std::string_view name);

// True when `name` (prepared) is a bare device name (CON, NUL, COM1, ...; see file_names.cpp)
// that names its device by the platform's rule: on POSIX only where no file of that name exists.
bool is_device_name(std::string_view name);

}  // namespace kivron
