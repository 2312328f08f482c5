// The console texts that every mode shares: numbers as its records show them, the banner, the
// count of the given structures and the closing messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "record_io/output.h"

namespace kivron {

inline constexpr LayoutItem COUNT_ITEMS[] = {integer_item(3), text_item()};
inline constexpr FixedLayout COUNT_LAYOUT{COUNT_ITEMS};

// A number as console records show it, right-aligned in `width` columns (no padding when it is
// wider): an integer, or a real with `decimals` digits after the point ("*" if it has no such
// form).
std::string integer(std::int64_t value, std::size_t width = 0);
std::string decimal(double value, int decimals, std::size_t width = 0);

// The five banner records, the last one a single blank.
void write_banner();

// "  3 structures are given".
void write_structure_count(std::int32_t count);

// The blank record and the three closing messages that come before the ENTER prompt.
void write_closing_messages();

}  // namespace kivron
