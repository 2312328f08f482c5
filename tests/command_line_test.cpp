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

// The usage, whole: nothing may come before it or after it.
const std::string USAGE = crlf({
    "Usage: kivRON [--check [--json] [--svg FILE]] [--idpp [--pair-atoms]] [--no-pause]",
    "       kivRON --help | --version",
    "",
    "kivRON prepares the initial path of a nudged-elastic-band (NEB) run for CP2K. In the",
    "current folder it reads kivRON.ini, a list of XYZ structure files with the point each",
    "occupies along the band (one entry \"<file name>:<point number>\" per line), fills the",
    "points between consecutive structures by straight-line interpolation of every atom's",
    "coordinates, and writes one XYZ file per interpolated point (\"<point number>.xyz\"),",
    "traj.xyz (every point of the band, for previewing) and BAND.txt (the &REPLICA blocks of",
    "CP2K's &BAND section). Without an option it runs the job, reports its progress and waits",
    "for ENTER before it ends.",
    "",
    "Options:",
    "  --check      read kivRON.ini and every structure as the run does, write no file, and",
    "               report whether the band will make sense: atom counts, element texts,",
    "               RMSD before and after superposition, spacing and closest contacts;",
    "               warn of every failure and unusable file the run will give: point files",
    "               that are listed structures, atom records the count disagrees with,",
    "               coordinates the 16.10 fields cannot hold or too large to measure, a list",
    "               not in plain text or with CR line ends, names with $ or \", missing or",
    "               non-increasing point numbers, negative counts, more than 1000 points",
    "  --json       with --check: instead of the tables, one JSON document on standard",
    "               output with the same figures and warnings (each with a stable code)",
    "               and the same exit status; its members are listed in the README",
    "  --svg FILE   with --check: also draw per point the closest contact and the spacing",
    "               (with --idpp of the relaxed band too) into FILE, an SVG picture",
    "  --idpp       the relaxed band: every structure after the first is superposed on the",
    "               one before it (rotation and translation; in a periodic cell, given as",
    "               extended XYZ's Lattice=\"...\", unwrapped instead) and written as",
    "               \"<point number>.xyz\"; the points between are relaxed on the",
    "               image-dependent pair potential (IDPP). Threads: OMP_NUM_THREADS, else",
    "               every usable core; the files are the same for any number. With --check:",
    "               the relaxed band's closest contacts and spacing beside the straight line's",
    "  --pair-atoms with --idpp: before aligning, renumber the atoms of each structure after",
    "               the first where exchanging atoms of one element breaks and forms fewer",
    "               bonds against the structure before (or the same bonds, superposing",
    "               clearly better where the given numbering takes atoms through each other",
    "               or a group through its mirror image); --check warns of such numberings",
    "               and says which atoms; the given files are only read",
    "  --no-pause   end the run without waiting for ENTER (for scripts): the same files,",
    "               console records and exit status, and standard input is not read",
    "  -h, --help   print this text and exit",
    "  --version    print the version and exit",
    "An unknown option is an error. Arguments that are not options are not used.",
    "",
    "Files read: kivRON.ini and the structure files it names, in the current folder.",
    "Files written (never by --check): the point files, traj.xyz and BAND.txt, in the",
    "current folder; by --check only the picture of --svg FILE.",
    "",
    "Exit status:",
    "  0     the job is done; --check warned of nothing; --help; --version",
    "  1     kivRON.ini or a structure file is missing; or control-BREAK; or --check,",
    "        --help or --version started without a standard output",
    "  2     an unknown option, --pair-atoms without --idpp, --json or --svg without",
    "        --check, --svg without a file name;",
    "        or the console window was closed",
    "  3     --check warned of something (any warning above); or --idpp did not",
    "        converge within its iteration limit (the files hold the best band found)",
    "  4     --idpp refused the structures before writing anything: atom counts or",
    "        periodic cells that differ, an unusable cell or coordinate, too many points,",
    "        or consecutive structures that are mirror images",
    "  130   control-C",
    "  other the number of the report on the standard error stream: a file that cannot be",
    "        read or written, or a value that cannot be read",
});

const std::string PAIRING_ALONE =
    "kivRON: --pair-atoms goes with --idpp\nTry 'kivRON --help' for more information.\n";

const std::string JSON_ALONE =
    "kivRON: --json goes with --check\nTry 'kivRON --help' for more information.\n";

const std::string SVG_ALONE =
    "kivRON: --svg FILE goes with --check\nTry 'kivRON --help' for more information.\n";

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
    // --no-pause goes with any option and leaves its text as it is.
    {{"--no-pause", "--help"}, 0, Out::usage, ""},
    {{"--version", "--no-pause"}, 0, Out::version, ""},
    // An unknown option is an error wherever it stands, the first one named.
    {{"--bogus"}, 2, Out::none, unknown("--bogus")},
    {{"-x"}, 2, Out::none, unknown("-x")},
    {{"-"}, 2, Out::none, unknown("-")},
    {{"--HELP"}, 2, Out::none, unknown("--HELP")},
    {{"--help=1"}, 2, Out::none, unknown("--help=1")},
    {{"--version", "--bogus", "-y"}, 2, Out::none, unknown("--bogus")},
    {{"--help", "-v"}, 2, Out::none, unknown("-v")},
    {{"--no-pause=1"}, 2, Out::none, unknown("--no-pause=1")},
    {{"--no-pause", "--bogus"}, 2, Out::none, unknown("--bogus")},
    {{"--idpp", "--IDPP"}, 2, Out::none, unknown("--IDPP")},
    // --pair-atoms re-pairs the relaxed band only: alone or with --check alone it is an error,
    // after --help and --version and before the run.
    {{"--pair-atoms"}, 2, Out::none, PAIRING_ALONE},
    {{"--check", "--pair-atoms"}, 2, Out::none, PAIRING_ALONE},
    {{"--pair-atoms", "--help"}, 0, Out::usage, ""},
    {{"--pair-atoms", "--bogus"}, 2, Out::none, unknown("--bogus")},
    // --json goes with --check only; --help wins over it.
    {{"--json"}, 2, Out::none, JSON_ALONE},
    {{"--idpp", "--json"}, 2, Out::none, JSON_ALONE},
    {{"--json", "--help"}, 0, Out::usage, ""},
    // --svg takes the next argument for its file and goes with --check only.
    {{"--svg", "p.svg"}, 2, Out::none, SVG_ALONE},
    {{"--check", "--svg"}, 2, Out::none, SVG_ALONE},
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
                EXPECT_EQ(r.out, USAGE);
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
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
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

// The check never waits for ENTER; --no-pause beside it changes none of its bytes.
TEST(CommandLine, NoPauseLeavesTheCheckAsItIs) {
    TempDir plain;
    write_job(plain);
    const RunResult want = run_with(plain, {"--check"});
    ASSERT_EQ(want.status, 0);
    TempDir dir;
    write_job(dir);
    const std::string before = folder_state(dir.path());
    RunOptions o;
    o.dir = dir.path();
    o.input = "";
    o.argv = {kivron_binary(), "--no-pause", "--check"};
    const RunResult r = run(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(folder_state(dir.path()), before);
}

}  // namespace
}  // namespace kivron::test
