// The check's words for what it cannot read: near names of a missing file, the kind of a file
// that is not XYZ, and the record and value of a structure that cannot be read.
#include "check/check_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record_io/process.h"
#include "record_io/units.h"
#include "support/test_support.h"

namespace kivron {
namespace {

TEST(CheckInput, NearNamesDifferInLetterCaseOrOneEdit) {
    test::TempDir dir;
    std::vector<std::string> names = {"acetaldehyde.xyz", "acetaldehide.xyz",  "acetaldehyd.xyz",
                                      "actealdehyde.xyz", "acetaldehydes.xyz", "acetaldehydes2.xyz",
                                      "aectaldehyd.xyz",  "ethanol.xyz"};
#ifndef _WIN32
    names.push_back("ACETALDEHYDE.XYZ");  // another file only where names tell letter case
#endif
    for (const std::string& name : names)
        test::write_file(dir.file(name), "1\n\nH 0 0 0\n");
    const std::string prefix = dir.path() + "/";
    std::vector<std::string> want = {prefix + "acetaldehide.xyz", prefix + "acetaldehyd.xyz",
                                     prefix + "acetaldehyde.xyz", prefix + "acetaldehydes.xyz",
                                     prefix + "actealdehyde.xyz"};
#ifndef _WIN32
    want.insert(want.begin(), prefix + "ACETALDEHYDE.XYZ");
#endif
    EXPECT_EQ(near_names(prefix + "Acetaldehyde.xyz", 10), want);
    EXPECT_EQ(near_names(prefix + "Acetaldehyde.xyz", 2),
              std::vector<std::string>(want.begin(), want.begin() + 2));
    EXPECT_EQ(near_names(prefix + "propanal.xyz"), std::vector<std::string>());
    EXPECT_EQ(near_names(dir.file("no-such-folder") + "/a.xyz"), std::vector<std::string>());
    // "." and ".." name no file: never near a one-letter name.
    test::TempDir one;
    test::write_file(one.file("b"), "");
    EXPECT_EQ(near_names(one.file("a")), std::vector<std::string>{one.file("b")});
    std::vector<std::string> listed;
    EXPECT_TRUE(folder_names(one.path(), listed));
    EXPECT_EQ(listed, std::vector<std::string>{"b"});
    EXPECT_FALSE(folder_names(one.file("no-such-folder"), listed));
}

TEST(CheckInput, SaysWhatCannotBeRead) {
    using At = ReadFailure::At;
    struct Case {
        const char* contents;
        ReadFailure failure;
        std::int32_t count;
        const char* words;  // a part of what it says
    };
    const Case cases[] = {
        {"HEADER    WATER\nATOM      1  O   HOH     1\n",
         {59, At::count, 0},
         0,
         "looks like a PDB file (its first record is \"HEADER    WATER\")"},
        {"\nHETATM    1  O   HOH     1\n", {59, At::count, 0}, 0, "looks like a PDB file"},
        {"# CIF\ndata_water\n_cell_length_a 5\n", {59, At::count, 0}, 0, "looks like a CIF file"},
        {"@<TRIPOS>MOLECULE\nwater\n", {59, At::count, 0}, 0, "looks like a mol2 file"},
        {"water\n  RDKit          3D\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n",
         {59, At::count, 0},
         0,
         "looks like an SDF file"},
        {"water\n\n\n  0  0  0     0  0            999 V3000\n",
         {59, At::count, 0},
         0,
         "looks like an SDF file"},
        {"HEADER\n",
         {59, At::count, 0},
         0,
         "convert it, as in obabel x.pdb -O x.xyz, and list x.xyz"},
        {"three\nwater\n",
         {59, At::count, 0},
         0,
         "the count record \"three\" is not a whole number"},
        {"", {24, At::count, 0}, 0, "holds no count record"},
        {"3\n", {24, At::comment, 0}, 3, "ends after its count record"},
        {"3\nw\nO 0 0 0\n",
         {24, At::atom, 2},
         3,
         "ends before the record of atom 2, while the count record says 3 atoms"},
        {"3\nw\nO 0 0 0\nH 1 zero 0\n",
         {59, At::atom, 2},
         3,
         "the record of atom 2, \"H 1 zero 0\", cannot be read: \"zero\" is not a number"},
        {"3\nw\nO 0 0 0\n\nH 1 1e400 0\n",
         {64, At::atom, 2},
         3,
         "\"H 1 1e400 0\", cannot be read: the coordinate 1e400 lies beyond the range"},
        {"3\nw\nO 0 0 0\nH 1.5D0 0 -1e-400x\n",
         {59, At::atom, 2},
         3,
         "\"-1e-400x\" is not a number"},
        {"3\nw\nO 0 0 0\nH 1,0\n",
         {59, At::atom, 2},
         3,
         "holds fewer than an element and three coordinates"},
        {"3\nw\nO 0 0 0\nH 1.5D0 0 0\nH 0 0 0 /\n",
         {59, At::atom, 3},
         3,
         "the record of atom 3, \"H 0 0 0 /\", cannot be read as an element and three"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        const std::string path = dir.file("x.pdb");
        test::write_file(path, c.contents);
        open_unit(12, path, "old");
        const std::string words = failure_in_words(12, "x.pdb", c.failure, c.count);
        close_unit(12);
        EXPECT_NE(words.find(c.words), std::string::npos) << words;
    }
}

}  // namespace
}  // namespace kivron
