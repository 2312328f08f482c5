// Helpers shared by the tests: temporary folders, files, and the real kivRON run as a child.
// The parts that reach the OS have a POSIX form here and a Windows form in
// test_support_windows.cpp.
#include "support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace kivron::test {

#ifndef _WIN32
TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kivron-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write and search permission that a test may have taken away.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0777);
    }
    ::chmod(path_.c_str(), 0777);
    std::filesystem::remove_all(path_, ec);
}
#endif

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

#ifndef _WIN32
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}
#endif

namespace {
#ifdef _WIN32
// Windows: kind, size, write time and, for files, a hash of the bytes.
std::string entry_state(const std::string& name, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return name + " gone\n";
    std::string line = name + " kind " + std::to_string(static_cast<int>(st.type()));
    if (fs::is_regular_file(st)) line += " size " + std::to_string(fs::file_size(path, ec));
    line += " mtime " + std::to_string(fs::last_write_time(path, ec).time_since_epoch().count());
    if (fs::is_regular_file(st))
        line += " bytes " + std::to_string(std::hash<std::string>{}(read_file(path)));
    return line + "\n";
}
#else
std::string entry_state(const std::string& name, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return name + " gone\n";
    std::string line = name + " mode " + std::to_string(st.st_mode) + " size " +
                       std::to_string(st.st_size) + " mtime " +
                       std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL +
                                      st.st_mtim.tv_nsec) +
                       " inode " + std::to_string(st.st_ino);
    if (S_ISREG(st.st_mode))
        line += " bytes " + std::to_string(std::hash<std::string>{}(read_file(path)));
    return line + "\n";
}
#endif
}  // namespace

std::string folder_state(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string state = entry_state(".", dir);
    for (const std::string& name : names)
        state += entry_state(name, dir + "/" + name);
    return state;
}

std::string crlf(const std::vector<std::string>& records) {
    std::string out;
    for (const std::string& r : records) {
        out += r;
        out += "\r\n";
    }
    return out;
}

#ifndef _WIN32
namespace {

void set_nonblocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- The watchdog of the children that have no parent to kill them when they hang. ----

// Writes `text` to the error stream and ends the child at once by SIGALRM (also from the
// handler of SIGALRM, which is let through while it runs).
void stop_child(std::string_view text) {
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGALRM, &fallback, nullptr);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    ::raise(SIGALRM);
}

void watchdog_expired(int) {
    stop_child(WATCHDOG_TEXT);
}

// In a child: ends it CHILD_TIME_LIMIT seconds from now, with WATCHDOG_TEXT on its error stream;
// at once, with STOPPED_TEXT, when an earlier child of the running test has hung.
void arm_watchdog() {
    if (a_child_hung()) stop_child(STOPPED_TEXT);
    struct sigaction expiry {};
    expiry.sa_handler = watchdog_expired;
    sigemptyset(&expiry.sa_mask);
    ::sigaction(SIGALRM, &expiry, nullptr);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm_only, nullptr);
    ::alarm(CHILD_TIME_LIMIT);
}

// A death test in the "threadsafe" style runs in a fresh process of the test program, started
// with the internal death-test flag; the other styles, and the tests' own children, fork.
class DeathTestChildWatchdog : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) arm_watchdog();
    }
};

[[maybe_unused]] const bool WATCHDOG_INSTALLED = [] {
    ::pthread_atfork(nullptr, nullptr, arm_watchdog);
    ::testing::AddGlobalTestEnvironment(new DeathTestChildWatchdog);
    return true;
}();

}  // namespace

