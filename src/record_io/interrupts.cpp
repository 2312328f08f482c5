// Console interrupts: the handler of the interrupt key, the break key and a closed terminal, and
// the statement lock that keeps it off the units while a statement uses them.
//
// The handler runs on the event thread of the OS layer, as ordinary code (no signal handler is
// involved), while the main thread goes on with the run. They meet at the unit table, and at the
// error stream. The rule between them:
//
// - Every record-layer statement holds the statement lock from its start to its end
//   (StatementGuard; nested statements of the same thread count a depth), and so do
//   report_failure and finish_run. The handler first sets `g_stopping`, then takes the lock, so it
//   reports and closes the units only between two statements of the main thread.
// - A statement that starts while `g_stopping` is set does not go on: the main thread parks for
//   good (it is never resumed; the handler ends the process). The flag is checked before the lock
//   is taken and again after, so the main thread cannot take the lock back at once, statement
//   after statement, and keep the handler waiting (the mutex itself promises no fairness).
// - While the main thread waits on the console (read_console, write_console) the lock is let go,
//   since such a wait can last for ever (the final prompt, a full pipe). When the wait ends, the
//   main thread parks if the handler is under way, and otherwise takes the lock back. A console
//   read that ends without data, or a console write that fails, while an event has arrived
//   (pending or taken, see console_events.h) parks too: the end of input or the broken pipe is
//   then the event's doing, and the handler's report is the run's only one. Where the event may
//   come after the end it caused (a terminal's hang-up comes before the SIGHUP that the shell
//   passes on; on Windows the control routine's thread starts after the read has ended), the
//   main thread waits a moment for the event before it takes the end of input for what it looks
//   like (platform::event_may_follow).
// - A severe report of the main thread holds the lock through finish_run to the process end, so
//   the handler, waiting for the lock, never reports after it; and the handler's report holds it
//   likewise, so the main thread reports nothing after the handler's.
// - So every file ends on the last record handed over, and no handle is closed under a statement
//   or used after it is closed. (On POSIX the handler's closes are left to the process end, see
//   console_events.h.)
//
// Allocation: the handler allocates (the report text, the stack trace) while the main thread is
// parked, blocked in a console read or write, or waiting for the lock, none of which holds a lock
// of the C library; a main thread that is between statements runs on and releases any such lock
// before its next statement parks it. Nothing stops a thread inside the allocator, as a signal
// handler would, so no lock can stay held and no deadlock follows.
//
// Where it falls short:
// - A statement that never ends (a read of a FIFO or of a terminal device opened as a file, a
//   write to a FIFO nobody reads) holds the lock. The handler waits STUCK_STATEMENT_WAIT for it,
//   then takes over without the lock: it reports and ends the process without closing the units
//   (the OS closes the descriptors; every record handed over is already in its file). Should the
//   stuck statement end meanwhile, the main thread parks at its next statement or report.
// - A signal sent to the main thread alone (tgkill) is not seen by the event thread; it stays
//   pending, and a console read that then ends without data parks for good. Terminals and kill(1)
//   send to the process.
// - A terminal hang-up whose SIGHUP comes later than TERMINAL_GRACE after the read has ended is
//   reported as the end of input (24) or the read failure.
#include "record_io/interrupts.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/console_events.h"
#include "record_io/failures.h"
#include "record_io/reports.h"
#include "record_io/statement_lock.h"

