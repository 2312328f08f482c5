// The orderly stop and the final prompt through the real binary, on both builds: the message, the
// prompt and status 1 of a missing list; the end of console input at the prompt (a pipe closed
// before it) as report 24.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace kivron::test {
namespace {

const std::string PROMPT = " Press ENTER button to exit\r\n";

TEST(Run, MissingListFileStopsAfterThePromptWithStatus1) {
    TempDir dir;
    const RunResult r = run_kivron(dir.path());
    EXPECT_EQ(r.out,
              banner() + " Error: Unable to find kivRON.ini in current folder!\r\n" + PROMPT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(dir.file("traj.xyz")));
    EXPECT_FALSE(exists(dir.file("BAND.txt")));
}

TEST(Run, EndOfInputAtThePromptIsReport24OnTheConsole) {
    TempDir dir;
    const RunResult r = run_kivron(dir.path(), "");
    EXPECT_EQ(r.out,
              banner() + " Error: Unable to find kivRON.ini in current folder!\r\n" + PROMPT);
    const std::string report =
        error_stream_lines("runlib: severe (24): end-of-file during read, unit -4, file CONIN$\n");
    EXPECT_EQ(r.err.substr(0, report.size()), report);
    EXPECT_EQ(r.status, 24);
}

}  // namespace
}  // namespace kivron::test
