// Field editing for output: integer and fixed-point fields, with no I/O.
#include "record_io/edit_format.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>  // _umul128, __umulh
#endif

namespace kivron {
namespace {

// Every double is a whole multiple of 2^-1074, so its exact decimal expansion ends by the
// 1074th decimal: rounding to more decimals than that only appends zeros.
constexpr int EXACT_DECIMALS = 1074;
// Sign, the 309 integer digits of the largest double, the point and EXACT_DECIMALS digits.
constexpr std::size_t DIGITS_CAPACITY = 1 + 309 + 1 + EXACT_DECIMALS + 16;

void fill_asterisks(char* out, int width) {
    std::memset(out, '*', static_cast<std::size_t>(width));
}

// `text` right-aligned in the field, or asterisks when it does not fit.
void right_align(char* out, int width, std::string_view text) {
    const std::size_t w = static_cast<std::size_t>(width);
    if (text.size() > w) {
        fill_asterisks(out, width);
        return;
    }
    const std::size_t pad = w - text.size();
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, text.data(), text.size());
}

void edit_infinity(char* out, int width, bool negative) {
    const std::string_view full = negative ? "-Infinity" : "Infinity";
    const std::string_view shorter = negative ? "-Inf" : "Inf";
    right_align(out, width, full.size() <= static_cast<std::size_t>(width) ? full : shorter);
}

// The 128-bit product of two 64-bit words as its high and low words. GCC and Clang have a 128-bit
// integer type for it; MSVC has intrinsics instead.
struct WideProduct {
    std::uint64_t high;
    std::uint64_t low;
};

inline WideProduct multiply_wide(std::uint64_t a, std::uint64_t b) {
#if defined(_MSC_VER) && !defined(__clang__) && defined(_M_X64)
    WideProduct p;
    p.low = _umul128(a, b, &p.high);
    return p;
#elif defined(_MSC_VER) && !defined(__clang__)
    return {__umulh(a, b), a * b};
#else
    __extension__ typedef unsigned __int128 Wide;  // a GCC and Clang extension
    const Wide y = static_cast<Wide>(a) * b;
    return {static_cast<std::uint64_t>(y >> 64), static_cast<std::uint64_t>(y)};
#endif
}

constexpr std::uint64_t POW10[] = {1ULL,
                                   10ULL,
                                   100ULL,
                                   1000ULL,
                                   10000ULL,
                                   100000ULL,
                                   1000000ULL,
                                   10000000ULL,
                                   100000000ULL,
                                   1000000000ULL,
                                   10000000000ULL,
                                   100000000000ULL,
                                   1000000000000ULL,
                                   10000000000000ULL,
                                   100000000000000ULL,
                                   1000000000000000ULL,
                                   10000000000000000ULL,
                                   100000000000000000ULL,
                                   1000000000000000000ULL};
constexpr int FAST_DECIMALS = 18;

constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// ---------------------------------------------------------------------------------------------
// Short fields: up to SHORT_WIDTH columns, up to FAST_DECIMALS decimals, magnitude below 2^52,
// and a text that fits the field (no asterisks, no dropped "0"). The atom records are all of this
// kind. The field is built right to left in a local buffer already filled with blanks, with the
// decimals a template argument so that every division is by a constant, then copied out in a few
// fixed-size moves. Anything else goes to the general edit, edit_fixed_general.
//
// A finite magnitude below 2^52 is m * 2^-s with an integer m below 2^53 and s > 0, so
// magnitude * 10^d (d <= 18) is m * 10^d / 2^s, with m * 10^d below 2^113. Rounding it to an
// integer with ties to even is then exact in 128-bit arithmetic: the quotient and remainder of a
// shift. This gives the digits that to_chars in fixed form gives, without its general expansion.
// ---------------------------------------------------------------------------------------------

constexpr int SHORT_WIDTH = 32;
// The longest text of a short field: sign, 20 digits of a 64-bit integer part, point, decimals.
constexpr int SHORT_TEXT = 1 + 20 + 1 + FAST_DECIMALS;
static_assert(SHORT_TEXT >= SHORT_WIDTH);

// Writes the pairs of digits of `rest`, a 64-bit binary fraction, from `at` on: each
// multiplication by 100 moves the next pair above the point.
template <int PAIRS>
[[gnu::always_inline]] inline void put_pairs(char* at, std::uint64_t rest) {
    if constexpr (PAIRS > 0) {
        const WideProduct y = multiply_wide(rest, 100);
        std::memcpy(at, DIGIT_PAIRS + static_cast<std::size_t>(y.high) * 2, 2);
        put_pairs<PAIRS - 1>(at + 2, y.low);
    }
}

// The N digits of n below 10^N (N <= 10), leading zeros included, ending at `end`; answers
// their start. n / 10^K, K = N - 1 or N - 2 so that the rest is whole pairs, is taken as a 64.64
// fixed-point number from the reciprocal 2^64 / 10^K rounded up: above the point its first one or
// two digits, below it a fraction too large by less than n * 2^-64. Each multiplication by 100
// multiplies that error by 100 as it takes the next pair; the error stays below
// n * 10^K * 2^-64 < 10^18 * 2^-64 < 0.06 of the last digit, which never carries a digit over.
template <int N>
char* put_digits(char* end, std::uint64_t n) {
    static_assert(N >= 0 && N <= 10);
    char* const start = end - N;
    if constexpr (N == 1) {
        start[0] = static_cast<char>('0' + n);
    } else if constexpr (N == 2) {
        std::memcpy(start, DIGIT_PAIRS + n * 2, 2);
    } else if constexpr (N > 2) {
        constexpr int FIRST = N % 2 == 0 ? 2 : 1;
        constexpr std::uint64_t RECIPROCAL = UINT64_MAX / POW10[N - FIRST] + 1;
        const WideProduct y = multiply_wide(n, RECIPROCAL);
        const std::uint64_t lead = y.high;
        if constexpr (FIRST == 1) {
            start[0] = static_cast<char>('0' + lead);
        } else {
            std::memcpy(start, DIGIT_PAIRS + lead * 2, 2);
        }
        put_pairs<(N - FIRST) / 2>(start + FIRST, y.low);
    }
    return start;
}

// The D digits of a fraction below 10^D, ending at `end`. Above 10 digits the fraction is split
// into two halves converted independently.
template <int D>
char* put_fraction(char* end, std::uint64_t fraction) {
    if constexpr (D <= 10) {
        return put_digits<D>(end, fraction);
    } else {
        constexpr int LOW = (D + 1) / 2;
        const std::uint64_t high = fraction / POW10[LOW];
        const std::uint64_t low = fraction - high * POW10[LOW];
        char* const p = put_digits<LOW>(end, low);
        return put_digits<D - LOW>(p, high);
    }
}

// The decimal digits of n without leading zeros (one "0" for 0), ending at `end`.
char* put_whole(char* end, std::uint64_t n) {
    char* p = end;
    while (n >= 100) {
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS + (n % 100) * 2, 2);
        n /= 100;
    }
    if (n >= 10) {
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS + n * 2, 2);
    } else {
        *--p = static_cast<char>('0' + n);
    }
    return p;
}