Child::Child(const RunOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = options.argv;
    // The unprivileged user runs a copy that it can reach (the build may lie where it cannot).
    if (argv.empty()) argv.push_back(options.as_user ? unprivileged_binary() : kivron_binary());
    std::vector<char*> cargv;
    for (std::string& a : argv) {
        cargv.push_back(a.data());
        command_ += (command_.empty() ? "" : " ") + a;
    }
    cargv.push_back(nullptr);
    // The child's environment, made here: after fork only async-signal-safe calls are made.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const bool replaced =
            std::any_of(options.environment.begin(), options.environment.end(), [&](const auto& v) {
                return entry.size() > v.first.size() &&
                       entry.substr(0, v.first.size()) == v.first && entry[v.first.size()] == '=';
            });
        if (!replaced) env.emplace_back(entry);
    }
    for (const auto& [name, value] : options.environment)
        env.push_back(name + "=" + value);
    std::vector<char*> cenv;
    for (std::string& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (options.input) {
            ::dup2(in_pipe[0], 0);
        } else {
            const int null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, 0);
        }
        ::dup2(out_pipe[1], 1);
        ::dup2(err_pipe[1], 2);
        // A clean signal state: nothing blocked or ignored from the test runner.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGTERM, SIGXFSZ})
            ::signal(s, SIG_DFL);
        ::alarm(0);  // the watchdog of forked children: this one is timed by finish()
        if (options.ignore_console_signals) {
            for (int s : {SIGINT, SIGQUIT, SIGHUP})
                ::signal(s, SIG_IGN);
        }
        if (options.file_size_limit) {
            const rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
        }
        for (int fd : options.closed_streams)
            ::close(fd);
        if (!options.dir.empty() && ::chdir(options.dir.c_str()) != 0) ::_exit(126);
        if (options.as_user) {
            const gid_t gid = static_cast<gid_t>(*options.as_user);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                ::setresuid(*options.as_user, *options.as_user, *options.as_user) != 0)
                ::_exit(125);
        }
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    in_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    set_nonblocking(out_fd_);
    set_nonblocking(err_fd_);
    if (options.input) send(*options.input);
    if (!options.input || !options.keep_input_open) close_input();
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_fd_, err_fd_})
        if (fd >= 0) ::close(fd);
}

void Child::send(std::string_view bytes) {
    if (in_ < 0) return;
    // The child may have ended: a closed pipe must not kill the test.
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    while (!bytes.empty()) {
        const ssize_t n = ::write(in_, bytes.data(), bytes.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

void Child::close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void Child::pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
        const int fd = i == 0 ? out_fd_ : err_fd_;
        if (fd < 0) continue;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) {
                ::close(fd);
                (i == 0 ? out_fd_ : err_fd_) = -1;
            }
            break;
        }
    }
}

bool Child::wait_for_output(std::string_view text, double seconds) {
    const double end = now_seconds() + seconds;
    while (out_.find(text) == std::string::npos) {
        if (now_seconds() > end || (out_fd_ < 0 && err_fd_ < 0)) return false;
        pump(20);
    }
    return true;
}

RunResult Child::finish(double seconds) {
    RunResult r;
    // After a hang in this test, a child that has not ended yet is killed at once: the test has
    // failed already, and each further hang would cost the whole limit.
    const bool after_hang = a_child_hung();
    const double end = now_seconds() + (after_hang ? 0 : seconds);
    int wstatus = 0;
    bool reaped = false;
    while (!reaped) {
        pump(20);
        const pid_t w = ::waitpid(pid_, &wstatus, WNOHANG);
        if (w == pid_) {
            reaped = true;
            break;
        }
        if (now_seconds() > end) {
            r.timed_out = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &wstatus, 0);
            reaped = true;
            if (!after_hang) {
                note_child_hung();
                ADD_FAILURE() << "the child \"" << command_ << "\" did not end within " << seconds
                              << " s and was killed";
            }
        }
    }
    pid_ = -1;
    // Drain what the child left in the pipes.
    while (out_fd_ >= 0 || err_fd_ >= 0)
        pump(100);
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    // A child stopped at its start after a hang in this test (see arm_watchdog) was timed out too.
    if (r.signal == SIGALRM) r.timed_out = true;
    r.out = out_;
    r.err = err_;
    return r;
}
#endif

RunResult run(const RunOptions& options) {
    Child child(options);
    return child.finish(options.timeout_seconds);
}

RunResult run_kivron(const std::string& dir, std::string_view input) {
    RunOptions o;
    o.dir = dir;
    o.input = std::string(input);
    return run(o);
}

