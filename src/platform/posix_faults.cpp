// POSIX backend of the fault injector: counting wrappers in front of the system-call table.
#include <cerrno>

#include "platform/fault_counting.h"
#include "platform/posix_calls.h"

namespace kivron::platform {

namespace {

constexpr std::string_view KIND_NAMES[CALL_KINDS] = {
    "open", "fstat", "read",   "write", "lseek",     "ftruncate", "close", "getcwd",
    "poll", "stat",  "access", "fcntl", "full_path", "file_type",  // Windows roles, never counted
                                                                   // here
};

SystemCalls g_behind;  // the table the wrappers call through

// Counts a call of `kind` and answers whether it is to fail; a failing call has its errno set.
bool fails(CallKind kind) {
    int error = 0;
    if (!fault_hit(kind, error)) return false;
    errno = error;
    return true;
}

int counted_open(const char* path, int flags, mode_t mode) {
    return fails(CallKind::open) ? -1 : g_behind.open(path, flags, mode);
}
ssize_t counted_read(int fd, void* buffer, std::size_t size) {
    return fails(CallKind::read) ? -1 : g_behind.read(fd, buffer, size);
}
ssize_t counted_write(int fd, const void* data, std::size_t size) {
    return fails(CallKind::write) ? -1 : g_behind.write(fd, data, size);
}
off_t counted_lseek(int fd, off_t offset, int whence) {
    return fails(CallKind::lseek) ? -1 : g_behind.lseek(fd, offset, whence);
}
int counted_ftruncate(int fd, off_t length) {
    return fails(CallKind::ftruncate) ? -1 : g_behind.ftruncate(fd, length);
}
int counted_close(int fd) {
    // A failing close has still released the descriptor, as Linux does for every close error.
    if (fails(CallKind::close)) {
        const int error = errno;
        (void)g_behind.close(fd);
        errno = error;
        return -1;
    }
    return g_behind.close(fd);
}
int counted_fstat(int fd, struct stat* st) {
    return fails(CallKind::fstat) ? -1 : g_behind.fstat(fd, st);
}
int counted_stat(const char* path, struct stat* st) {
    return fails(CallKind::stat) ? -1 : g_behind.stat(path, st);
}
int counted_access(const char* path, int mode) {
    return fails(CallKind::access) ? -1 : g_behind.access(path, mode);
}
char* counted_getcwd(char* buffer, std::size_t size) {
    return fails(CallKind::getcwd) ? nullptr : g_behind.getcwd(buffer, size);
}
int counted_fcntl(int fd, int command, int argument) {
    return fails(CallKind::fcntl) ? -1 : g_behind.fcntl(fd, command, argument);
}
int counted_poll(pollfd* fds, nfds_t count, int timeout) {
    return fails(CallKind::poll) ? -1 : g_behind.poll(fds, count, timeout);
}
void counted_exit(int status) {
    if (const ProcessEndHook hook = process_end_hook()) hook(status);
    g_behind.exit(status);
}

constexpr SystemCalls COUNTED_CALLS = {
    counted_open,  counted_read,  counted_write, counted_lseek,  counted_ftruncate,
    counted_close, counted_fstat, counted_stat,  counted_access, counted_getcwd,
    counted_fcntl, counted_poll,  counted_exit,
};

}  // namespace

void install_counted_calls() {
    g_behind = system_calls();
    system_calls() = COUNTED_CALLS;
}

void restore_calls() {
    system_calls() = g_behind;
}

std::string_view call_kind_name(CallKind kind) {
    return KIND_NAMES[static_cast<std::size_t>(kind)];
}

}  // namespace kivron::platform
