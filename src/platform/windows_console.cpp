// Windows backend of the console events: control-C, control-BREAK and the closing of the console
// window, taken by a console control routine on the thread that the system creates for them.
#include <atomic>

#include "platform/console_events.h"
#include "platform/windows_calls.h"

namespace kivron::platform {

namespace {

ConsoleEventHandler g_handler = nullptr;
std::atomic<bool> g_arrived{false};

}  // namespace

BOOL WINAPI console_control_routine(DWORD event) {
    ConsoleEvent which;
    switch (event) {
        case CTRL_C_EVENT:
            which = ConsoleEvent::control_c;
            break;
        case CTRL_BREAK_EVENT:
            which = ConsoleEvent::control_break;
            break;
        case CTRL_CLOSE_EVENT:
            which = ConsoleEvent::window_close;
            break;
        default:
            return FALSE;  // not ours: the next routine sees it
    }
    if (g_handler == nullptr) return FALSE;
    g_arrived.store(true);
    g_handler(which);
    return TRUE;
}

void ignore_write_signals() {
    // A write to a closed pipe fails with ERROR_NO_DATA, one beyond a quota with its own error;
    // nothing ends the process.
}

bool start_event_thread(ConsoleEventHandler handler) {
    // A process started with control-C ignored (a new process group, or inherited from a parent
    // that ignores it) is never sent the event: the interrupt then belongs to others, as on POSIX.
    g_handler = handler;
    return ::SetConsoleCtrlHandler(console_control_routine, TRUE) != 0;
}

bool console_event_arrived() {
    return g_arrived.load();
}

bool event_may_follow(Handle) {
    return true;
}

void sleep_milliseconds(int milliseconds) {
    ::Sleep(static_cast<DWORD>(milliseconds));
}

void park_thread() {
    for (;;)
        ::Sleep(INFINITE);
}

bool enable_process_barriers() {
    return true;
}

bool process_barrier() {
    ::FlushProcessWriteBuffers();
    return true;
}

}  // namespace kivron::platform
