// Units: the file-name rule, the existence test, opening with dispositions and share modes,
// and the failure reports of unit operations.
#include "record_io/units.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_calls.h"
#include "record_io/file_names.h"
#include "record_io/input.h"
#include "record_io/unit_table.h"
#include "support/test_support.h"

namespace kivron {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Runs each test body inside a fresh temporary folder as the current folder.
class UnitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        old_cwd_ = buf;
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
        // The temporary folder may itself be reached through a link; the units see the
        // current folder as the OS reports it.
        ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
        cwd_ = buf;
    }
    void TearDown() override {
        close_all_units();
        ASSERT_EQ(::chdir(old_cwd_.c_str()), 0);
    }
    std::string in_cwd(const std::string& name) const { return cwd_ + "/" + name; }

    // Writes one record through the unit as the output statements do.
    static void put_record(std::int32_t number, std::string_view text) {
        Unit* u = find_unit(number);
        ASSERT_NE(u, nullptr);
        ASSERT_TRUE(u->record.reserve(text.size()));
        text.copy(u->record.data, text.size());
        u->record.size = text.size();
        hand_over_record(*u);
    }

    platform::SystemCallsGuard calls_;  // a test's replaced calls go with it
    TempDir dir_;
    std::string old_cwd_, cwd_;
};

