// The OS layer's console events: the interrupt key, the break key and the closing of the
// terminal, taken on a thread of their own.
#pragma once

#ifndef KIVRON_PLATFORM_ACCESS
#error "an OS layer header: only the OS layer and the record layer include it"
#endif

#include <cstdint>

#include "platform/platform.h"

namespace kivron::platform {

enum class ConsoleEvent : std::uint8_t { control_c = 0, control_break = 1, window_close = 2 };

// Called once, on the event thread, with the first event that arrives. Meant not to return.
using ConsoleEventHandler = void (*)(ConsoleEvent);

// Lets a write to a closed pipe, or one beyond the file-size limit of the process (a batch job's
// ulimit -f), fail with an error instead of ending the process.
void ignore_write_signals();

// Blocks the event signals (SIGINT, SIGQUIT, SIGHUP) in the calling thread, so that every thread
// created after it inherits the mask, and starts the event thread that waits for them. A signal
// that the process was started with set to be ignored stays ignored. Call before any other thread
// exists. False when the thread cannot be started: the signals then keep their default action.
// POSIX: the event thread works on its own copy of the descriptor table, so that the other
// threads' reads and writes take the kernel's path for an unshared table; the handles that
// close_file gets on it are left to the process end, which closes them.
bool start_event_thread(ConsoleEventHandler handler);

// True once an event signal has arrived for the process: still pending, or taken by the event
// thread. There is no moment between the two at which this answers false.
bool console_event_arrived();

// True when a read or write on the console handle `handle` that ended without data may have been
// ended by a console event that has not arrived yet, so that the caller should wait a moment for
// it. POSIX: the handle is a terminal, also one that has hung up (the hang-up comes before the
// SIGHUP that the shell passes on). Windows: every console handle, as the system starts the
// control routine's thread only after it has ended the read (and wine, given SIGINT, may end a
// read of a pipe).
bool event_may_follow(Handle handle);

void sleep_milliseconds(int milliseconds);

// Blocks the calling thread for good; the process ends from another thread.
[[noreturn]] void park_thread();

// Process-wide memory barriers, for a lock whose usual holder orders its own accesses with the
// compiler alone: process_barrier makes every thread of the process pass a full memory barrier
// before it returns, and answers true. Call enable_process_barriers once, before the first
// process_barrier; false when the system offers no such barrier (then process_barrier must not be
// called).
bool enable_process_barriers();
bool process_barrier();

}  // namespace kivron::platform
