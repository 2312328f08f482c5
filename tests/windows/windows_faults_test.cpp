// The fault injector over the Win32 call table, and what each failing call of the bundled
// example's run may lead to by the open, read and write rules (the whole run is in
// whole_run_faults_test.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/fault_injection.h"
#include "platform/windows_calls.h"
#include "support/fault_rules.h"

namespace kivron {
namespace {

using platform::CallKind;
using platform::Fault;
using platform::FaultScope;
using platform::Repeat;
using platform::win32_calls;

TEST(WindowsFaultInjector, FailsTheNthCallOnceOrFromThenOn) {
    struct Case {
        std::uint64_t nth;
        Repeat repeat;
        std::string outcomes;  // of five writes: "." went through, "X" failed with ERROR_DISK_FULL
    };
    const Case cases[] = {
        {1, Repeat::once, "X...."},
        {3, Repeat::once, "..X.."},
        {3, Repeat::always, "..XXX"},
        {6, Repeat::always, "....."},
    };
    const HANDLE null = ::CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(null, INVALID_HANDLE_VALUE);
    for (const Case& c : cases) {
        std::string outcomes;
        {
            FaultScope scope(Fault{CallKind::write, c.nth, ERROR_DISK_FULL, c.repeat});
            for (int i = 0; i < 5; ++i) {
                ::SetLastError(NO_ERROR);
                DWORD done = 99;
                const BOOL ok = win32_calls().write_file(null, "ab", 2, &done, nullptr);
                outcomes +=
                    ok && done == 2
                        ? '.'
                        : (!ok && done == 0 && ::GetLastError() == ERROR_DISK_FULL ? 'X' : '?');
            }
            EXPECT_EQ(platform::calls_made(CallKind::write), 5u);
            EXPECT_EQ(platform::calls_made(CallKind::read), 0u);
        }
        EXPECT_EQ(outcomes, c.outcomes) << c.nth;
    }
    ::CloseHandle(null);
    EXPECT_EQ(win32_calls().write_file, platform::real_win32_calls().write_file);
}

int g_own_closes = 0;
BOOL WINAPI own_close(HANDLE) {
    ++g_own_closes;
    return TRUE;
}

TEST(WindowsFaultInjector, ScopesRestoreTheTableInUseBeforeThem) {
    {
        platform::Win32CallsGuard guard;
        win32_calls().close_handle = own_close;
        {
            FaultScope counting;
            EXPECT_NE(win32_calls().close_handle, own_close);
            EXPECT_TRUE(win32_calls().close_handle(nullptr));  // counted, then the test's own
            EXPECT_EQ(platform::calls_made(CallKind::close), 1u);
        }
        EXPECT_EQ(g_own_closes, 1);
        EXPECT_EQ(win32_calls().close_handle, own_close);
    }
    EXPECT_EQ(win32_calls().close_handle, platform::real_win32_calls().close_handle);
}

// Every call of the table that the run makes. Where a rule differs from its POSIX counterpart, it
// is because Windows does it differently: the run holds each listed structure file with a real
// handle that shares reading only, so opening an input for reading and writing meets that hold and
// falls back to reading; the emptying of a "replace" file moves the file pointer, and asks for the
// handle's kind, before it sets the end of the file.
const test::KindRule RULES[] = {
    // An open refused for another reason than those the rules name: 30 with the platform text.
    // A hold that cannot be taken leaves the file unheld: the run goes on.
    {CallKind::open, "ERROR_IO_DEVICE", {0, 30}, {30}},
    // Access denied: the open falls back to read access. An input is then read as usual; an
    // output file is emptied through a truncating open, and its first write is refused (47). The
    // fallback open itself refused: 9.
    {CallKind::open, "ERROR_ACCESS_DENIED", {0, 9, 47}, {9}},
    // A sharing violation: the same fallback, with writing shared. The fallback open itself refused
    // by a sharing violation: 30 with the platform text.
    {CallKind::open, "ERROR_SHARING_VIOLATION", {0, 30, 47}, {30}},
    // The counting pass takes a failed read for the end of the list (its status result); every
    // other read reports 39.
    {CallKind::read, "ERROR_IO_DEVICE", {0, 39}, {39}},
    {CallKind::write, "ERROR_DISK_FULL", {38}, {38}},
    // A rewind or a step back reports 39; the move to the start before emptying a file, 38.
    {CallKind::lseek, "ERROR_IO_DEVICE", {38, 39}, {38, 39}},
    {CallKind::ftruncate, "ERROR_IO_DEVICE", {38}, {38}},
    // A handle kind that cannot be told before emptying a file: the emptying failed, 38.
    {CallKind::file_type, "ERROR_IO_DEVICE", {38}, {38}},
    {CallKind::close, "ERROR_INVALID_HANDLE", {28}, {28}},
    // A name that cannot be asked about does not exist: the program's own stop, or no hold.
    {CallKind::stat, "ERROR_IO_DEVICE", {0, 1}, {1}},
    // Without a full path a name stays as written, and is opened as such.
    {CallKind::full_path, "ERROR_IO_DEVICE", {0}, {0}},
};

}  // namespace

namespace test {

std::span<const KindRule> whole_run_fault_rules() {
    return RULES;
}

}  // namespace test
}  // namespace kivron
