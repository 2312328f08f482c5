// The check's figures for --json and --svg, put into the one CheckReport.
#pragma once

#include <cstdint>
#include <vector>

#include "check/check_findings.h"
#include "measure/neighbour_grid.h"

namespace kivron {

// The band's size and cell, each structure, each pair and its points, and the plot series.
void report_figures(const RunState& run, std::int64_t interpolated, const Periodicity& periodicity,
                    const std::vector<Entry>& entries, const std::vector<PairReport>& pairs);

}  // namespace kivron
