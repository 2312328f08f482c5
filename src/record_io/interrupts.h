// Console interrupts (Ctrl-C, the break key, a closed terminal) and the statement lock that
// keeps the interrupt handler off a unit while a statement uses it.
#pragma once

#include <cstddef>

#include "record_io/platform/platform.h"

namespace kivron {

// Starts the interrupt handler. Called once by the program entry, before any other thread or
// unit exists.
void start_interrupt_handler();

// Held by every record-layer statement from its start to its end, so that the handler ends the
// run only between statements (or while a statement waits on the console).
class StatementGuard {
public:
    StatementGuard();
    ~StatementGuard();
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;
};

// Reads from a console handle, letting the interrupt handler run while the read waits. A read
// that ends without data while an interrupt is being handled waits for the handler to end the
// process instead of returning.
long read_console(platform::Handle handle, char* buffer, std::size_t size,
                  platform::Status& status);

// Writes to a console handle, letting the interrupt handler run while the write waits.
platform::Status write_console(platform::Handle handle, const char* data, std::size_t size);

}  // namespace kivron
