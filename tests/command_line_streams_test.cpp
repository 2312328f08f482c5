// The status of an unknown option, which needs no standard output to be told: the POSIX build,
// whose tests can start kivRON without any of its standard streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

// An unknown option ends with status 2 and its two lines on the error stream whether or not
// the standard output (or input) is there.
TEST(UnknownOption, IsStatus2WithoutStandardOutput) {
    for (const std::vector<int> closed : {std::vector<int>{1}, std::vector<int>{0, 1}}) {
        SCOPED_TRACE(closed.size() == 1 ? "standard output closed" : "input and output closed");
        TempDir dir;
        copy_example(dir.path());
        const std::string before = folder_state(dir.path());
        RunOptions o;
        o.dir = dir.path();
        o.argv = {kivron_binary(), "--bogus"};
        o.closed_streams = closed;
        const RunResult r = run(o);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "kivRON: unknown option '--bogus'\nTry 'kivRON --help' for more information.\n");
        EXPECT_EQ(folder_state(dir.path()), before);
    }
}

}  // namespace
}  // namespace kivron::test
