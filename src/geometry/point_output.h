// Writing geometry out: given structures into the trajectory, interpolated points into their
// point files and the trajectory.
#pragma once

#include <cstdint>

#include "record_io/output.h"
#include "run_state/run_state.h"

namespace kivron {

inline constexpr LayoutItem GIVEN_COMMENT_ITEMS[] = {literal_item(" Point"), integer_item(4),
                                                     blank_item(2), text_item()};
inline constexpr FixedLayout GIVEN_COMMENT_LAYOUT{GIVEN_COMMENT_ITEMS};

inline constexpr LayoutItem POINT_COMMENT_ITEMS[] = {literal_item(" Point"), integer_item(4),
                                                     text_item()};
inline constexpr FixedLayout POINT_COMMENT_LAYOUT{POINT_COMMENT_ITEMS};

inline constexpr LayoutItem ATOM_ITEMS[] = {text_item(), blank_item(2), fixed_item(16, 10, 3)};
inline constexpr FixedLayout ATOM_LAYOUT{ATOM_ITEMS};

// Reads the given structure on `unit` (12 or 13) and writes it as a trajectory frame.
void copy_given_structure(RunState& run, std::int32_t unit, std::int32_t point,
                          const TextField<200>& name);

// Writes the interpolated point KPT into its point file (named by C200NAME1) and the trajectory.
void write_point_file(RunState& run, std::int32_t kpt);

}  // namespace kivron
