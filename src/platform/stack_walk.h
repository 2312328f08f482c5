// The platform's walk of the calling thread's stack, and what it can tell about each frame.
#pragma once

#ifndef KIVRON_PLATFORM_ACCESS
#error "an OS layer header: only the OS layer and the record layer include it"
#endif

#include <cstddef>
#include <cstdint>
#include <string>

// The return address of the function that uses it, and the mark of a function that is never
// inlined, so that its return address is the one into its caller: the stack trace starts from
// there. GCC and Clang spell them one way, MSVC another.
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define KIVRON_RETURN_ADDRESS() _ReturnAddress()
#define KIVRON_NOINLINE __declspec(noinline)
#else
#define KIVRON_RETURN_ADDRESS() __builtin_return_address(0)
#define KIVRON_NOINLINE [[gnu::noinline]]
#endif

namespace kivron::platform {

// The most frames one walk captures; more than a report's limit can show.
inline constexpr int MAX_FRAMES = 512;

// What is known of one active call frame. Empty texts and line 0 mean "not known".
struct FrameInfo {
    std::uintptr_t pc = 0;  // the frame's program counter: the return address into the frame
    std::string module;     // file name (name and extension) of the module holding the frame
    std::string routine;    // the routine's own name, without qualification or parameter list
    int line = 0;           // source line of the call
    std::string source;     // source file name, name and extension
};

// Captures the program counters of the calling thread's active frames, innermost first (the
// first is in capture_stack's caller). Returns how many were captured, at most `capacity`
// (at most MAX_FRAMES);
// 0 or less when the walk failed.
int capture_stack(void** pcs, int capacity);

// Describes `count` (at most MAX_FRAMES) captured frames into `out`: the module name of every
// frame; routine, line and source only for frames of the program's own executable, and only when
// its symbol information can be read. Starts no process and never fails; what cannot be found stays
// empty.
void describe_frames(void* const* pcs, int count, FrameInfo* out);

}  // namespace kivron::platform
