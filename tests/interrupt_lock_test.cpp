// The interrupt handler against the statement lock, in forked children that run record-layer
// statements while a signal arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/membarrier.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/console_events.h"
#include "record_io/failures.h"
#include "record_io/interrupts.h"
#include "record_io/reports.h"
#include "record_io/statement_lock.h"
#include "record_io/unit_table.h"
#include "record_io/units.h"
#include "support/test_support.h"

namespace kivron {
namespace {

using test::abort_line;
using test::count_of;
using test::TempDir;
using test::TRACE_HEADER;

struct Outcome {
    int status = -1;  // exit status, -1 when ended by a signal or not at all
    int signal = 0;
    bool timed_out = false;
    std::string err;
    double seconds = 0;  // from the signal to the end
};

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Forks a child in `dir` that runs `body(ready_fd)`; body writes one byte to ready_fd when the
// event may come and must end the process itself. The parent waits for that byte, sleeps
// `delay_ms`, calls `trigger(pid)` and collects the child's error stream and status.
template <class Trigger, class Body>
Outcome run_forked_with(const std::string& dir, int delay_ms, Trigger trigger, Body body,
                        double timeout_seconds = 20) {
    int err_pipe[2], ready_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(ready_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err_pipe[1], 2);
        ::close(ready_pipe[0]);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE})
            ::signal(s, SIG_DFL);
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        body(ready_pipe[1]);
        ::_exit(99);
    }
    ::close(err_pipe[1]);
    ::close(ready_pipe[1]);
    Outcome out;
    pollfd ready{ready_pipe[0], POLLIN, 0};
    char byte = 0;
    if (::poll(&ready, 1, 10000) != 1 || ::read(ready_pipe[0], &byte, 1) != 1) {
        ADD_FAILURE() << "the child never got ready";
    }
    ::close(ready_pipe[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const double sent = now();
    trigger(pid);

    ::fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
    int wstatus = 0;
    for (;;) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0)
            out.err.append(buf, static_cast<std::size_t>(n));
        if (::waitpid(pid, &wstatus, WNOHANG) == pid) break;
        if (now() - sent > timeout_seconds) {
            out.timed_out = true;
            test::note_child_hung();
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            ADD_FAILURE() << "the forked child did not end within " << timeout_seconds
                          << " s of the event and was killed";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out.seconds = now() - sent;
    ::fcntl(err_pipe[0], F_SETFL, 0);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0)
        out.err.append(buf, static_cast<std::size_t>(n));
    ::close(err_pipe[0]);
    if (WIFEXITED(wstatus)) out.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) out.signal = WTERMSIG(wstatus);
    return out;
}

// The same with the signal `sig` (0: none) as the event.
template <class Body>
Outcome run_forked(const std::string& dir, int sig, int delay_ms, Body body) {
    return run_forked_with(
        dir, delay_ms,
        [sig](pid_t pid) {
            if (sig != 0) ::kill(pid, sig);
        },
        body);
}

// The number of the system call that thread `tid` of process `pid` is blocked in, or -1 while it
// runs.
long blocked_in(pid_t pid, pid_t tid) {
    const std::string text = test::read_file("/proc/" + std::to_string(pid) + "/task/" +
                                             std::to_string(tid) + "/syscall");
    if (text.empty() || text[0] < '0' || text[0] > '9') return -1;
    return std::strtol(text.c_str(), nullptr, 10);
}

