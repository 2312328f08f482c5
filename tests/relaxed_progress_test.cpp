// The signs of life of a long relaxation and a long check through the real binary: shown on a
// terminal at least once a second, never on a console redirected to a pipe, whose bytes stay
// those of every run.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "progress/progress.h"
#include "support/test_support.h"
#include "support/twisted_block.h"

namespace kivron::test {
namespace {

constexpr std::string_view ALIVE = "still relaxing";

struct TerminalRun {
    std::string out;
    int status = -1;
    double seconds = 0;
};

// Runs kivRON with `options` (--idpp) on one thread with a terminal as its standard streams,
// answers the prompt, and reads everything it writes.
TerminalRun run_on_terminal(const TempDir& dir,
                            const std::vector<std::string>& options = {"--idpp"}) {
    TerminalRun result;
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        ::setenv("OMP_NUM_THREADS", "1", 1);
        const std::string binary = kivron_binary();
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& option : options)
            argv.push_back(const_cast<char*>(option.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    if (pid < 0) return result;
    bool answered = false;
    char buffer[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(CHILD_TIME_LIMIT))
                break;
            continue;
        }
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO: the child has ended and closed the terminal
        result.out.append(buffer, static_cast<std::size_t>(n));
        if (!answered && result.out.find("Press ENTER") != std::string::npos) {
            answered = ::write(master, "\n", 1) == 1;
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

TEST(RelaxedProgress, ALongRelaxationIsShownAliveOnATerminalOnly) {
    TempDir on_terminal, on_pipe;
    write_twisted_block(on_terminal);
    write_twisted_block(on_pipe);

    const TerminalRun t = run_on_terminal(on_terminal);
    ASSERT_EQ(t.status, 0) << t.out;
    if (t.seconds < 1.5)
        GTEST_SKIP() << "the relaxation took " << t.seconds << " s: too short to show";
    EXPECT_NE(t.out.find(ALIVE), std::string::npos) << t.out;

    RunOptions o;
    o.dir = on_pipe.path();
    o.input = "\n";
    o.argv = {kivron_binary(), "--idpp"};
    o.environment = {{"OMP_NUM_THREADS", "1"}};
    const RunResult r = run(o);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find(ALIVE), std::string::npos) << r.out;
    // The same band either way: the signs of life change nothing else.
    for (const char* file : {"3.xyz", "traj.xyz", "BAND.txt"})
        EXPECT_EQ(read_file(on_terminal.file(file)), read_file(on_pipe.file(file))) << file;
}

// A JSON document for a script holds no sign of life, even on a terminal.
TEST(RelaxedProgress, ACheckWrittenAsJsonShowsNoSignOfLife) {
    TempDir dir;
    write_twisted_block(dir);
    const TerminalRun t = run_on_terminal(dir, {"--check", "--idpp", "--json"});
    if (t.seconds < 1.5)
        GTEST_SKIP() << "the relaxation took " << t.seconds << " s: too short to show";
    EXPECT_EQ(t.out.find(ALIVE), std::string::npos) << t.out;
    EXPECT_EQ(t.out.front(), '{') << t.out;
}

// The check of a long band measures every point: on a terminal it says how far it has come, on
// a pipe its error stream stays empty.
TEST(RelaxedProgress, ALongCheckIsShownAliveOnATerminalOnly) {
    constexpr std::string_view MEASURED = "points measured";
#if defined(__SANITIZE_ADDRESS__)
    const std::string last = "1050";  // above 1000 points, so that the check warns in both builds
#else
    const std::string last = "12000";
#endif
    TempDir on_terminal, on_pipe;
    for (const TempDir* dir : {&on_terminal, &on_pipe}) {
        write_twisted_block(*dir);
        write_file(dir->file("kivRON.ini"), "a.xyz:1\nb.xyz:" + last + "\n");
    }
    const TerminalRun t = run_on_terminal(on_terminal, {"--check"});
    ASSERT_EQ(t.status, 3) << t.out;
    if (t.seconds < 1.5) GTEST_SKIP() << "the check took " << t.seconds << " s: too short to show";
    const std::size_t shown = t.out.find(MEASURED);
    ASSERT_NE(shown, std::string::npos) << t.out;
    EXPECT_NE(t.out.find("kivRON --check: pair 1: "), std::string::npos) << t.out;
    // One every PROGRESS_INTERVAL_MS at the most.
    std::size_t records = 0;
    for (std::size_t at = shown; at != std::string::npos; at = t.out.find(MEASURED, at + 1))
        ++records;
    EXPECT_LE(static_cast<double>(records), t.seconds * 1000 / PROGRESS_INTERVAL_MS + 1) << t.out;

    RunOptions o;
    o.dir = on_pipe.path();
    o.argv = {kivron_binary(), "--check"};
    o.environment = {{"OMP_NUM_THREADS", "1"}};
    const RunResult r = run(o);
    ASSERT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find(MEASURED), std::string::npos);
}

}  // namespace
}  // namespace kivron::test
