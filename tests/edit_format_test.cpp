// Integer and fixed-point field editing, against tables and an exact long-decimal reference.
#include "record_io/edit_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/exact_decimal.h"

namespace kivron {
namespace {

using test::reference_field;

// The field starts as question marks, so a column that the edit leaves unwritten shows up in the
// comparison with the expected text.
std::string integer_field(int width, std::int32_t value) {
    std::string out(static_cast<std::size_t>(width), '?');
    edit_integer(out.data(), width, value);
    return out;
}

// Filled like integer_field. With width 0 the string is empty, so the expected result is an empty
// field even for a value such as 1.0.
std::string fixed_field(int width, int decimals, double value) {
    std::string out(static_cast<std::size_t>(width), '?');
    edit_fixed(out.data(), width, decimals, value);
    return out;
}

// The minus sign takes a column of its own: in 3 columns 999 and -99 fit, while 1000 and -100 need
// four and become asterisks. INT32_MIN needs 11 columns, and its magnitude does not fit in an
// int32, so a plain negation would overflow.
TEST(EditInteger, RightAlignedSignedOrAsterisks) {
    struct Case {
        int width;
        std::int32_t value;
        const char* field;
    };
    const Case cases[] = {
        {3, 5, "  5"},
        {3, 0, "  0"},
        {3, -12, "-12"},
        {3, 999, "999"},
        {3, 1000, "***"},
        {3, -100, "***"},
        {3, -99, "-99"},
        {4, 12, "  12"},
        {4, 10000, "****"},
        {4, 9999, "9999"},
        {4, -999, "-999"},
        {4, -1000, "****"},
        {1, 0, "0"},
        {1, -1, "*"},
        {11, INT32_MIN, "-2147483648"},
        {10, INT32_MIN, "**********"},
        {12, INT32_MAX, "  2147483647"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integer_field(c.width, c.value), c.field) << c.width << " " << c.value;
    }
}

// In 16 columns the point and 10 decimals leave 5 columns for the sign and integer digits.
// Overflow is judged after rounding: 99999.99999999999 rounds to 100000.0000000000, 17 characters,
// and turns to asterisks. Negative zero prints without a sign, but a negative value that merely
// rounds to zero keeps it.
TEST(EditFixed, AtomCoordinateTable) {
    struct Case {
        double value;
        const char* field;
    };
    const Case cases[] = {
        {0.5, "    0.5000000000"},
        {-0.5, "   -0.5000000000"},
        {0.0, "    0.0000000000"},
        {-0.0, "    0.0000000000"},
        {-0.000000000001, "   -0.0000000000"},
        {0.00000000005, "    0.0000000001"},  // stored just above the half
        {0.00000000015, "    0.0000000001"},  // stored just below the half
        {0.00000000025, "    0.0000000003"},  // stored just above the half
        {1.0 / 2048, "    0.0004882812"},     // a true half: to the even digit
        {3.0 / 2048, "    0.0014648438"},
        {-3.0 / 2048, "   -0.0014648438"},
        {12345.6789, "12345.6789000000"},
        {-1234.5, "-1234.5000000000"},
        {99999.99999999999, "****************"},
        {10000000, "****************"},
        {-12345.5, "****************"},
        {std::numeric_limits<double>::infinity(), "        Infinity"},
        {-std::numeric_limits<double>::infinity(), "       -Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "             NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "             NaN"},
        {99999.9999999999, "99999.9999999999"},
        {-9999.9999999999, "-9999.9999999999"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixed_field(16, 10, c.value), c.field) << c.value;
    }
}

TEST(EditFixed, NarrowFieldsDropTheLeadingZeroThenOverflow) {
    struct Case {
        int width, decimals;
        double value;
        const char* field;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {6, 3, 0.25, " 0.250"},   {5, 3, 0.25, "0.250"},  {4, 3, 0.25, ".250"},
        {3, 3, 0.25, "***"},      {5, 3, -0.25, "-.250"}, {4, 3, -0.25, "****"},
        {4, 3, -0.0, ".000"},     {4, 3, 0.9994, ".999"}, {4, 3, 0.9996, "****"},
        {5, 3, 0.9996, "1.000"},  {2, 0, 0.25, "0."},     {1, 0, 0.25, "*"},
        {2, 0, 0.5, "0."},        {2, 0, 1.5, "2."},      {2, 0, 2.5, "2."},
        {3, 0, -0.4, "-0."},      {2, 0, -0.4, "**"},     {2, 0, -0.0, "0."},
        {1, 1, 0.04, "*"},        {2, 1, 0.04, ".0"},     {3, 1, -0.04, "-.0"},
        {8, 0, 1e6, "1000000."},  {7, 0, 1e6, "*******"}, {9, 3, inf, " Infinity"},
        {8, 3, -inf, "    -Inf"}, {7, 3, inf, "    Inf"}, {3, 3, inf, "Inf"},
        {3, 3, -inf, "***"},      {2, 3, inf, "**"},      {3, 1, NAN, "NaN"},
        {2, 1, NAN, "**"},        {0, 3, 1.0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixed_field(c.width, c.decimals, c.value), c.field)
            << c.width << "." << c.decimals << " " << c.value;
    }
}

TEST(EditFixed, HugeValuesAndManyDecimalsNeedNoLimit) {
    // The largest double has 309 integer digits.
    const std::string max = fixed_field(330, 10, std::numeric_limits<double>::max());
    // The 330 columns are 10 blanks, 309 integer digits, the point and 10 decimals.
    EXPECT_EQ(max.substr(0, 10), std::string(10, ' '));
    EXPECT_EQ(max.substr(10, 6), "179769");
    EXPECT_EQ(max.substr(319), ".0000000000");
    // The negative twin needs 321 columns: a sign, 309 digits, the point and 10 decimals.
    EXPECT_EQ(fixed_field(319, 10, -std::numeric_limits<double>::max()), std::string(319, '*'));

    // The smallest subnormal, 2^-1074, has exactly 1074 decimals; further ones are zeros.
    const double tiny = std::numeric_limits<double>::denorm_min();
    // Two columns for "0." and 1074 for the decimals. The value is about 4.94e-324, so 323 zeros
    // come before its first digit, which stands at index 2 + 323 = 325.
    const std::string exact = fixed_field(1076, 1074, tiny);
    EXPECT_EQ(exact.substr(0, 2), "0.");
    EXPECT_EQ(exact.substr(2, 323), std::string(323, '0'));
    EXPECT_EQ(exact.substr(325, 5), "49406");
    EXPECT_EQ(exact.back(), '5');
    // The sign shifts everything by one column. The 1074 exact decimals start at index 3 and end
    // before 1077, leaving 1200 - 1074 = 126 zeros.
    const std::string longer = fixed_field(1203, 1200, -tiny);
    EXPECT_EQ(longer.substr(0, 3), "-0.");
    EXPECT_EQ(longer.substr(3, 1074), exact.substr(2));
    EXPECT_EQ(longer.substr(1077), std::string(126, '0'));
    // "-0." and 10 decimals would take 13 columns, so in 12 the leading zero goes while the sign
    // stays.
    EXPECT_EQ(fixed_field(12, 10, -tiny), "-.0000000000");
}

// The sweeps below compare the edit only with this reference, so an error shared by both would
// pass unseen without these fixed answers.
TEST(EditFixed, ReferenceAgreesOnTheTable) {
    // The reference itself, checked on rows whose answer is known.
    EXPECT_EQ(reference_field(16, 10, 1.0 / 2048), "    0.0004882812");
    EXPECT_EQ(reference_field(16, 10, 3.0 / 2048), "    0.0014648438");
    EXPECT_EQ(reference_field(16, 10, 0.00000000015), "    0.0000000001");
    EXPECT_EQ(reference_field(16, 10, -0.000000000001), "   -0.0000000000");
    EXPECT_EQ(reference_field(16, 10, 99999.99999999999), "****************");
    EXPECT_EQ(reference_field(4, 1, 100.25), "****");
    EXPECT_EQ(reference_field(5, 1, 100.25), "100.2");
}

TEST(EditFixed, MatchesExactRoundingHalfToEven) {
    // A constant seed repeats the same engine output on each run.
    std::mt19937_64 random(20230219);
    std::uniform_int_distribution<int> small_width(1, 30), decimals_of(0, 20);
    std::uniform_int_distribution<std::uint64_t> bits;
    int failures = 0;
    auto check = [&](int width, int decimals, double value) {
        const std::string got = fixed_field(width, decimals, value);
        const std::string want = reference_field(width, decimals, value);
        // Mismatches are all counted, but only the first 20 are printed; the final check on the
        // count still fails the test. Hexfloat output shows the exact double, which a rounded
        // decimal would hide.
        if (got != want && ++failures <= 20) {
            ADD_FAILURE() << "width " << width << " decimals " << decimals << " value "
                          << std::hexfloat << value << ": got \"" << got << "\" want \"" << want
                          << '"';
        }
    };

    // True halves and their neighbours: odd k / 2^(d+1) ends with a 5 at decimal d + 1.
    for (int i = 0; i < 10000; ++i) {
        const int d = decimals_of(random);
        const int shift = d + 1 + static_cast<int>(bits(random) % 3) - 1;  // d, d + 1, d + 2
        // The shift of 12 to 51 leaves at most 52 bits, so the conversion to double is exact, and
        // the forced low bit keeps k odd.
        const std::uint64_t k = (bits(random) >> (12 + bits(random) % 40)) | 1;
        double value = std::ldexp(static_cast<double>(k), -shift);
        if (bits(random) & 1) value = -value;
        check(small_width(random), d, value);
        // An odd k over 2^11 has exactly 11 decimals ending in 5, hence a true half at 10
        // decimals.
        check(16, 10, std::ldexp(static_cast<double>(k % (1u << 27)), -11) * (i % 2 ? 1 : -1));
    }
    // Around the overflow bounds of each width: 10^(w-d-1) - 10^-d / 2 and its negative twin.
    for (int i = 0; i < 10000; ++i) {
        const int w = i < 2000 ? 16 : small_width(random);
        // The remainder keeps the decimals from exceeding the width.
        const int d = i < 2000 ? 10 : decimals_of(random) % (w + 1);
        const int digits = w - d - 1;
        double bound = std::pow(10.0, digits) - 0.5 * std::pow(10.0, -d);
        // The sign costs one integer digit: for 16/10 the bounds are 99999.99999999995 and
        // -9999.99999999995.
        if (bits(random) & 1) bound = -(std::pow(10.0, digits - 1) - 0.5 * std::pow(10.0, -d));
        // Walks up to 20 adjacent doubles to either side of the bound, or stays on it at 0.
        const int steps = static_cast<int>(bits(random) % 41) - 20;
        double value = bound;
        for (int s = 0; s < std::abs(steps); ++s) {
            value = std::nextafter(value, steps < 0 ? -HUGE_VAL : HUGE_VAL);
        }
        check(w, d, value);
    }
    EXPECT_EQ(fixed_field(16, 10, 99999.99999999995), "****************");
    EXPECT_EQ(fixed_field(16, 10, -9999.99999999995), "****************");
    // One double closer to zero falls below the half, rounds down and fits again.
    EXPECT_EQ(fixed_field(16, 10, std::nextafter(99999.99999999995, 0.0)), "99999.9999999999");
    EXPECT_EQ(fixed_field(16, 10, std::nextafter(-9999.99999999995, 0.0)), "-9999.9999999999");

    // Random values of moderate size, the range of coordinates and a little beyond.
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t b = bits(random);
        const std::int64_t exponent = 1023 - 50 + static_cast<std::int64_t>((b >> 52) % 75);
        // Keeps the random sign and fraction bits but replaces the exponent, giving magnitudes
        // from 2^-50 to just below 2^25.
        const double value = std::bit_cast<double>((b & 0x800fffffffffffffu) |
                                                   (static_cast<std::uint64_t>(exponent) << 52));
        check(i % 4 == 0 ? 16 : small_width(random), i % 4 == 0 ? 10 : decimals_of(random), value);
    }
    // Any finite double, with fields wide enough for the largest.
    for (int i = 0; i < 1500; ++i) {
        const double value = std::bit_cast<double>(bits(random));
        if (!std::isfinite(value)) continue;
        // The largest double needs 309 digits, a sign, a point and at most 29 decimals, 340
        // columns in all, so none of these fields overflows.
        check(static_cast<int>(340 + bits(random) % 20), static_cast<int>(bits(random) % 30),
              value);
    }
    // Subnormals and tiny normals with decimals reaching into and past their last digit.
    for (int i = 0; i < 300; ++i) {
        // Shifting the bits right clears the sign and, with larger shifts, the upper exponent
        // bits, which makes tiny values frequent.
        const double value =
            std::bit_cast<double>(bits(random) >> (1 + bits(random) % 11)) * (i % 2 ? 1 : -1);
        if (!std::isfinite(value) || std::fabs(value) > 1) continue;
        const int d = static_cast<int>(300 + bits(random) % 800);
        // Three extra columns hold the sign, one integer digit and the point, enough because
        // magnitudes above 1 were skipped.
        check(d + 3, d, value);
    }
    for (int w = 1; w < 8; ++w) {
        for (int d = 0; d < w; ++d) {
            // 9.5 with no decimals rounds to 10 and so gains a digit, which can tip a narrow field
            // into asterisks.
            for (double v : {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 9.5, -9.5})
                check(w, d, v);
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(EditFixed, ExactHalvesRoundToEvenAtEveryMagnitudeOfTheShortField) {
    // k / 2^(d+1) with k odd ends with a 5 at decimal d + 1: a true half at d decimals. With
    // k from 1 to 2^53 and d up to 18 the halves span every binary magnitude from 2^-19 to 2^51,
    // all of them fields of at most 32 columns; k and k + 2 round in opposite directions.
    EXPECT_EQ(fixed_field(13, 11, std::ldexp(1.0, -12)), "0.00024414062");
    // 2^-12 is 0.000244140625 and its 2 before the final 5 is even, so it stays; 3 * 2^-12 is
    // 0.000732421875 and its odd 7 goes up to 8.
    EXPECT_EQ(fixed_field(13, 11, std::ldexp(3.0, -12)), "0.00073242188");
    int failures = 0;
    for (int d = 0; d <= 18; ++d) {
        for (int q = 0; q <= 52; ++q) {
            // Counted in units of the last decimal the value is k * 5^d / 2. Adding 2 to k moves
            // it by 5^d, an odd number, so the digit below the half changes parity and the
            // rounding direction flips.
            const std::uint64_t first = (std::uint64_t{1} << q) | 1;
            for (const std::uint64_t k : {first, first + 2}) {
                if (k >> (q + 1) != 0) continue;  // k + 2 beyond the magnitude of 2^q
                for (const double sign : {1.0, -1.0}) {
                    const double value = sign * std::ldexp(static_cast<double>(k), -(d + 1));
                    const std::string want = reference_field(32, d, value);
                    const std::string got = fixed_field(32, d, value);
                    if (got != want && ++failures <= 20) {
                        ADD_FAILURE() << std::hexfloat << value << " with " << d
                                      << " decimals: got \"" << got << "\" want \"" << want << '"';
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace kivron
