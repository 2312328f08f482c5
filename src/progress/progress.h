// Signs of life of a long computation on a terminal, by the clock: at most about one record a
// second, and none when the console output is a file or a pipe, whose bytes stay those of every
// run.
#pragma once

#include <cstdint>

namespace kivron {

// The time between two records; under a second, so that a caller who looks at least every
// fifth of a second shows one within every second.
inline constexpr std::uint64_t PROGRESS_INTERVAL_MS = 800;

struct Progress {
    bool shown = false;      // records are shown at all
    std::uint64_t last = 0;  // when the last record was due, or the start (milliseconds)
};

// Starts the clock now. Records are shown only when `wanted` and the console output is a
// terminal.
Progress start_progress(bool wanted);

// Whether a record is due at `now` (monotonic milliseconds): it is shown and PROGRESS_INTERVAL_MS
// have passed since the last record or the start; the interval then starts again at `now`.
bool progress_due(Progress& progress, std::uint64_t now);

// The same at the monotonic clock's time.
bool progress_due(Progress& progress);

}  // namespace kivron
