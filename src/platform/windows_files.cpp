// Windows backend of the OS layer: files, the standard streams, error texts and the process end.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows_calls.h"

namespace kivron::platform {

namespace {

BOOL WINAPI real_set_file_pointer(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                  DWORD method) {
    return ::SetFilePointerEx(file, distance, position, method);
}

const Win32Calls REAL_CALLS = {
    ::CreateFileA,
    ::ReadFile,
    ::WriteFile,
    real_set_file_pointer,
    ::SetEndOfFile,
    ::CloseHandle,
    ::GetFileAttributesA,
    ::GetFileAttributesW,
    ::GetFullPathNameA,
    ::GetFullPathNameW,
    ::GetCurrentDirectoryA,
    ::GetFileType,
    ::GetFileInformationByHandle,
    ::TerminateProcess,
};

Win32Calls g_calls = REAL_CALLS;

HANDLE to_win(Handle h) {
    return static_cast<HANDLE>(h);
}

Status from_error(DWORD code) {
    Cond cond = Cond::other;
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            cond = Cond::not_found;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            cond = Cond::access_denied;
            break;
        case ERROR_SHARING_VIOLATION:
            cond = Cond::sharing_violation;
            break;
        case ERROR_TOO_MANY_OPEN_FILES:
            cond = Cond::too_many_open;
            break;
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_UNIT:
            cond = Cond::no_device;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            cond = Cond::exists;
            break;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            cond = Cond::bad_name;
            break;
        case ERROR_HANDLE_EOF:
            cond = Cond::end_of_file;
            break;
        default:
            break;
    }
    return Status{cond, static_cast<int>(code)};
}

Status last_error() {
    return from_error(::GetLastError());
}

// The names of the held files, whose handles stay open to the end of the process.
std::vector<std::string> g_held;

}  // namespace

Win32Calls& win32_calls() {
    return g_calls;
}
const Win32Calls& real_win32_calls() {
    return REAL_CALLS;
}

OpenResult open_file(const std::string& path, Access access, Share share, Disposition disposition) {
    DWORD desired = GENERIC_READ;
    if (access == Access::read_write) desired = GENERIC_READ | GENERIC_WRITE;
    if (access == Access::write) desired = GENERIC_WRITE;
    const DWORD sharing =
        share == Share::read ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD how = OPEN_EXISTING;
    if (disposition == Disposition::open_always) how = OPEN_ALWAYS;
    if (disposition == Disposition::truncate_existing) how = TRUNCATE_EXISTING;

    OpenResult result;
    const HANDLE h = g_calls.create_file(path.c_str(), desired, sharing, nullptr, how,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        result.status = last_error();
        return result;
    }
    result.handle = h;
    return result;
}

OpenResult open_input_file(const std::string& path, Access access, Share share) {
    // Windows applies the share rules itself, to the access the handle really has.
    return open_file(path, access, share, Disposition::open_existing);
}

void hold_file(const std::string& path) {
    if (file_kind(path) != Kind::regular) return;
    for (const std::string& held : g_held) {
        if (same_path(held, path)) return;
    }
    // A real handle: other programs may read the file while the run lasts, not write it. It is
    // never closed; the OS closes it when the process ends.
    const HANDLE h = g_calls.create_file(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) g_held.push_back(path);
}

Status close_file(Handle handle) {
    if (!g_calls.close_handle(to_win(handle))) return last_error();
    return Status{};
}

Status truncate_file(Handle handle, std::int64_t length) {
    // A device or a pipe (NUL, a console) holds nothing to cut. A handle whose kind cannot be
    // told is a failed truncation: going on would leave the old content behind the new.
    ::SetLastError(NO_ERROR);
    const DWORD type = g_calls.get_file_type(to_win(handle));
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_error();
    if (type != FILE_TYPE_DISK) return Status{};
    LARGE_INTEGER at{};
    at.QuadPart = length;
    if (!g_calls.set_file_pointer(to_win(handle), at, nullptr, FILE_BEGIN) ||
        !g_calls.set_end_of_file(to_win(handle)))
        return last_error();
    return Status{};
}