TEST_F(UnitsTest, PrepareFileNameResolvesLexically) {
    struct Case {
        std::string name, expected;
    };
    const Case cases[] = {
        {"  a.xyz   ", in_cwd("a.xyz")},
        {std::string("a.xyz\0\0 ", 8), in_cwd("a.xyz")},  // trailing NULs and blanks dropped
        {"sub/../b.xyz", in_cwd("b.xyz")},                // no link is followed, nothing checked
        {"./x/./y", in_cwd("x/y")},
        {"/abs//x/./y", "/abs/x/y"},
        {"/..", "/"},
        {"a\tb", in_cwd("a\tb")},  // a tab is part of the name
        {"NUL", "NUL"},            // device names stay as they are
        {"nul.txt", "nul.txt"},
        {"com1.xyz", "com1.xyz"},
        {"LPT1.xyz", in_cwd("LPT1.xyz")},  // LPT names are devices only without an extension
        {"LPT1", "LPT1"},
        {"conout$", "conout$"},
        {"dir/NUL", in_cwd("dir/NUL")},  // a folder part makes it a file name
        {"a?b", "a?b"},                  // a resolved path with '?' is not used
        {"", ""},
        {"     ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prepare_file_name(c.name), c.expected) << c.name;
}

TEST_F(UnitsTest, FileExistsAnswersForRegularFilesAndDevicesOnly) {
    write_file("a.xyz", "1\n");
    ASSERT_EQ(::mkdir("folder.xyz", 0755), 0);
    EXPECT_TRUE(file_exists("a.xyz"));
    EXPECT_TRUE(file_exists("  a.xyz   "));
    EXPECT_FALSE(file_exists("A.XYZ"));  // names keep their letter case
    EXPECT_FALSE(file_exists("folder.xyz"));
    EXPECT_FALSE(file_exists("missing.xyz"));
    EXPECT_FALSE(file_exists(std::string(200, ' ')));
    EXPECT_TRUE(file_exists("NUL"));
    EXPECT_TRUE(file_exists("con.xyz"));
    EXPECT_FALSE(file_exists("LPT1.xyz"));
    EXPECT_FALSE(file_exists("a" + std::string(5000, 'x')));  // beyond the path limit
    EXPECT_FALSE(file_exists(std::string("a.xyz\0b", 7)));    // the OS would test a.xyz
}

TEST_F(UnitsTest, FileExistsIsTrueForAConnectedUnitsFile) {
    write_file("gone.xyz", "1\n");
    open_unit(12, "gone.xyz", "old");
    ASSERT_EQ(::unlink("gone.xyz"), 0);
    EXPECT_TRUE(file_exists("gone.xyz"));
    close_unit(12);
    EXPECT_FALSE(file_exists("gone.xyz"));
}

TEST_F(UnitsTest, ReplaceEmptiesTheSameFileInPlace) {
    write_file("traj.xyz", std::string(1000, 'x'));
    struct stat before {};
    ASSERT_EQ(::stat("traj.xyz", &before), 0);
    open_unit(100, "traj.xyz", "replace");
    put_record(100, "abc");
    put_record(100, "");
    close_unit(100);
    struct stat after {};
    ASSERT_EQ(::stat("traj.xyz", &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_file("traj.xyz"), "abc\r\n\r\n");
}

TEST_F(UnitsTest, ReplaceCreatesAMissingFile) {
    open_unit(101, "BAND.txt", "replace");
    put_record(101, "    &REPLICA");
    close_unit(101);
    EXPECT_EQ(read_file("BAND.txt"), "    &REPLICA\r\n");
}

TEST_F(UnitsTest, RewindAndBackspaceRepositionWholeRecordReads) {
    // Records longer than the input chunk make the step back leave the buffered bytes.
    const std::string long_line(100000, 'y');
    write_file("kivRON.ini", "a.xyz:1\r\n" + long_line + "\nc.xyz:3\n");
    open_unit(11, "kivRON.ini", "old");
    TextField<200> f;
    backspace_unit(11);  // at the start: nothing changes
    read_line(11, f);
    EXPECT_EQ(trimmed(f), "a.xyz:1");
    read_line(11, f);
    EXPECT_EQ(trimmed(f), long_line.substr(0, 200));
    backspace_unit(11);
    read_line(11, f);
    EXPECT_EQ(trimmed(f), long_line.substr(0, 200));
    read_line(11, f);
    EXPECT_EQ(trimmed(f), "c.xyz:3");
    backspace_unit(11);
    read_line(11, f);
    EXPECT_EQ(trimmed(f), "c.xyz:3");
    std::int32_t status = 0;
    read_line(11, f, status);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(trimmed(f), "c.xyz:3");  // end of file leaves the field as it was
    rewind_unit(11);
    read_line(11, f, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(trimmed(f), "a.xyz:1");
}

TEST_F(UnitsTest, CloseOfAFreeNumberIsSilent) {
    close_unit(42);
    close_unit(42);
    EXPECT_EQ(find_unit(42), nullptr);
}

TEST_F(UnitsTest, ANumberFindsTheUnitConnectedToItNow) {
    // Numbers inside and outside the range that the lookup keeps by number, each beside a
    // neighbour that stays connected while it is closed and connected again to another file.
    write_file("a.txt", "a\n");
    write_file("b.txt", "b\n");
    write_file("c.txt", "c\n");
    for (const std::int32_t number : {-9, -8, 0, 12, 127, 128, 100000}) {
        SCOPED_TRACE(number);
        open_unit(number, "a.txt", "old");
        open_unit(number + 1, "b.txt", "old");
        ASSERT_NE(find_unit(number), nullptr);
        EXPECT_EQ(find_unit(number)->file_name, in_cwd("a.txt"));
        close_unit(number);
        EXPECT_EQ(find_unit(number), nullptr);
        ASSERT_NE(find_unit(number + 1), nullptr);
        EXPECT_EQ(find_unit(number + 1)->file_name, in_cwd("b.txt"));
        open_unit(number, "c.txt", "old");
        ASSERT_NE(find_unit(number), nullptr);
        EXPECT_EQ(find_unit(number)->file_name, in_cwd("c.txt"));
        TextField<200> f;
        read_line(number, f);
        EXPECT_EQ(trimmed(f), "c");
        close_all_units();
        EXPECT_EQ(find_unit(number), nullptr);
        EXPECT_EQ(find_unit(number + 1), nullptr);
    }
}

TEST_F(UnitsTest, AHeldInputFileOpensReadOnlyForReading) {
    write_file("s.xyz", "3\n");
    hold_input_file("s.xyz");
    open_unit(12, "s.xyz", "old");
    Unit* u = find_unit(12);
    ASSERT_NE(u, nullptr);
    EXPECT_TRUE(u->read_only);
    EXPECT_EQ(u->file_name, in_cwd("s.xyz"));
}

using UnitsDeathTest = UnitsTest;

TEST_F(UnitsDeathTest, OldNeverCreates) {
    const std::string path = in_cwd("a.xyz");
    EXPECT_EXIT(open_unit(12, "a.xyz", "old"), ::testing::ExitedWithCode(29),
                "^runlib: severe \\(29\\): file not found, unit 12, file " + path + "\n");
    EXPECT_FALSE(test::exists("a.xyz"));
}

TEST_F(UnitsDeathTest, ReplacingAFileTheRunReadsIsRefusedBeforeAnythingIsEmptied) {
    write_file("3.xyz", "3\ncomment\n");
    const std::string path = in_cwd("3.xyz");
    const std::string report =
        "^runlib: Device or resource busy\nrunlib: severe \\(38\\): error "
        "during write, unit 20, file " +
        path + "\nImage ";
    // Held by a unit open on it...
    EXPECT_EXIT(
        {
            open_unit(13, "3.xyz", "old");
            open_unit(20, "3.xyz", "replace");
        },
        ::testing::ExitedWithCode(38), report);
    // ... or named by the structure list, whose label for it comes first.
    EXPECT_EXIT(
        {
            hold_input_file(" 3.xyz", "entry 2");
            open_unit(20, "./3.xyz", "replace");
        },
        ::testing::ExitedWithCode(38),
        "^runlib: ./3.xyz is held for reading as 3.xyz, entry 2\n" + report.substr(1));
    EXPECT_EXIT(
        {
            hold_input_file(" 3.xyz");
            open_unit(20, "3.xyz", "replace");
        },
        ::testing::ExitedWithCode(38), report);
    EXPECT_EQ(read_file("3.xyz"), "3\ncomment\n");
}

TEST_F(UnitsDeathTest, RefusedWriteIsReport38WithThePlatformText) {
    open_unit(100, "traj.xyz", "replace");
    EXPECT_EXIT(
        {
            // The disk is full; the error stream still works.
            platform::system_calls().write = [](int fd, const void* data,
                                                std::size_t n) -> ssize_t {
                if (fd == STDERR_FILENO) return ::write(fd, data, n);
                errno = ENOSPC;
                return -1;
            };
            put_record(100, "x");
        },
        ::testing::ExitedWithCode(38),
        "^runlib: No space left on device\nrunlib: severe \\(38\\): error during write, unit "
        "100, file " +
            in_cwd("traj.xyz") + "\n");
}

TEST_F(UnitsDeathTest, AWriteThatFailsPartWayLeavesOnlyWholeRecords) {
    open_unit(100, "traj.xyz", "replace");
    put_record(100, "first");
    EXPECT_EXIT(
        {
            // Two bytes go in, then the disk is full.
            platform::system_calls().write = [](int fd, const void* data,
                                                std::size_t n) -> ssize_t {
                static int calls = 0;
                if (fd == STDERR_FILENO) return ::write(fd, data, n);
                if (++calls == 1) return ::write(fd, data, n > 2 ? 2 : n);
                errno = ENOSPC;
                return -1;
            };
            put_record(100, "second");
        },
        ::testing::ExitedWithCode(38),
        "^runlib: No space left on device\nrunlib: severe \\(38\\): error during write, unit "
        "100, file " +
            in_cwd("traj.xyz") + "\n");
    EXPECT_EQ(read_file("traj.xyz"), "first\r\n");
}

TEST_F(UnitsDeathTest, ShortWritesAreContinued) {
    open_unit(100, "traj.xyz", "replace");
    static int calls;
    calls = 0;
    {
        platform::SystemCallsGuard guard;
        platform::system_calls().write = [](int fd, const void* data, std::size_t n) -> ssize_t {
            ++calls;
            return ::write(fd, data, n > 1 ? 1 : n);  // one byte at a time
        };
        put_record(100, "abc");
    }
    close_unit(100);
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(read_file("traj.xyz"), "abc\r\n");
}

TEST_F(UnitsDeathTest, AFailingCloseAtTheEndIsReport28) {
    open_unit(100, "traj.xyz", "replace");
    EXPECT_EXIT(
        {
            platform::system_calls().close = [](int) {
                errno = EIO;
                return -1;
            };
            close_all_units();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(28),
        "^runlib: Input/output error\nrunlib: severe \\(28\\): CLOSE error, unit 100, file " +
            in_cwd("traj.xyz") + "\n");
}

TEST_F(UnitsDeathTest, AnOverlongPathWarnsThenRefusesTheOpen) {
    const std::string name(4100, 'n');
    EXPECT_EXIT(open_unit(20, name, "replace"), ::testing::ExitedWithCode(30),
                "^runlib: warning \\(770\\): File-path is longer than POSIX limit of "
                "4096\nrunlib: severe \\(30\\): open failure, unit 20, file /");
}

}  // namespace
}  // namespace kivron
