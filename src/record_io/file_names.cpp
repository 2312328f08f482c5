// The file-name rule: blanks, the platform's full path, and the bare device names.
#include "record_io/file_names.h"

#include "platform/platform.h"
#include "record_io/ascii.h"

namespace kivron {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// Compares the stem with two fixed lists regardless of letter case; a name holding a separator is
// a path and is refused before that.
bool is_device_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        if (platform::is_separator(c)) return false;
    }
    // Only the last dot splits the name: "nul.txt" has the stem "nul" and matches, "nul.tar.gz"
    // has "nul.tar" and does not.
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    static constexpr std::string_view WITH_EXTENSION[] = {"CON",  "PRN",  "COM1", "COM2",
                                                          "COM3", "COM4", "NUL",  "AUX"};
    // These match only without a dot, so "LPT1" passes while "LPT1.txt" and even "LPT1." do not.
    static constexpr std::string_view BARE_ONLY[] = {"USER", "LPT1", "LPT2",    "LPT3",  "LPT4",
                                                     "ERR",  "LINE", "CONOUT$", "CONIN$"};
    bool device = false;
    for (std::string_view d : WITH_EXTENSION)
        device = device || equals_ignoring_case(stem, d);
    for (std::string_view d : BARE_ONLY)
        device = device || (!has_extension && equals_ignoring_case(stem, d));
    // Whether the device or a file of that name is meant is the platform's to say.
    return device && platform::names_device(name);
}

// The result is a view into the caller's characters and must not outlive them; a name of blanks
// alone gives an empty view.
std::string_view trimmed_file_name(std::string_view name) {
    std::size_t first = 0;
    while (first < name.size() && name[first] == ' ')
        ++first;
    std::size_t last = name.size();
    // Stopping at `first` keeps `last - first` from wrapping below zero.
    while (last > first && (name[last - 1] == ' ' || name[last - 1] == '\0'))
        --last;
    return name.substr(first, last - first);
}

std::string prepare_file_name(std::string_view name) {
    const std::string_view bare = trimmed_file_name(name);
    // Tested before the path is resolved, since a full path holds separators and would no longer
    // count as a device name.
    if (bare.empty() || is_device_name(bare)) return std::string(bare);
    std::string full;
    if (!platform::full_path(bare, full) || full.find('?') != std::string::npos)
        return std::string(bare);
    return full;
}

}  // namespace kivron
