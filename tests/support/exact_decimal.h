// The exact decimal value of a binary floating-point number, by big-integer arithmetic that shares
// nothing with the code under test: the reference of record for number scanning and field editing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivron::test {

// |value| (finite) written exactly: its decimal digits, at least one before the point, and how
// many of them stand after the point (`scale`).
std::string exact_expansion(double value, std::size_t& scale);

// mantissa * 2^exponent written exactly, as exact_expansion writes a double. Also for values no
// double holds, such as the midpoint between two neighbouring doubles.
std::string exact_expansion(std::uint64_t mantissa, int exponent, std::size_t& scale);

// A value as its significant digits d1d2... (no leading zeros; "0" for zero) and the power of
// ten: value = 0.d1d2... * 10^point.
struct SignificantDigits {
    std::string digits;
    int point = 0;
};
SignificantDigits significant_digits(std::string_view expansion, std::size_t scale);

// A numeric token for the first `count` significant digits of `value`, cut toward zero, in the
// scientific form d1.d2d3...<marker><exponent> ("4.9406564584124654e-324" for marker "e"; with
// no marker the exponent always has its sign).
// raised_token adds one unit in the last of those digits: the two tokens enclose the value.
std::string cut_token(const SignificantDigits& value, std::size_t count,
                      std::string_view marker = "e");
std::string raised_token(const SignificantDigits& value, std::size_t count,
                         std::string_view marker = "e");

// Adds one unit in the last place of a decimal digit string.
void increment(std::string& digits);

// The fixed-point field of `width` columns with `decimals` digits after the point for a finite
// value, made from its exact expansion: rounded at the last decimal, a true half to the even
// digit; "-" before a negative value, also one that rounds to zero; a "0" before the point of a
// value below 1 only when the field has room for it; asterisks when it does not fit.
std::string reference_field(int width, int decimals, double value);

}  // namespace kivron::test
