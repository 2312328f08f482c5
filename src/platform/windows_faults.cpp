// Windows backend of the fault injector: counting wrappers in front of the Win32 call table.
#include "platform/fault_counting.h"
#include "platform/windows_calls.h"

namespace kivron::platform {

namespace {

// The Win32 call behind each kind; the kinds that Windows does not have keep their POSIX names
// and are never counted.
constexpr std::string_view KIND_NAMES[CALL_KINDS] = {
    "CreateFileA",
    "GetFileInformationByHandle",
    "ReadFile",
    "WriteFile",
    "SetFilePointerEx",
    "SetEndOfFile",
    "CloseHandle",
    "GetCurrentDirectoryA",
    "poll",
    "GetFileAttributes",
    "access",
    "fcntl",
    "GetFullPathName",
    "GetFileType",
};

Win32Calls g_behind;  // the table the wrappers call through

// Counts a call of `kind` and answers whether it is to fail; a failing call has its last error
// set.
bool fails(CallKind kind) {
    int error = 0;
    if (!fault_hit(kind, error)) return false;
    ::SetLastError(static_cast<DWORD>(error));
    return true;
}

HANDLE WINAPI counted_create_file(LPCSTR name, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE template_file) {
    if (fails(CallKind::open)) return INVALID_HANDLE_VALUE;
    return g_behind.create_file(name, access, share, security, disposition, flags, template_file);
}
BOOL WINAPI counted_read_file(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done,
                              LPOVERLAPPED overlapped) {
    if (fails(CallKind::read)) {
        if (done != nullptr) *done = 0;
        return FALSE;
    }
    return g_behind.read_file(file, buffer, size, done, overlapped);
}
BOOL WINAPI counted_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD done,
                               LPOVERLAPPED overlapped) {
    if (fails(CallKind::write)) {
        if (done != nullptr) *done = 0;
        return FALSE;
    }
    return g_behind.write_file(file, data, size, done, overlapped);
}
BOOL WINAPI counted_set_file_pointer(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                                     DWORD method) {
    if (fails(CallKind::lseek)) return FALSE;
    return g_behind.set_file_pointer(file, distance, position, method);
}
BOOL WINAPI counted_set_end_of_file(HANDLE file) {
    if (fails(CallKind::ftruncate)) return FALSE;
    return g_behind.set_end_of_file(file);
}
BOOL WINAPI counted_close_handle(HANDLE handle) {
    // A failing close has still released the handle, as the POSIX counterpart does: a handle
    // left open would keep its share mode against the run's later opens of the file.
    if (fails(CallKind::close)) {
        const DWORD error = ::GetLastError();
        (void)g_behind.close_handle(handle);
        ::SetLastError(error);
        return FALSE;
    }
    return g_behind.close_handle(handle);
}
DWORD WINAPI counted_get_file_attributes(LPCSTR name) {
    if (fails(CallKind::stat)) return INVALID_FILE_ATTRIBUTES;
    return g_behind.get_file_attributes(name);
}
DWORD WINAPI counted_get_file_attributes_wide(LPCWSTR name) {
    if (fails(CallKind::stat)) return INVALID_FILE_ATTRIBUTES;
    return g_behind.get_file_attributes_wide(name);
}
DWORD WINAPI counted_get_full_path_name(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part) {
    if (fails(CallKind::full_path)) return 0;
    return g_behind.get_full_path_name(name, size, buffer, file_part);
}
DWORD WINAPI counted_get_full_path_name_wide(LPCWSTR name, DWORD size, LPWSTR buffer,
                                             LPWSTR* file_part) {
    if (fails(CallKind::full_path)) return 0;
    return g_behind.get_full_path_name_wide(name, size, buffer, file_part);
}
DWORD WINAPI counted_get_current_directory(DWORD size, LPSTR buffer) {
    if (fails(CallKind::getcwd)) return 0;
    return g_behind.get_current_directory(size, buffer);
}
DWORD WINAPI counted_get_file_type(HANDLE file) {
    if (fails(CallKind::file_type)) return FILE_TYPE_UNKNOWN;
    return g_behind.get_file_type(file);
}
BOOL WINAPI counted_get_file_information(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    if (fails(CallKind::fstat)) return FALSE;
    return g_behind.get_file_information(file, info);
}
BOOL WINAPI counted_terminate_process(HANDLE process, UINT status) {
    if (const ProcessEndHook hook = process_end_hook()) hook(static_cast<int>(status));
    return g_behind.terminate_process(process, status);
}

constexpr Win32Calls COUNTED_CALLS = {
    counted_create_file,
    counted_read_file,
    counted_write_file,
    counted_set_file_pointer,
    counted_set_end_of_file,
    counted_close_handle,
    counted_get_file_attributes,
    counted_get_file_attributes_wide,
    counted_get_full_path_name,
    counted_get_full_path_name_wide,
    counted_get_current_directory,
    counted_get_file_type,
    counted_get_file_information,
    counted_terminate_process,
};

}  // namespace

void install_counted_calls() {
    g_behind = win32_calls();
    win32_calls() = COUNTED_CALLS;
}

void restore_calls() {
    win32_calls() = g_behind;
}

std::string_view call_kind_name(CallKind kind) {
    return KIND_NAMES[static_cast<std::size_t>(kind)];
}

}  // namespace kivron::platform
