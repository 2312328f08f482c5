// The file-name rule: blanks, the current folder folded in lexically, and the bare device names.
#include "record_io/file_names.h"

#include <cctype>

#include "record_io/platform/platform.h"

namespace kivron {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Appends the components of `path` to the absolute path `out`, folding ".", ".." and repeated
// slashes as it goes.
void append_components(std::string& out, std::string_view path) {
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/')
            ++i;
        const std::string_view part = path.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            const std::size_t cut = out.rfind('/');
            out.resize(cut == std::string::npos ? 0 : cut);
            continue;
        }
        out += '/';
        out.append(part);
    }
}

// The full path of `name` against the folder `cwd`, made without asking the file system, as a
// full-path operation does: no link is followed and nothing needs to exist.
std::string lexical_full_path(const std::string& cwd, std::string_view name) {
    const bool absolute = !name.empty() && name[0] == '/';
    std::string out;
    out.reserve((absolute ? 0 : cwd.size()) + 1 + name.size());
    if (!absolute) append_components(out, cwd);
    append_components(out, name);
    if (out.empty()) out.push_back('/');
    if (name.size() > 1 && name.back() == '/' && out.back() != '/') out += '/';
    return out;
}

}  // namespace

bool is_device_name(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    static constexpr std::string_view WITH_EXTENSION[] = {"CON",  "PRN",  "COM1", "COM2",
                                                          "COM3", "COM4", "NUL",  "AUX"};
    static constexpr std::string_view BARE_ONLY[] = {"USER", "LPT1", "LPT2",    "LPT3",  "LPT4",
                                                     "ERR",  "LINE", "CONOUT$", "CONIN$"};
    for (std::string_view d : WITH_EXTENSION) {
        if (equals_ignoring_case(stem, d)) return true;
    }
    if (has_extension) return false;
    for (std::string_view d : BARE_ONLY) {
        if (equals_ignoring_case(stem, d)) return true;
    }
    return false;
}

std::string_view device_path(std::string_view name) {
    const std::string_view stem = name.substr(0, name.find('.'));
    if (equals_ignoring_case(stem, "NUL")) return "/dev/null";
    if (equals_ignoring_case(stem, "CON")) return "/dev/tty";
    if (equals_ignoring_case(stem, "CONIN$")) return "/dev/stdin";
    if (equals_ignoring_case(stem, "CONOUT$")) return "/dev/stdout";
    if (equals_ignoring_case(stem, "ERR")) return "/dev/stderr";
    return {};
}

std::string prepare_file_name(std::string_view name) {
    std::size_t first = 0;
    while (first < name.size() && name[first] == ' ')
        ++first;
    std::size_t last = name.size();
    while (last > first && (name[last - 1] == ' ' || name[last - 1] == '\0'))
        --last;
    const std::string_view bare = name.substr(first, last - first);
    if (bare.empty() || is_device_name(bare)) return std::string(bare);

    std::string cwd;
    if (bare[0] != '/' && !platform::current_folder(cwd)) return std::string(bare);
    std::string full = lexical_full_path(cwd, bare);
    if (full.find('?') != std::string::npos) return std::string(bare);
    return full;
}

}  // namespace kivron
