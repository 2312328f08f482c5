// Windows backend: the process's surroundings (environment, usable processors, monotonic clock,
// whether standard output is a console).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <bit>

#include "platform/platform.h"

namespace kivron::platform {

bool environment_value(const std::string& name, std::string& out) {
    const DWORD size = ::GetEnvironmentVariableA(name.c_str(), nullptr, 0);
    if (size == 0) return false;  // not set (an empty value answers 1: room for the NUL)
    std::string value(size, '\0');
    const DWORD length = ::GetEnvironmentVariableA(name.c_str(), value.data(), size);
    if (length >= size) return false;  // changed between the two calls
    value.resize(length);
    out = value;
    return true;
}

std::uint32_t usable_cores() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0)
        return static_cast<std::uint32_t>(std::popcount(static_cast<std::uint64_t>(process)));
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::uint64_t monotonic_milliseconds() {
    return ::GetTickCount64();
}

bool output_is_terminal() {
    DWORD mode = 0;
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

}  // namespace kivron::platform
