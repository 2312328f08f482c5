// Whether a child of the running test has hung, kept for the test's later children.
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kivron::test {

namespace {

std::atomic<bool> g_child_hung{false};

#ifdef _WIN32
// A death test's child on Windows is a process started afresh: it learns of the hang from the
// environment it inherits. Forked children have the flag in their copy of memory.
constexpr const char* CHILD_HUNG_VARIABLE = "KIVRON_TEST_CHILD_HUNG";
#endif

void set_child_hung(bool hung) {
    g_child_hung.store(hung);
#ifdef _WIN32
    ::SetEnvironmentVariableA(CHILD_HUNG_VARIABLE, hung ? "1" : nullptr);
#endif
}

class ChildHangListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { set_child_hung(false); }

    // The failure of a death test quotes its child's error stream, where the watchdog wrote.
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        const std::string_view mark = WATCHDOG_TEXT.substr(0, WATCHDOG_TEXT.size() - 1);
        if (result.failed() &&
            std::string_view(result.message()).find(mark) != std::string_view::npos)
            set_child_hung(true);
    }
};

[[maybe_unused]] const bool LISTENER_INSTALLED = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildHangListener);
    return true;
}();

}  // namespace

bool a_child_hung() {
#ifdef _WIN32
    char value[2];
    if (::GetEnvironmentVariableA(CHILD_HUNG_VARIABLE, value, sizeof value) > 0) return true;
#endif
    return g_child_hung.load();
}

void note_child_hung() {
    set_child_hung(true);
}

}  // namespace kivron::test
