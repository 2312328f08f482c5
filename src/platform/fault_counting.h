// The part of the fault injector that every backend shares: the counts, the fault of the scope
// and the process-end hook. A backend puts its counting wrappers in front of its call table and
// asks `fault_hit` in each.
#pragma once

#ifndef KIVRON_PLATFORM_ACCESS
#error "an OS layer header: only the OS layer and the record layer include it"
#endif

#include "platform/fault_injection.h"

namespace kivron::platform {

// Counts a call of `kind` and answers whether it is to fail; when it is, `error` is the OS error
// code the failing call leaves behind.
bool fault_hit(CallKind kind, int& error);

// The hook to call when the process ends while a scope is active, or null.
ProcessEndHook process_end_hook();

// The backend's own part of a scope: putting its counting wrappers in front of the call table in
// use, and putting that table back.
void install_counted_calls();
void restore_calls();

}  // namespace kivron::platform
