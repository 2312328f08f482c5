// The fault injector's state and scope, the same for every backend; the wrappers are each
// backend's (posix_faults.cpp, windows_faults.cpp).
#include "platform/fault_counting.h"

#include <atomic>

namespace kivron::platform {

namespace {

// Written before the scope puts the wrappers in place and read by them, also on other threads;
// the counts are the only state that changes while calls go through.
Fault g_fault{};
bool g_faulty = false;
std::atomic<std::uint64_t> g_counts[CALL_KINDS];
std::atomic<ProcessEndHook> g_end_hook{nullptr};

void begin(bool faulty, const Fault& fault) {
    g_fault = fault;
    g_faulty = faulty;
    for (auto& c : g_counts)
        c.store(0);
    install_counted_calls();
}

}  // namespace

bool fault_hit(CallKind kind, int& error) {
    const std::uint64_t n = g_counts[static_cast<std::size_t>(kind)].fetch_add(1) + 1;
    if (!g_faulty || g_fault.kind != kind) return false;
    const bool hit = g_fault.repeat == Repeat::once ? n == g_fault.nth : n >= g_fault.nth;
    if (hit) error = g_fault.error;
    return hit;
}

ProcessEndHook process_end_hook() {
    return g_end_hook.load();
}

bool call_kind_named(std::string_view name, CallKind& kind) {
    for (std::size_t k = 0; k < CALL_KINDS; ++k) {
        if (call_kind_name(static_cast<CallKind>(k)) == name) {
            kind = static_cast<CallKind>(k);
            return true;
        }
    }
    return false;
}

FaultScope::FaultScope() {
    begin(false, Fault{});
}

FaultScope::FaultScope(const Fault& fault) {
    begin(true, fault);
}

FaultScope::~FaultScope() {
    restore_calls();
    g_faulty = false;
    g_end_hook.store(nullptr);
}

std::uint64_t calls_made(CallKind kind) {
    return g_counts[static_cast<std::size_t>(kind)].load();
}

void on_process_end(ProcessEndHook hook) {
    g_end_hook.store(hook);
}

}  // namespace kivron::platform