// Waits until `blocked()` holds, for at most 10 s; false if it never did.
template <class Condition>
bool wait_until(Condition blocked) {
    const double end = now() + 10;
    while (!blocked()) {
        if (now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The calls the event thread waits for a signal in.
#ifdef SYS_poll
constexpr long POLL_CALLS[] = {SYS_poll, SYS_ppoll};
#else
constexpr long POLL_CALLS[] = {SYS_ppoll};
#endif
constexpr long LOCK_CALLS[] = {SYS_futex};

// In a forked child: waits until a thread of the process other than the caller (the event thread)
// is blocked in one of `calls`: in its wait for a signal, or, once the handler is under way, on
// the statement lock. So the time a loaded machine takes to get the event thread there is no
// part of the test. A child that never sees it says so and ends with 97.
template <std::size_t N>
void wait_for_the_event_thread(const long (&calls)[N], std::string_view where) {
    const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
    const bool there = wait_until([&] {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const pid_t tid = std::atoi(task.path().filename().c_str());
            if (tid == self) continue;
            const long call = blocked_in(::getpid(), tid);
            for (long c : calls)
                if (call == c) return true;
        }
        return false;
    });
    if (!there) {
        const std::string text = "the event thread never got " + std::string(where) + "\n";
        (void)!::write(2, text.data(), text.size());
        ::_exit(97);
    }
}

void tell_ready(int fd) {
    const char byte = 1;
    (void)::write(fd, &byte, 1);
    ::close(fd);
}

// One record statement on a unit, as the output statements do it.
void write_record(std::int32_t number, std::string_view text) {
    StatementGuard guard;
    Unit& u = *find_unit(number);
    u.record.reserve(text.size());
    std::memcpy(u.record.data, text.data(), text.size());
    u.record.size = text.size();
    hand_over_record(u);
}

std::string numbered_record(long i) {
    std::string r = "record " + std::to_string(i);
    r.resize(40, '.');
    return r;
}

// Writes numbered records to out.txt on unit 20 for ever, statement after statement.
[[noreturn]] void write_records_for_ever(int ready_fd) {
    start_interrupt_handler();
    open_unit(20, "out.txt", "replace");
    for (long i = 0;; ++i) {
        write_record(20, numbered_record(i));
        if (i == 1000) tell_ready(ready_fd);
    }
}

// The file holds numbered records 0, 1, 2, ... each whole and ended by CR LF, and nothing else.
void expect_whole_records(const std::string& bytes) {
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    std::size_t at = 0;
    long i = 0;
    while (at < bytes.size()) {
        const std::string expected = numbered_record(i) + "\r\n";
        ASSERT_EQ(bytes.compare(at, expected.size(), expected), 0)
            << "record " << i << " at byte " << at;
        at += expected.size();
        ++i;
    }
    EXPECT_GT(i, 1000);
}

TEST(InterruptLock, EachEventEndsABusyRunBetweenRecords) {
    struct Case {
        int signal;
        std::string_view word;
        int status;
    };
    const Case cases[] = {
        {SIGINT, "control-C", 130},
        {SIGQUIT, "control-BREAK", 1},
        {SIGHUP, "window-CLOSE", 2},
    };
    for (const Case& c : cases) {
        for (int delay_ms : {0, 1, 7, 30}) {
            SCOPED_TRACE(std::string(c.word) + " after " + std::to_string(delay_ms) + " ms");
            TempDir dir;
            const Outcome o = run_forked(dir.path(), c.signal, delay_ms, write_records_for_ever);
            ASSERT_FALSE(o.timed_out);
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.err.substr(0, abort_line(c.word).size() + TRACE_HEADER.size()),
                      abort_line(c.word) + std::string(TRACE_HEADER));
            EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
            EXPECT_LT(o.seconds, 1.5);  // not the fallback for a statement that never ends
            expect_whole_records(test::read_file(dir.file("out.txt")));
        }
    }
}

TEST(InterruptLock, ATightLoopOfStatementsCannotKeepTheLockFromTheHandler) {
    // Statement after statement with next to nothing between them, on one processor: the main
    // thread would take the lock back at once each time, if nothing kept it from doing so.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const Outcome o = run_forked(dir.path(), SIGINT, round * 3, [](int ready_fd) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            (void)::sched_setaffinity(0, sizeof one, &one);
            start_interrupt_handler();
            open_unit(20, "out.txt", "replace");
            Unit& u = *find_unit(20);
            tell_ready(ready_fd);
            for (long i = 0;; ++i) {
                StatementGuard guard;
                if (i % 4096 == 0) {
                    u.record.reserve(1);
                    u.record.data[0] = 'x';
                    u.record.size = 1;
                    hand_over_record(u);
                }
            }
        });
        ASSERT_FALSE(o.timed_out);
        EXPECT_EQ(o.status, 130);
        EXPECT_LT(o.seconds, 1.0);
        EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
    }
}

TEST(InterruptLock, ReadAtEndOfInputWhileTheEventIsPendingGivesOnlyTheEventsReport) {
    // The signal is sent to the process right before a console read that finds the end of input,
    // as when the terminal's interrupt also ends the read. Whether the handler has taken the
    // signal yet or not, the end of input is not reported.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const Outcome o = run_forked(dir.path(), 0, 0, [](int ready_fd) {
            start_interrupt_handler();
            const int null_fd = ::open("/dev/null", O_RDONLY);
            tell_ready(ready_fd);
            ::kill(::getpid(), SIGINT);
            StatementGuard guard;
            char buffer[16];
            platform::Status st;
            if (read_console(null_fd, buffer, sizeof buffer, st) <= 0)
                fail(Report::end_of_file, UNIT_CONSOLE_IN, CONSOLE_IN_NAME);
            ::_exit(98);
        });
        ASSERT_FALSE(o.timed_out);
        EXPECT_EQ(o.status, 130);
        EXPECT_EQ(o.err.substr(0, abort_line("control-C").size()), abort_line("control-C"));
        EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
    }
}

