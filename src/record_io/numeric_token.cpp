// One numeric token: the scan of its longest numeric form, its exact conversion to an integer or
// a double, and the shortcuts for the tokens whose value a double holds exactly.
#include "record_io/numeric_token.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace kivron {

namespace {

bool is_hex_digit(char c) {
    const char l = lower(c);
    return is_digit(c) || (l >= 'a' && l <= 'f');
}
int hex_value(char c) {
    return is_digit(c) ? c - '0' : lower(c) - 'a' + 10;
}

// Case-insensitive match of `word` (lower case) at the start of text.
bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[i]) != word[i]) return false;
    }
    return true;
}

// Exponents are kept within this bound while their digits are read; far beyond any double.
constexpr std::int64_t EXPONENT_BOUND = 1'000'000'000;

std::int64_t read_exponent(const char* p, const char* end) {
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    std::int64_t e = 0;
    for (; p < end && is_digit(*p); ++p) {
        if (e < EXPONENT_BOUND) e = e * 10 + (*p - '0');
    }
    return negative ? -e : e;
}

// A decimal token taken apart: mantissa digits around the point and the exponent's value.
struct DecimalParts {
    const char* int_begin;
    const char* int_end;
    const char* frac_begin;
    const char* frac_end;
    std::int64_t exponent;
};

DecimalParts split_decimal(std::string_view text, const NumberToken& token) {
    const char* p = text.data();
    const char* end = p + token.length;
    if (*p == '+' || *p == '-') ++p;
    DecimalParts d{};
    d.int_begin = p;
    while (p < end && is_digit(*p))
        ++p;
    d.int_end = p;
    if (p < end && *p == '.') ++p;
    d.frac_begin = p;
    while (p < end && is_digit(*p))
        ++p;
    d.frac_end = p;
    if (p < end && (*p != '+' && *p != '-')) ++p;  // the exponent letter
    d.exponent = read_exponent(p, end);
    return d;
}

// Walks the significant digits of a mantissa (from the first non-zero one, across the point).
struct DigitWalk {
    const char* p;
    const char* int_end;
    const char* frac_begin;
    const char* frac_end;
    bool done() const { return p == frac_end; }
    char next() {
        const char c = *p++;
        if (p == int_end) p = frac_begin;
        return c;
    }
};

// Finds the first non-zero digit. Returns false for a zero mantissa; otherwise `walk` starts at
// that digit and `position` is X in value = 0.d1d2... * 10^X.
bool first_significant(const DecimalParts& d, DigitWalk& walk, std::int64_t& position) {
    const char* p = d.int_begin;
    while (p < d.int_end && *p == '0')
        ++p;
    if (p < d.int_end) {
        walk = DigitWalk{p, d.int_end, d.frac_begin, d.frac_end};
        position = (d.int_end - p) + d.exponent;
        return true;
    }
    p = d.frac_begin;
    while (p < d.frac_end && *p == '0')
        ++p;
    if (p == d.frac_end) return false;
    walk = DigitWalk{p, d.frac_end, d.frac_end, d.frac_end};
    position = -(p - d.frac_begin) + d.exponent;
    return true;
}

// The significant digits of 2^-1074, the smallest subnormal double: 0.4940656... * 10^-323.
constexpr std::string_view MIN_SUBNORMAL_DIGITS =
    "4940656458412465441765687928682213723650598026143247644255856825006755072702087518652998363616"
    "3599237979656469544571773092665671035593979639877479601078187812630071319031140452784581716784"
    "8982103688718636056998730723050006387409153564984387312473397273169615140031715385398074126238"
    "5655911710266585566867681870395603106249319452715914924553293054565444011274801297099995419319"
    "8940908041656332452475714786901472678015935523861155013480352649347201937902681071074917033322"
    "2684475333572083243193609238289345836806010601150616980975307834227731832924790498252473077637"
    "5927247874656084778203734469699533647017972677717585125660551199131504891101451037862738167250"
    "9558373897335989936648099411642057026370902792427675445652290875386825064197182655334472656"
    "25";
constexpr std::int64_t MIN_SUBNORMAL_POSITION = -323;

