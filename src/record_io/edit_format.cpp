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

    // to_chars in fixed form with a precision rounds the exact binary value, ties to even.
    char digits[DIGITS_CAPACITY];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, std::fabs(value),
                                                 std::chars_format::fixed, exact);
    if (r.ec != std::errc()) {  // cannot happen with this capacity; never write a wrong field
        fill_asterisks(out, width);
        return;
    }
    const std::size_t produced = static_cast<std::size_t>(r.ptr - digits);
    // With no decimals to_chars gives no point; the field always has one.
    const std::size_t int_len =
        exact > 0 ? produced - 1 - static_cast<std::size_t>(exact) : produced;
    const char* fraction = digits + int_len + (exact > 0 ? 1 : 0);
    const std::size_t fraction_len = static_cast<std::size_t>(exact);

    // Negative zero has no sign; any other negative value has one, also when it rounds to 0.
    const std::size_t sign = value < 0 ? 1 : 0;
    std::size_t int_shown = int_len;
    const std::size_t w = static_cast<std::size_t>(width);
    if (int_len == 1 && digits[0] == '0' && sign + 1 + 1 + d > w && d > 0) int_shown = 0;
    const std::size_t length = sign + int_shown + 1 + d;
    if (length > w) {
        fill_asterisks(out, width);
        return;
    }

    char* p = out;
    std::memset(p, ' ', w - length);
    p += w - length;
    if (sign != 0) *p++ = '-';
    std::memcpy(p, digits, int_shown);
    p += int_shown;
    *p++ = '.';
    std::memcpy(p, fraction, fraction_len);
    p += fraction_len;
    std::memset(p, '0', d - fraction_len);
}

}  // namespace kivron
