// The free-form scanner: tokens of value lists and their conversion to items, with no I/O.
#include "record_io/free_form_scan.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "record_io/report_numbers.h"

namespace kivron {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
bool is_hex_digit(char c) {
    const char l = lower(c);
    return is_digit(c) || (l >= 'a' && l <= 'f');
}
int hex_value(char c) {
    return is_digit(c) ? c - '0' : lower(c) - 'a' + 10;
}

// Character classes, one bit each, looked up per character on the scanning paths.
enum : std::uint8_t {
    BLANK_UNIT = 1,        // passed over between values on a unit
    BLANK_TEXT = 2,        // ... in a text value, where a carriage return is ordinary
    ENDS_NUMBER_UNIT = 4,  // may follow a numeric token on a unit
    ENDS_NUMBER_TEXT = 8,  // ... in a text value
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n'})
        t[c] |= BLANK_UNIT | BLANK_TEXT;
    t['\r'] |= BLANK_UNIT;
    for (std::size_t c = 0; c < 256; ++c) {
        if (t[c] & BLANK_UNIT) t[c] |= ENDS_NUMBER_UNIT;
        if (t[c] & BLANK_TEXT) t[c] |= ENDS_NUMBER_TEXT;
    }
    // A '*' follows only a repeat count, which is taken before any numeric token is scanned, so
    // after a number it is an error.
    for (unsigned char c : {',', '/', ')'})
        t[c] |= ENDS_NUMBER_UNIT | ENDS_NUMBER_TEXT;
    return t;
}
constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

std::uint8_t class_of(char c) {
    return CLASSES[static_cast<unsigned char>(c)];
}

// Characters passed over between values. Record ends count as blanks too.
bool is_blank(ScanMode mode, char c) {
    return (class_of(c) & (mode == ScanMode::unit ? BLANK_UNIT : BLANK_TEXT)) != 0;
}

// What may follow a numeric token.
bool ends_number(ScanMode mode, char c) {
    return (class_of(c) & (mode == ScanMode::unit ? ENDS_NUMBER_UNIT : ENDS_NUMBER_TEXT)) != 0;
}

bool ends_text(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '/' || c == '\n' || c == '\0';
}

bool ends_logical(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '/' || c == ')' || c == '\n';
}

bool is_logical_letter(char c) {
    return lower(c) == 't' || lower(c) == 'f';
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

int convert_decimal(std::string_view text, const NumberToken& token, double& value) {
    if (token.empty_exponent) return CONVERSION_ERROR;
    // A mantissa below 2^53 and a power of ten up to 10^22 are both exact doubles, so one
    // multiplication or division, rounded once, is the correctly rounded value.
    if (token.exact && token.mantissa <= (std::uint64_t{1} << 53) && token.scale >= -22 &&
        token.scale <= 22) {
        const double m = static_cast<double>(token.mantissa);
        const double v =
            token.scale < 0 ? m / EXACT_POWERS[-token.scale] : m * EXACT_POWERS[token.scale];
        value = token.negative ? -v : v;
        return 0;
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
                return 0;
            }
        }
        // Out of range, or at the smallest subnormal: decided below from the digits.
    }

    const DecimalParts d = split_decimal(text, token);
    DigitWalk walk{};
    std::int64_t position = 0;
    if (!first_significant(d, walk, position)) {
        value = signed_zero(token.negative);
        return 0;
    }
    if (position > 310) return CONVERSION_ERROR;
    if (below_min_subnormal(walk, position)) {
        value = signed_zero(token.negative);
        return 0;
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
        if (position > 0) return CONVERSION_ERROR;
        value = signed_zero(token.negative);
        return 0;
    }
    value = token.negative ? -v : v;
    return 0;
}

