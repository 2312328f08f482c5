// The console records that every mode that writes a band shares: the banner, the count of the
// given structures and the closing messages.
#pragma once

#include <cstdint>

#include "record_io/output.h"

namespace kivron {

inline constexpr LayoutItem COUNT_ITEMS[] = {integer_item(3), text_item()};
inline constexpr FixedLayout COUNT_LAYOUT{COUNT_ITEMS};

// The five banner records, the last one a single blank.
void write_banner();

// "  3 structures are given".
void write_structure_count(std::int32_t count);

// The blank record and the three closing messages that come before the ENTER prompt.
void write_closing_messages();

}  // namespace kivron
