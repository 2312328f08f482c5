// kivRON --check --idpp: the relaxed band's tables after the check's own, writing no file.
#pragma once

#include "run_state/run_state.h"

namespace kivron {

// Reads kivRON.ini and its structures again as kivRON --idpp reads them, aligns and relaxes the
// band in memory, and writes per segment the closest contact over the points and the spacing of
// the straight line between the aligned structures beside those of the relaxed band. Creates and
// empties no file and never waits for ENTER. Returns 0, or WARNED_STATUS when it warned (the run
// would refuse the structures, a segment does not converge, atoms come closer than half of their
// closest contact in the given structures, a contact comes below the floor of its elements, an
// atom is left far from every other atom); a missing file ends it as in the check. Where the
// check could not read every structure (`readable` false) it reads nothing and says so: the
// check has warned already. With pair_atoms, the atoms of each structure after the first are
// re-paired first (pair_band_atoms).
int check_relaxed_band(RunState& run, bool readable, bool pair_atoms = false);

}  // namespace kivron
