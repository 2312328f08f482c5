// The signs of life of a long relaxation follow standard output alone: shown when it is a
// terminal whatever standard input is, never when it is not although standard input is one; and
// shown about once a second, not at every look at the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/test_support.h"
#include "support/twisted_block.h"

namespace kivron::test {
namespace {

constexpr std::string_view ALIVE = "still relaxing";

struct StreamsRun {
    std::string terminal;  // what the terminal got
    std::string piped;     // what standard output got where it is a pipe
    int status = -1;
    double seconds = 0;
};

// Runs kivRON --idpp --no-pause on one thread with a terminal on its standard streams, then
// standard input moved to the null device or standard output to a pipe.
StreamsRun run_with(const TempDir& dir, bool input_is_terminal, bool output_is_terminal) {
    StreamsRun result;
    int out_pipe[2] = {-1, -1};
    if (::pipe(out_pipe) != 0) return result;
    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        if (!input_is_terminal) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0 || ::dup2(null, 0) < 0) ::_exit(126);
        }
        if (!output_is_terminal && ::dup2(out_pipe[1], 1) < 0) ::_exit(126);
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        ::setenv("OMP_NUM_THREADS", "1", 1);
        const std::string binary = kivron_binary();
        ::execl(binary.c_str(), binary.c_str(), "--idpp", "--no-pause",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        return result;
    }
    bool terminal_open = true, pipe_open = true;
    char buffer[4096];
    while (terminal_open || pipe_open) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(CHILD_TIME_LIMIT))
            break;
        pollfd p[2] = {{terminal_open ? master : -1, POLLIN, 0},
                       {pipe_open ? out_pipe[0] : -1, POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0) continue;
        if (p[0].revents != 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                terminal_open = false;  // EIO: the child has ended and closed it
            else
                result.terminal.append(buffer, static_cast<std::size_t>(n));
        }
        if (p[1].revents != 0) {
            const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
            if (n <= 0)
                pipe_open = false;
            else
                result.piped.append(buffer, static_cast<std::size_t>(n));
        }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ::close(master);
    ::close(out_pipe[0]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

TEST(RelaxedProgress, FollowsStandardOutputAndComesAboutOnceASecond) {
    struct Case {
        const char* what;
        bool input_is_terminal, output_is_terminal, shown;
    };
    for (const Case& c :
         {Case{"standard output a terminal, input the null device", false, true, true},
          Case{"standard input a terminal, output a pipe", true, false, false}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_twisted_block(dir);
        const StreamsRun r = run_with(dir, c.input_is_terminal, c.output_is_terminal);
        ASSERT_EQ(r.status, 0) << r.terminal << r.piped;
        const std::string& out = c.output_is_terminal ? r.terminal : r.piped;
        ASSERT_NE(out.find("Press ENTER button to exit"), std::string::npos) << out;
        if (r.seconds < 2.5)
            GTEST_SKIP() << "the relaxation took " << r.seconds << " s: too short to show";
        const std::size_t shown = count_of(r.terminal + r.piped, ALIVE);
        if (!c.shown) {
            EXPECT_EQ(shown, 0u) << out;
            continue;
        }
        EXPECT_GE(shown, 1u) << out;
        // A record every second or a little less often than that, never every call.
        EXPECT_LE(static_cast<double>(shown), 1.5 * r.seconds + 1) << r.seconds << " s:\n" << out;
    }
}

}  // namespace
}  // namespace kivron::test