// True when the decimal value is below 2^-1074 in magnitude. Such values become zero rather than
// being rounded up to the smallest subnormal.
bool below_min_subnormal(DigitWalk walk, std::int64_t position) {
    if (position != MIN_SUBNORMAL_POSITION) return position < MIN_SUBNORMAL_POSITION;
    for (char m : MIN_SUBNORMAL_DIGITS) {
        if (walk.done()) return true;  // the constant goes on with non-zero digits
        const char c = walk.next();
        if (c != m) return c < m;
    }
    return false;
}

double signed_zero(bool negative) {
    return negative ? -0.0 : 0.0;
}

// Significant digits kept when a mantissa is rewritten. Correct rounding of a double needs at
// most 767; a dropped non-zero tail is kept as one sticky digit.
constexpr std::size_t KEPT_DIGITS = 800;

// Powers of ten that a double holds exactly.
constexpr double EXACT_POWERS[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

std::errc convert_decimal(std::string_view text, const NumberToken& token, double& value) {
    if (token.empty_exponent) return std::errc::invalid_argument;
    // A mantissa below 2^53 and a power of ten up to 10^22 are both exact doubles, so one
    // multiplication or division, rounded once, is the correctly rounded value.
    if (token.exact && token.mantissa <= (std::uint64_t{1} << 53) && token.scale >= -22 &&
        token.scale <= 22) {
        const double m = static_cast<double>(token.mantissa);
        const double v =
            token.scale < 0 ? m / EXACT_POWERS[-token.scale] : m * EXACT_POWERS[token.scale];
        value = token.negative ? -v : v;
        return std::errc{};
    }
    const char* begin = text.data();
    const char* end = begin + token.length;
    double v = 0;
    if (token.plain) {
        const char* p = *begin == '+' ? begin + 1 : begin;
        const auto r = std::from_chars(p, end, v);
        if (r.ec == std::errc() && r.ptr == end) {
            if (v != std::numeric_limits<double>::denorm_min() &&
                v != -std::numeric_limits<double>::denorm_min()) {
                value = v;
                return std::errc{};
            }
        }
        // Out of range, or at the smallest subnormal: decided below from the digits.
    }

    const DecimalParts d = split_decimal(text, token);
    DigitWalk walk{};
    std::int64_t position = 0;
    if (!first_significant(d, walk, position)) {
        value = signed_zero(token.negative);
        return std::errc{};
    }
    if (position > 310) return std::errc::result_out_of_range;
    if (below_min_subnormal(walk, position)) {
        value = signed_zero(token.negative);
        return std::errc{};
    }

    // value = digits * 10^(position - count of digits): no point, no leading zeros, no sign.
    char buffer[KEPT_DIGITS + 32];
    std::size_t n = 0;
    while (!walk.done() && n < KEPT_DIGITS)
        buffer[n++] = walk.next();
    while (!walk.done()) {
        if (walk.next() != '0') {
            buffer[n++] = '1';
            break;
        }
    }
    const std::int64_t scale = position - static_cast<std::int64_t>(n);
    buffer[n++] = 'e';
    const auto e = std::to_chars(buffer + n, buffer + sizeof buffer, scale);
    const auto r = std::from_chars(buffer, e.ptr, v);
    if (r.ec == std::errc::result_out_of_range) {
        if (position > 0) return std::errc::result_out_of_range;
        value = signed_zero(token.negative);
        return std::errc{};
    }
    value = token.negative ? -v : v;
    return std::errc{};
}

std::errc convert_hexadecimal(std::string_view text, const NumberToken& token, double& value) {
    const char* p = text.data();
    const char* end = p + token.length;
    if (*p == '+' || *p == '-') ++p;
    p += 2;  // 0x
    const char* digits = p;

    // The exponent of the leading one bit, to tell overflow from underflow and to send values
    // below 2^-1074 to zero.
    std::int64_t hex_position = 0;  // value = 0.h1h2... * 16^hex_position * 2^exponent
    bool seen_point = false;
    bool found = false;
    int first = 0;
    const char* q = p;
    for (; q < end && (is_hex_digit(*q) || *q == '.'); ++q) {
        if (*q == '.') {
            seen_point = true;
            continue;
        }
        if (!found) {
            if (*q != '0') {
                found = true;
                first = hex_value(*q);
                if (!seen_point) ++hex_position;
            } else if (seen_point) {
                --hex_position;
            }
        } else if (!seen_point) {
            ++hex_position;
        }
    }
    if (!found) {
        value = signed_zero(token.negative);
        return std::errc{};
    }
    const std::int64_t exponent = read_exponent(q + 1, end);
    const int top_bit = first >= 8 ? 3 : first >= 4 ? 2 : first >= 2 ? 1 : 0;
    const std::int64_t leading_bit = 4 * (hex_position - 1) + top_bit + exponent;
    if (leading_bit < -1074) {
        value = signed_zero(token.negative);
        return std::errc{};
    }
    if (leading_bit > 1100) return std::errc::result_out_of_range;
    double v = 0;
    const auto r = std::from_chars(digits, end, v, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != end) return std::errc::result_out_of_range;
    value = token.negative ? -v : v;
    return std::errc{};
}

}  // namespace

