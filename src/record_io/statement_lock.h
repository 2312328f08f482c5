// The statement lock that keeps the interrupt handler off a unit while a statement uses it, and
// the console waits that let it go.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstddef>

#include "platform/platform.h"

namespace kivron {

// Held by every record-layer statement from its start to its end, so that the handler ends the
// run only between statements (or while a statement waits on the console). A statement that
// starts while the handler is under way does not start: its thread waits for the process end.
class StatementGuard {
  public:
    StatementGuard();
    ~StatementGuard();
    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;
};

// Reads from a console handle, letting the interrupt handler run while the read waits. A read
// that ends without data while an interrupt has arrived or is being handled waits for the
// handler to end the process instead of returning.
long read_console(platform::Handle handle, char* buffer, std::size_t size,
                  platform::Status& status);

// Writes to a console handle, letting the interrupt handler run while the write waits. A write
// that fails while an interrupt has arrived waits for the handler likewise.
platform::Status write_console(platform::Handle handle, const char* data, std::size_t size);

}  // namespace kivron
