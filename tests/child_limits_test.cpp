// The time limits of the test program's own children: a child that hangs fails its test, and the
// test's later children are stopped at once instead of each hanging for the whole limit.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace kivron {
namespace {

using test::Child;
using test::RunOptions;
using test::RunResult;

// kivRON in an empty folder with its standard input left open: it waits at its final prompt for
// ever, as a hung child would.
RunOptions waiting_run(const test::TempDir& dir) {
    RunOptions o;
    o.dir = dir.path();
    o.input = "";
    o.keep_input_open = true;
    return o;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ChildLimits, AHungChildFailsItsTestAndTheTestsLaterChildrenStopAtOnce) {
    test::TempDir dir;
    ASSERT_FALSE(test::a_child_hung());
    {
        Child hung(waiting_run(dir));
        ASSERT_TRUE(hung.wait_for_output("Press ENTER", 30));
        RunResult r;
        EXPECT_NONFATAL_FAILURE(r = hung.finish(1), "did not end within 1 s and was killed");
        EXPECT_TRUE(r.timed_out);
    }
    EXPECT_TRUE(test::a_child_hung());

    // Another run that would wait: killed at once, whatever limit its caller gives.
    const auto start = std::chrono::steady_clock::now();
    Child later(waiting_run(dir));
    const RunResult r = later.finish(30);
    EXPECT_TRUE(r.timed_out);
    EXPECT_LT(seconds_since(start), 5.0);

    // A death test's child ends before its statement, saying why.
#ifdef _WIN32
    const auto stopped = ::testing::ExitedWithCode(test::WATCHDOG_STATUS);
#else
    const auto stopped = ::testing::KilledBySignal(SIGALRM);
#endif
    EXPECT_EXIT(std::this_thread::sleep_for(std::chrono::hours(1)), stopped,
                "an earlier child of this test hung");
    EXPECT_LT(seconds_since(start), 10.0);
}

}  // namespace
}  // namespace kivron
