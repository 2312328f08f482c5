// Field editing for output: integer and fixed-point fields, with no I/O.
#include "record_io/edit_format.h"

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

}  // namespace kivron
