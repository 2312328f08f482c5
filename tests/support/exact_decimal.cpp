// The exact decimal reference: big-integer expansion of m * 2^e, tokens around a value, and the
// fixed-point field rounded by hand.
#include "support/exact_decimal.h"

#include <bit>

namespace kivron::test {

namespace {

// A non-negative integer in base 10^9 limbs, least significant first. 100 limbs hold the largest
// value needed here, the 53-bit significand times 5^1074.
struct BigDecimal {
    std::uint32_t limbs[100];
    std::size_t count = 0;

    void multiply(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t t = std::uint64_t{limbs[i]} * factor + carry;
            limbs[i] = static_cast<std::uint32_t>(t % 1000000000u);
            carry = t / 1000000000u;
        }
        while (carry != 0) {
            limbs[count++] = static_cast<std::uint32_t>(carry % 1000000000u);
            carry /= 1000000000u;
        }
    }

    std::string digits() const {
        char out[sizeof limbs / sizeof limbs[0] * 9];
        const std::size_t size = count * 9;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t limb = limbs[i];
            for (std::size_t k = 0; k < 9; ++k, limb /= 10) {
                out[size - 1 - i * 9 - k] = static_cast<char>('0' + limb % 10);
            }
        }
        std::size_t first = 0;
        while (first + 1 < size && out[first] == '0')
            ++first;
        return size == 0 ? "0" : std::string(out + first, size - first);
    }
};

std::uint32_t pow5(int n) {
    std::uint32_t p = 1;
    while (n-- > 0)
        p *= 5;
    return p;
}

}  // namespace

std::string exact_expansion(std::uint64_t mantissa, int exponent, std::size_t& scale) {
    BigDecimal n;
    n.limbs[0] = static_cast<std::uint32_t>(mantissa % 1000000000u);
    n.limbs[1] = static_cast<std::uint32_t>(mantissa / 1000000000u % 1000000000u);
    n.limbs[2] = static_cast<std::uint32_t>(mantissa / 1000000000000000000u);
    n.count = 3;
    // m * 2^e = m * 5^-e / 10^-e for negative e: the digits of m * 5^-e with -e of them after
    // the point.
    const int fraction_digits = exponent < 0 ? -exponent : 0;
    for (int k = 0; k < fraction_digits; k += 13)
        n.multiply(fraction_digits - k >= 13 ? 1220703125u : pow5(fraction_digits - k));
    for (int k = 0; k < exponent; k += 29)
        n.multiply(1u << (exponent - k >= 29 ? 29 : exponent - k));
    scale = static_cast<std::size_t>(fraction_digits);
    std::string all = n.digits();
    if (all.size() <= scale) all.insert(0, scale + 1 - all.size(), '0');
    return all;
}

std::string exact_expansion(double value, std::size_t& scale) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    const int exponent = biased == 0 ? -1074 : biased - 1075;
    if (biased != 0) mantissa |= std::uint64_t{1} << 52;
    return exact_expansion(mantissa, exponent, scale);
}

SignificantDigits significant_digits(std::string_view expansion, std::size_t scale) {
    const std::size_t first = expansion.find_first_not_of('0');
    if (first == std::string_view::npos) return {"0", 0};
    std::size_t last = expansion.find_last_not_of('0');
    SignificantDigits out;
    out.digits.assign(expansion.substr(first, last + 1 - first));
    out.point = static_cast<int>(expansion.size() - scale) - static_cast<int>(first);
    return out;
}

namespace {

std::string scientific(std::string digits, int point, std::string_view marker) {
    std::string token = digits.substr(0, 1);
    if (digits.size() > 1) token += "." + digits.substr(1);
    token.append(marker);
    // Without a letter the exponent's sign is what marks it.
    if (marker.empty() && point - 1 >= 0) token += '+';
    token += std::to_string(point - 1);
    return token;
}

}  // namespace

std::string cut_token(const SignificantDigits& value, std::size_t count, std::string_view marker) {
    std::string digits = value.digits.substr(0, count);
    digits.append(count - digits.size(), '0');
    return scientific(digits, value.point, marker);
}

std::string raised_token(const SignificantDigits& value, std::size_t count,
                         std::string_view marker) {
    std::string digits = value.digits.substr(0, count);
    digits.append(count - digits.size(), '0');
    increment(digits);
    // A carry into a new digit (9.99 -> 10.00) moves the point.
    const int point = value.point + (digits.size() > count ? 1 : 0);
    if (digits.size() > count) digits.resize(count);
    return scientific(digits, point, marker);
}

// Adds one unit in the last place of a decimal digit string.
void increment(std::string& digits) {
    std::size_t i = digits.size();
    while (i > 0) {
        if (digits[i - 1] != '9') {
            ++digits[i - 1];
            return;
        }
        digits[i - 1] = '0';
        --i;
    }
    digits.insert(0, "1");
}

std::string reference_field(int width, int decimals, double value) {
    std::size_t scale = 0;
    std::string digits = exact_expansion(value, scale);
    const std::size_t d = static_cast<std::size_t>(decimals);
    if (scale > d) {
        // Round at decimal d: above the half up, below it down, a true half to the even digit.
        const std::size_t cut = digits.size() - scale + d;
        const char first = digits[cut];
        const bool beyond = digits.find_first_not_of('0', cut + 1) != std::string::npos;
        const bool odd = (digits[cut - 1] - '0') % 2 == 1;
        digits.resize(cut);
        if (first > '5' || (first == '5' && (beyond || odd))) increment(digits);
    } else {
        digits.append(d - scale, '0');
    }
    std::size_t int_begin = 0;  // the integer digits without leading zeros, none below 1
    const std::size_t int_end = digits.size() - d;
    while (int_begin < int_end && digits[int_begin] == '0')
        ++int_begin;
    const bool below_one = int_begin == int_end;

    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t sign = value < 0 ? 1 : 0;
    std::size_t shown = below_one ? 1 : int_end - int_begin;
    if (sign + shown + 1 + d > w && below_one && d > 0) shown = 0;
    const std::size_t length = sign + shown + 1 + d;
    if (length > w) return std::string(w, '*');
    std::string field(w - length, ' ');
    if (sign != 0) field += '-';
    if (below_one) {
        field.append(shown, '0');
    } else {
        field.append(digits, int_begin, int_end - int_begin);
    }
    field += '.';
    field.append(digits, int_end, d);
    return field;
}

}  // namespace kivron::test