int convert_hexadecimal(std::string_view text, const NumberToken& token, double& value) {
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
        return 0;
    }
    const std::int64_t exponent = read_exponent(q + 1, end);
    const int top_bit = first >= 8 ? 3 : first >= 4 ? 2 : first >= 2 ? 1 : 0;
    const std::int64_t leading_bit = 4 * (hex_position - 1) + top_bit + exponent;
    if (leading_bit < -1074) {
        value = signed_zero(token.negative);
        return 0;
    }
    if (leading_bit > 1100) return CONVERSION_ERROR;
    double v = 0;
    const auto r = std::from_chars(digits, end, v, std::chars_format::hex);
    if (r.ec != std::errc() || r.ptr != end) return CONVERSION_ERROR;
    value = token.negative ? -v : v;
    return 0;
}

void assign_text(const FreeItem& item, const char* data, std::size_t size) {
    char* dst = static_cast<char*>(item.target);
    const std::size_t n = size < item.capacity ? size : item.capacity;
    if (n > 0) std::memcpy(dst, data, n);
    std::memset(dst + n, ' ', item.capacity - n);
}

// Gives a scanned token to an item: 0 or the conversion failure.
int assign_token(const ScannedToken& token, const FreeItem& item) {
    if (item.kind == FreeItem::Kind::text) {
        assign_text(item, token.data, token.size);
        return 0;
    }
    const bool integer = item.kind == FreeItem::Kind::integer;
    switch (token.cls) {
        case ScannedToken::Class::text:
            return CONVERSION_ERROR;
        case ScannedToken::Class::logical:
            if (integer) {
                *static_cast<std::int32_t*>(item.target) = token.logical;
            } else {
                *static_cast<double*>(item.target) = token.logical;
            }
            return 0;
        case ScannedToken::Class::number:
            break;
    }
    const std::string_view text(token.data, token.size);
    if (integer) {
        std::int32_t v = 0;
        const int error = convert_integer(text, token.number, v);
        if (error == 0) *static_cast<std::int32_t*>(item.target) = v;
        return error;
    }
    double v = 0;
    const int error = convert_double(text, token.number, v);
    if (error == 0) *static_cast<double*>(item.target) = v;
    return error;
}

// Scans the undelimited value at s.pos for an item of `kind`; on success s.pos is past it.
int scan_value(FreeFormScanner& s, FreeItem::Kind kind, ScannedToken& out) {
    const char* rec = s.record;
    const std::size_t at = s.pos;
    const char c = rec[at];
    if (c == '*') return SYNTAX_ERROR;  // a repeat mark without its count

    if (kind == FreeItem::Kind::text) {
        std::size_t j = at + 1;
        while (j < s.size && !ends_text(rec[j]))
            ++j;
        if (j - at > TOKEN_LIMIT) return SYNTAX_ERROR;
        out.cls = ScannedToken::Class::text;
        out.data = rec + at;
        out.size = j - at;
        s.pos = j;
        return 0;
    }

    const bool dot_logical = c == '.' && at + 1 < s.size && is_logical_letter(rec[at + 1]);
    if (dot_logical || (s.mode == ScanMode::unit && is_logical_letter(c))) {
        if (s.mode == ScanMode::unit) return CONVERSION_ERROR;
        std::size_t j = at;
        while (j < s.size && !ends_logical(rec[j]))
            ++j;
        out.cls = ScannedToken::Class::logical;
        out.data = rec + at;
        out.size = j - at;
        out.logical = lower(rec[at + 1]) == 't' ? -1 : 0;
        s.pos = j;
        return 0;
    }

    if (!scan_number(std::string_view(rec + at, s.size - at), out.number)) return SYNTAX_ERROR;
    const std::size_t j = at + out.number.length;
    if (j < s.size && !ends_number(s.mode, rec[j])) return SYNTAX_ERROR;
    out.cls = ScannedToken::Class::number;
    out.data = rec + at;
    out.size = out.number.length;
    s.pos = j;
    return 0;
}

