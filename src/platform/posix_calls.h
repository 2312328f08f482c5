// The table of POSIX system calls through which the POSIX backend reaches the OS.
//
// Every file, stream and process-end call of the backend goes through this one table (also the
// event thread's poll and read), so that a test can put a failing call in place (the third write
// returns ENOSPC, a read returns EIO, a close fails) and exercise failure paths that no real file
// system produces on demand: by hand, under a SystemCallsGuard, or through the fault injector
// (fault_injection.h). Left out are the calls of signal dispositions and masks, the signalfd and
// the event thread's creation and its unshare of the descriptor table, sleeping and isatty: none
// of them touches a file of the run. read and write are made through syscall(2) (posix_files.cpp).
#pragma once

#ifndef KIVRON_PLATFORM_ACCESS
#error "an OS layer header: only the OS layer and the record layer include it"
#endif

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace kivron::platform {

struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*ftruncate)(int fd, off_t length);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*access)(const char* path, int mode);
    char* (*getcwd)(char* buffer, std::size_t size);
    int (*fcntl)(int fd, int command, int argument);
    int (*poll)(pollfd* fds, nfds_t count, int timeout);
    void (*exit)(int status);  // _exit; end_process ends the process itself should it return
};

// The table in use. Starts with the real calls.
SystemCalls& system_calls();

// Marks the calling thread as one whose descriptor table is its own copy (unshare(CLONE_FILES)):
// close_file then closes nothing there, since the handles of the run are the main thread's.
void use_private_descriptor_table();

// The real calls, for restoring the table.
const SystemCalls& real_system_calls();

// Restores, when it goes out of scope, the table that was in use when it was made, so that no
// test leaves a patched call behind.
class SystemCallsGuard {
  public:
    SystemCallsGuard() : saved_(system_calls()) {}
    ~SystemCallsGuard() { system_calls() = saved_; }
    SystemCallsGuard(const SystemCallsGuard&) = delete;
    SystemCallsGuard& operator=(const SystemCallsGuard&) = delete;

  private:
    SystemCalls saved_;
};

}  // namespace kivron::platform
