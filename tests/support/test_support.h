// Helpers shared by the tests: temporary folders, files, and the real kivRON run as a child.
#pragma once

#include <sys/types.h>
#ifdef _WIN32
using uid_t = unsigned int;  // Windows has no user ids; RunOptions::as_user stays unset there
#endif

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivron::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// The state of a folder and of every entry directly in it, one line each: name, kind and mode,
// size, modification time in nanoseconds, inode and a hash of the bytes. The folder's own line
// comes first, so a file created and removed again shows too. Equal texts: nothing was created,
// removed, emptied or written.
std::string folder_state(const std::string& dir);

// CR LF joined records: crlf({"a", "b"}) is "a\r\nb\r\n".
std::string crlf(const std::vector<std::string>& records);

// How long any child of the test program may run: a child that hangs is ended after it, and the
// test fails in seconds instead of holding the suite until the test runner's own timeout.
//
// The run helpers below (Child::finish) kill a child that outlives their limit and fail the test
// saying so. Every other child ends itself: a child forked by this program (a death test, a forked
// test body) and the child process of a death test run afresh (the "threadsafe" style, and every
// death test on Windows) write WATCHDOG_TEXT to the error stream after CHILD_TIME_LIMIT and end,
// on POSIX by SIGALRM, on Windows with WATCHDOG_STATUS.
//
// Once a child of the running test has hung, the test has failed, and its later children are
// stopped at once (with STOPPED_TEXT): a fault that hangs every child of a table of cases would
// otherwise cost the limit once per case, and hold the suite for as long as before.
// A sanitized build runs the program several times slower; a relaxation that takes 13 s there
// alone must not be taken for a hang when the suite runs on every core at once.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int CHILD_TIME_LIMIT = 90;  // seconds
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int CHILD_TIME_LIMIT = 90;
#else
inline constexpr int CHILD_TIME_LIMIT = 30;
#endif
#else
inline constexpr int CHILD_TIME_LIMIT = 30;
#endif
inline constexpr std::string_view WATCHDOG_TEXT =
    "test watchdog: the child ran past the time limit of the tests and was stopped\n";
inline constexpr std::string_view STOPPED_TEXT =
    "test watchdog: an earlier child of this test hung, so this one was stopped at its start\n";
inline constexpr int WATCHDOG_STATUS = 124;  // no report's number, nor an event's status

// Whether a child of the running test has hung; note_child_hung says one has. A death test's
// child stopped by its watchdog is seen in the failure that quotes its error stream.
bool a_child_hung();
void note_child_hung();

struct RunResult {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended it, if any
    bool timed_out = false;
};

struct RunOptions {
    std::string dir;                   // current folder of the child
    std::optional<std::string> input;  // standard input; nullopt: /dev/null
    std::vector<std::string> argv;     // empty: the kivRON binary alone
    bool keep_input_open = false;      // leave standard input open after `input` (Child::send)
    std::optional<uid_t> as_user;      // run with this user and group id (needs root)
    double timeout_seconds = CHILD_TIME_LIMIT;
    std::vector<int> closed_streams;  // standard descriptors (0, 1, 2) the child starts without
                                      // (on Windows 0 and 1: no standard input or output handle)
    bool ignore_console_signals = false;           // SIGINT, SIGQUIT, SIGHUP ignored, as nohup
    std::optional<unsigned long> file_size_limit;  // RLIMIT_FSIZE in bytes, as ulimit -f
    // Environment variables set (or replaced) in the child's copy of the test's environment.
    std::vector<std::pair<std::string, std::string>> environment;
};

// A child process with pipes on its standard streams.
class Child {
  public:
    explicit Child(const RunOptions& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }  // the process id (on Windows, of the Win32 process)
    void send(std::string_view bytes);  // to its standard input
    void close_input();
    // Reads output until standard output holds `text` (true) or the time runs out (false).
    bool wait_for_output(std::string_view text, double seconds);
    // Reads everything until the child ends, then reaps it. A child still running after
    // `seconds` is killed, and the test fails (timed_out is set).
    RunResult finish(double seconds = CHILD_TIME_LIMIT);
    const std::string& out() const { return out_; }

  private:
    void pump(int timeout_ms);
    std::string command_;  // what the child runs, for the failure of a child that hangs
    pid_t pid_ = -1;
#ifdef _WIN32
    void* process_ = nullptr;                                     // HANDLE of the child process
    void *in_ = nullptr, *out_fd_ = nullptr, *err_fd_ = nullptr;  // HANDLEs of the pipes
#else
    int in_ = -1, out_fd_ = -1, err_fd_ = -1;
#endif
    std::string out_, err_;
};

// Runs kivRON (or options.argv) to its end.
RunResult run(const RunOptions& options);

// Runs kivRON in `dir` with `input` on standard input.
RunResult run_kivron(const std::string& dir, std::string_view input = "\n");

// The unprivileged user to drop to when the tests run as root, or nullopt when they do not run
// as root (then permission failures can be provoked directly) or cannot drop.
bool running_as_root();
uid_t nobody_uid();

// The console records every run starts with, CR LF ended.
std::string banner();

// The line end of the error stream: text mode on Windows writes each line feed as CR LF.
#ifdef _WIN32
inline constexpr std::string_view ERROR_LINE_END = "\r\n";
#else
inline constexpr std::string_view ERROR_LINE_END = "\n";
#endif

// `text` with its line feeds written as the error stream writes them.
std::string error_stream_lines(std::string_view text);

// The platform's text for a sharing violation, as the run reports it before its report line.
std::string sharing_violation_text();

// The platform's folder separator in full paths.
char folder_separator();

// The stack trace block's header record on the error stream.
inline constexpr std::string_view TRACE_HEADER =
    "Image              PC                Routine            Line        Source             \n";

// The error stream's report line of a console event ("control-C", ...).
std::string abort_line(std::string_view word);

// How many times `what` occurs in `text`.
std::size_t count_of(const std::string& text, std::string_view what);

// Makes `dir` usable by the unprivileged user of permission tests.
void open_to_everyone(const std::string& dir);

// Why the permission tests cannot run here, or empty when they can: only a drop to the
// unprivileged user that the system refuses is a reason; a copy of kivRON that the user cannot
// run fails the test as well.
std::string why_no_unprivileged_run();

// The kivRON that a run as the unprivileged user starts (RunOptions::as_user with an empty argv):
// a copy in a folder of its own under the temporary folder, which that user can reach wherever
// the build lies.
std::string unprivileged_binary();

// Copies the bundled example (examples/hcn-isomerisation: its list and structure files) into
// `dir`.
void copy_example(const std::string& dir);

std::string kivron_binary();
std::string source_dir();

}  // namespace kivron::test
