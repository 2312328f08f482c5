// The band section: replica blocks of BAND.txt, point file names and the console line of a point.
#pragma once

#include <cstdint>

#include "record_io/output.h"
#include "run_state/run_state.h"

namespace kivron {

inline constexpr LayoutItem POINT_LINE_ITEMS[] = {
    literal_item(" Generating point"), integer_item(4), literal_item(" : "), text_item()};
inline constexpr FixedLayout POINT_LINE_LAYOUT{POINT_LINE_ITEMS};

// Writes the three records of one &REPLICA block naming `name` (without its trailing blanks).
void write_replica_block(const TextField<200>& name);

// Overwrites C200NAME1 with the point file name of `kpt`: "2.xyz", "-1.xyz", "12345.xyz".
void make_point_file_name(RunState& run, std::int32_t kpt);

// Writes " Generating point   2 : 2.xyz" for `kpt` and the name in C200NAME1.
void report_point(const RunState& run, std::int32_t kpt);

}  // namespace kivron
