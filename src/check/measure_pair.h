// Measuring the check's structures and pairs as the run will write them.
#pragma once

#include <span>
#include <vector>

#include "check/check_findings.h"
#include "check/point_names.h"
#include "given/given_reader.h"
#include "measure/neighbour_grid.h"

namespace kivron {

// The first coordinate of the structure that does not fit the run's 16.10 fields.
Unwritable unwritable_in(std::span<const Xyz> atoms);

// The cell of the band: every structure's comment record carries the same usable Lattice (as
// the relaxed band reads it), kept in each entry; otherwise none. Reads each file's first two
// records once more.
Periodicity band_cell(RunState& run, std::vector<Entry>& entries);

// A given structure's own first `atoms` atoms: two on one spot, and contacts below the floor of
// their elements.
void measure_given(Entry& entry, const GivenStructure& s, std::size_t atoms,
                   const Periodicity& periodicity);

// Pair `pair` (IPT and JPT its point numbers) as the run will write it: the atoms it pairs, their
// element texts, the figures of the displacement, the contacts of its ends and its points, the
// point files that are listed structures, the coordinates the fields cannot hold.
PairReport measure_pair(RunState& run, std::int32_t pair, const Candidates& candidates,
                        const GivenStructure& first, const GivenStructure& second,
                        const Periodicity& periodicity);

}  // namespace kivron
