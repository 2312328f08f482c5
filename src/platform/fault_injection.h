// Failing system calls on purpose, for tests: the Nth call of one kind fails with a given OS error
// code, once or from then on, and every call of the backend's call table is counted by kind.
//
// The interface is the same for every backend, and so are the counts and the scope
// (fault_counting.cpp); each backend puts counting wrappers in front of its own call table
// (posix_faults.cpp over posix_calls.h, windows_faults.cpp over windows_calls.h). It is
// built into the tests and the fault runner only, never into kivRON.
#pragma once

#ifndef KIVRON_PLATFORM_ACCESS
#error "an OS layer header: only the OS layer and the record layer include it"
#endif

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivron::platform {

// The kinds of call, by their role. POSIX counts the call of the same name; a backend with other
// calls maps them to the kind of the same role (the call that opens a file is `open`, the one
// that asks an open handle for the file's identity is `fstat`, ...). A kind that a backend does not
// have is never counted. Windows: open CreateFileA, fstat GetFileInformationByHandle, read
// ReadFile, write WriteFile, lseek SetFilePointerEx, ftruncate SetEndOfFile, close CloseHandle,
// getcwd GetCurrentDirectoryA, stat GetFileAttributesA and W; and two roles of its own that
// POSIX does not have: full_path GetFullPathNameA and W (POSIX makes full paths by text),
// file_type GetFileType.
enum class CallKind : std::uint8_t {
    open,
    fstat,
    read,
    write,
    lseek,
    ftruncate,
    close,
    getcwd,
    poll,
    stat,
    access,
    fcntl,
    full_path,
    file_type,
};
inline constexpr std::size_t CALL_KINDS = 14;

// The kind's name in the backend: "open", "fstat", ... on POSIX, the Win32 call's name
// ("CreateFileA", "ReadFile", ...) on Windows. call_kind_named answers false for a name that is
// no kind.
std::string_view call_kind_name(CallKind kind);
bool call_kind_named(std::string_view name, CallKind& kind);

enum class Repeat : std::uint8_t {
    once,    // the nth call of the kind fails, the calls after it work again
    always,  // the nth call and every later call of the kind fail
};

struct Fault {
    CallKind kind;
    std::uint64_t nth;  // 1 for the first call of the kind
    int error;          // the OS error code of the failing call (errno; GetLastError on Windows)
    Repeat repeat;
};

// From its construction to its end, every call through the backend's table is counted by kind,
// and with a fault the fault's calls fail as the real call fails (-1 or a null pointer and errno;
// the failing answer and SetLastError on Windows). The table in use before (the real calls, or a
// test's own replacements, which then stay behind the counting) is restored at the end. One scope
// at a time.
class FaultScope {
  public:
    FaultScope();  // counting only
    explicit FaultScope(const Fault& fault);
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;
};

// Calls of `kind` made since the scope began (also from other threads).
std::uint64_t calls_made(CallKind kind);

// Called with the exit status when the process ends through the OS layer while a scope is active,
// before it ends: where a runner reports what the run did.
using ProcessEndHook = void (*)(int status);
void on_process_end(ProcessEndHook hook);

}  // namespace kivron::platform
