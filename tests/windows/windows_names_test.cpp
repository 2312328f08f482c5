// The Windows rules for names: the full path by GetFullPathName (trailing dots and blanks, both
// separators, a device name inside a folder, '?'), names of connected units compared without
// regard to letter case, and the 260-character limit of open_unit with its warning 770.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/windows_calls.h"
#include "record_io/file_names.h"
#include "record_io/input.h"
#include "record_io/unit_table.h"
#include "record_io/units.h"
#include "support/regex_matcher.h"
#include "support/test_support.h"

namespace kivron {
namespace {

using test::matches;
using test::TempDir;
using test::write_file;

// `text` with every character that std::regex gives a meaning escaped.
std::string literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Runs each test body inside a fresh temporary folder as the current folder.
class WindowsNames : public ::testing::Test {
  protected:
    void SetUp() override {
        char buf[4096];
        ASSERT_GT(::GetCurrentDirectoryA(sizeof buf, buf), 0u);
        old_cwd_ = buf;
        ASSERT_TRUE(::SetCurrentDirectoryA(dir_.path().c_str()));
        ASSERT_GT(::GetCurrentDirectoryA(sizeof buf, buf), 0u);
        cwd_ = buf;
        write_file(dir_.file("a.xyz"), "1\r\n");
        ASSERT_TRUE(::CreateDirectoryA(dir_.file("sub").c_str(), nullptr));
        write_file(dir_.file("sub\\b.xyz"), "1\r\n");
    }
    void TearDown() override {
        close_all_units();
        platform::win32_calls() = platform::real_win32_calls();
        ASSERT_TRUE(::SetCurrentDirectoryA(old_cwd_.c_str()));
    }
    std::string in_cwd(const std::string& name) const { return cwd_ + "\\" + name; }

    TempDir dir_;
    std::string old_cwd_, cwd_;
};

TEST_F(WindowsNames, FullPathAndExistence) {
    struct Case {
        std::string name, prepared;
        bool exists;
    };
    const Case cases[] = {
        {"a.xyz.", in_cwd("a.xyz"), true},  // trailing dots and blanks are no part of a name
        {"a.xyz. .. ", in_cwd("a.xyz"), true},
        {"  A.XYZ", in_cwd("A.XYZ"), true},  // the file system ignores letter case
        {"sub/b.xyz", in_cwd("sub\\b.xyz"), true},
        {"sub\\../sub/./b.xyz", in_cwd("sub\\b.xyz"), true},
        {"sub", in_cwd("sub"), false},  // a folder is no file
        {"sub\\", in_cwd("sub\\"), false},
        {"missing.xyz", in_cwd("missing.xyz"), false},
        // A device name names the device in any folder; not being bare, it is asked about like
        // a file, and the device has no attributes.
        {"sub\\NUL", "\\\\.\\NUL", false},
        {"NUL", "NUL", true},
        {"a?b", "a?b", false},  // a full path with '?' is not used
        {cwd_ + "\\a.xyz", in_cwd("a.xyz"), true},
        {cwd_.substr(0, 2) + "a.xyz", in_cwd("a.xyz"), true},  // a drive and a relative path
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prepare_file_name(c.name), c.prepared) << c.name;
        EXPECT_EQ(file_exists(c.name), c.exists) << c.name;
    }
}

// The names of connected units are compared as the file system compares them: without regard to
// letter case. The attributes call is made to fail, so only the comparison can answer.
DWORD WINAPI no_attributes(LPCSTR) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
}

TEST_F(WindowsNames, ConnectedUnitsMatchWithoutLetterCase) {
    open_unit(12, "sub/b.xyz", "old");
    platform::win32_calls().get_file_attributes = no_attributes;
    EXPECT_TRUE(file_exists("SUB\\B.XYZ"));
    EXPECT_TRUE(file_exists("sub\\b.xyz"));
    EXPECT_FALSE(file_exists("a.xyz"));
    close_unit(12);
    EXPECT_FALSE(file_exists("sub\\b.xyz"));
}

TEST_F(WindowsNames, ADeviceInAFolderOpensTheDevice) {
    open_unit(20, "sub\\NUL", "replace");
    Unit* u = find_unit(20);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->file_name, "\\\\.\\NUL");
    EXPECT_FALSE(u->read_only);
    close_unit(20);
}

TEST_F(WindowsNames, AQuestionMarkIsANameError) {
    EXPECT_EXIT(open_unit(20, "a?b", "replace"), ::testing::ExitedWithCode(43),
                matches("^runlib: severe \\(43\\): file name specification error, unit 20, "
                        "file a\\?b\n"));
}

// A name whose full path has exactly `length` characters.
std::string name_of_full_length(const std::string& cwd, std::size_t length) {
    return std::string(length - cwd.size() - 1, 'n');
}

TEST_F(WindowsNames, FullPathsLongerThan260AreRefusedWithWarning770) {
    const std::string warning =
        "runlib: warning (770): File-path is longer than Windows limit of 260\n";
    // The death test's child runs in a temporary folder of its own, of the same length.
    const std::string name261 = name_of_full_length(cwd_, 261);
    EXPECT_EXIT(open_unit(20, name261, "replace"), ::testing::ExitedWithCode(30),
                matches("^" + literal(warning) +
                        "runlib: severe \\(30\\): open failure, unit 20, file [^\n]*\\\\" +
                        name261 + "\n"));
    // 260 characters pass the limit; what the OS then makes of the name is its own affair.
    const std::string name260 = name_of_full_length(cwd_, 260);
    EXPECT_EXIT(
        {
            open_unit(20, name260, "replace");
            ::ExitProcess(0);
        },
        ::testing::ExitedWithCode(0), matches("^$"));
    // The existence test asks about names up to 4096 characters.
    EXPECT_FALSE(file_exists(name261));
    // A file that exists with a full path of exactly 260 characters is found, opened and read.
    EXPECT_EXIT(
        {
            const HANDLE h = ::CreateFileA(name260.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD written = 0;
            if (h == INVALID_HANDLE_VALUE || !::WriteFile(h, "3\r\n", 3, &written, nullptr))
                ::ExitProcess(90);
            ::CloseHandle(h);
            if (prepare_file_name(name260).size() != 260) ::ExitProcess(91);
            if (!file_exists(name260)) ::ExitProcess(92);
            open_unit(12, name260, "old");
            TextField<200> record;
            read_line(12, record);
            ::ExitProcess(trimmed(record) == "3" ? 0 : 93);
        },
        ::testing::ExitedWithCode(0), matches("^$"));
    // A UNC name longer than 260 characters is refused by the limit before any server is asked.
    const std::string unc = "\\\\server\\share\\" + std::string(250, 'u');
    EXPECT_EXIT(
        open_unit(20, unc, "replace"), ::testing::ExitedWithCode(30),
        matches("^" + literal(warning) + "runlib: severe \\(30\\): open failure, unit 20, file " +
                literal(unc) + "\n"));
    EXPECT_FALSE(file_exists(unc));
}

}  // namespace
}  // namespace kivron
