// The JSON text of the check's document: strings escaped so that any byte sequence gives valid
// JSON, numbers that read back as the same double.
#include "check/check_report.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace kivron::test {
namespace {

TEST(CheckJson, StringsAreEscapedAndInvalidUtf8WrittenByteByByte) {
    struct Case {
        std::string text, json;
    };
    const Case cases[] = {
        {"a.xyz", "\"a.xyz\""},
        {"say \"x\" \\ y", "\"say \\\"x\\\" \\\\ y\""},
        {"a\nb\tc\rd\be\ff", "\"a\\nb\\tc\\rd\\be\\ff\""},
        {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
        // Valid UTF-8 of two, three and four bytes passes through.
        {"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // Latin-1 "é", a lone continuation byte, an overlong "/", a surrogate, a sequence cut by
        // the end, a lead byte beyond U+10FFFF: each byte on its own.
        {"\xE9", "\"\\u00e9\""},
        {"\x80x", "\"\\u0080x\""},
        {"\xC0\xAF", "\"\\u00c0\\u00af\""},
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"x\xE2\x82", "\"x\\u00e2\\u0082\""},
        {"\xF5\x80\x80\x80", "\"\\u00f5\\u0080\\u0080\\u0080\""},
        {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
        {"\xE0\x9F\xBF", "\"\\u00e0\\u009f\\u00bf\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

TEST(CheckJson, NumbersAreShortestRoundTripAndNullWhenNotFinite) {
    EXPECT_EQ(json_number(0.1), "0.1");
    EXPECT_EQ(json_number(1), "1");
    EXPECT_EQ(json_number(-0.0), "0");
    EXPECT_EQ(json_number(1e300), "1e+300");
    EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(std::nan("")), "null");
    for (const double v : {0.957100124178136, 1.0 / 3, 5e-324, -2.5e-7, 99999.99999999995}) {
        const std::string text = json_number(v);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, v) << text;
    }
    EXPECT_EQ(json_contact({}), "null");
    EXPECT_EQ(json_contact({true, 0.74, 0, 2}), "{\"distance\": 0.74, \"atoms\": [1, 3]}");
}

}  // namespace
}  // namespace kivron::test