// Goes on copying a delimited text token into the token buffer. done when its closing delimiter
// was found, need_record at the end of the record, failed when the token grows too long.
ScanStep copy_delimited(FreeFormScanner& s, int& error) {
    const char delimiter = s.open_delimiter;
    while (s.pos < s.size) {
        const char* from = s.record + s.pos;
        const void* hit = std::memchr(from, delimiter, s.size - s.pos);
        const std::size_t run =
            hit == nullptr ? s.size - s.pos : static_cast<const char*>(hit) - from;
        if (s.token_size + run > TOKEN_LIMIT) {
            error = SYNTAX_ERROR;
            return ScanStep::failed;
        }
        std::memcpy(s.token + s.token_size, from, run);
        s.token_size += run;
        s.pos += run;
        if (hit == nullptr) break;
        // A delimiter: doubled it stands for itself; alone, or last in the record, it closes.
        if (s.pos + 1 < s.size && s.record[s.pos + 1] == delimiter) {
            if (s.token_size == TOKEN_LIMIT) {
                error = SYNTAX_ERROR;
                return ScanStep::failed;
            }
            s.token[s.token_size++] = delimiter;
            s.pos += 2;
            continue;
        }
        ++s.pos;
        s.open_delimiter = 0;
        return ScanStep::done;
    }
    return ScanStep::need_record;
}

// Continues a delimited token and, once it is closed, gives it to the item.
ScanStep finish_delimited(FreeFormScanner& s, const FreeItem& item, int& error) {
    const ScanStep step = copy_delimited(s, error);
    if (step != ScanStep::done) return step;
    s.token[s.token_size] = '\0';
    ScannedToken& token = s.repeated;  // kept there in case a repeat count hands it on
    token.cls = ScannedToken::Class::text;
    token.data = s.token;
    token.size = s.token_size;
    if (s.pending_count > 1) {
        s.repeat_null = false;
        s.repeat_left = s.pending_count - 1;
    }
    s.pending_count = 1;
    error = assign_token(token, item);
    return error == 0 ? ScanStep::done : ScanStep::failed;
}

// The common real value read in the pass that finds its end: an optional sign, digits with at
// most one point, an optional exponent (a letter E, D or Q, or a sign alone, with digits), then a
// character that ends a number or the record's end. Its value is the exact path of
// convert_decimal: at most 19 significant digits, a mantissa up to 2^53 and a power of ten up to
// 10^22. True when the value was stored and s.pos moved past it; false, with nothing changed, for
// every other token, which the general path then scans from the same position. A repeat count
// never gets here as a number: its '*' does not end one.
bool scan_plain_real(FreeFormScanner& s, double& target) {
    const char* p = s.record + s.pos;
    const char* const end = s.record + s.size;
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
    if (digits == 0 || significant > 19) return false;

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
            if (p == first) return false;  // no exponent digits: an error or a conversion failure
            if (exponent_negative) exponent = -exponent;
        }
    }
    if (p < end && !ends_number(s.mode, *p)) return false;

    const std::int64_t scale = exponent - after_point;
    if (mantissa > (std::uint64_t{1} << 53) || scale < -22 || scale > 22) return false;
    const double m = static_cast<double>(mantissa);
    const double v = scale < 0 ? m / EXACT_POWERS[-scale] : m * EXACT_POWERS[scale];
    target = negative ? -v : v;
    s.pos = static_cast<std::size_t>(p - s.record);
    return true;
}

ScanStep fail_with(int& error, int number) {
    error = number;
    return ScanStep::failed;
}

constexpr std::uint32_t COUNT_BOUND = 0xFFFFFFFFu;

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

int convert_integer(std::string_view text, const NumberToken& token, std::int32_t& value) {
    switch (token.form) {
        case NumberToken::Form::infinity:
        case NumberToken::Form::nan:
            return CONVERSION_ERROR;
        case NumberToken::Form::decimal:
            if (!token.point && !token.exponent) {
                // A decimal integer, exactly: its significant digits are all in the mantissa.
                const std::uint64_t limit = token.negative ? 2147483648u : 2147483647u;
                if (!token.exact || token.mantissa > limit) return CONVERSION_ERROR;
                value = static_cast<std::int32_t>(token.negative
                                                      ? -static_cast<std::int64_t>(token.mantissa)
                                                      : static_cast<std::int64_t>(token.mantissa));
                return 0;
            }
            break;
        case NumberToken::Form::hexadecimal:
            break;
    }
    double d = 0;
    const int error = convert_double(text, token, d);
    if (error != 0) return error;
    // Truncation toward zero; what does not fit, and NaN, gives the most negative integer.
    const double t = std::trunc(d);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        value = std::numeric_limits<std::int32_t>::min();
    } else {
        value = static_cast<std::int32_t>(t);
    }
    return 0;
}

