// Field editing for output: integer and fixed-point fields, with no I/O.
//
// Each function fills exactly `width` characters at `out` (nothing for a width of 0 or less) and
// never fails: a value too wide for its field gives `width` asterisks.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstdint>

namespace kivron {

// The integer right-aligned in `width` columns, "-" before a negative value, never "+".
void edit_integer(char* out, int width, std::int32_t value);

// The double rounded from its exact stored value to `decimals` digits after the point (exact
// halves to the even digit), right-aligned in `width` columns. A negative value keeps its "-"
// even when it rounds to zero; negative zero itself has none. A rounded value below 1 gets a "0"
// before the point only when the field has a column for it (with no decimals the "0" is
// required). Infinities are "Infinity" or "Inf" with their sign, a NaN is "NaN". Negative
// `decimals` count as 0.
void edit_fixed(char* out, int width, int decimals, double value);

// The same field as edit_fixed, always through the standard library's fixed-form conversion and
// none of edit_fixed's shortcuts: slower, and the reference the shortcuts are tested against.
void edit_fixed_general(char* out, int width, int decimals, double value);

}  // namespace kivron
