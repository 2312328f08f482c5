// The operating-system layer: the only code of kivRON that calls the OS.
//
// It offers what the record layer needs in the record layer's own terms: files opened with an
// access, a share mode and a creation disposition; reads, writes, seeks and truncation; file kinds;
// the current folder; the platform's rules for names and their limits; the standard streams; the
// process end. Every call answers with a Status that tells the condition by meaning and keeps the
// OS error number for its text. Unit numbers, report numbers and policy live above this layer.
//
// The build links one backend: posix_*.cpp or windows_*.cpp. What differs between the two in
// type or constant (the handle, the limits) is declared here for each.
#pragma once

#ifndef KIVRON_PLATFORM_ACCESS
#error "an OS layer header: only the OS layer and the record layer include it"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivron::platform {

#ifdef _WIN32
using Handle = void*;  // a Win32 HANDLE
inline const Handle NO_HANDLE =
    reinterpret_cast<Handle>(~std::uintptr_t{0});  // INVALID_HANDLE_VALUE
#else
using Handle = int;  // a file descriptor
inline constexpr Handle NO_HANDLE = -1;
#endif

// Conditions by meaning. `code` keeps the OS error number (errno) for the platform's text.
enum class Cond : std::uint8_t {
    ok,
    not_found,          // file or path not found
    access_denied,      // permission denied, write-protected
    sharing_violation,  // the file is held with a conflicting access or share mode
    too_many_open,      // no handle left
    no_device,          // no such device
    exists,             // the file exists already
    bad_name,           // the name cannot name a file (too long, ...)
    end_of_file,        // a read found no byte left
    other,              // anything else: report with the platform's text
};

struct Status {
    Cond cond = Cond::ok;
    int code = 0;  // OS error number; 0 when the condition is not an OS error
    bool ok() const { return cond == Cond::ok; }
};

enum class Access : std::uint8_t { read, read_write, write };
// What other opens of the same file may do while this one holds it.
enum class Share : std::uint8_t { read, read_write };
enum class Disposition : std::uint8_t {
    open_existing,      // never create
    open_always,        // create when absent, keep the content
    truncate_existing,  // the file must exist; its content is removed
};

struct OpenResult {
    Handle handle = NO_HANDLE;
    Status status;
};

// Opens `path` with the given access, share mode and disposition. An open that conflicts with a
// handle or a hold on the same file fails with sharing_violation and changes nothing on disk.
// Windows applies share modes itself, against every process; POSIX has none, and the backend
// emulates them inside the process (see posix_files.cpp).
OpenResult open_file(const std::string& path, Access access, Share share, Disposition disposition);

// Opens the existing file `path` for a unit that is only ever read. `access` and `share` are what
// the open asks for under the share rules, and the answer is the one open_file would give them
// (access denied, sharing violation); but a backend that emulates the rules needs no write access
// to apply them: POSIX opens the descriptor for reading only and records `access` as granted.
// Opening never waits for a writer (a FIFO), and a folder is refused as open_file refuses it.
OpenResult open_input_file(const std::string& path, Access access, Share share);

// Marks the file at `path` as held by this process with read access and read sharing: opens for
// writing are refused, opens for reading are not. Windows keeps a real handle for it (so other
// programs may not write the file either); POSIX marks it in the share emulation without keeping
// a descriptor. Does nothing when `path` names no regular file. Holds last until the process ends.
void hold_file(const std::string& path);

Status close_file(Handle handle);
// Sets the end of the file at `length` (0: empties it); the file stays the same file. A handle on
// something that is not a regular file (a device, a pipe) has nothing to cut and succeeds.
Status truncate_file(Handle handle, std::int64_t length = 0);
Status seek_file(Handle handle, std::int64_t offset);

// Reads up to `size` bytes. Returns the number of bytes (0 at end of file); on failure returns -1
// and sets `status`. A broken pipe on input counts as end of file.
long read_file(Handle handle, char* buffer, std::size_t size, Status& status);

// Writes all `size` bytes, continuing after short writes and interruptions. On failure some of
// the bytes may be in the file already (see truncate_file).
Status write_file(Handle handle, const char* data, std::size_t size);

enum class Kind : std::uint8_t { missing, regular, folder, other };
Kind file_kind(const std::string& path);

// True when the name may be written by this process: the write-permission test on POSIX, the
// read-only attribute on Windows.
bool name_is_writable(const std::string& path);

// True when both paths name the same existing file (device and inode; volume and file index).
bool same_file(const std::string& a, const std::string& b);

