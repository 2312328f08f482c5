// The process's surroundings for the job, through the OS layer.
#include "record_io/process.h"

#include <algorithm>

#include "platform/platform.h"

namespace kivron {

bool environment_value(std::string_view name, std::string& value) {
    return platform::environment_value(std::string(name), value);
}

std::uint32_t usable_cores() {
    return platform::usable_cores();
}

std::uint64_t monotonic_milliseconds() {
    return platform::monotonic_milliseconds();
}

bool console_output_is_terminal() {
    return platform::output_is_terminal();
}

bool folder_names(std::string_view folder, std::vector<std::string>& names) {
    if (!platform::folder_names(std::string(folder), names)) return false;
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace kivron
