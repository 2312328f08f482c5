// The listed names as point numbers: whether an entry gives its point, and which listed
// structures are files that the run writes for its points.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "check/check_findings.h"

namespace kivron {

// Whether the list record gives a point number: a slash or a comma as the first thing after
// the colon is a null value, which leaves the run's number as it was.
bool gives_point(const TextField<200>& record);

// The listed names that might name a point file: (point, entry), in that order.
using Candidates = std::vector<std::pair<std::int64_t, std::size_t>>;

Candidates point_candidates(const std::vector<Entry>& entries);

// The first point of the pair, in band order, whose file is one of the listed structures (of
// several entries that name it, the first), by the run's own rule for held files.
void find_overwrite(const Candidates& candidates, PairReport& r);

// The point number whose file a listed name might name: its last part, less trailing dots and
// blanks (which Windows drops), ends in ".xyz" in any letter case and is a decimal number before
// that. A superset of the names that can name a point file; is_held_input_file decides.
bool point_file_candidate(std::string_view name, std::int64_t& point);

}  // namespace kivron
