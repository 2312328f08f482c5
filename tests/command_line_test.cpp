// The command line through the real binary: what each option prints, its exit status, and that
// no option touches a file; arguments that are not options leave the run as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kivron::test {
namespace {

const std::string LIST = "a.xyz:1\nb.xyz:3\n";
const std::string A = "2\nfirst\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n";
const std::string B = "2\nlast\nH 0.0 0.0 0.0\nH 0.0 0.0 1.54\n";

void write_job(const TempDir& dir) {
    write_file(dir.file("kivRON.ini"), LIST);
    write_file(dir.file("a.xyz"), A);
    write_file(dir.file("b.xyz"), B);
    write_file(dir.file("traj.xyz"), "frames of an earlier run\n");
}

RunResult run_with(const TempDir& dir, std::vector<std::string> args) {
    RunOptions o;
    o.dir = dir.path();
    o.input = "\n";
    o.argv = {kivron_binary()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    return run(o);
}

std::string unknown(const std::string& option) {
    return "kivRON: unknown option '" + option + "'\nTry 'kivRON --help' for more information.\n";
}

enum class Out { usage, version, none };

struct OptionCase {
    std::vector<std::string> args;
    int status;
    Out out;
    std::string err;
};

const OptionCase OPTION_CASES[] = {
    {{"--help"}, 0, Out::usage, ""},
    {{"-h"}, 0, Out::usage, ""},
    {{"--version"}, 0, Out::version, ""},
    // With several options, help comes before the version, and both before the check.
    {{"--version", "--help"}, 0, Out::usage, ""},
    {{"--check", "-h"}, 0, Out::usage, ""},
    {{"--check", "--version"}, 0, Out::version, ""},
    {{"--idpp", "--help"}, 0, Out::usage, ""},
    {{"--version", "--idpp", "--check"}, 0, Out::version, ""},
    {{"notes.txt", "--version"}, 0, Out::version, ""},
    // An unknown option is an error wherever it stands, the first one named.
    {{"--bogus"}, 2, Out::none, unknown("--bogus")},
    {{"-x"}, 2, Out::none, unknown("-x")},
    {{"-"}, 2, Out::none, unknown("-")},
    {{"--HELP"}, 2, Out::none, unknown("--HELP")},
    {{"--help=1"}, 2, Out::none, unknown("--help=1")},
    {{"--version", "--bogus", "-y"}, 2, Out::none, unknown("--bogus")},
    {{"--help", "-v"}, 2, Out::none, unknown("-v")},
    {{"--idpp", "--IDPP"}, 2, Out::none, unknown("--IDPP")},
};

TEST(CommandLine, OptionsPrintTheirTextAndTouchNoFile) {
    for (const OptionCase& c : OPTION_CASES) {
        std::string name;
        for (const std::string& a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        TempDir dir;
        write_job(dir);
        const std::string before = folder_state(dir.path());
        const RunResult r = run_with(dir, c.args);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, error_stream_lines(c.err));
        switch (c.out) {
            case Out::usage:
                EXPECT_EQ(r.out.rfind("Usage: kivRON [--check] [--idpp] | --help | --version\r\n", 0),
                          0u);
                EXPECT_NE(r.out.find("\r\n  --check "), std::string::npos);
                EXPECT_NE(r.out.find("\r\n  --idpp "), std::string::npos);
                EXPECT_NE(r.out.find("\r\n  4     --idpp refused"), std::string::npos);
                EXPECT_NE(r.out.find("\r\nExit status:\r\n"), std::string::npos);
                EXPECT_EQ(count_of(r.out, "\n"), count_of(r.out, "\r\n")) << "CR LF records";
                break;
            case Out::version:
                EXPECT_EQ(r.out, "kivRON 1.0\r\n");
                break;
            case Out::none:
                EXPECT_EQ(r.out, "");
                break;
        }
        EXPECT_EQ(folder_state(dir.path()), before);
    }
}

// Arguments that are not options, and anything after "--", are not used: the run is the plain
// one, byte for byte.
TEST(CommandLine, ArgumentsThatAreNotOptionsLeaveTheRunAsItIs) {
    TempDir plain;
    write_job(plain);
    const RunResult want = run_with(plain, {});
    ASSERT_EQ(want.status, 0);
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{
             {"notes.txt"}, {"--", "--bogus"}, {""}, {"--", "--idpp"}}) {
        TempDir dir;
        write_job(dir);
        const RunResult r = run_with(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want.out);
        EXPECT_EQ(r.err, "");
        for (const char* file : {"2.xyz", "traj.xyz", "BAND.txt"})
            EXPECT_EQ(read_file(dir.file(file)), read_file(plain.file(file))) << file;
    }
}

}  // namespace
}  // namespace kivron::test
