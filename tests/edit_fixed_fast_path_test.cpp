// The fixed-point field's shortcut for magnitudes below 2^52 with up to 18 decimals, against the
// general fixed-form conversion of the standard library on the same values, across the edges of
// that domain.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "record_io/edit_format.h"

namespace kivron {
namespace {

constexpr int WIDE = 48;  // room for every value of the domain: no asterisks, no dropped "0"

std::string edited(int decimals, double value) {
    std::string out(WIDE, '?');
    edit_fixed(out.data(), WIDE, decimals, value);
    return out;
}

// The general conversion: to_chars in fixed form rounds the exact value, ties to even.
std::string reference(int decimals, double value) {
    char digits[400];
    const auto r = std::to_chars(digits, digits + sizeof digits, std::fabs(value),
                                 std::chars_format::fixed, decimals);
    std::string text = (value < 0 ? "-" : "") + std::string(digits, r.ptr);
    if (decimals == 0) text += '.';
    return std::string(WIDE - text.size(), ' ') + text;
}

TEST(EditFixedFastPath, AgreesWithTheGeneralConversionAtTheEdges) {
    const double two52 = std::ldexp(1.0, 52);
    const double edges[] = {
        0.0,
        -0.0,
        std::bit_cast<double>(std::uint64_t{1}),                   // smallest subnormal
        std::bit_cast<double>(std::uint64_t{0x000FFFFFFFFFFFFF}),  // largest subnormal
        std::ldexp(1.0, -1022),                                    // smallest normal
        std::ldexp(1.0, -127),
        std::ldexp(1.0, -128),
        std::ldexp(1.0, -129),
        0.5e-10,
        1.5e-10,
        2.5e-10,
        1.0 / 2048,
        3.0 / 2048,
        0.5,
        1.5,
        2.5,
        99999.99999999999,
        std::nextafter(two52, 0.0),  // largest value of the shortcut
        two52,                       // first value of the general path
        two52 + 1,
        1e17,
        1.8446744073709552e19,
    };
    for (const double v : edges) {
        for (int d = 0; d <= 20; ++d) {
            EXPECT_EQ(edited(d, v), reference(d, v)) << v << " with " << d << " decimals";
            EXPECT_EQ(edited(d, -v), reference(d, -v)) << -v << " with " << d << " decimals";
        }
    }
}

TEST(EditFixedFastPath, AgreesWithTheGeneralConversionOnRandomValues) {
    std::mt19937_64 random(52);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t b = random();
        const int d = static_cast<int>(b % 19);
        double v = 0;
        switch ((b >> 8) % 4) {
            case 0:  // any exponent up to 2^52
                v = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52,
                               static_cast<int>((b >> 16) % 1126) - 1074);
                break;
            case 1:  // coordinates
                v = (static_cast<double>(random() >> 11) * 0x1p-53 - 0.5) * 2e5;
                break;
            case 2:  // exact halves at the last decimal: k * 10^-d / 2, where representable
                v = (static_cast<double>(random() % 1000000) + 0.5) / std::pow(10.0, d % 6);
                break;
            default:  // short binary fractions, which often sit exactly on a half
                v = static_cast<double>(random() % (1 << 20)) / std::ldexp(1.0, (b >> 16) % 40);
                break;
        }
        if (!(std::fabs(v) < std::ldexp(1.0, 52))) continue;
        if (b & (1ULL << 63)) v = -v;
        ASSERT_EQ(edited(d, v), reference(d, v)) << v << " with " << d << " decimals";
    }
}

}  // namespace
}  // namespace kivron
