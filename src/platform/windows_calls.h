// The table of Win32 calls through which the Windows backend reaches the OS.
//
// Every file call of the backend goes through this one table, and so does the process end, so
// that a test can put a failing call in place (the third WriteFile answers ERROR_DISK_FULL, a
// ReadFile fails, a CloseHandle fails) and exercise failure paths that no real file system
// produces on demand: by hand, under a Win32CallsGuard, or through the fault injector
// (fault_injection.h). A replacement reports its failure as the real call does: SetLastError,
// then the failing answer. Left out are the calls of the console control routine, the stack walk,
// the error texts and the conversions of names between code pages: none of them touches a file
// of the run.
#pragma once

#ifndef KIVRON_PLATFORM_ACCESS
#error "an OS layer header: only the OS layer and the record layer include it"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace kivron::platform {

struct Win32Calls {
    HANDLE(WINAPI* create_file)
    (LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
     DWORD flags, HANDLE template_file);
    BOOL(WINAPI* read_file)(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED);
    BOOL(WINAPI* write_file)
    (HANDLE file, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED);
    BOOL(WINAPI* set_file_pointer)
    (HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position, DWORD method);
    BOOL(WINAPI* set_end_of_file)(HANDLE file);
    BOOL(WINAPI* close_handle)(HANDLE handle);
    DWORD(WINAPI* get_file_attributes)(LPCSTR name);
    DWORD(WINAPI* get_file_attributes_wide)(LPCWSTR name);
    DWORD(WINAPI* get_full_path_name)(LPCSTR name, DWORD size, LPSTR buffer, LPSTR* file_part);
    DWORD(WINAPI* get_full_path_name_wide)
    (LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
    DWORD(WINAPI* get_current_directory)(DWORD size, LPSTR buffer);
    DWORD(WINAPI* get_file_type)(HANDLE file);
    BOOL(WINAPI* get_file_information)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
    // TerminateProcess; end_process ends the process itself should it return.
    BOOL(WINAPI* terminate_process)(HANDLE process, UINT status);
};

// The table in use. Starts with the real calls.
Win32Calls& win32_calls();

// The real calls, for restoring the table.
const Win32Calls& real_win32_calls();

// Restores, when it goes out of scope, the table that was in use when it was made, so that no
// test leaves a replaced call behind.
class Win32CallsGuard {
  public:
    Win32CallsGuard() : saved_(win32_calls()) {}
    ~Win32CallsGuard() { win32_calls() = saved_; }
    Win32CallsGuard(const Win32CallsGuard&) = delete;
    Win32CallsGuard& operator=(const Win32CallsGuard&) = delete;

  private:
    Win32Calls saved_;
};

// The console control routine that the backend registers with SetConsoleCtrlHandler. Tests call
// it directly with CTRL_BREAK_EVENT or CTRL_CLOSE_EVENT, which cannot be produced from outside.
BOOL WINAPI console_control_routine(DWORD event);

}  // namespace kivron::platform
