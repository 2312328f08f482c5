// The orderly stop of the run after a missing list or structure file.
#include "run_state/orderly_stop.h"

#include "record_io/failures.h"
#include "record_io/input.h"
#include "record_io/output.h"
#include "record_io/units.h"

namespace kivron {

void prompt_and_pause() {
    write_free(UNIT_CONSOLE_OUT, "Press ENTER button to exit");
    pause_for_enter();
}

void stop_after_prompt(std::string_view message) {
    write_free(UNIT_CONSOLE_OUT, message);
    prompt_and_pause();
    finish_run(STOP_STATUS);
}

}  // namespace kivron
