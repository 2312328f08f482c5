// The stack trace block that follows every report of severity error or severe.
#pragma once

#ifndef KIVRON_RECORD_IO_INTERNAL
#error "an internal header of the record layer: the job includes record_io/include only"
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/stack_walk.h"

namespace kivron {

inline constexpr std::size_t REPORT_LIMIT = 16384;  // report line and trace together

inline constexpr std::string_view TRACE_HEADER =
    "Image              PC                Routine            Line        Source             \n";
inline constexpr std::string_view TRACE_OVERFLOW =
    "\nStack trace buffer overflow; further frames not shown.\n";
inline constexpr std::string_view TRACE_ABNORMAL = "\nStack trace terminated abnormally.\n";

// How the walk of the stack ended.
enum class WalkEnd : std::uint8_t {
    complete,  // every active frame was captured
    cut,       // more frames are active than were captured
    failed,    // the platform could not walk the stack
};

// Appends one frame line: module, PC, routine, line and source in their columns, "Unknown"
// where the frame tells nothing.
void append_frame_line(std::string& out, const platform::FrameInfo& frame);

// Appends the block for `frames` (innermost first): the header, the frame lines that fit, and the
// closing text of `end`, never letting `out` grow beyond `limit` bytes. Frames that do not fit
// are replaced by the overflow text.
void format_stack_trace(std::string& out, std::size_t limit,
                        std::span<const platform::FrameInfo> frames, WalkEnd end);

// Walks the calling thread's stack and appends its block to `report`, which may then hold at
// most `limit` bytes. The frames of the reporting machinery, everything inside `caller`'s callee,
// are left out: the first frame shown is the one whose PC is the return address `caller`.
// Only one thread produces a trace at a time; while another does, this appends nothing and
// answers false.
bool append_stack_trace(std::string& report, std::size_t limit, const void* caller);

// The one trace being produced at a time: claim_trace answers false while another thread holds
// it. append_stack_trace claims and releases it itself.
bool claim_trace();
void release_trace();

}  // namespace kivron
