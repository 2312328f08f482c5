// POSIX backend of the console events: SIGINT, SIGQUIT and SIGHUP read from a signalfd on a
// thread of their own.
//
// The event thread works on its own copy of the descriptor table, made at its start (see
// event_thread), so that the main thread's files are not shared between threads.
//
// The signals are blocked in every thread, so they stay pending until the event thread takes
// them; no signal handler runs, and the handler of the record layer is ordinary code on an
// ordinary thread. The event thread waits with poll until the signalfd is readable, marks the
// arrival, and only then reads (takes) the signal: a thread that asks console_event_arrived looks
// at the pending set first and at the mark second, so it cannot fall in between.
#include <linux/membarrier.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/console_events.h"
#include "platform/posix_calls.h"

namespace kivron::platform {

namespace {

struct EventSignal {
    int signal;
    ConsoleEvent event;
};

constexpr EventSignal EVENT_SIGNALS[] = {
    {SIGINT, ConsoleEvent::control_c},
    {SIGQUIT, ConsoleEvent::control_break},
    {SIGHUP, ConsoleEvent::window_close},
};

sigset_t g_event_signals;  // the event signals this process waits for
int g_event_fd = -1;
ConsoleEventHandler g_handler = nullptr;
std::atomic<bool> g_arrived{false};

void* event_thread(void*) {
    // A descriptor table of its own, so that the main thread's is not shared: a shared table makes
    // the kernel count a reference to the open file and take its position lock on every read and
    // write. The handler then reports on its copy of the error stream and leaves the units to the
    // process end.
    if (::unshare(CLONE_FILES) == 0) use_private_descriptor_table();
    for (;;) {
        pollfd p{g_event_fd, POLLIN, 0};
        const int ready = system_calls().poll(&p, 1, -1);
        if (ready < 0 && errno != EINTR) return nullptr;
        if (ready <= 0) continue;
        g_arrived.store(true);
        signalfd_siginfo info{};
        if (system_calls().read(g_event_fd, &info, sizeof info) !=
            static_cast<ssize_t>(sizeof info)) {
            // Nothing taken after all (no other thread reads the signalfd, so this does not
            // happen): the signal, if any, is still pending.
            g_arrived.store(false);
            continue;
        }
        for (const EventSignal& e : EVENT_SIGNALS) {
            if (static_cast<int>(info.ssi_signo) == e.signal) g_handler(e.event);
        }
    }
}

}  // namespace

void ignore_write_signals() {
    // The write then fails with EPIPE or EFBIG, and the record layer reports it (38) after cutting
    // the file back to its last whole record.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

bool start_event_thread(ConsoleEventHandler handler) {
    sigemptyset(&g_event_signals);
    int count = 0;
    for (const EventSignal& e : EVENT_SIGNALS) {
        // Ignored from the start means the parent asked for it (nohup, a background job of a
        // script); the interrupt then belongs to others.
        struct sigaction old {};
        if (::sigaction(e.signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&g_event_signals, e.signal);
        ++count;
    }
    if (count == 0) return true;

    g_handler = handler;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &g_event_signals, &previous);
    g_event_fd = ::signalfd(-1, &g_event_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    pthread_t thread;
    if (g_event_fd < 0 || pthread_create(&thread, nullptr, event_thread, nullptr) != 0) {
        if (g_event_fd >= 0) system_calls().close(g_event_fd);
        g_event_fd = -1;
        sigemptyset(&g_event_signals);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return false;
    }
    pthread_detach(thread);
    return true;
}

bool console_event_arrived() {
    // The pending set first: a signal leaves it only after the arrival mark is set.
    sigset_t pending;
    if (::sigpending(&pending) == 0) {
        for (const EventSignal& e : EVENT_SIGNALS) {
            if (sigismember(&g_event_signals, e.signal) == 1 &&
                sigismember(&pending, e.signal) == 1)
                return true;
        }
    }
    return g_arrived.load();
}

bool event_may_follow(Handle handle) {
    // A terminal that has hung up answers every terminal request with EIO, and is still one.
    return ::isatty(handle) == 1 || errno == EIO;
}

void sleep_milliseconds(int milliseconds) {
    timespec t{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

void park_thread() {
    // The event signals are blocked here, and any other signal keeps its default action.
    for (;;)
        ::pause();
}

bool enable_process_barriers() {
    // The expedited barrier interrupts only the processors that run a thread of this process;
    // it needs the process's registration first (Linux 4.14). A kernel or a sandbox without it
    // refuses the registration, and the caller keeps to atomic read-modify-writes.
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

bool process_barrier() {
    return ::syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace kivron::platform
