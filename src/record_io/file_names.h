// The file-name rule shared by every operation that takes a name: blanks, the current folder and
// the bare device names.
#pragma once

#include <string>
#include <string_view>

namespace kivron {

// Leading blanks skipped, trailing blanks and NULs dropped, the name resolved against the current
// folder lexically (bare device names stay as they are).
std::string prepare_file_name(std::string_view name);

// True when `name` (prepared) is a bare device name: CON, NUL, COM1, ... (see file_names.cpp).
bool is_device_name(std::string_view name);

// The POSIX counterpart of a device name, or empty when there is none.
std::string_view device_path(std::string_view name);

}  // namespace kivron