TEST(InterruptLock, AWaitingConsoleReadLetsTheHandlerRun) {
    TempDir dir;
    int in_pipe[2];
    ASSERT_EQ(::pipe(in_pipe), 0);
    // The signal comes once the read waits, not before it has started.
    const auto interrupt_the_read = [](pid_t pid) {
        EXPECT_TRUE(wait_until([&] { return blocked_in(pid, pid) == SYS_read; }));
        ::kill(pid, SIGINT);
    };
    const Outcome o = run_forked_with(dir.path(), 0, interrupt_the_read, [&](int ready_fd) {
        ::close(in_pipe[1]);
        start_interrupt_handler();
        open_unit(101, "BAND.txt", "replace");
        write_record(101, "&REPLICA");
        StatementGuard guard;
        tell_ready(ready_fd);
        char buffer[16];
        platform::Status st;
        if (read_console(in_pipe[0], buffer, sizeof buffer, st) <= 0)
            fail(Report::end_of_file, UNIT_CONSOLE_IN, CONSOLE_IN_NAME);
        ::_exit(98);
    });
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
    EXPECT_EQ(test::read_file(dir.file("BAND.txt")), "&REPLICA\r\n");
    EXPECT_LT(o.seconds, 1.0);  // at once, not after the wait for a statement that never ends
}

TEST(InterruptLock, AStatementThatStartsWhileTheHandlerWaitsWritesNothing) {
    // The handler says it is under way before it waits for the statement lock, so the statement
    // after the one it waits for parks instead of racing it for the lock and writing a record.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        const Outcome o = run_forked(dir.path(), SIGINT, 0, [](int ready_fd) {
            start_interrupt_handler();
            wait_for_the_event_thread(POLL_CALLS, "to its wait for signals");
            open_unit(20, "out.txt", "replace");
            {
                StatementGuard guard;
                tell_ready(ready_fd);
                wait_for_the_event_thread(LOCK_CALLS, "to the statement lock");
            }
            write_record(20, "after the event");
            platform::park_thread();  // the handler, not this thread, ends the process
        });
        ASSERT_FALSE(o.timed_out);
        EXPECT_EQ(o.status, 130);
        EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
        EXPECT_EQ(test::read_file(dir.file("out.txt")), "");
    }
}

// The console read of a run at its prompt, on the terminal `slave`.
[[noreturn]] void prompt_on_terminal(int slave, int ready_fd) {
    // Read only in the foreground: a background read would stop the process (SIGTTIN), and the
    // shell makes the run's group the foreground a moment after it has started it.
    if (!wait_until([&] { return ::tcgetpgrp(slave) == ::getpgrp(); })) ::_exit(96);
    start_interrupt_handler();
    StatementGuard guard;
    tell_ready(ready_fd);
    char buffer[16];
    platform::Status st;
    const long n = read_console(slave, buffer, sizeof buffer, st);
    if (n == 0) fail(Report::end_of_file, UNIT_CONSOLE_IN, CONSOLE_IN_NAME);
    if (n < 0) fail(Report::read_error, UNIT_CONSOLE_IN, CONSOLE_IN_NAME, st.code);
    ::_exit(98);
}

TEST(InterruptLock, ClosingTheTerminalAtThePromptIsWindowClose) {
    // The hang-up ends the read at once and sends SIGHUP to the session leader. Run as the
    // session leader itself, the run gets that SIGHUP; run under a shell, it gets the SIGHUP the
    // shell passes on a moment later.
    for (const bool under_shell : {false, true}) {
        SCOPED_TRACE(under_shell ? "under a shell" : "as the session leader");
        TempDir dir;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string slave_name = ::ptsname(master);
        const auto hang_up = [&](pid_t) { ::close(master); };
        const Outcome o = run_forked_with(dir.path(), 20, hang_up, [&](int ready_fd) {
            ::close(master);
            ::setsid();
            const int slave = ::open(slave_name.c_str(), O_RDWR);  // the controlling terminal
            if (!under_shell) prompt_on_terminal(slave, ready_fd);
            sigset_t hup;
            sigemptyset(&hup);
            sigaddset(&hup, SIGHUP);
            ::sigprocmask(SIG_BLOCK, &hup, nullptr);
            const pid_t run = ::fork();
            if (run == 0) {
                ::sigprocmask(SIG_UNBLOCK, &hup, nullptr);
                ::setpgid(0, 0);
                prompt_on_terminal(slave, ready_fd);
            }
            ::close(ready_fd);
            ::setpgid(run, run);
            ::tcsetpgrp(slave, run);
            int got = 0;
            ::sigwait(&hup, &got);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ::kill(run, SIGHUP);
            int wstatus = 0;
            ::waitpid(run, &wstatus, 0);
            ::_exit(WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 97);
        });
        ::close(master);
        ASSERT_FALSE(o.timed_out);
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.err.substr(0, abort_line("window-CLOSE").size()), abort_line("window-CLOSE"));
        EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
    }
}

