// Signs of life by the monotonic clock, on a terminal only.
#include "progress/progress.h"

#include "record_io/process.h"

namespace kivron {

Progress start_progress(bool wanted) {
    return {wanted && console_output_is_terminal(), monotonic_milliseconds()};
}

bool progress_due(Progress& progress, std::uint64_t now) {
    if (!progress.shown || now - progress.last < PROGRESS_INTERVAL_MS) return false;
    progress.last = now;
    return true;
}

bool progress_due(Progress& progress) {
    return progress.shown && progress_due(progress, monotonic_milliseconds());
}

}  // namespace kivron