int convert_double(std::string_view text, const NumberToken& token, double& value) {
    switch (token.form) {
        case NumberToken::Form::infinity:
            value = token.negative ? -std::numeric_limits<double>::infinity()
                                   : std::numeric_limits<double>::infinity();
            return 0;
        case NumberToken::Form::nan:
            // The default quiet NaN with the token's sign; a payload in parentheses is ignored.
            value = std::copysign(std::numeric_limits<double>::quiet_NaN(),
                                  token.negative ? -1.0 : 1.0);
            return 0;
        case NumberToken::Form::hexadecimal:
            return convert_hexadecimal(text, token, value);
        case NumberToken::Form::decimal:
            break;
    }
    return convert_decimal(text, token, value);
}

void start_scan(FreeFormScanner& s, ScanMode mode, char* token_buffer,
                std::string_view first_record) {
    // Field by field: the repeated token is written before it is ever read.
    s.mode = mode;
    s.token = token_buffer;
    s.token_size = 0;
    s.open_delimiter = 0;
    s.passed_value = false;
    s.last_was_comma = false;
    s.slashed = false;
    s.repeat_null = false;
    s.repeat_left = 0;
    s.pending_count = 1;
    next_record(s, first_record);
}

void next_record(FreeFormScanner& s, std::string_view record) {
    s.record = record.data();
    s.size = record.size();
    s.pos = 0;
}

int end_of_input_error(const FreeFormScanner& s) {
    return s.open_delimiter != 0 ? SYNTAX_ERROR : END_OF_FILE;
}