// Copies `width` (1 to 32) characters with two overlapping moves of a fixed size, which the
// compiler makes plain loads and stores, instead of a library call for a few bytes.
[[gnu::always_inline]] inline void copy_short(char* out, const char* from, int width) {
    const std::size_t w = static_cast<std::size_t>(width);
    if (w >= 16) {
        std::memcpy(out, from, 16);
        std::memcpy(out + w - 16, from + w - 16, 16);
    } else if (w >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + w - 8, from + w - 8, 8);
    } else if (w >= 4) {
        std::memcpy(out, from, 4);
        std::memcpy(out + w - 4, from + w - 4, 4);
    } else {
        out[0] = from[0];
        out[w / 2] = from[w / 2];
        out[w - 1] = from[w - 1];
    }
}

// magnitude * 10^D rounded to an integer with ties to even, for magnitude = mantissa * 2^-shift
// (mantissa below 2^53, shift > 0); false when it is 2^64 or more.
template <int D>
bool scaled_value(std::uint64_t mantissa, int shift, std::uint64_t& scaled) {
    const WideProduct product = multiply_wide(mantissa, POW10[D]);
    const std::uint64_t high = product.high;
    const std::uint64_t low = product.low;
    // From 2^-11 up (every shift below 64) the unit falls between the product's 64-bit words.
    if (shift < 64) {
        if ((high >> shift) != 0) return false;
        const std::uint64_t whole = (high << (64 - shift)) | (low >> shift);
        // The bits below the unit, moved to the top of a word: above 2^63 is above half a unit.
        const std::uint64_t rest = low << (64 - shift);
        const std::uint64_t half = std::uint64_t{1} << 63;
        scaled = whole + (rest > half - (whole & 1) ? 1 : 0);
        return scaled >= whole;  // no double rounds up from 2^64 - 1; a guard all the same
    }
    if (shift < 128) {
        // The unit falls inside the high word, `s` bits up; the rest below it is the high word's
        // low `s` bits over the whole low word, and half a unit is the bit just below the unit.
        const int s = shift - 64;
        const std::uint64_t whole = high >> s;  // below 2^49
        const std::uint64_t rest_high = s == 0 ? 0 : high & ((std::uint64_t{1} << s) - 1);
        const std::uint64_t half_high = s == 0 ? 0 : std::uint64_t{1} << (s - 1);
        const std::uint64_t half_low = s == 0 ? std::uint64_t{1} << 63 : 0;
        const bool above = rest_high > half_high || (rest_high == half_high && low > half_low);
        const bool tie = rest_high == half_high && low == half_low;
        const bool up = above || (tie && (whole & 1) != 0);
        scaled = whole + (up ? 1 : 0);
        return true;
    }
    scaled = 0;  // the product is below 2^113, under half a unit: the value rounds to 0
    return true;
}

