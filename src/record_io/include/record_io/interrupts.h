// Console interrupts: the interrupt key, the break key and a closed terminal end the run with a
// report.
#pragma once

namespace kivron {

// Starts the interrupt handler, and lets a write to a closed pipe or beyond the file-size limit be
// a failed write (report 38) instead of the end of the process. Called once by the program entry,
// before any other thread or unit exists.
void start_interrupt_handler();

}  // namespace kivron
