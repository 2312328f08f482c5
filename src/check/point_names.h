// The listed names as point numbers: whether an entry gives its point, and which listed
// structures are files that the run writes for its points.
#pragma once

#include <cstdint>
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

}  // namespace kivron
