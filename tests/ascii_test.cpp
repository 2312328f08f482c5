// The ASCII helpers over every byte, against the alphabet written out: only the 26 letters change
// case, and only the three blanks of a record are blank.
#include "text/ascii.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kivron {
namespace {

TEST(Ascii, EveryByteAgainstTheAlphabetWrittenOut) {
    constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const std::size_t u = UPPER.find(c), l = LOWER.find(c);
        EXPECT_EQ(lower(c), u != std::string_view::npos ? LOWER[u] : c) << b;
        EXPECT_EQ(upper(c), l != std::string_view::npos ? UPPER[l] : c) << b;
        EXPECT_EQ(is_letter(c), u != std::string_view::npos || l != std::string_view::npos) << b;
        EXPECT_EQ(is_blank(c), c == ' ' || c == '\t' || c == '\r') << b;
    }
}

}  // namespace
}  // namespace kivron
