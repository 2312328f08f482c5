// POSIX backend of the fault injector: counting wrappers in front of the system-call table.
#include <cerrno>
#include <atomic>

#include "record_io/platform/fault_injection.h"
#include "record_io/platform/posix_calls.h"

namespace kivron::platform {

namespace {

constexpr std::string_view KIND_NAMES[CALL_KINDS] = {
    "open", "fstat", "read", "write", "lseek", "ftruncate",
    "close", "getcwd", "poll", "stat", "access", "fcntl",
    "full_path", "file_type",  // Windows roles, never counted here
};

// Written before the scope puts its wrappers in place and read by them, also on the event
// thread; the counts are the only state that changes while calls go through.
SystemCalls g_behind;  // the table the wrappers call through
Fault g_fault{};
bool g_faulty = false;
std::atomic<std::uint64_t> g_counts[CALL_KINDS];
std::atomic<ProcessEndHook> g_end_hook{nullptr};

// Counts a call of `kind` and answers whether it is to fail; a failing call has its errno set.
bool fails(CallKind kind) {
    const std::size_t k = static_cast<std::size_t>(kind);
    const std::uint64_t n = g_counts[k].fetch_add(1) + 1;
    if (!g_faulty || g_fault.kind != kind) return false;
    const bool hit = g_fault.repeat == Repeat::once ? n == g_fault.nth : n >= g_fault.nth;
    if (hit) errno = g_fault.error;
    return hit;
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
    if (const ProcessEndHook hook = g_end_hook.load()) hook(status);
    g_behind.exit(status);
}

constexpr SystemCalls COUNTED_CALLS = {
    counted_open,  counted_read,   counted_write,  counted_lseek, counted_ftruncate,
    counted_close, counted_fstat,  counted_stat,   counted_access, counted_getcwd,
    counted_fcntl, counted_poll,   counted_exit,
};

void begin(bool faulty, const Fault& fault) {
    g_behind = system_calls();
    g_fault = fault;
    g_faulty = faulty;
    for (auto& c : g_counts)
        c.store(0);
    system_calls() = COUNTED_CALLS;
}

}  // namespace

std::string_view call_kind_name(CallKind kind) {
    return KIND_NAMES[static_cast<std::size_t>(kind)];
}

bool call_kind_named(std::string_view name, CallKind& kind) {
    for (std::size_t k = 0; k < CALL_KINDS; ++k) {
        if (KIND_NAMES[k] == name) {
            kind = static_cast<CallKind>(k);
            return true;
        }
    }
    return false;
}

FaultScope::FaultScope() {
    begin(false, Fault{});
}

FaultScope::FaultScope(const Fault& fault) {
    begin(true, fault);
}

FaultScope::~FaultScope() {
    system_calls() = g_behind;
    g_faulty = false;
    g_end_hook.store(nullptr);
}

std::uint64_t calls_made(CallKind kind) {
    return g_counts[static_cast<std::size_t>(kind)].load();
}

void on_process_end(ProcessEndHook hook) {
    g_end_hook.store(hook);
}

}  // namespace kivron::platform