bool scan_number(std::string_view text, NumberToken& token) {
    token.form = NumberToken::Form::decimal;
    token.negative = false;
    token.point = false;
    token.exponent = false;
    token.empty_exponent = false;
    token.plain = false;
    token.exact = false;
    const std::size_t n = text.size();
    std::size_t i = 0;
    bool plain = true;
    if (i < n && (text[i] == '+' || text[i] == '-')) token.negative = text[i++] == '-';

    if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        token.form = NumberToken::Form::hexadecimal;
        i += 2;
        std::size_t digits = 0;
        bool point = false;
        for (; i < n; ++i) {
            if (is_hex_digit(text[i])) {
                ++digits;
            } else if (text[i] == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        if (digits == 0 || i == n || lower(text[i]) != 'p') return false;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t first_digit = i;
        while (i < n && is_digit(text[i]))
            ++i;
        if (i == first_digit) return false;
        token.length = i;
        token.exponent = true;
        return true;
    }

    const char first = i < n ? lower(text[i]) : '\0';
    const std::string_view rest = text.substr(i);
    if (first == 'i' && starts_with_word(rest, "inf")) {
        token.form = NumberToken::Form::infinity;
        token.length = i + (starts_with_word(rest, "infinity") ? 8 : 3);
        return true;
    }
    if (first == 'n' && starts_with_word(rest, "nan")) {
        token.form = NumberToken::Form::nan;
        i += 3;
        if (i < n && text[i] == '(') {
            ++i;
            while (i < n && (is_digit(text[i]) || text[i] == '_' ||
                             (lower(text[i]) >= 'a' && lower(text[i]) <= 'z')))
                ++i;
            if (i == n || text[i] != ')') return false;
            ++i;
        }
        token.length = i;
        return true;
    }

    // Digits with at most one point; the significant ones are gathered while 19 of them fit.
    // Leading zeros add nothing to the mantissa and are not counted as significant.
    const char* const p = text.data();
    std::size_t significant = 0;
    std::uint64_t mantissa = 0;
    const std::size_t int_begin = i;
    const auto gather = [&](std::size_t& at) {
        for (; at < n; ++at) {
            const unsigned d = static_cast<unsigned char>(p[at]) - '0';
            if (d > 9) break;
            if ((mantissa | d | significant) != 0 && ++significant <= 19)
                mantissa = mantissa * 10 + d;
        }
    };
    gather(i);
    std::size_t digits = i - int_begin;
    std::int64_t after_point = 0;
    if (i < n && p[i] == '.') {
        token.point = true;
        const std::size_t frac_begin = ++i;
        gather(i);
        after_point = static_cast<std::int64_t>(i - frac_begin);
        digits += i - frac_begin;
    }
    if (digits == 0) return false;
    std::int64_t exponent = 0;
    if (i < n) {
        const char l = lower(text[i]);
        const bool letter = l == 'e' || l == 'd' || l == 'q';
        if (letter || text[i] == '+' || text[i] == '-') {
            plain = plain && l == 'e';
            token.exponent = true;
            if (letter) ++i;
            const std::size_t sign_at = i;
            const bool sign = i < n && (text[i] == '+' || text[i] == '-');
            if (sign) ++i;
            const std::size_t first_digit = i;
            while (i < n && is_digit(text[i]))
                ++i;
            if (i == first_digit) {
                if (sign || !letter) return false;
                token.empty_exponent = true;
            } else {
                exponent = read_exponent(text.data() + sign_at, text.data() + i);
            }
        }
    }
    token.length = i;
    token.plain = plain && !token.empty_exponent;
    token.exact = significant <= 19;
    token.mantissa = mantissa;
    token.scale = exponent - after_point;
    return true;
}

std::errc convert_integer(std::string_view text, const NumberToken& token, std::int32_t& value) {
    switch (token.form) {
        case NumberToken::Form::infinity:
        case NumberToken::Form::nan:
            return std::errc::invalid_argument;
        case NumberToken::Form::decimal:
            if (!token.point && !token.exponent) {
                // A decimal integer, exactly: its significant digits are all in the mantissa.
                const std::uint64_t limit = token.negative ? 2147483648u : 2147483647u;
                if (!token.exact || token.mantissa > limit) return std::errc::result_out_of_range;
                value = static_cast<std::int32_t>(token.negative
                                                      ? -static_cast<std::int64_t>(token.mantissa)
                                                      : static_cast<std::int64_t>(token.mantissa));
                return std::errc{};
            }
            break;
        case NumberToken::Form::hexadecimal:
            break;
    }
    double d = 0;
    const std::errc error = convert_double(text, token, d);
    if (error != std::errc{}) return error;
    // Truncation toward zero; what does not fit, and NaN, gives the most negative integer.
    const double t = std::trunc(d);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        value = std::numeric_limits<std::int32_t>::min();
    } else {
        value = static_cast<std::int32_t>(t);
    }
    return std::errc{};
}

