// Console interrupts and the statement lock.
#include "record_io/interrupts.h"

#include <mutex>

namespace kivron {

namespace {
std::mutex g_statement_mutex;
thread_local int g_depth = 0;
}  // namespace

void start_interrupt_handler() {}

StatementGuard::StatementGuard() {
    if (g_depth++ == 0) g_statement_mutex.lock();
}

StatementGuard::~StatementGuard() {
    if (--g_depth == 0) g_statement_mutex.unlock();
}

long read_console(platform::Handle handle, char* buffer, std::size_t size,
                  platform::Status& status) {
    return platform::read_file(handle, buffer, size, status);
}

platform::Status write_console(platform::Handle handle, const char* data, std::size_t size) {
    return platform::write_file(handle, data, size);
}

}  // namespace kivron
