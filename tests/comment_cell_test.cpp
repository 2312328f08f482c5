// The cell of an extended-XYZ comment record as the reader of the given band takes it: which
// records give one, the reason one cannot be used, and the text written back reading the same.
#include "given/comment_cell.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kivron {
namespace {

constexpr const char* CUBE = "Lattice=\"12 0 0 0 12 0 0 0 12\"";

TEST(CommentCell, TheLatticeAndPbcKeysGiveTheCellOrTheReasonItCannotBeUsed) {
    struct Case {
        const char* what;
        std::string comment;
        bool has_lattice;
        const char* fault;  // a part of the reason, or "" for none
        std::array<bool, 3> axes = {true, true, true};
    };
    const Case cases[] = {
        {"no key", "Properties=species:S:1:pos:R:3", false, ""},
        {"all three vectors periodic without pbc", CUBE, true, ""},
        {"the key in any letter case, after other keys", "a=1 lAtTiCe=\"12 0 0 0 12 0 0 0 12\"",
         true, ""},
        {"a key that only ends in Lattice", std::string("My") + CUBE, false, ""},
        {"a slab", std::string(CUBE) + " pbc=\"T T F\"", true, "", {true, true, false}},
        {"pbc in ASE's words",
         std::string(CUBE) + " pbc=\"True false TRUE\"",
         true,
         "",
         {true, false, true}},
        {"periodic along no vector: no cell", std::string(CUBE) + " pbc=\"F F F\"", false, ""},
        {"eight numbers", "Lattice=\"12 0 0 0 12 0 0 0\"", true, "is not nine numbers"},
        {"a word among the numbers", "Lattice=\"12 0 0 0 12 0 0 0 x\"", true,
         "is not nine numbers"},
        {"a number that is not finite", "Lattice=\"12 0 0 0 12 0 0 0 inf\"", true,
         "is not nine numbers"},
        {"no closing quote", "Lattice=\"12 0 0 0 12 0 0 0 12", true, "is not nine numbers"},
        {"pbc of other values", std::string(CUBE) + " pbc=\"T T X\"", true,
         "is not three values of T and F"},
        {"a zero third vector without pbc", "Lattice=\"12 0 0 0 12 0 0 0 0\"", true,
         "(its third vector is zero"},
        {"a flat slab", "Lattice=\"12 0 0 24 0 0 0 0 12\" pbc=\"T T F\"", true,
         "spans no area along its two periodic vectors"},
        {"a narrow cell", "Lattice=\"0.5 0 0 0 12 0 0 0 12\"", true, "A wide along its first"},
    };
    for (const Case& c : cases) {
        const CommentCell cell = read_comment_cell(c.comment, "a.xyz");
        EXPECT_EQ(cell.has_lattice, c.has_lattice) << c.what;
        if (*c.fault == '\0') {
            EXPECT_EQ(cell.fault, "") << c.what;
            EXPECT_EQ(usable_cell(cell).periodic, c.has_lattice) << c.what;
            if (c.has_lattice) {
                EXPECT_EQ(cell.cell.axes, c.axes) << c.what;
            }
        } else {
            EXPECT_NE(cell.fault.find(c.fault), std::string::npos) << c.what << ": " << cell.fault;
            EXPECT_NE(cell.fault.find("in the comment record of a.xyz"), std::string::npos)
                << c.what;
            EXPECT_FALSE(usable_cell(cell).periodic) << c.what;
        }
    }
}

TEST(CommentCell, TheWrittenCellReadsBackAsTheSameCell) {
    const CommentCell given =
        read_comment_cell("Lattice=\"12.5 0.1 0 -3.25 11 0 0.2 0.3 9.125\" pbc=\"T F T\"", "a");
    ASSERT_EQ(given.fault, "");
    EXPECT_EQ(cell_comment(given.cell),
              " Lattice=\"12.5 0.1 0 -3.25 11 0 0.2 0.3 9.125\" pbc=\"T F T\"");
    const CommentCell again = read_comment_cell(cell_comment(given.cell), "b");
    EXPECT_TRUE(same_comment_cell(given, again));
    EXPECT_EQ(again.cell.vectors, given.cell.vectors);

    CommentCell other = again;
    other.cell.axes[1] = true;
    EXPECT_FALSE(same_comment_cell(given, other));
    other = again;
    other.cell.vectors[2][2] = 9.25;
    EXPECT_FALSE(same_comment_cell(given, other));
    EXPECT_FALSE(same_comment_cell(given, CommentCell{}));
    EXPECT_TRUE(same_comment_cell(CommentCell{}, CommentCell{}));
}

}  // namespace
}  // namespace kivron