// The current folder as an absolute path; false when the OS cannot tell it.
bool current_folder(std::string& out);

// The names in a folder ("." and ".." left out), in the order the OS gives them; false when the
// folder cannot be read. Outside the call tables: it reads no file of the run.
bool folder_names(const std::string& folder, std::vector<std::string>& out);

// First thing in the run: each standard stream (input, output, error) that the process was
// started without gets the null device, so that no file the run opens takes its number and no
// report or console record ever lands in a user's file. Windows has nothing to do here.
void prepare_standard_streams();

Handle standard_input();
Handle standard_output();

// True when the process was started without a standard output (POSIX: descriptor 1 closed, now
// the null device; Windows: no standard output handle).
bool standard_output_missing();

// Writes to the standard error stream in one piece. POSIX writes it as given; Windows writes the
// stream in text mode, each line feed as CR LF.
void write_error_stream(std::string_view text);

// The platform's text for an OS error number on one line, without a line end, or false when the
// platform has none.
bool error_text(int code, std::string& out);

// Ends the process at once with `status`; no destructors, no atexit handlers.
[[noreturn]] void end_process(int status);

// ---------------------------------------------------------------------------------------------
// The process's surroundings. None of these touches a file of the run, so none goes through the
// call tables (posix_process.cpp, windows_process.cpp).
// ---------------------------------------------------------------------------------------------

// The value of the environment variable `name`; false when it is not set.
bool environment_value(const std::string& name, std::string& out);

// How many processors the process may run on: the processors of its affinity mask, or, when
// the OS cannot tell them, those online; at least 1.
std::uint32_t usable_cores();

// Milliseconds of a clock that never goes back, from an arbitrary start.
std::uint64_t monotonic_milliseconds();

// True when standard output is a terminal (on Windows a console), not a file or a pipe.
bool output_is_terminal();

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

// True when `c` separates the folders of a name: '/' on POSIX; '/' and '\\' on Windows.
bool is_separator(char c);

// True when `name` does not depend on the current folder: a leading '/' on POSIX; on Windows a
// leading '/' or '\\', or a drive letter and a colon.
bool is_absolute_name(std::string_view name);

// The full path of `name` (not empty) against the current folder, made by the platform's rule
// without asking whether anything exists: on POSIX "." and ".." and repeated slashes are folded
// lexically (no link is followed); on Windows GetFullPathName decides (drive letters, both
// separators, trailing dots and blanks dropped, device names anywhere). False when no full path
// can be made.
bool full_path(std::string_view name, std::string& out);

// True when the full paths `a` and `b` name the same file by the platform's rule for names:
// exact on POSIX; without regard to letter case on Windows.
bool same_path(std::string_view a, std::string_view b);

// True when the bare device name `device` (CON, NUL, COM1, ...; the record layer tells which
// names are such) names its device. Windows opens the device by such a name wherever it is
// written. On POSIX these are ordinary names (a conformer in con.xyz): one names the device only
// where nothing of that name exists in the current folder.
bool names_device(std::string_view device);

// The name handed to the OS to open the bare device name `device` (CON, NUL, COM1, ...), or an
// empty text when the platform has no such device. Windows opens devices by their names; POSIX
// has its own names for the few that it has.
std::string device_os_name(std::string_view device);

// The name handed to the OS for a file whose full path is `full` and whose name was written
// `written` (blanks trimmed): every test, hold and open of the file uses it, and the path limits
// apply to it. Windows hands the OS the full path. POSIX hands it the name as written, so that
// links are followed as every other program given the name follows them (the full path folds
// `link/..` as text, which names another file when `link` is a link to a folder elsewhere).
std::string os_name(std::string_view full, std::string_view written);

#ifdef _WIN32
// Longest name (the full path) that open_unit hands to the OS (MAX_PATH), with the words of its
// warning.
inline constexpr std::size_t OPEN_PATH_LIMIT = 260;
inline constexpr std::string_view OPEN_PATH_LIMIT_TEXT =
    "File-path is longer than Windows limit of 260";
#else
// Longest name a file operation hands to the OS, in characters (PATH_MAX); the OS itself
// refuses a name of exactly this length, which reports as a bad name.
inline constexpr std::size_t OPEN_PATH_LIMIT = 4096;
inline constexpr std::string_view OPEN_PATH_LIMIT_TEXT =
    "File-path is longer than POSIX limit of 4096";
#endif
// Longest name that the existence test asks the OS about.
inline constexpr std::size_t EXISTS_PATH_LIMIT = 4096;

}  // namespace kivron::platform
