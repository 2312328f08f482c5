// Field editing for output: integer and fixed-point fields, with no I/O.
#include "record_io/edit_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <system_error>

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

// ---------------------------------------------------------------------------------------------
// Fast path of the fixed-point field for the values of atom records.
//
// A finite magnitude below 2^52 is m * 2^-s with an integer m below 2^53 and s > 0, so
// magnitude * 10^d (d <= 18) is m * 10^d / 2^s, with m * 10^d below 2^113. Rounding it to an
// integer with ties to even is then exact in 128-bit arithmetic: the quotient and remainder of a
// shift. This gives the digits that to_chars in fixed form gives, without its general expansion.
// ---------------------------------------------------------------------------------------------

__extension__ typedef unsigned __int128 Wide;  // a GCC and Clang extension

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

// Writes what to_chars(magnitude, fixed, decimals) writes and answers its end, or nullptr when
// the value is outside the fast path. `out` has room for 20 + 1 + decimals characters.
char* fixed_digits_fast(char* out, double magnitude, int decimals) {
    if (decimals > FAST_DECIMALS) return nullptr;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(magnitude);
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    int shift = 1074;  // magnitude = mantissa * 2^-shift
    if (biased != 0) {
        mantissa |= std::uint64_t{1} << 52;
        shift = 1075 - biased;
    }
    if (shift <= 0) return nullptr;
    std::uint64_t scaled = 0;
    if (shift < 128) {
        const Wide product = static_cast<Wide>(mantissa) * POW10[decimals];
        const Wide whole = product >> shift;
        const Wide rest = product - (whole << shift);
        const Wide half = static_cast<Wide>(1) << (shift - 1);
        const bool up = rest > half || (rest == half && (whole & 1) != 0);
        const Wide rounded = whole + (up ? 1 : 0);
        if ((rounded >> 64) != 0) return nullptr;
        scaled = static_cast<std::uint64_t>(rounded);
    }  // otherwise the product is below 2^113, under half a unit: the value rounds to 0
    char* p = std::to_chars(out, out + 20, scaled / POW10[decimals]).ptr;
    if (decimals == 0) return p;
    *p++ = '.';
    char* const end = p + decimals;
    std::uint64_t fraction = scaled % POW10[decimals];
    char* q = end;
    while (q - p >= 2) {
        const std::size_t pair = static_cast<std::size_t>(fraction % 100) * 2;
        fraction /= 100;
        q -= 2;
        q[0] = DIGIT_PAIRS[pair];
        q[1] = DIGIT_PAIRS[pair + 1];
    }
    if (q != p) *--q = static_cast<char>('0' + fraction);
    return end;
}

}  // namespace

void edit_integer(char* out, int width, std::int32_t value) {
    if (width <= 0) return;
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    right_align(out, width, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
}

void edit_fixed(char* out, int width, int decimals, double value) {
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
    std::to_chars_result r{fixed_digits_fast(first, std::fabs(value), exact), std::errc()};
    if (r.ptr == nullptr) {
        r = std::to_chars(first, text + sizeof text - 1, std::fabs(value), std::chars_format::fixed,
                          exact);
    }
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

}  // namespace kivron
