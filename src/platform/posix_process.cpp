// POSIX backend: the process's surroundings (environment, usable processors, monotonic clock,
// whether standard output is a terminal).
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/platform.h"

namespace kivron::platform {

bool environment_value(const std::string& name, std::string& out) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return false;
    out = value;
    return true;
}

std::uint32_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::uint32_t>(count);
    }
    // More processors than a cpu_set_t holds, or no affinity call: those online.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

std::uint64_t monotonic_milliseconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u +
           static_cast<std::uint64_t>(t.tv_nsec / 1000000);
}

bool output_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace kivron::platform
