// The stack trace block: header and one line per active call frame, within the report's limit.
#include "record_io/stack_trace.h"

#include <atomic>
#include <charconv>
#include <vector>

namespace kivron {

namespace {

constexpr std::string_view UNKNOWN = "Unknown";
constexpr std::size_t NAME_COLUMNS = 17;  // module and routine
constexpr std::size_t LINE_COLUMNS = 10;
constexpr std::size_t PC_DIGITS = 16;

std::atomic_flag g_tracing = ATOMIC_FLAG_INIT;

// `text` left-justified in `width` columns, cut at `width`.
void append_left(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() > width) text = text.substr(0, width);
    out.append(text);
    out.append(width - text.size(), ' ');
}

// `text` right-justified in `width` columns, cut at `width`.
void append_right(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() > width) text = text.substr(0, width);
    out.append(width - text.size(), ' ');
    out.append(text);
}

void append_pc(std::string& out, std::uintptr_t pc) {
    char digits[PC_DIGITS];
    const auto r =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(pc), 16);
    const std::size_t n = static_cast<std::size_t>(r.ptr - digits);
    out.append(PC_DIGITS - n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        const char c = digits[i];
        out += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

std::string_view or_unknown(const std::string& text) {
    return text.empty() ? UNKNOWN : std::string_view(text);
}

}  // namespace

void append_frame_line(std::string& out, const platform::FrameInfo& frame) {
    append_left(out, or_unknown(frame.module), NAME_COLUMNS);
    out.append(2, ' ');
    append_pc(out, frame.pc);
    out.append(2, ' ');
    append_left(out, or_unknown(frame.routine), NAME_COLUMNS);
    out.append(2, ' ');
    if (frame.line > 0) {
        char digits[16];
        const auto r = std::to_chars(digits, digits + sizeof digits, frame.line);
        append_right(out, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)),
                     LINE_COLUMNS);
    } else {
        append_right(out, UNKNOWN, LINE_COLUMNS);
    }
    out.append(2, ' ');
    out.append(or_unknown(frame.source));
    out += '\n';
}

void format_stack_trace(std::string& out, std::size_t limit,
                        std::span<const platform::FrameInfo> frames, WalkEnd end) {
    // Room for the overflow text is kept after every frame line, so that a frame that does not
    // fit can always be replaced by it.
    if (out.size() + TRACE_HEADER.size() + TRACE_OVERFLOW.size() > limit) return;
    out.append(TRACE_HEADER);
    const std::string_view closing = end == WalkEnd::complete ? std::string_view()
                                     : end == WalkEnd::cut    ? TRACE_OVERFLOW
                                                              : TRACE_ABNORMAL;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::size_t mark = out.size();
        append_frame_line(out, frames[i]);
        const bool last = i + 1 == frames.size();
        const std::size_t reserve = last ? closing.size() : TRACE_OVERFLOW.size();
        if (out.size() + reserve > limit) {
            out.resize(mark);
            out.append(TRACE_OVERFLOW);
            return;
        }
    }
    out.append(closing);
}

bool claim_trace() {
    return !g_tracing.test_and_set(std::memory_order_acquire);
}
void release_trace() {
    g_tracing.clear(std::memory_order_release);
}

bool append_stack_trace(std::string& report, std::size_t limit, const void* caller) {
    if (!claim_trace()) return false;
    void* pcs[platform::MAX_FRAMES];
    const int captured = platform::capture_stack(pcs, platform::MAX_FRAMES);
    if (captured <= 0) {
        format_stack_trace(report, limit, {}, WalkEnd::failed);
        release_trace();
        return true;
    }
    // Leave out the frames inside the reporting machinery: everything before the frame that
    // `caller` returns into. Should that frame not be found, every frame is shown.
    int first = 0;
    for (int i = 0; i < captured; ++i) {
        if (pcs[i] == caller) {
            first = i;
            break;
        }
    }
    const int count = captured - first;
    std::vector<platform::FrameInfo> frames(static_cast<std::size_t>(count));
    platform::describe_frames(pcs + first, count, frames.data());
    format_stack_trace(report, limit, frames,
                       captured == platform::MAX_FRAMES ? WalkEnd::cut : WalkEnd::complete);
    release_trace();
    return true;
}

}  // namespace kivron
