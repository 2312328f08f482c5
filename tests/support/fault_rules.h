// The rules of the whole-run fault test: for each kind of call of the backend, what a failing
// call may lead to in the run of the bundled example. Each backend's table stands beside its own
// injector tests (fault_injection_test.cpp for POSIX, windows/windows_faults_test.cpp for Windows);
// the run itself is whole_run_faults_test.cpp.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "platform/fault_injection.h"

namespace kivron::test {

// What a failing call of a kind may lead to, by the open, read and write rules: the exit statuses
// allowed (0 a normal end, 1 the program's own stop after a name it cannot find, otherwise the
// report number).
struct KindRule {
    platform::CallKind kind;
    std::string error;  // the error's name as the fault runner takes it
    std::set<int> once;
    std::set<int> always;
    std::uint64_t harmless_first = 0;  // the first calls of the kind, failing once, end normally
};

// The backend's table, one entry per kind and error tried.
std::span<const KindRule> whole_run_fault_rules();

}  // namespace kivron::test