namespace {

// The value at s.pos, which is not a separator, taken apart the general way: a repeat count, a
// delimited text or an undelimited token, then given to the item.
[[gnu::noinline]] ScanStep scan_general_value(FreeFormScanner& s, const FreeItem& item,
                                              int& error) {
    std::uint32_t count = 1;
    if (is_digit(s.record[s.pos])) {
        std::size_t j = s.pos;
        std::uint64_t r = 0;
        for (; j < s.size && is_digit(s.record[j]); ++j) {
            r = r * 10 + static_cast<std::uint64_t>(s.record[j] - '0');
            if (r > COUNT_BOUND) r = COUNT_BOUND;
        }
        if (j < s.size && s.record[j] == '*') {
            // A repeat count of zero would silently swallow its value: refused.
            if (r == 0) return fail_with(error, SYNTAX_ERROR);
            count = static_cast<std::uint32_t>(r);
            s.pos = j + 1;
            if (s.pos == s.size || is_blank(s.mode, s.record[s.pos]) || s.record[s.pos] == ',' ||
                s.record[s.pos] == '/') {
                s.repeat_null = true;
                s.repeat_left = count - 1;
                return ScanStep::done;
            }
        }
    }

    const char c = s.record[s.pos];
    if (c == '\'' || c == '"') {
        s.open_delimiter = c;
        s.token_size = 0;
        s.pending_count = count;
        ++s.pos;
        return finish_delimited(s, item, error);
    }

    // The token is scanned into s.repeated, where a repeat count finds it for the later items.
    ScannedToken& token = s.repeated;
    error = scan_value(s, item.kind, token);
    if (error != 0) return ScanStep::failed;
    if (count > 1) {
        s.repeat_null = false;
        s.repeat_left = count - 1;
    }
    error = assign_token(token, item);
    return error == 0 ? ScanStep::done : ScanStep::failed;
}

// What is left of a statement before a new value is looked for: a slash, a delimited text open
// across records, or a repeated value still owed to further items.
[[gnu::noinline]] ScanStep scan_pending(FreeFormScanner& s, const FreeItem& item, int& error) {
    if (s.slashed) return ScanStep::done;
    if (s.open_delimiter != 0) return finish_delimited(s, item, error);
    --s.repeat_left;
    if (s.repeat_null) return ScanStep::done;
    error = assign_token(s.repeated, item);
    return error == 0 ? ScanStep::done : ScanStep::failed;
}

// The common undelimited text for a text item: not a possible repeat count, not a quote. True
// when the item was filled and s.pos moved past the token; false, with nothing changed, when the
// general path is to scan it.
bool scan_plain_text(FreeFormScanner& s, const FreeItem& item) {
    const char* const rec = s.record;
    const std::size_t at = s.pos;
    const char c = rec[at];
    if (is_digit(c) || c == '\'' || c == '"' || c == '*') return false;
    std::size_t j = at + 1;
    while (j < s.size && !ends_text(rec[j]))
        ++j;
    if (j - at > TOKEN_LIMIT) return false;
    assign_text(item, rec + at, j - at);
    s.pos = j;
    return true;
}

// scan_item with or without the shortcuts for plain reals and texts; both fill every item alike.
template <bool SHORTCUT>
ScanStep scan_item_with(FreeFormScanner& s, const FreeItem& item, int& error) {
    // One test for the three rare states, not three.
    if ((static_cast<std::uint32_t>(s.slashed) | static_cast<unsigned char>(s.open_delimiter) |
         s.repeat_left) != 0)
        return scan_pending(s, item, error);

    // Search the next value; commas are separators or null values.
    const std::uint8_t blank = s.mode == ScanMode::unit ? BLANK_UNIT : BLANK_TEXT;
    for (;;) {
        const char* p = s.record + s.pos;
        const char* const end = s.record + s.size;
        while (p < end && (class_of(*p) & blank) != 0)
            ++p;
        s.pos = static_cast<std::size_t>(p - s.record);
        if (p == end) return ScanStep::need_record;
        const char c = *p;
        if (c == ',') {
            ++s.pos;
            const bool null_value = !s.passed_value || s.last_was_comma;
            s.passed_value = true;
            s.last_was_comma = true;
            if (null_value) return ScanStep::done;
            continue;
        }
        if (c == '/') {
            s.slashed = true;
            return ScanStep::done;
        }
        break;
    }
    s.passed_value = true;
    s.last_was_comma = false;
    if constexpr (SHORTCUT) {
        if (item.kind == FreeItem::Kind::real) {
            if (scan_plain_real(s, *static_cast<double*>(item.target))) return ScanStep::done;
        } else if (item.kind == FreeItem::Kind::text) {
            if (scan_plain_text(s, item)) return ScanStep::done;
        }
    }
    return scan_general_value(s, item, error);
}

}  // namespace

ScanStep scan_item(FreeFormScanner& s, const FreeItem& item, int& error) {
    return scan_item_with<true>(s, item, error);
}

ScanStep scan_item_general(FreeFormScanner& s, const FreeItem& item, int& error) {
    return scan_item_with<false>(s, item, error);
}

int scan_records(ScanMode mode, std::span<const std::string_view> records,
                 std::span<const FreeItem> items, char* token_buffer, std::size_t& records_used) {
    records_used = 0;
    if (records.empty()) return END_OF_FILE;
    FreeFormScanner s;
    start_scan(s, mode, token_buffer, records[0]);
    records_used = 1;
    for (const FreeItem& item : items) {
        for (;;) {
            int error = 0;
            const ScanStep step = scan_item(s, item, error);
            if (step == ScanStep::done) break;
            if (step == ScanStep::failed) return error;
            if (mode == ScanMode::text_value || records_used == records.size())
                return end_of_input_error(s);
            next_record(s, records[records_used++]);
        }
    }
    return 0;
}

}  // namespace kivron
