// One numeric token of a value list: its scan, and its conversion to an integer or a double
// (decimal and hexadecimal forms, exactly rounded), with the shortcuts that stay exact.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "record_io/ascii.h"

namespace kivron {

// What a scanned numeric token looks like; filled by scan_number.
struct NumberToken {
    enum class Form : std::uint8_t { decimal, infinity, nan, hexadecimal } form = Form::decimal;
    std::size_t length = 0;       // characters of the token
    bool negative = false;        // a leading minus sign
    bool point = false;           // a decimal point (decimal form)
    bool exponent = false;        // an exponent letter or a signed exponent without letter
    bool empty_exponent = false;  // an exponent letter with no digits after it (1.0E)
    bool plain = false;           // what std::from_chars reads as it stands, after a leading '+'
    // Decimal form: the significant digits as an integer while they fit (`exact`), and the power
    // of ten that scales it: value = mantissa * 10^scale.
    bool exact = false;
    std::uint64_t mantissa = 0;
    std::int64_t scale = 0;
};

// Scans the longest numeric form at the start of `text`. False when the characters scanned form
// no complete number. The caller checks the character after token.length.
bool scan_number(std::string_view text, NumberToken& token);

// Converts a token that scan_number accepted (`text` holds at least token.length characters).
// std::errc{} with `value` set; result_out_of_range when the value is beyond the type's range
// (a decimal or hexadecimal real too large for a double, an integer beyond 32 bits);
// invalid_argument when the token has no value of the type (an exponent letter without digits,
// an infinity or a NaN for an integer). `value` is unchanged on a failure.
std::errc convert_integer(std::string_view text, const NumberToken& token, std::int32_t& value);
std::errc convert_double(std::string_view text, const NumberToken& token, double& value);

// The common real token at the start of `text`, the shortcut of the free-form scanner: an
// optional sign, digits with at most one point, an optional exponent (a letter E, D or Q, or a
// sign alone, with digits). Its value is the exact path of convert_double: at most 19 significant
// digits, a mantissa up to 2^53 and a power of ten up to 10^22. Returns the token's length with
// `value` set, or 0, with `value` unchanged, for every other token, which scan_number and
// convert_double then take. The caller checks the character after the token.
std::size_t scan_plain_real(std::string_view text, double& value);

}  // namespace kivron
