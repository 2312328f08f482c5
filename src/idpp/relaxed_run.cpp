// kivRON --idpp: the aligned and relaxed band. (Placeholder, to be replaced by the mode.)
#include "idpp/relaxed_run.h"

namespace kivron {

int run_relaxed_band(RunState&) {
    return 0;
}

}  // namespace kivron