Status seek_file(Handle handle, std::int64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    if (!g_calls.set_file_pointer(to_win(handle), to, nullptr, FILE_BEGIN)) return last_error();
    return Status{};
}

long read_file(Handle handle, char* buffer, std::size_t size, Status& status) {
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    for (;;) {
        DWORD got = 0;
        if (g_calls.read_file(to_win(handle), buffer, want, &got, nullptr))
            return static_cast<long>(got);
        const DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        if (code == ERROR_OPERATION_ABORTED && ::GetFileType(to_win(handle)) == FILE_TYPE_CHAR) {
            // Control-C ends a console read early. The console control routine, on a thread of
            // its own, reports and ends the run; the read yields to it and, should the event
            // belong to someone else, reads again.
            ::Sleep(1);
            continue;
        }
        status = from_error(code);
        return -1;
    }
}

Status write_file(Handle handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!g_calls.write_file(to_win(handle), data, chunk, &done, nullptr)) return last_error();
        if (done == 0) {
            // A pipe in non-blocking mode that is full: wait until it drains.
            ::Sleep(1);
            continue;
        }
        data += done;
        size -= done;
    }
    return Status{};
}

namespace {

// The attributes of `path`; a path too long for the ANSI call is asked through the wide call
// with the "\\?\" prefix, which lifts the MAX_PATH limit.
DWORD attributes_of(const std::string& path) {
    if (path.size() < MAX_PATH) return g_calls.get_file_attributes(path.c_str());
    const int n =
        ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
    if (n <= 0) return INVALID_FILE_ATTRIBUTES;
    std::wstring wide;
    const bool unc = path.size() > 2 && path[0] == '\\' && path[1] == '\\';
    const bool drive = path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    if (unc) {
        wide = L"\\\\?\\UNC";
    } else if (drive) {
        wide = L"\\\\?\\";
    }
    const std::size_t at = wide.size();
    wide.resize(at + static_cast<std::size_t>(n));
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), wide.data() + at,
                          n);
    if (unc) wide.erase(at, 1);  // "\\?\UNC\server\share" from "\\server\share"
    return g_calls.get_file_attributes_wide(wide.c_str());
}

}  // namespace

Kind file_kind(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return Kind::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::other;
    return Kind::regular;
}

bool name_is_writable(const std::string& path) {
    const DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2]{};
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        const HANDLE h = g_calls.create_file(
            paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        const BOOL ok = g_calls.get_file_information(h, &info[i]);
        g_calls.close_handle(h);
        if (!ok) return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

bool current_folder(std::string& out) {
    const DWORD need = g_calls.get_current_directory(0, nullptr);
    if (need == 0) {
        out.clear();
        return false;
    }
    out.resize(need);
    const DWORD n = g_calls.get_current_directory(need, out.data());
    if (n == 0 || n >= need) {
        out.clear();
        return false;
    }
    out.resize(n);
    return true;
}

void prepare_standard_streams() {
    // A process started without a standard handle gets none here either, and a file the run
    // opens never takes its place: nothing to do.
}

Handle standard_input() {
    return ::GetStdHandle(STD_INPUT_HANDLE);
}
Handle standard_output() {
    return ::GetStdHandle(STD_OUTPUT_HANDLE);
}
bool standard_output_missing() {
    const HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
}

void write_error_stream(std::string_view text) {
    // The error stream is a text-mode stream: every line feed goes out as CR LF.
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 8);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    // Nothing more can be reported when the error stream itself fails.
    (void)write_file(::GetStdHandle(STD_ERROR_HANDLE), out.data(), out.size());
}

bool error_text(int code, std::string& out) {
    char buffer[1024];
    const DWORD n =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
    if (n == 0) return false;
    // The message table's texts end with CR LF, and a few run over several lines: one line here.
    out.clear();
    for (DWORD i = 0; i < n; ++i) {
        const char c = buffer[i];
        if (c == '\r' || c == '\n') {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
        out.pop_back();
    return true;
}

void end_process(int status) {
    // At once, as _exit does: no atexit handlers, no destructors of static objects, no flush of
    // C streams (the record layer writes none).
    g_calls.terminate_process(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace kivron::platform
