// One numeric token: its forms, its length, and its conversion to a double, exactly rounded, with
// the boundary digits taken from the exact decimal reference.
#include "record_io/numeric_token.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "record_io/free_form_scan.h"
#include "support/exact_decimal.h"

namespace kivron {
namespace {

using test::cut_token;
using test::raised_token;

const double DENORM_MIN = std::numeric_limits<double>::denorm_min();

test::SignificantDigits exact_digits(std::uint64_t mantissa, int exponent) {
    std::size_t scale = 0;
    const std::string expansion = test::exact_expansion(mantissa, exponent, scale);
    return test::significant_digits(expansion, scale);
}

// 2^-1074, the smallest subnormal; the largest double (2^53 - 1) * 2^971; and the midpoint
// (2^54 - 1) * 2^970 between it and 2^1024, where a value overflows.
const test::SignificantDigits MIN_SUBNORMAL = exact_digits(1, -1074);
const test::SignificantDigits MAX = exact_digits((std::uint64_t{1} << 53) - 1, 971);
const test::SignificantDigits OVERFLOW_BOUND = exact_digits((std::uint64_t{1} << 54) - 1, 970);

char g_token[TOKEN_LIMIT + 1];

struct DoubleResult {
    int error = 0;
    double value = -777.0;
};

// The token read as the only value of a free-form statement into a real item.
DoubleResult read_double(std::string_view text, ScanMode mode = ScanMode::unit) {
    DoubleResult r;
    const std::string record(text);
    const std::string_view views[] = {record};
    const FreeItem items[] = {real_target(r.value)};
    std::size_t used = 0;
    r.error = scan_records(mode, views, items, g_token, used);
    return r;
}

bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The reference's tokens themselves, on the digits everyone knows.
TEST(NumericToken, ReferenceDigitsOfTheBounds) {
    EXPECT_EQ(MIN_SUBNORMAL.digits.size(), 751u);
    EXPECT_EQ(MIN_SUBNORMAL.point, -323);
    EXPECT_EQ(cut_token(MIN_SUBNORMAL, 17), "4.9406564584124654e-324");
    EXPECT_EQ(raised_token(MIN_SUBNORMAL, 17), "4.9406564584124655e-324");
    EXPECT_EQ(cut_token(MAX, 17), "1.7976931348623157e308");
    EXPECT_EQ(cut_token(OVERFLOW_BOUND, 17, "D"), "1.7976931348623158D308");
    EXPECT_EQ(raised_token(OVERFLOW_BOUND, 17, ""), "1.7976931348623159+308");
    EXPECT_EQ(raised_token(MIN_SUBNORMAL, 45),
              "4.94065645841246544176568792868221372365059803e-324");
    EXPECT_EQ(cut_token(MIN_SUBNORMAL, 45, ""),
              "4.94065645841246544176568792868221372365059802-324");
    EXPECT_EQ(raised_token(test::SignificantDigits{"999", 1}, 3), "1.00e1");
}

TEST(NumericToken, NumericTokenForms) {
    struct Case {
        const char* token;
        int error;
        double value;
    };
    const Case cases[] = {
        {"5", 0, 5.0},
        {"-5", 0, -5.0},
        {"+.5", 0, 0.5},
        {"5.", 0, 5.0},
        {"0.25", 0, 0.25},
        {"1.5E3", 0, 1500.0},
        {"2d-4", 0, 2e-4},
        {"7q+2", 0, 700.0},
        {"1.5e+03", 0, 1500.0},
        {"1.5+3", 0, 1500.0},
        {"1-2", 0, 0.01},
        {"-1.25D+1", 0, -12.5},
        {"3Q0", 0, 3.0},
        {"Inf", 0, std::numeric_limits<double>::infinity()},
        {"-infinity", 0, -std::numeric_limits<double>::infinity()},
        {"+INF", 0, std::numeric_limits<double>::infinity()},
        {"0x1.8p3", 0, 12.0},
        {"-0X1P-2", 0, -0.25},
        {"0x.8p1", 0, 1.0},
        {"0xA.8p0", 0, 10.5},
        {"1.5)", 0, 1.5},  // a closing parenthesis ends a number
        {"abc", 59, 0},
        {"+", 59, 0},
        {".", 59, 0},
        {"--1", 59, 0},
        {"12abc", 59, 0},
        {"1.2.3", 59, 0},
        {"1e5e5", 59, 0},
        {"1E+", 59, 0},
        {"1+", 59, 0},
        {"0x1A", 59, 0},
        {"0x1.8", 59, 0},
        {"0xp3", 59, 0},
        {"0x1p", 59, 0},
        {"infin", 59, 0},
        {"nan(", 59, 0},
        {"nan(a-b)", 59, 0},
        {"nanx", 59, 0},
        {".e5", 59, 0},
        {"1.5*2", 59, 0},  // only a plain digit string counts as a repeat count
        {"+2*3", 59, 0},
        {"(1,2)", 59, 0},
        {")", 59, 0},
        {"1.0E", 64, 0},  // an exponent letter without digits is refused
        {"1.0Ex", 59, 0},
        {"'1.5'", 64, 0},  // a delimited token is text
        {"\"2\"", 64, 0},
    };
    for (const Case& c : cases) {
        const DoubleResult r = read_double(c.token);
        EXPECT_EQ(r.error, c.error) << c.token;
        if (c.error == 0) {
            EXPECT_TRUE(same_bits(r.value, c.value)) << c.token << " gave " << r.value;
        } else {
            EXPECT_EQ(r.value, -777.0) << c.token << ": a failing item stays unchanged";
        }
    }
    for (const char* nan : {"NaN", "nan(x1)", "-nan", "NAN()", "nan(A_9)"}) {
        const DoubleResult r = read_double(nan);
        EXPECT_EQ(r.error, 0) << nan;
        EXPECT_TRUE(std::isnan(r.value)) << nan;
        EXPECT_EQ(std::signbit(r.value), nan[0] == '-') << nan;
    }
}

// Doubles: correct rounding, the range ends, and the same value whatever exponent spelling.
TEST(NumericToken, DoubleRoundingAndRange) {
    const double max = std::numeric_limits<double>::max();
    const std::string halfway_above = "9007199254740993." + std::string(900, '0') + "1";
    struct Case {
        std::string token;
        int error;
        double value;
    };
    const Case cases[] = {
        {"0.1", 0, 0.1},
        {"9007199254740993", 0, 9007199254740992.0},  // a tie goes to the even significand
        {"9007199254740995", 0, 9007199254740996.0},
        {"9007199254740993d0", 0, 9007199254740992.0},
        {halfway_above, 0, 9007199254740994.0},
        {halfway_above + "d0", 0, 9007199254740994.0},  // the dropped tail still rounds up
        {"9007199254740993" + std::string(900, '0') + "-900", 0, 9007199254740992.0},
        // The overflow bound is the midpoint between the largest double and 2^1024: below it the
        // largest double, from it on no double.
        {cut_token(MAX, 17), 0, max},
        {cut_token(OVERFLOW_BOUND, 17, "D"), 0, max},
        {"-" + cut_token(OVERFLOW_BOUND, 17, ""), 0, -max},
        {raised_token(OVERFLOW_BOUND, 17), 64, 0},
        {raised_token(OVERFLOW_BOUND, 40), 64, 0},
        {cut_token(OVERFLOW_BOUND, 40), 0, max},
        {"1e309", 64, 0},
        {"-1D309", 64, 0},
        {"1e99999999999999999999", 64, 0},
        {"0.0000000000000000000000001e330", 0, 1e305},
        {"1e-310", 0, 1e-310},
        {"1d-310", 0, 1e-310},
        // Below 2^-1074 a value becomes zero instead of being rounded up, so the decision rests
        // on the digits of 2^-1074: all of them, and cut or raised at 45 and 17 digits.
        {"0." + std::string(323, '0') + MIN_SUBNORMAL.digits, 0, DENORM_MIN},
        {MIN_SUBNORMAL.digits + "d-1074", 0, DENORM_MIN},
        {raised_token(MIN_SUBNORMAL, 45), 0, DENORM_MIN},
        {cut_token(MIN_SUBNORMAL, 45), 0, 0.0},
        {cut_token(MIN_SUBNORMAL, 45, ""), 0, 0.0},
        {cut_token(MIN_SUBNORMAL, 17), 0, 0.0},
        {raised_token(MIN_SUBNORMAL, 17, "q"), 0, DENORM_MIN},
        {"4.9e-324", 0, 0.0},
        {"7.4e-324", 0, DENORM_MIN},
        {"3e-324", 0, 0.0},
        {"-3q-324", 0, -0.0},
        {"-1e-400", 0, -0.0},
        {"1e-99999999999999999999", 0, 0.0},
        {"-0", 0, -0.0},
        {"-0.0d5", 0, -0.0},
        {"0e999999", 0, 0.0},
        {"0x1p-1074", 0, DENORM_MIN},
        {"0x1.fp-1075", 0, 0.0},
        {"-0x1p-1080", 0, -0.0},
        {"0x1.fffffffffffffp1023", 0, max},
        {"0x1p1024", 64, 0},
        {"0x0.0001p1039", 0, 0x1p1023},
        {"0x0p99999", 0, 0.0},
    };
    for (const Case& c : cases) {
        const DoubleResult r = read_double(c.token);
        EXPECT_EQ(r.error, c.error) << c.token.substr(0, 60);
        if (c.error == 0) {
            EXPECT_TRUE(same_bits(r.value, c.value))
                << c.token.substr(0, 60) << " gave " << r.value;
        }
    }
}

// Every spelling of the exponent reads the same double as the plain E form read by from_chars.
TEST(NumericToken, ExponentSpellingsAgreeWithReference) {
    std::mt19937_64 random(12345);
    for (int i = 0; i < 20000; ++i) {
        const double v = std::bit_cast<double>(random());
        if (!std::isfinite(v)) continue;
        char text[64];
        const int digits = 1 + static_cast<int>(random() % 17);
        const auto end =
            std::to_chars(text, text + sizeof text, v, std::chars_format::scientific, digits).ptr;
        std::string e_form(text, end);
        double expected = 0;
        std::from_chars(e_form.data(), e_form.data() + e_form.size(), expected);
        const std::size_t at = e_form.find('e');
        const std::string mantissa = e_form.substr(0, at);
        std::string exponent = e_form.substr(at + 1);  // sign and digits
        if (std::abs(expected) == DENORM_MIN || expected == 0) continue;
        for (const std::string& spelled : {mantissa + "D" + exponent, mantissa + "q" + exponent,
                                           mantissa + exponent, "+" + mantissa + "E" + exponent}) {
            if (spelled[0] == '+' && mantissa[0] == '-') continue;
            const DoubleResult r = read_double(spelled);
            ASSERT_EQ(r.error, 0) << spelled;
            ASSERT_TRUE(same_bits(r.value, expected)) << spelled;
        }
    }
}

TEST(NumericToken, ScanNumberLengths) {
    struct Case {
        const char* text;
        bool ok;
        std::size_t length;
    };
    const Case cases[] = {
        {"1.5e3,", true, 5},  {"-infinity)", true, 9}, {"infinit", true, 3},
        {"nan(x)y", true, 6}, {"1.0E 5", true, 4},     {"0x1p+3 ", true, 6},
        {"1e+", false, 0},    {"-", false, 0},         {"", false, 0},
    };
    for (const Case& c : cases) {
        NumberToken t;
        EXPECT_EQ(scan_number(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(t.length, c.length) << c.text;
        }
    }
}

}  // namespace
}  // namespace kivron