TEST(InterruptLock, ASevereReportUnderWayIsTheOnlyReport) {
    TempDir dir;
    const Outcome o = run_forked(dir.path(), SIGINT, 0, [](int ready_fd) {
        start_interrupt_handler();
        wait_for_the_event_thread(POLL_CALLS, "to its wait for signals");
        StatementGuard guard;
        tell_ready(ready_fd);
        // The signal arrives while this statement is under way and about to fail.
        wait_for_the_event_thread(LOCK_CALLS, "to the statement lock");
        fail(Report::write_error, 100, "/somewhere/traj.xyz");
    });
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 38);
    EXPECT_EQ(o.err.rfind("runlib: severe (38): error during write, unit 100, file "
                          "/somewhere/traj.xyz\n",
                          0),
              0u)
        << o.err;
    EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
}

TEST(InterruptLock, AStatementThatNeverEndsDoesNotHoldOffTheHandler) {
    TempDir dir;
    int in_pipe[2];
    ASSERT_EQ(::pipe(in_pipe), 0);
    const Outcome o = run_forked(dir.path(), SIGQUIT, 0, [&](int ready_fd) {
        ::close(in_pipe[1]);
        start_interrupt_handler();
        StatementGuard guard;
        tell_ready(ready_fd);
        // A plain read under the lock, as of a FIFO named as a structure file.
        char buffer[16];
        platform::Status st;
        (void)platform::read_file(in_pipe[0], buffer, sizeof buffer, st);
        ::_exit(98);
    });
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err.substr(0, abort_line("control-BREAK").size()), abort_line("control-BREAK"));
    EXPECT_EQ(count_of(o.err, "runlib"), 1u) << o.err;
    EXPECT_GT(o.seconds, 1.0);
    EXPECT_LT(o.seconds, 8.0);
}

// The process-wide barrier is enabled exactly where the kernel offers the expedited one, and then
// takes effect.
TEST(ProcessBarriers, EnabledWhereTheKernelOffersThemAndThenTakeEffect) {
    const long offered = ::syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    const bool expedited = offered >= 0 && (offered & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0;
    ASSERT_EQ(platform::enable_process_barriers(), expedited);
    if (expedited) {
        EXPECT_TRUE(platform::process_barrier());
    }
}

// The main thread takes the lock by its own path; another thread's statements must still never
// overlap one of the main thread's, whichever of the two comes first. Now and then a statement
// lasts several milliseconds, so that the other waits for it well beyond one look at the lock.
TEST(InterruptLock, StatementsOfTwoThreadsNeverOverlap) {
    TempDir dir;
    const Outcome o = run_forked(dir.path(), 0, 0, [](int ready_fd) {
        start_interrupt_handler();
        tell_ready(ready_fd);
        static std::atomic<int> inside{0};
        static std::atomic<bool> overlapped{false};
        const auto statements = [](int count) {
            for (int i = 0; i < count; ++i) {
                StatementGuard guard;
                if (inside.fetch_add(1) != 0) overlapped = true;
                for (int spin = 0; spin < (i % 7) * 20; ++spin)
                    (void)inside.load(std::memory_order_relaxed);
                if (i % 2000 == 1999) std::this_thread::sleep_for(std::chrono::milliseconds(6));
                inside.fetch_sub(1);
            }
        };
        std::thread other(statements, 20000);
        statements(200000);
        other.join();
        ::_exit(overlapped ? 1 : 0);
    });
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 0) << o.err;
}

TEST(InterruptLock, ASignalIgnoredFromTheStartStaysIgnored) {
    TempDir dir;
    const Outcome o = run_forked(dir.path(), SIGHUP, 0, [](int ready_fd) {
        ::signal(SIGHUP, SIG_IGN);
        start_interrupt_handler();
        tell_ready(ready_fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        finish_run(0);
    });
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
}

TEST(InterruptLock, AWriteToAClosedPipeIsAReportNotADeath) {
    TempDir dir;
    int out_pipe[2];
    ASSERT_EQ(::pipe(out_pipe), 0);
    ::close(out_pipe[0]);
    const Outcome o = run_forked(dir.path(), 0, 0, [&](int ready_fd) {
        ::dup2(out_pipe[1], 1);
        start_interrupt_handler();
        (void)console_unit(UNIT_CONSOLE_OUT);
        tell_ready(ready_fd);
        write_record(UNIT_CONSOLE_OUT, " banner");
        ::_exit(98);
    });
    ::close(out_pipe[1]);
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, 38);
    EXPECT_EQ(o.err.rfind("runlib: Broken pipe\n"
                          "runlib: severe (38): error during write, unit -1, file CONOUT$\n",
                          0),
              0u)
        << o.err;
}

}  // namespace
}  // namespace kivron
