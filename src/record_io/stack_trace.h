// The stack trace block that follows every report of severity error or severe.
#pragma once

#include <cstddef>
#include <string>

namespace kivron {

inline constexpr std::size_t REPORT_LIMIT = 16384;  // report line and trace together

// Appends the stack trace block (header and one line per active frame, innermost first) to
// `report`, keeping the whole within REPORT_LIMIT bytes. `skip` frames of the reporting
// machinery itself are left out.
void append_stack_trace(std::string& report, int skip);

}  // namespace kivron