std::errc convert_double(std::string_view text, const NumberToken& token, double& value) {
    switch (token.form) {
        case NumberToken::Form::infinity:
            value = token.negative ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity();
            return std::errc{};
        case NumberToken::Form::nan:
            // The default quiet NaN with the token's sign; a payload in parentheses is ignored.
            value = std::copysign(std::numeric_limits<double>::quiet_NaN(),
                                  token.negative ? -1.0 : 1.0);
            return std::errc{};
        case NumberToken::Form::hexadecimal:
            return convert_hexadecimal(text, token, value);
        case NumberToken::Form::decimal:
            break;
    }
    return convert_decimal(text, token, value);
}

std::size_t scan_plain_real(std::string_view text, double& value) {
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p == end) return 0;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    const auto digit = [&](unsigned& d) {
        if (p == end) return false;
        d = static_cast<unsigned char>(*p) - unsigned{'0'};
        return d <= 9;
    };

    // Leading zeros add nothing to the mantissa and do not count as significant.
    const char* const int_begin = p;
    while (p < end && *p == '0')
        ++p;
    const char* const int_significant = p;
    std::uint64_t mantissa = 0;
    unsigned d = 0;
    while (digit(d)) {
        mantissa = mantissa * 10 + d;
        ++p;
    }
    std::ptrdiff_t significant = p - int_significant;
    std::ptrdiff_t digits = p - int_begin;
    std::ptrdiff_t after_point = 0;
    if (p < end && *p == '.') {
        const char* const frac_begin = ++p;
        if (significant == 0) {
            while (p < end && *p == '0')
                ++p;
        }
        const char* const frac_significant = p;
        while (digit(d)) {
            mantissa = mantissa * 10 + d;
            ++p;
        }
        significant += p - frac_significant;
        after_point = p - frac_begin;
        digits += after_point;
    }
    if (digits == 0 || significant > 19) return 0;

    std::int64_t exponent = 0;
    if (p < end) {
        const char l = static_cast<char>(*p | 0x20);
        const bool letter = l == 'e' || l == 'd' || l == 'q';
        if (letter || *p == '+' || *p == '-') {
            if (letter) ++p;
            bool exponent_negative = false;
            if (p < end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
            const char* const first = p;
            while (digit(d)) {
                if (exponent < EXPONENT_BOUND) exponent = exponent * 10 + d;
                ++p;
            }
            if (p == first) return 0;  // no exponent digits: an error or a conversion failure
            if (exponent_negative) exponent = -exponent;
        }
    }
    const std::int64_t scale = exponent - after_point;
    if (mantissa > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return 0;
    const double m = static_cast<double>(mantissa);
    const double v = scale < 0 ? m / EXACT_POWERS[-scale] : m * EXACT_POWERS[scale];
    value = negative ? -v : v;
    return static_cast<std::size_t>(p - text.data());
}

}  // namespace kivron