#ifndef _WIN32
bool running_as_root() {
    return ::geteuid() == 0;
}
uid_t nobody_uid() {
    return 65534;
}
#endif

std::string banner() {
    return crlf({" kivRON: Generate interpolated .xyz files and CP2K input for NEB calculation",
                 " Programmed by the kivRON developers, kivron@example.org",
                 " Version 1.0, release date: 2023-Feb-19",
                 " Introduction of kivRON: https://kivron.example.org/introduction", " "});
}

std::string abort_line(std::string_view word) {
    return "runlib: error (200): program aborting due to " + std::string(word) + " event\n";
}

std::string error_stream_lines(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out.append(ERROR_LINE_END);
        } else {
            out += c;
        }
    }
    return out;
}

std::string sharing_violation_text() {
#ifdef _WIN32
    const int code = 32;  // ERROR_SHARING_VIOLATION
#else
    const int code = EBUSY;  // what the share emulation answers with
#endif
    std::string text;
    platform::error_text(code, text);
    return text;
}

char folder_separator() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

#ifndef _WIN32
void open_to_everyone(const std::string& dir) {
    ::chmod(dir.c_str(), 0777);
}

namespace {

// A folder of its own under the temporary folder with a copy of the kivRON binary, which the
// unprivileged user can reach wherever the build lies (a checkout in root's home, a folder of
// mode 700). Made once per test process, removed when it ends.
class UnprivilegedCopy {
  public:
    UnprivilegedCopy() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base && *base ? base : "/tmp") + "/kivron-unprivileged-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        binary_ = folder_ + "/kivRON";
        std::error_code ec;
        std::filesystem::copy_file(KIVRON_BINARY, binary_, ec);
        if (ec || ::chmod(binary_.c_str(), 0755) != 0 || ::chmod(folder_.c_str(), 0755) != 0)
            binary_.clear();
    }
    ~UnprivilegedCopy() {
        std::error_code ec;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    }
    UnprivilegedCopy(const UnprivilegedCopy&) = delete;
    UnprivilegedCopy& operator=(const UnprivilegedCopy&) = delete;
    const std::string& folder() const { return folder_; }
    const std::string& binary() const { return binary_; }  // empty when the copy failed

  private:
    std::string folder_, binary_;
};

const UnprivilegedCopy& unprivileged_copy() {
    static const UnprivilegedCopy copy;
    return copy;
}

}  // namespace

std::string unprivileged_binary() {
    return unprivileged_copy().binary();
}

std::string why_no_unprivileged_run() {
    if (!running_as_root()) return "";
    // The drop itself: a child that cannot switch ends with 125 before it runs anything.
    RunOptions o;
    o.argv = {"/bin/sh", "-c", "exit 0"};
    o.as_user = nobody_uid();
    if (run(o).status == 125) return "cannot switch to uid 65534";
    // From here the tests can run, and a copy of the binary that the user cannot run is a fault
    // of the test support, not a reason to skip.
    const std::string copy = unprivileged_binary();
    o.argv = {"/bin/sh", "-c", "test -x \"$0\"", copy};
    if (copy.empty() || run(o).status != 0) {
        ADD_FAILURE() << "uid 65534 cannot run the copy of kivRON in \""
                      << unprivileged_copy().folder() << '"';
        return "no copy of kivRON that uid 65534 can run";
    }
    return "";
}

std::string kivron_binary() {
    return KIVRON_BINARY;
}
#endif

void copy_example(const std::string& dir) {
    const std::filesystem::path from =
        std::filesystem::path(source_dir()) / "examples" / "hcn-isomerisation";
    for (const char* name : {"kivRON.ini", "hcn.xyz", "ts.xyz", "hnc.xyz"})
        write_file(dir + "/" + name, read_file((from / name).string()));
}

std::string source_dir() {
    // The wine session's unprivileged run hands the test program a copy of the parts it reads.
    const char* copy = std::getenv("KIVRON_TEST_SOURCE_DIR");
    return copy != nullptr && *copy != '\0' ? copy : KIVRON_SOURCE_DIR;
}

}  // namespace kivron::test
