// Runs one command and reports its exit status, wall time and peak resident memory.
//
// Linux keeps the peak resident size of a process across execve, so a child forked from a large
// parent (a Python runner) inherits that parent's size as its peak. This launcher is small (linked
// statically where possible), so the peak it reports is the command's own.
//
// Usage: peak_rss COMMAND [ARGS...]; the report is the last line on the standard error stream:
//   peak_rss: status=S wall_ns=N maxrss_kib=K
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {
long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: peak_rss COMMAND [ARGS...]\n", stderr);
        return 2;
    }
    const long long start = now_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("peak_rss: fork");
        return 2;
    }
    if (pid == 0) {
        execv(argv[1], argv + 1);
        std::perror("peak_rss: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        std::perror("peak_rss: wait4");
        return 2;
    }
    const long long wall = now_ns() - start;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr, "peak_rss: status=%d wall_ns=%lld maxrss_kib=%ld\n", code, wall,
                 usage.ru_maxrss);
    return 0;
}
