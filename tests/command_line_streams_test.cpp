// The options without a standard output, on both builds: an unknown option is still told on the
// error stream with status 2; --help, --version and --check, whose product is their output, end
// with status 1 and say why. Nothing in the folder is touched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

TEST(ClosedStandardOutput, OptionsEndWithTheirStatus) {
    struct Case {
        const char* option;
        std::vector<int> closed;
        int status;
        std::string err;
    };
    const std::string unknown =
        "kivRON: unknown option '--bogus'\nTry 'kivRON --help' for more information.\n";
    const std::string closed = "kivRON: write error: standard output is closed\n";
    const Case cases[] = {
        {"--bogus", {1}, 2, unknown},  {"--bogus", {0, 1}, 2, unknown}, {"--help", {1}, 1, closed},
        {"--version", {1}, 1, closed}, {"--check", {0, 1}, 1, closed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + (c.closed.size() == 2 ? ", no input either" : ""));
        TempDir dir;
        copy_example(dir.path());
        const std::string before = folder_state(dir.path());
        RunOptions o;
        o.dir = dir.path();
        o.argv = {kivron_binary(), c.option};
        o.closed_streams = c.closed;
        const RunResult r = run(o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, error_stream_lines(c.err));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(folder_state(dir.path()), before);
    }
}

}  // namespace
}  // namespace kivron::test