// Writes the short field of `bits` (a double) with D decimals and answers true, or answers false
// having written nothing when the field is not a short one.
template <int D>
bool edit_short_field(char* out, int width, std::uint64_t bits) {
    constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;
    const std::uint64_t magnitude = bits & ~SIGN;
    const int biased = static_cast<int>(magnitude >> 52);
    if (biased >= 1075) return false;  // 2^52 and above, infinities and NaNs
    std::uint64_t mantissa = magnitude & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // magnitude = mantissa * 2^-shift, shift > 0
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased;
    }
    std::uint64_t scaled = 0;
    if (!scaled_value<D>(mantissa, shift, scaled)) return false;

    char text[SHORT_TEXT];
    char* const end = text + SHORT_TEXT;
    std::memset(end - SHORT_WIDTH, ' ', SHORT_WIDTH);
    const std::uint64_t whole = scaled / POW10[D];
    char* p = put_fraction<D>(end, scaled - whole * POW10[D]);
    *--p = '.';
    p = put_whole(p, whole);
    // Negative zero has no sign; any other negative value has one, also when it rounds to 0.
    if ((bits & SIGN) != 0 && magnitude != 0) *--p = '-';
    if (end - p > width) return false;
    copy_short(out, end - width, width);
    return true;
}

// A field of at most SHORT_WIDTH columns with D decimals.
template <int D>
void edit_fixed_decimals(char* out, int width, double value) {
    if (!edit_short_field<D>(out, width, std::bit_cast<std::uint64_t>(value))) {
        edit_fixed_general(out, width, D, value);
    }
}

using FieldEdit = void (*)(char*, int, double);

template <std::size_t... D>
constexpr std::array<FieldEdit, sizeof...(D)> field_edits(std::index_sequence<D...>) {
    return {&edit_fixed_decimals<static_cast<int>(D)>...};
}

constexpr std::array<FieldEdit, FAST_DECIMALS + 1> SHORT_FIELD_EDITS =
    field_edits(std::make_index_sequence<FAST_DECIMALS + 1>());

}  // namespace

// The general edit: any width, decimals and value, the digits always from to_chars.
void edit_fixed_general(char* out, int width, int decimals, double value) {
    if (width <= 0) return;
    if (std::isnan(value)) {
        right_align(out, width, "NaN");
        return;
    }
    if (std::isinf(value)) {
        edit_infinity(out, width, value < 0);
        return;
    }
    const std::size_t d = decimals < 0 ? 0 : static_cast<std::size_t>(decimals);
    const int exact = decimals < EXACT_DECIMALS ? (decimals < 0 ? 0 : decimals) : EXACT_DECIMALS;

    // The text is made contiguous in `text`: a column for the sign, then to_chars of the
    // magnitude in fixed form, which rounds the exact binary value with ties to even.
    char text[DIGITS_CAPACITY];
    char* const first = text + 1;
    const std::to_chars_result r = std::to_chars(first, text + sizeof text - 1, std::fabs(value),
                                                 std::chars_format::fixed, exact);
    if (r.ec != std::errc()) {  // cannot happen with this capacity; never write a wrong field
        fill_asterisks(out, width);
        return;
    }
    char* last = r.ptr;
    if (exact == 0) *last++ = '.';  // with no decimals to_chars gives no point; the field has one

    // Negative zero has no sign; any other negative value has one, also when it rounds to 0.
    char* begin = first;
    if (value < 0) *--begin = '-';
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t zeros = d - static_cast<std::size_t>(exact);  // decimals past the exact ones
    std::size_t length = static_cast<std::size_t>(last - begin) + zeros;
    // Below 1 the "0" before the point goes when the field has no column for it, unless it is
    // all the field has before the point (no decimals).
    if (length > w && d > 0 && first[0] == '0' && length - 1 == w) {
        if (begin != first) first[0] = '-';
        ++begin;
        --length;
    }
    if (length > w) {
        fill_asterisks(out, width);
        return;
    }
    const std::size_t pad = w - length;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, begin, static_cast<std::size_t>(last - begin));
    std::memset(out + pad + static_cast<std::size_t>(last - begin), '0', zeros);
}

void edit_integer(char* out, int width, std::int32_t value) {
    if (width <= 0) return;
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    right_align(out, width, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
}

void edit_fixed(char* out, int width, int decimals, double value) {
    if (width <= 0) return;
    if (width <= SHORT_WIDTH && static_cast<unsigned>(decimals) <= FAST_DECIMALS) {
        SHORT_FIELD_EDITS[static_cast<std::size_t>(decimals)](out, width, value);
    } else {
        edit_fixed_general(out, width, decimals, value);
    }
}

}  // namespace kivron
