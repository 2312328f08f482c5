// The operating-system layer: the only code of kivRON that calls the OS.
//
// It offers what the record layer needs in the record layer's own terms: files opened with an
// access, a share mode and a creation disposition; reads, writes, seeks and truncation; file kinds;
// the current folder; the standard streams; the process end. Every call answers with a Status that
// tells the condition by meaning and keeps the OS error number for its text. Unit numbers, report
// numbers and policy live above this layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivron::platform {

using Handle = int;
inline constexpr Handle NO_HANDLE = -1;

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

// Opens `path` (a full path) with the given access, share mode and disposition. Share modes are
// emulated inside the process (see posix_files.cpp): an open that conflicts with a handle or a
// hold of this process on the same file (device and inode) fails with sharing_violation and
// changes nothing on disk.
OpenResult open_file(const std::string& path, Access access, Share share, Disposition disposition);

// Opens the existing file `path` for a unit that is only ever read. `access` and `share` are what
// the open asks for under the share rules, and the answer is the one open_file would give them
// (access denied, sharing violation); but a backend that emulates the rules needs no write access
// to apply them: POSIX opens the descriptor for reading only and records `access` as granted.
// Opening never waits for a writer (a FIFO), and a folder is refused as open_file refuses it.
OpenResult open_input_file(const std::string& path, Access access, Share share);

// Marks the file at `path` as held by this process with read access and read sharing, as an
// open handle would, without keeping a descriptor: opens for writing are refused, opens for
// reading are not. Does nothing when `path` names no regular
// file. Holds last until the process ends.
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

// True when the name may be written by this process (the POSIX write-permission test).
bool name_is_writable(const std::string& path);

// True when both paths name the same existing file (device and inode).
bool same_file(const std::string& a, const std::string& b);

// The current folder as an absolute path; false when the OS cannot tell it.
bool current_folder(std::string& out);

// First thing in the run: each standard stream (input, output, error) that the process was
// started without gets the null device, so that no file the run opens takes its number and no
// report or console record ever lands in a user's file. Windows has nothing to do here.
void prepare_standard_streams();

Handle standard_input();
Handle standard_output();

// Writes to the standard error stream in one piece, as written (line feeds stay line feeds).
void write_error_stream(std::string_view text);

// The platform's one-line text for an OS error number, or false when it has none.
bool error_text(int code, std::string& out);

// Ends the process at once with `status`; no destructors, no atexit handlers.
[[noreturn]] void end_process(int status);

// Longest full path a file operation accepts, in characters (PATH_MAX); the OS itself refuses
// a path of exactly this length, which reports as a bad name.
inline constexpr std::size_t PATH_LIMIT = 4096;

}  // namespace kivron::platform
