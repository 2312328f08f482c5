// POSIX backend of the rules for names: the lexical full path, separators, devices, comparison,
// and the name handed to the OS.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace kivron::platform {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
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

}  // namespace

bool is_separator(char c) {
    return c == '/';
}

bool is_absolute_name(std::string_view name) {
    return !name.empty() && name[0] == '/';
}

// Made without asking the file system, as a full-path operation does: no link is followed and
// nothing needs to exist.
bool full_path(std::string_view name, std::string& out) {
    std::string cwd;
    const bool absolute = is_absolute_name(name);
    if (!absolute && !current_folder(cwd)) return false;
    out.clear();
    out.reserve((absolute ? 0 : cwd.size()) + 1 + name.size());
    if (!absolute) append_components(out, cwd);
    append_components(out, name);
    if (out.empty()) out.push_back('/');
    if (name.size() > 1 && name.back() == '/' && out.back() != '/') out += '/';
    return true;
}

bool same_path(std::string_view a, std::string_view b) {
    return a == b;
}

bool names_device(std::string_view device) {
    // A name that cannot be asked about counts as missing, as it does for the existence test.
    struct stat st {};
    return system_calls().stat(std::string(device).c_str(), &st) != 0;
}

std::string device_os_name(std::string_view device) {
    const std::string_view stem = device.substr(0, device.find('.'));
    if (equals_ignoring_case(stem, "NUL")) return "/dev/null";
    if (equals_ignoring_case(stem, "CON")) return "/dev/tty";
    if (equals_ignoring_case(stem, "CONIN$")) return "/dev/stdin";
    if (equals_ignoring_case(stem, "CONOUT$")) return "/dev/stdout";
    if (equals_ignoring_case(stem, "ERR")) return "/dev/stderr";
    return {};
}

// The name as written, relative to the current folder: the OS then follows links the way the
// shell and every other program given the same name do (`link/../a.xyz` is `a.xyz` beside the
// link's target, not beside the link), and a deep current folder costs nothing against the path
// limit. The lexical full path stays for reports and for comparing names.
std::string os_name(std::string_view, std::string_view written) {
    return std::string(written);
}

bool folder_names(const std::string& folder, std::vector<std::string>& out) {
    out.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") out.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

}  // namespace kivron::platform
