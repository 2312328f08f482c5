// Windows backend of the rules for names: GetFullPathName, both separators, drive letters,
// devices by name, and names compared without regard to letter case.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_calls.h"

namespace kivron::platform {

namespace {

// Converts by the ANSI code page in two calls: the first, without a buffer, only counts the wide
// characters, the second fills exactly that many. Empty text returns early because
// MultiByteToWideChar fails on a length of 0.
bool to_wide(std::string_view text, std::wstring& out) {
    out.clear();
    if (text.empty()) return true;
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                 n) == n;
}

// The way back, again counting first. A character the code page lacks does not fail the call:
// Windows puts a substitute in its place.
bool from_wide(std::wstring_view text, std::string& out) {
    out.clear();
    if (text.empty()) return true;
    const int n = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                 n, nullptr, nullptr) == n;
}

// The wide call, for full paths longer than the ANSI call makes (it gives up at MAX_PATH).
bool wide_full_path(const std::string& name, std::string& out) {
    std::wstring wide;
    if (!to_wide(name, wide)) return false;
    std::wstring full(MAX_PATH, L'\0');
    // Success answers the length without the NUL, a short buffer the size needed with it. A path
    // of 300 characters answers 301 to the first 260, then 300 to a buffer of 301. The tries are
    // bounded since the current folder may change between calls.
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD n = win32_calls().get_full_path_name_wide(
            wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) return false;
        if (n < full.size()) {
            full.resize(n);
            return from_wide(full, out);
        }
        full.resize(n);
    }
    return false;
}

}  // namespace

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

bool is_absolute_name(std::string_view name) {
    // One leading separator is enough, and after a drive's colon nothing more is checked:
    // "C:a.txt" passes like "C:\a.txt".
    if (!name.empty() && is_separator(name[0])) return true;
    return name.size() >= 2 && name[1] == ':' &&
           ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool full_path(std::string_view name, std::string& out) {
    const std::string text(name);
    char buffer[MAX_PATH + 1];
    const DWORD n = win32_calls().get_full_path_name(text.c_str(), sizeof buffer, buffer, nullptr);
    // 0 is a failure and a count of the buffer's size or more means nothing usable was written;
    // both go on to the wide call.
    if (n > 0 && n < sizeof buffer) {
        out.assign(buffer, n);
        return true;
    }
    return wide_full_path(text, out);
}

bool same_path(std::string_view a, std::string_view b) {
    // The file system's own rule: ordinal, by the upper-case table of the system.
    std::wstring wa, wb;
    // Names that cannot be converted are equal only byte for byte. Nothing is resolved here, so
    // "a/b" and "a\b" differ.
    if (!to_wide(a, wa) || !to_wide(b, wb)) return a == b;
    return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                  static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool names_device(std::string_view) {
    return true;
}

std::string device_os_name(std::string_view device) {
    return std::string(device);
}

std::string os_name(std::string_view full, std::string_view) {
    return std::string(full);
}

bool folder_names(const std::string& folder, std::vector<std::string>& out) {
    out.clear();
    std::string pattern = folder;
    // "C:\data" and "C:\data\" both give "C:\data\*"; an empty folder gives "*", the current
    // folder's entries.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found;
    const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    // FindFirstFileA has already delivered an entry, so the body runs before the next one is asked
    // for. Subfolders are listed too, all without the folder's path.
    do {
        const std::string_view name = found.cFileName;
        if (name != "." && name != "..") out.emplace_back(name);
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return true;
}

}  // namespace kivron::platform
