// kivRON --idpp: the band of the plain run with the given structures aligned and every generated
// point relaxed on the image-dependent pair potential.
#pragma once

#include <string>
#include <vector>

#include "relaxation/relaxation.h"
#include "run_state/run_state.h"

namespace kivron {

// Exit status of a relaxed run whose relaxation did not converge within its iteration limit (the
// files are written from the best band found), or whose band met its forces but is not accepted.
inline constexpr int NOT_CONVERGED_STATUS = 3;

// What keeps a band whose forces are met from being accepted, one text per fault (empty for a
// band that is accepted), as the console gives them after "Not accepted: ".
std::vector<std::string> band_faults(const RelaxReport& report);

// Where a band that did not converge is stuck: "point P: atom A (element)", the point (numbered
// from the segment's first given point) and the atom (from 1) of its largest force.
std::string stuck_place(const RelaxReport& report, std::int64_t first_point,
                        const std::vector<std::string>& elements);

// The whole relaxed run from the banner to the closing pause; returns the exit status.
// With pair_atoms, the atoms of each structure after the first are re-paired first
// (pair_band_atoms).
int run_relaxed_band(RunState& run, bool pair_atoms = false);

}  // namespace kivron
