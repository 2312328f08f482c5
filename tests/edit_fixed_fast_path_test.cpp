// The fixed-point field against the exact decimal reference across the edges of the shortcut's
// domain (magnitudes below 2^52, up to 18 decimals), and the short fields built in a local buffer
// against the general edit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "record_io/edit_format.h"
#include "support/exact_decimal.h"

namespace kivron {
namespace {

constexpr int WIDE = 48;  // room for every value of the domain: no asterisks, no dropped "0"

std::string edited(int decimals, double value) {
    std::string out(WIDE, '?');
    edit_fixed(out.data(), WIDE, decimals, value);
    return out;
}

// The exact reference: the field made from the value's exact decimal expansion, by arithmetic
// that shares nothing with edit_fixed (whose general path rests on to_chars).
std::string reference(int decimals, double value) {
    return test::reference_field(WIDE, decimals, value);
}

TEST(EditFixedFastPath, AgreesWithTheExactReferenceAtTheEdges) {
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

TEST(EditFixedFastPath, AgreesWithTheExactReferenceOnRandomValues) {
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

// One field through edit_fixed and through the general edit, each between guard bytes that
// neither may touch.
struct FieldPair {
    std::string fast;
    std::string general;
};

FieldPair both_edits(int width, int decimals, double value) {
    constexpr int GUARD = 16;
    const std::size_t size = static_cast<std::size_t>(width + 2 * GUARD);
    FieldPair out{std::string(size, '#'), std::string(size, '#')};
    edit_fixed(out.fast.data() + GUARD, width, decimals, value);
    edit_fixed_general(out.general.data() + GUARD, width, decimals, value);
    return out;
}

// Every 5-digit group of the fraction of the atom records' 16/10 fields, in both halves.
TEST(EditFixedShortField, EveryFiveDigitGroupOfTenDecimals) {
    for (int n = 0; n < 100000; ++n) {
        for (const double v : {n * 1e-10, n * 1e-5, -(n * 1e-10), 99990 + n * 1e-5}) {
            const FieldPair f = both_edits(16, 10, v);
            ASSERT_EQ(f.fast, f.general) << v;
        }
    }
}

TEST(EditFixedShortField, AgreesWithTheGeneralEditOnRandomFields) {
    std::mt19937_64 random(1975);
    const auto uniform = [&random] { return static_cast<double>(random() >> 11) * 0x1p-53; };
    for (int i = 0; i < 400000; ++i) {
        const std::uint64_t b = random();
        const int width = 1 + static_cast<int>(b % 40);
        const int decimals = static_cast<int>((b >> 8) % 21);
        const int places = decimals < 6 ? decimals : static_cast<int>((b >> 16) % 6);
        double v = 0;
        switch ((b >> 24) % 7) {
            case 0:  // any exponent, up to beyond 2^52
                v = std::ldexp(1.0 + uniform(), static_cast<int>((b >> 32) % 1200) - 1100);
                break;
            case 1:  // coordinates
                v = (uniform() - 0.5) * 2e5;
                break;
            case 2:  // exact halves at the last decimal where representable: k * 2^-j
                v = static_cast<double>(random() % (1 << 20)) / std::ldexp(1.0, (b >> 32) % 40);
                break;
            case 3:  // near a half at the last decimal that is not exactly representable
                v = (static_cast<double>(random() % 10000000) + 0.5) / std::pow(10.0, places);
                break;
            case 4: {  // near a power of ten, including 10^k less half a unit of the last decimal
                const double p = std::pow(10.0, static_cast<int>((b >> 32) % 41) - 20);
                const double nudges[] = {0, std::pow(10.0, -decimals) / 2,
                                         -std::pow(10.0, -decimals) / 2};
                v = std::nextafter(p - nudges[(b >> 40) % 3], (b >> 44) & 1 ? 0.0 : 1e300);
                break;
            }
            case 5: {  // at the asterisk bound of the field and where its leading "0" goes
                const int before = width - decimals - 1 - static_cast<int>((b >> 32) % 3);
                const double bound = std::pow(10.0, before);
                v = bound - std::pow(10.0, -decimals) * (0.5 + (uniform() - 0.5) * 1e-6);
                if ((b >> 40) & 1) v = bound * (1 - uniform() * 1e-3);
                break;
            }
            default:  // subnormals and zeros
                v = (b >> 32) & 1 ? std::bit_cast<double>(random() >> 12) : 0.0;
                break;
        }
        if (b >> 63) v = -v;
        const FieldPair f = both_edits(width, decimals, v);
        ASSERT_EQ(f.fast, f.general)
            << v << " in " << width << " columns with " << decimals << " decimals";
    }
}

TEST(EditFixedShortField, EdgeAndSpecialValuesInEveryWidth) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::max(),
                             std::ldexp(1.0, 52),
                             std::nextafter(std::ldexp(1.0, 52), 0.0),
                             -std::nextafter(std::ldexp(1.0, 52), 0.0),
                             std::bit_cast<double>(std::uint64_t{1}),
                             std::ldexp(1.0, -11),
                             std::nextafter(std::ldexp(1.0, -11), 0.0),
                             1.0 / 2048,
                             -3.0 / 2048,
                             0.5,
                             -2.5,
                             9.5,
                             99.5,
                             0.0,
                             -0.0};
    for (const double v : values) {
        for (int width = 1; width <= 40; ++width) {
            for (int decimals = -2; decimals <= 20; ++decimals) {
                const FieldPair f = both_edits(width, decimals, v);
                ASSERT_EQ(f.fast, f.general) << v << " " << width << " " << decimals;
            }
        }
    }
}

}  // namespace
}  // namespace kivron