namespace kivron {

namespace {

struct EventEntry {
    std::string_view word;
    int status;
};

// Indexed by platform::ConsoleEvent. An interrupted run ends with 130, the POSIX status of an
// interrupt, so that a script tells it from a completed run.
constexpr EventEntry EVENTS[] = {
    {"control-C", 130},
    {"control-BREAK", 1},
    {"window-CLOSE", 2},
};

constexpr auto STUCK_STATEMENT_WAIT = std::chrono::seconds(2);
constexpr int TERMINAL_GRACE_MS = 250;
constexpr int GRACE_STEP_MS = 5;

// The statement lock. Nearly every statement is the main thread's, so that thread, the lock's
// owner, takes and lets go of it with plain stores that only the compiler orders (`owner_in_`);
// every other thread takes a shared lock of one atomic word (`word_`: 0 free, 1 held, 2 held and
// a thread may be waiting). A thread other than the owner first counts itself in `wanted_`, then
// makes every thread of the process pass a memory barrier (platform::process_barrier), takes the
// shared lock and waits until the owner is out of its statement. After that barrier the owner's
// next statement sees `wanted_` and queues on the shared lock instead: this is Dekker's mutual
// exclusion with the owner's half of the fence done by the other thread. An owner that lets go
// while `wanted_` is counted wakes the waiters. Where the system has no such barrier, or before
// the owner is named, every thread takes the shared lock. Waiters hold `waiting_` and wait on
// `woken_` (a futex on Linux); whoever lets go of a word marked 2, or lets the owner's hold go
// with a waiter counted, takes `waiting_` before it wakes them, so no wake-up is lost, and a
// waiter looks at the lock again every RECHECK all the same.
class StatementMutex {
  public:
    // Names the calling thread the owner, when the system offers process-wide barriers. Called
    // once, before any other thread exists.
    void name_owner() {
        if (!platform::enable_process_barriers()) return;
        has_owner_ = true;
        t_owner = true;
    }
    void lock() {
        if (t_owner) {
            owner_in_.store(1, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (wanted_.load(std::memory_order_acquire) == 0) return;
        }
        (void)take(std::nullopt);
    }
    bool try_lock_for(std::chrono::steady_clock::duration wait) {
        return take(std::chrono::steady_clock::now() + wait);
    }
    void unlock() {
        if (t_owner && !t_owner_shared) {
            owner_in_.store(0, std::memory_order_release);
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (wanted_.load(std::memory_order_relaxed) != 0) wake_waiters();
            return;
        }
        unlock_shared();
    }

  private:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    [[gnu::noinline]] void unlock_shared() {
        release_shared();
        if (t_owner) {
            t_owner_shared = false;
        } else if (has_owner_) {
            wanted_.fetch_sub(1, std::memory_order_release);
        }
    }

    // The lock for any thread but the owner, and for the owner when another thread wants it.
    [[gnu::noinline]] bool take(Deadline deadline) {
        if (t_owner) {
            // Another thread wants the lock or holds it: queue on the shared lock with it.
            owner_in_.store(0, std::memory_order_release);
            wake_waiters();
            if (!take_shared(deadline)) return false;
            t_owner_shared = true;
            return true;
        }
        if (!has_owner_) return take_shared(deadline);
        wanted_.fetch_add(1, std::memory_order_seq_cst);
        (void)platform::process_barrier();  // cannot fail once enabled
        if (take_shared(deadline)) {
            std::unique_lock<std::mutex> hold(waiting_);
            for (;;) {
                if (owner_in_.load(std::memory_order_acquire) == 0) return true;
                if (!wait_a_moment(hold, deadline)) {
                    if (owner_in_.load(std::memory_order_acquire) == 0) return true;
                    break;
                }
            }
            hold.unlock();
            release_shared();
        }
        wanted_.fetch_sub(1, std::memory_order_release);
        return false;
    }

    bool take_shared(Deadline deadline) {
        std::uint32_t free = 0;
        if (word_.compare_exchange_strong(free, 1, std::memory_order_acquire)) return true;
        std::unique_lock<std::mutex> hold(waiting_);
        while (word_.exchange(2, std::memory_order_acquire) != 0) {
            if (!wait_a_moment(hold, deadline))
                return word_.exchange(2, std::memory_order_acquire) == 0;
        }
        return true;
    }

    // Waits to be woken, until `deadline` at the latest and never longer than RECHECK, so that a
    // waiter looks at the lock again that often whatever wake-up it may have missed. False once
    // the deadline has passed.
    bool wait_a_moment(std::unique_lock<std::mutex>& hold, Deadline deadline) {
        const auto now = std::chrono::steady_clock::now();
        if (deadline && now >= *deadline) return false;
        auto until = now + RECHECK;
        if (deadline && *deadline < until) until = *deadline;
        (void)woken_.wait_until(hold, until);
        return true;
    }

    static constexpr auto RECHECK = std::chrono::milliseconds(2);

    void release_shared() {
        if (word_.exchange(0, std::memory_order_release) == 2) wake_waiters();
    }

    void wake_waiters() {
        const std::lock_guard<std::mutex> hold(waiting_);
        woken_.notify_all();
    }

    static thread_local bool t_owner;         // this thread is the owner
    static thread_local bool t_owner_shared;  // the owner holds the shared lock, not its own
    bool has_owner_ = false;                  // set before any other thread exists
    std::atomic<std::uint32_t> owner_in_{0};
    std::atomic<std::uint32_t> wanted_{0};
    std::atomic<std::uint32_t> word_{0};
    std::mutex waiting_;
    std::condition_variable woken_;
};

thread_local bool StatementMutex::t_owner = false;
thread_local bool StatementMutex::t_owner_shared = false;

StatementMutex g_statement_mutex;
std::atomic<bool> g_stopping{false};    // the handler is under way
std::atomic<bool> g_taken_over{false};  // the handler goes on without the lock
thread_local int g_depth = 0;           // statements of this thread under way
thread_local bool g_handler_thread = false;

void handle_console_event(platform::ConsoleEvent event) {
    const EventEntry& e = EVENTS[static_cast<int>(event)];
    g_handler_thread = true;
    g_stopping.store(true);
    const bool locked = g_statement_mutex.try_lock_for(STUCK_STATEMENT_WAIT);
    if (!locked) g_taken_over.store(true);
    g_depth = 1;  // the handler's own report and finish_run pass through their guards
    report_failure(Report::event_abort, 0, e.word);
    if (locked) finish_run(e.status);
    platform::end_process(e.status);
}

bool event_under_way() {
    return g_stopping.load() || platform::console_event_arrived();
}

// Before a console wait: lets the lock go when this thread holds it.
bool release_for_console() {
    if (g_depth == 0 || g_handler_thread) return false;
    g_statement_mutex.unlock();
    return true;
}

// After a console wait: parks when the handler is under way (or, after a wait that ended without
// data, when an event has arrived), otherwise takes the lock back.
void resume_after_console(platform::Handle handle, bool released, bool without_data) {
    if (without_data && !event_under_way() && platform::event_may_follow(handle)) {
        for (int waited = 0; waited < TERMINAL_GRACE_MS && !event_under_way();
             waited += GRACE_STEP_MS)
            platform::sleep_milliseconds(GRACE_STEP_MS);
    }
    if (g_stopping.load() || (without_data && platform::console_event_arrived()))
        platform::park_thread();
    if (!released) return;
    g_statement_mutex.lock();
    if (g_stopping.load()) {
        g_statement_mutex.unlock();
        platform::park_thread();
    }
}

}  // namespace

void start_interrupt_handler() {
    platform::ignore_write_signals();
    g_statement_mutex.name_owner();
    // Without the event thread the signals keep their default action: the run still ends on
    // them, only without the report.
    (void)platform::start_event_thread(handle_console_event);
}

StatementGuard::StatementGuard() {
    if (g_depth++ > 0) {
        if (g_taken_over.load() && !g_handler_thread) platform::park_thread();
        return;
    }
    if (g_stopping.load()) platform::park_thread();
    g_statement_mutex.lock();
    if (g_stopping.load()) {
        g_statement_mutex.unlock();
        platform::park_thread();
    }
}

StatementGuard::~StatementGuard() {
    if (--g_depth == 0) g_statement_mutex.unlock();
}

long read_console(platform::Handle handle, char* buffer, std::size_t size,
                  platform::Status& status) {
    const bool released = release_for_console();
    const long n = platform::read_file(handle, buffer, size, status);
    resume_after_console(handle, released, n <= 0);
    return n;
}

platform::Status write_console(platform::Handle handle, const char* data, std::size_t size) {
    const bool released = release_for_console();
    const platform::Status st = platform::write_file(handle, data, size);
    resume_after_console(handle, released, !st.ok());
    return st;
}

}  // namespace kivron
