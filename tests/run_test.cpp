// The run as a whole, driven through the real binary: the output files that live through the
// run, and the open failures a user meets (the orderly stop: final_prompt_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/test_support.h"

namespace kivron::test {
namespace {

const std::string PROMPT = " Press ENTER button to exit\r\n";

TEST(Run, EmptyListEmptiesExistingOutputFilesInPlace) {
    TempDir dir;
    write_file(dir.file("kivRON.ini"), "");
    write_file(dir.file("traj.xyz"), std::string(5000, 't'));
    write_file(dir.file("BAND.txt"), std::string(5000, 'b'));
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("traj.xyz").c_str(), &before), 0);

    const RunResult r = run_kivron(dir.path());
    EXPECT_EQ(r.out, banner() +
                         crlf({" Loading kivRON.ini...", "  0 structures are given", " ",
                               " Done! .xyz file of each point has been generated in "
                               "current folder",
                               " Corresponding &BAND field of NEB task of CP2K has been "
                               "exported to BAND.txt in current folder",
                               " traj.xyz is the trajectory file containing all points "
                               "for previewing purpose"}) +
                         PROMPT);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("traj.xyz").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(read_file(dir.file("traj.xyz")), "");
    EXPECT_EQ(read_file(dir.file("BAND.txt")), "");
}

// A quotation mark in a listed name, which Windows does not allow in a file name: the run writes
// it into BAND.txt, where CP2K's input reader takes it for a quote, and the check says so.
TEST(Run, AQuotationMarkInANameIsWrittenAndTheCheckWarnsOfIt) {
    TempDir dir;
    const std::string water = "2\nwater\nO 0 0 0\nH 0 0 0.96\n";
    write_file(dir.file("a\"1.xyz"), water);
    write_file(dir.file("b.xyz"), water);
    write_file(dir.file("kivRON.ini"), "a\"1.xyz:1\nb.xyz:3\n");
    RunOptions o;
    o.dir = dir.path();
    o.argv = {kivron_binary(), "--check"};
    const RunResult check = run(o);
    EXPECT_EQ(check.status, 3);
    EXPECT_NE(check.out.find("  Warning: entry 1, a\"1.xyz: the name holds a \", which CP2K's "
                             "input reader takes for a quotation mark"),
              std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find("Warning", check.out.find("Warning") + 1), std::string::npos)
        << "one warning only";
    const RunResult job = run_kivron(dir.path());
    EXPECT_EQ(job.status, 0);
    EXPECT_NE(read_file(dir.file("BAND.txt")).find("COORD_FILE_NAME a\"1.xyz"), std::string::npos);
}

// Open failures need a user whom the file system can refuse something.
class RunUnprivileged : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string why = why_no_unprivileged_run();
        if (!why.empty()) GTEST_SKIP() << "permission failures cannot be provoked: " << why;
        open_to_everyone(dir_.path());
        write_file(dir_.file("kivRON.ini"), "");
    }
    RunResult run_here() {
        RunOptions o;
        o.dir = dir_.path();
        o.input = "\n";
        if (running_as_root()) o.as_user = nobody_uid();
        return run(o);
    }
    TempDir dir_;
};

TEST_F(RunUnprivileged, ReadOnlyTrajectoryIsReport38) {
    write_file(dir_.file("traj.xyz"), "old frames\n");
    ASSERT_EQ(::chmod(dir_.file("traj.xyz").c_str(), 0444), 0);
    const RunResult r = run_here();
    EXPECT_EQ(
        r.err.substr(0, r.err.find('\n') + 1),
        "runlib: severe (38): error during write, unit 100, file " + dir_.file("traj.xyz") + "\n");
    EXPECT_EQ(r.status, 38);
    EXPECT_EQ(read_file(dir_.file("traj.xyz")), "old frames\n");
    EXPECT_FALSE(exists(dir_.file("BAND.txt")));
}

// Input files that the user may read but not write are read; the run neither needs nor takes
// write access to them.
TEST_F(RunUnprivileged, ReadOnlyStructureFilesAreRead) {
    const std::string a = "2\nfirst\nH 0.0 0.0 0.0\nH 0.0 0.0 0.74\n";
    const std::string b = "2\nlast\nH 0.0 0.0 0.0\nH 0.0 0.0 1.54\n";
    write_file(dir_.file("a.xyz"), a);
    write_file(dir_.file("b.xyz"), b);
    write_file(dir_.file("kivRON.ini"), "a.xyz:1\nb.xyz:3\n");
    ASSERT_EQ(::chmod(dir_.file("a.xyz").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir_.file("b.xyz").c_str(), 0444), 0);
    const RunResult r = run_here();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_.file("2.xyz")),
              crlf({"           2", " Point   2  Interpolated by kivRON",
                    "H      0.0000000000    0.0000000000    0.0000000000",
                    "H      0.0000000000    0.0000000000    1.1400000000"}));
    EXPECT_EQ(read_file(dir_.file("a.xyz")), a);
    EXPECT_EQ(read_file(dir_.file("b.xyz")), b);
}

TEST_F(RunUnprivileged, FolderThatMayNotBeWrittenIsReport9) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    const RunResult r = run_here();
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "runlib: severe (9): permission to access file denied, unit 100, file " +
                  dir_.file("traj.xyz") + "\n");
    EXPECT_EQ(r.status, 9);
}

}  // namespace
}  // namespace kivron::test
