// TextField operations.
#include "record_io/text_field.h"

#include <gtest/gtest.h>

#include <string>

namespace kivron {
namespace {

TEST(TextField, AssignPadsOrCuts) {
    TextField<5> f;
    EXPECT_EQ(f.view(), "     ");
    f.assign("ab");
    EXPECT_EQ(f.view(), "ab   ");
    f.assign("abcdefg");
    EXPECT_EQ(f.view(), "abcde");
    f.assign("");
    EXPECT_EQ(f.view(), "     ");
}

TEST(TextField, EqualsIgnoresOnlyTrailingBlanks) {
    struct Case {
        std::string a, b;
        bool equal;
    };
    const Case cases[] = {
        {std::string(200, ' '), " ", true},
        {"ab" + std::string(198, ' '), "ab", true},
        {"\t" + std::string(199, ' '), " ", false},  // a tab is no blank
        {std::string("\0", 1) + "   ", " ", false},  // nor is a NUL
        {" ab", "ab", false},                        // leading blanks count
        {"ab\t", "ab", false},
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equals(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
        EXPECT_EQ(equals(c.b, c.a), c.equal);
    }
}

TEST(TextField, TrimmedLengthCountsTabsAndNuls) {
    EXPECT_EQ(trimmed_length(TextField<10>()), 0u);
    EXPECT_EQ(trimmed_length(TextField<10>("a b  ")), 3u);
    EXPECT_EQ(trimmed_length(TextField<10>("a\t")), 2u);
    EXPECT_EQ(trimmed_length(std::string_view("a\0 ", 3)), 2u);
}

TEST(TextField, TrimmedLengthAcrossColumnSteps) {
    // The padding is passed over sixteen and eight columns at a time: every split of text and
    // padding, the text all blank before its last character or all non-blank. Each text also lies
    // after blanks that are not part of it, which no step may look at.
    constexpr std::size_t BEFORE = 64;
    for (const char last : {'x', '\t', '\0', '\xa0'}) {
        for (std::size_t text = 0; text <= 40; ++text) {
            for (std::size_t padding = 0; padding <= 40; ++padding) {
                std::string s(BEFORE + text, last == '\xa0' ? '!' : ' ');
                s.replace(0, BEFORE, BEFORE, ' ');
                if (text > 0) s[BEFORE + text - 1] = last;
                s.append(padding, ' ');
                EXPECT_EQ(trimmed_length(std::string_view(s).substr(BEFORE)), text)
                    << int(last) << " " << text << "+" << padding;
            }
        }
    }
}

TEST(TextField, IndexOfAndSubstringAroundTheColon) {
    TextField<200> f("a.xyz:5");
    EXPECT_EQ(index_of(f, ":"), 6u);
    EXPECT_EQ(substring(f, 1, 5), "a.xyz");
    EXPECT_EQ(substring(f, 7, 200).size(), 194u);
    TextField<200> none("5");
    EXPECT_EQ(index_of(none, ":"), 0u);
    EXPECT_EQ(substring(none, 1, 0), "");  // no first part when there is no colon
    EXPECT_EQ(substring(none, 1, 200).size(), 200u);
    TextField<200> last(std::string(199, 'x') + ":");
    EXPECT_EQ(index_of(last, ":"), 200u);
    EXPECT_EQ(substring(last, 201, 200), "");  // colon in the last column: empty number text
}

TEST(TextField, LeftAdjustKeepsCapacity) {
    TextField<200> f;
    f.assign("           7");
    left_adjust(f);
    EXPECT_EQ(f.view(), "7" + std::string(199, ' '));
    EXPECT_EQ(trimmed_length(f), 1u);
    TextField<4> blank;
    left_adjust(blank);
    EXPECT_EQ(blank.view(), "    ");
    TextField<6> inner(" a b");
    left_adjust(inner);
    EXPECT_EQ(inner.view(), "a b   ");
}

TEST(TextField, ConcatCutsAtCapacityAndMayReadItself) {
    TextField<8> f;
    concat(f, {"abc", "de"});
    EXPECT_EQ(f.view(), "abcde   ");
    concat(f, {trimmed(f), ".xyz"});
    EXPECT_EQ(f.view(), "abcde.xy");
}

}  // namespace
}  // namespace kivron
