// The end of a run at its prompt: the closing pause, and the orderly stop after a missing list or
// structure file.
#include "run_state/orderly_stop.h"

#include "record_io/failures.h"
#include "record_io/input.h"
#include "record_io/output.h"
#include "record_io/units.h"

namespace kivron {

void prompt_and_pause(const RunState& run) {
    // The prompt stays on the console without the pause, so that a script sees the records of
    // the run that got ENTER, byte for byte.
    write_free(UNIT_CONSOLE_OUT, "Press ENTER button to exit");
    if (run.PAUSE) pause_for_enter();
}

void stop_after_prompt(const RunState& run, std::string_view message) {
    write_free(UNIT_CONSOLE_OUT, message);
    prompt_and_pause(run);
    finish_run(STOP_STATUS);
}

}  // namespace kivron
