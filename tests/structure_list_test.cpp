// The structure list's counting pass at the largest count it holds.
#include "structure_list/structure_list.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "record_io/units.h"
#include "run_state/run_state.h"
#include "support/test_support.h"

namespace kivron {
namespace {

using test::crlf;
using test::read_file;
using test::TempDir;
using test::write_file;

class CountLimitDeathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(::getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(old_cwd_), 0); }

    // Counts the list with the given largest count, the console going to the file "console" and
    // standard input holding one line; returns the count when the run goes on.
    static std::int32_t count_with_limit(std::int32_t most) {
        int input[2];
        if (::pipe(input) != 0 || ::write(input[1], "\n", 1) != 1) std::_Exit(90);
        ::close(input[1]);
        ::dup2(input[0], STDIN_FILENO);
        const int console = ::open("console", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(console, STDOUT_FILENO);
        open_unit(LIST_UNIT, "kivRON.ini", "old");
        RunState run;
        return count_structures(run, most);
    }

    TempDir dir_;
    char old_cwd_[4096];
};

TEST_F(CountLimitDeathTest, AnEntryBeyondTheLargestCountStopsTheRun) {
    write_file("kivRON.ini", "a.xyz:1\nb.xyz:2\nc.xyz:3\n");
    // As many entries as the count holds: counted.
    EXPECT_EXIT(std::_Exit(count_with_limit(3)), ::testing::ExitedWithCode(3), "^$");
    // One more: the program's own stop, never a count that wrapped round.
    EXPECT_EXIT(std::_Exit(count_with_limit(2) == 2 ? 70 : 71), ::testing::ExitedWithCode(1), "^$");
    EXPECT_EQ(read_file("console"), crlf({" Error: kivRON.ini lists more than 2 structures!",
                                          " Press ENTER button to exit"}));
}

}  // namespace
}  // namespace kivron
