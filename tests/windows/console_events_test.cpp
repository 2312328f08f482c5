// The console control routine of the Windows backend, called as the system calls it: control-BREAK
// and the closing of the console window end the run with report 200 and the statuses of the
// Linux build. (Control-C comes from outside, as a signal to the wine process: see
// control_c_test.py.)
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows_calls.h"
#include "record_io/interrupts.h"
#include "support/regex_matcher.h"

namespace kivron {
namespace {

// The report line and the stack trace's header after it (gtest reads the dead child's error
// stream in text mode: its CR LF arrive as line feeds).
::testing::Matcher<const std::string&> abort_report(const std::string& word) {
    return test::matches("^runlib: error \\(200\\): program aborting due to " + word +
                         " event\n"
                         "Image +PC +Routine +Line +Source +\n");
}

TEST(WindowsConsoleEvents, BreakAndCloseEndTheRunWithTheirStatuses) {
    struct Case {
        DWORD event;
        const char* word;
        int status;
    };
    const Case cases[] = {
        {CTRL_BREAK_EVENT, "control-BREAK", 1},
        {CTRL_CLOSE_EVENT, "window-CLOSE", 2},
        {CTRL_C_EVENT, "control-C", 130},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                start_interrupt_handler();
                platform::console_control_routine(c.event);
            },
            ::testing::ExitedWithCode(c.status), abort_report(c.word))
            << c.word;
    }
}

TEST(WindowsConsoleEvents, OtherEventsArePassedOn) {
    start_interrupt_handler();
    EXPECT_FALSE(platform::console_control_routine(CTRL_LOGOFF_EVENT));
    EXPECT_FALSE(platform::console_control_routine(CTRL_SHUTDOWN_EVENT));
}

}  // namespace
}  // namespace kivron
