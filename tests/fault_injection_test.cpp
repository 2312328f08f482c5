// The fault injector over the POSIX system-call table, and what each failing call of the bundled
// example's run may lead to by the open, read and write rules (the whole run is in
// whole_run_faults_test.cpp).
#include "platform/fault_injection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_calls.h"
#include "support/fault_rules.h"

namespace kivron {
namespace {

using platform::CallKind;
using platform::Fault;
using platform::FaultScope;
using platform::Repeat;
using platform::system_calls;

TEST(FaultInjector, FailsTheNthCallOnceOrFromThenOn) {
    struct Case {
        std::uint64_t nth;
        Repeat repeat;
        std::string outcomes;  // of five writes: "." went through, "X" failed with ENOSPC
    };
    const Case cases[] = {
        {1, Repeat::once, "X...."},
        {3, Repeat::once, "..X.."},
        {3, Repeat::always, "..XXX"},
        {6, Repeat::always, "....."},
    };
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null_fd, 0);
    for (const Case& c : cases) {
        std::string outcomes;
        {
            FaultScope scope(Fault{CallKind::write, c.nth, ENOSPC, c.repeat});
            for (int i = 0; i < 5; ++i) {
                errno = 0;
                const ssize_t n = system_calls().write(null_fd, "ab", 2);
                outcomes += n == 2 ? '.' : (n == -1 && errno == ENOSPC ? 'X' : '?');
            }
            EXPECT_EQ(platform::calls_made(CallKind::write), 5u);
            EXPECT_EQ(platform::calls_made(CallKind::read), 0u);
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.nth;
    }
    ::close(null_fd);
    EXPECT_EQ(system_calls().write, platform::real_system_calls().write);
}

int g_own_closes = 0;
int own_close(int) {
    ++g_own_closes;
    return 0;
}

TEST(FaultInjector, ScopesRestoreTheTableInUseBeforeThem) {
    {
        platform::SystemCallsGuard guard;
        system_calls().close = own_close;
        {
            FaultScope counting;
            EXPECT_NE(system_calls().close, own_close);
            EXPECT_EQ(system_calls().close(12345), 0);  // counted, then the test's own close
            EXPECT_EQ(platform::calls_made(CallKind::close), 1u);
        }
        EXPECT_EQ(g_own_closes, 1);
        EXPECT_EQ(system_calls().close, own_close);
    }
    EXPECT_EQ(system_calls().close, platform::real_system_calls().close);
}

const test::KindRule RULES[] = {
    // An open refused for another reason than those the rules name: 30 with the platform text.
    {CallKind::open, "EIO", {30}, {30}},
    // Access denied: the open falls back to read access. An input is then read as usual; an
    // output file is emptied through a truncating open, and its first write is refused (47).
    {CallKind::open, "EACCES", {0, 9, 47}, {9}},
    // The first three look at the standard streams; the others ask for the identity of a new
    // handle, without which the share rules cannot be applied: the open fails.
    {CallKind::fstat, "EIO", {30}, {30}, 3},
    // The counting pass takes a failed read for the end of the list (its status result); every
    // other read reports 39.
    {CallKind::read, "EIO", {0, 39}, {39}},
    {CallKind::write, "ENOSPC", {38}, {38}},
    {CallKind::lseek, "EIO", {39}, {39}},
    {CallKind::ftruncate, "EIO", {38}, {38}},
    // The close of a handle that the share check refused has nothing to report.
    {CallKind::close, "EIO", {0, 28}, {28}},
    // Without the current folder a name stays as written, and is opened as such.
    {CallKind::getcwd, "EACCES", {0}, {0}},
    // The event thread ends; the run goes on without interrupt reports.
    {CallKind::poll, "EIO", {0}, {0}},
    // A name that cannot be asked about does not exist: the program's own stop, or no hold.
    {CallKind::stat, "EIO", {0, 1}, {1}},
    // The write-permission test of an input is no permission refusal: the input is read.
    {CallKind::access, "EIO", {0}, {0}},
    {CallKind::fcntl, "EIO", {0}, {0}},
};

}  // namespace

namespace test {

std::span<const KindRule> whole_run_fault_rules() {
    return RULES;
}

}  // namespace test
}  // namespace kivron
