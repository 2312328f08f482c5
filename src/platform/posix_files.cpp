// POSIX backend of the OS layer: files, the standard streams, error texts and the process end.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_calls.h"

namespace kivron::platform {

namespace {

int real_open(const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
}

int real_fcntl(int fd, int command, int argument) {
    return ::fcntl(fd, command, argument);
}

// Through syscall(2): the C library's read and write are cancellation points, which in a process
// of two threads switch asynchronous cancellation on and off around every call; no thread of
// kivRON is ever cancelled.
ssize_t real_read(int fd, void* buffer, std::size_t size) {
    return ::syscall(SYS_read, fd, buffer, size);
}

ssize_t real_write(int fd, const void* data, std::size_t size) {
    return ::syscall(SYS_write, fd, data, size);
}

const SystemCalls REAL_CALLS = {
    real_open, real_read, real_write, ::lseek,    ::ftruncate, ::close, ::fstat,
    ::stat,    ::access,  ::getcwd,   real_fcntl, ::poll,      ::_exit,
};

thread_local bool t_private_descriptors = false;

SystemCalls g_calls = REAL_CALLS;

}  // namespace

void use_private_descriptor_table() {
    t_private_descriptors = true;
}

namespace {

Status from_errno(int code) {
    Cond cond = Cond::other;
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            cond = Cond::not_found;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            cond = Cond::access_denied;
            break;
        case EMFILE:
        case ENFILE:
            cond = Cond::too_many_open;
            break;
        case ENXIO:
        case ENODEV:
            cond = Cond::no_device;
            break;
        case EEXIST:
            cond = Cond::exists;
            break;
        case ENAMETOOLONG:
            cond = Cond::bad_name;
            break;
        default:
            break;
    }
    return Status{cond, code};
}

// ---------------------------------------------------------------------------------------------
// Share modes, emulated inside the process.
//
// Windows lets an open say what other opens of the same file may do while it is held (its share
// mode), and refuses an open that conflicts with a handle already held: the new access must be
// allowed by every holder's share mode, and every holder's access must be allowed by the new share
// mode. POSIX has no such rule between processes, and the record layer relies on it inside its own
// run: a file that the run reads must not be emptied by an output file of the same run.
//
// So every handle on a regular file that this backend hands out is registered here with its file
// identity (device and inode), its access and its share mode, and so is every hold (a file marked
// as held without a descriptor). An open checks the table before it changes anything on disk;
// a conflict closes the new descriptor and answers sharing_violation, with EBUSY as its OS error
// number for the text. Other processes are not seen: there is no mandatory locking on POSIX, and
// advisory locks would bind only programs that ask for them, which viewers and editors do not.
// ---------------------------------------------------------------------------------------------
// The table is keyed by file identity in a hash map, so that a hold, an open and a close cost the
// same however many files the list names; a second map from handle to identity serves closes.
struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

struct FileIdHash {
    std::size_t operator()(const FileId& id) const {
        const std::uint64_t d = static_cast<std::uint64_t>(id.device);
        const std::uint64_t i = static_cast<std::uint64_t>(id.inode);
        return static_cast<std::size_t>(i ^ (d * 0x9E3779B97F4A7C15ull + (i << 6) + (i >> 2)));
    }
};

struct Holder {
    Handle handle;  // NO_HANDLE for a hold
    Access access;
    Share share;
};

// The holders of one file: its open handles and at most one hold; a handful at any time.
struct FileHolders {
    std::vector<Holder> holders;
};

std::unordered_map<FileId, FileHolders, FileIdHash> g_shares;
std::unordered_map<Handle, FileId> g_handle_files;  // handles on regular files only

bool share_allows(Share share, Access access) {
    return access == Access::read || share == Share::read_write;
}

bool conflicts(const Holder& held, Access access, Share share) {
    return !share_allows(held.share, access) || !share_allows(share, held.access);
}

FileId identity(const struct stat& st) {
    return FileId{st.st_dev, st.st_ino};
}

bool find_conflict(const FileId& id, Access access, Share share) {
    const auto it = g_shares.find(id);
    if (it == g_shares.end()) return false;
    for (const Holder& h : it->second.holders) {
        if (conflicts(h, access, share)) return true;
    }
    return false;
}

void register_handle(Handle handle, const FileId& id, Access access, Share share) {
    g_shares[id].holders.push_back(Holder{handle, access, share});
    g_handle_files[handle] = id;
}

void forget_handle(Handle handle) {
    const auto at = g_handle_files.find(handle);
    if (at == g_handle_files.end()) return;
    const auto it = g_shares.find(at->second);
    g_handle_files.erase(at);
    if (it == g_shares.end()) return;
    std::vector<Holder>& holders = it->second.holders;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (holders[i].handle == handle) {
            holders.erase(holders.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (holders.empty()) g_shares.erase(it);
}

// Only handles on regular files are in the table.
bool is_regular_handle(Handle handle) {
    return g_handle_files.find(handle) != g_handle_files.end();
}

bool is_permission_error(int code) {
    return code == EACCES || code == EPERM || code == EROFS;
}

// The descriptor access that an open asks the OS for.
int descriptor_access(Access access) {
    switch (access) {
        case Access::read:
            return O_RDONLY;
        case Access::read_write:
            return O_RDWR;
        case Access::write:
            return O_WRONLY;
    }
    return O_RDONLY;
}

// Opens `path` as the share rules ask: `access` and `share` are checked against the table and
// recorded there, while the descriptor gets `fd_access`. With `for_input`, the descriptor is
// opened without waiting for a writer (O_NONBLOCK, taken back at once), a folder is refused, and
// the write access that `access` may ask for is asked of the file's permissions instead of the
// descriptor, so that the answer is the one a read-write open would give.
OpenResult open_checked(const std::string& path, Access access, Share share,
                        Disposition disposition, bool for_input) {
    int flags =
        O_CLOEXEC | O_NOCTTY | (for_input ? O_RDONLY | O_NONBLOCK : descriptor_access(access));
    // Truncation waits until the share check has passed, so that a refused open changes nothing.
    if (disposition == Disposition::open_always) flags |= O_CREAT;

    OpenResult result;
    int fd;
    do {
        fd = g_calls.open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.status = from_errno(errno);
        return result;
    }
    auto refuse = [&](Status status) {
        g_calls.close(fd);
        result.status = status;
        return result;
    };

    struct stat st {};
    // Without the file's identity the share check cannot be made: the open fails rather than
    // hand out a handle that no rule sees.
    if (g_calls.fstat(fd, &st) != 0) return refuse(from_errno(errno));
    const bool regular = S_ISREG(st.st_mode);
    if (for_input) {
        if (S_ISDIR(st.st_mode)) return refuse(from_errno(EISDIR));
        if (access != Access::read && g_calls.access(path.c_str(), W_OK) != 0 &&
            is_permission_error(errno))
            return refuse(from_errno(errno));
        // Reads of a regular file never wait, so O_NONBLOCK changes nothing there; a FIFO or a
        // device reads as usual once it is open.
        if (!regular) {
            const int fl = g_calls.fcntl(fd, F_GETFL, 0);
            if (fl < 0 || g_calls.fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
                return refuse(from_errno(errno));
        }
    }
    if (regular && find_conflict(identity(st), access, share))
        return refuse(Status{Cond::sharing_violation, EBUSY});
    if (disposition == Disposition::truncate_existing && regular && g_calls.ftruncate(fd, 0) != 0)
        return refuse(from_errno(errno));
    if (regular) register_handle(fd, identity(st), access, share);
    result.handle = fd;
    return result;
}

}  // namespace

SystemCalls& system_calls() {
    return g_calls;
}
const SystemCalls& real_system_calls() {
    return REAL_CALLS;
}

OpenResult open_file(const std::string& path, Access access, Share share, Disposition disposition) {
    return open_checked(path, access, share, disposition, false);
}

OpenResult open_input_file(const std::string& path, Access access, Share share) {
    return open_checked(path, access, share, Disposition::open_existing, true);
}

void hold_file(const std::string& path) {
    struct stat st {};
    if (g_calls.stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::vector<Holder>& holders = g_shares[identity(st)].holders;
    for (const Holder& h : holders) {
        if (h.handle == NO_HANDLE) return;
    }
    // Held like a file open for reading that lets others only read: every open for writing is
    // refused, and every open for reading (also of a file the user may not write) goes through.
    holders.push_back(Holder{NO_HANDLE, Access::read, Share::read});
}

Status close_file(Handle handle) {
    forget_handle(handle);
    // The event thread's descriptors are a copy taken at its start: the run's handles are not
    // its own to close, and the process end closes them.
    if (t_private_descriptors) return Status{};
    // POSIX leaves the descriptor closed even when close reports EINTR, so it is not retried.
    if (g_calls.close(handle) != 0 && errno != EINTR) return from_errno(errno);
    return Status{};
}

Status truncate_file(Handle handle, std::int64_t length) {
    // A device or a pipe (traj.xyz linked to /dev/null) holds nothing to cut, and ftruncate would
    // refuse it with EINVAL.
    if (!is_regular_handle(handle)) return Status{};
    if (g_calls.ftruncate(handle, static_cast<off_t>(length)) != 0) return from_errno(errno);
    return Status{};
}

Status seek_file(Handle handle, std::int64_t offset) {
    if (g_calls.lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return from_errno(errno);
    return Status{};
}

long read_file(Handle handle, char* buffer, std::size_t size, Status& status) {
    for (;;) {
        const ssize_t n = g_calls.read(handle, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return 0;
        status = from_errno(errno);
        return -1;
    }
}

Status write_file(Handle handle, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = g_calls.write(handle, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A standard stream left in non-blocking mode by the parent: wait until it drains.
            pollfd p{handle, POLLOUT, 0};
            (void)g_calls.poll(&p, 1, -1);
            continue;
        }
        return from_errno(n < 0 ? errno : EIO);
    }
    return Status{};
}

Kind file_kind(const std::string& path) {
    struct stat st {};
    if (g_calls.stat(path.c_str(), &st) != 0) return Kind::missing;
    if (S_ISREG(st.st_mode)) return Kind::regular;
    if (S_ISDIR(st.st_mode)) return Kind::folder;
    return Kind::other;
}

bool name_is_writable(const std::string& path) {
    return g_calls.access(path.c_str(), W_OK) == 0;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return g_calls.stat(a.c_str(), &sa) == 0 && g_calls.stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool current_folder(std::string& out) {
    std::size_t size = 4096;
    for (int tries = 0; tries < 8; ++tries, size *= 4) {
        out.resize(size);
        if (g_calls.getcwd(out.data(), size) != nullptr) {
            out.resize(std::strlen(out.c_str()));
            return true;
        }
        if (errno != ERANGE) break;
    }
    out.clear();
    return false;
}

namespace {
bool g_output_missing = false;
}  // namespace

void prepare_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        struct stat st {};
        if (g_calls.fstat(fd, &st) == 0 || errno != EBADF) continue;
        if (fd == STDOUT_FILENO) g_output_missing = true;
        // The lower numbers are open by now, so the OS gives the null device this very number.
        // Not close-on-exec: these are the process's standard streams.
        const int null_fd = g_calls.open("/dev/null", O_RDWR | O_NOCTTY, 0);
        if (null_fd >= 0 && null_fd != fd) g_calls.close(null_fd);
    }
}

Handle standard_input() {
    return STDIN_FILENO;
}
Handle standard_output() {
    return STDOUT_FILENO;
}
bool standard_output_missing() {
    return g_output_missing;
}

void write_error_stream(std::string_view text) {
    // Nothing more can be reported when the error stream itself fails.
    (void)write_file(STDERR_FILENO, text.data(), text.size());
}

bool error_text(int code, std::string& out) {
    // strerrordesc_np gives the untranslated text and no "Unknown error" fill-in for numbers the
    // system does not know, so that the caller can tell those apart.
    const char* text = ::strerrordesc_np(code);
    if (text == nullptr) return false;
    out.assign(text);
    return true;
}

void end_process(int status) {
    g_calls.exit(status);
    ::_exit(status);
}

}  // namespace kivron::platform
