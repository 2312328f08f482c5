// A listed structure whose name ends like a point file: a clash only where it is the very file
// that the point is written to. The check's warning and the run's outcome, side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kivron::test {
namespace {

const std::string WATER = "3\nwater\nO 0.0 0.0 0.0\nH 0.957 0.0 0.0\nH -0.24 0.927 0.0\n";
const std::string STRETCHED =
    "3\nwater, stretched\nO 0.0 0.0 0.1\nH 1.057 0.0 0.1\nH -0.24 1.027 0.1\n";

TEST(PointFileNames, OnlyTheSameFileClashes) {
    struct Case {
        const char* listed;  // the third entry, at point 5, while the first pair writes 2.xyz
        bool clash;
    };
    for (const Case& c : {Case{"sub/2.xyz", false}, Case{"./2.xyz", true}}) {
        SCOPED_TRACE(c.listed);
        TempDir checked, ran;
        for (const TempDir* dir : {&checked, &ran}) {
            std::filesystem::create_directory(dir->file("sub"));
            write_file(dir->file("a.xyz"), WATER);
            write_file(dir->file("b.xyz"), STRETCHED);
            write_file(dir->file("2.xyz"), WATER);
            write_file(dir->file("sub/2.xyz"), WATER);
            write_file(dir->file("kivRON.ini"),
                       std::string("a.xyz:1\nb.xyz:3\n") + c.listed + ":5\n");
        }
        RunOptions o;
        o.dir = checked.path();
        o.argv = {kivron_binary(), "--check"};
        const RunResult check = run(o);
        EXPECT_EQ(check.out.find("refuses to overwrite it") != std::string::npos, c.clash)
            << check.out;

        const RunResult r = run_kivron(ran.path());
        EXPECT_EQ(r.status, c.clash ? 38 : 0) << r.err;
        EXPECT_EQ(read_file(ran.file("sub/2.xyz")), WATER);
        if (c.clash) {
            EXPECT_EQ(read_file(ran.file("2.xyz")), WATER) << "a listed structure overwritten";
        } else {
            EXPECT_NE(read_file(ran.file("2.xyz")), WATER) << "point 2 not written";
        }
    }
}

}  // namespace
}  // namespace kivron::test
