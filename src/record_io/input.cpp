// Record input: record framing, whole-record reads, free-form reads and the pause.
// (Being built: no record is read yet.)
#include "record_io/input.h"

namespace kivron {

void read_line(std::int32_t, TextField<200>&) {}
void read_line(std::int32_t, TextField<200>&, std::int32_t& status) { status = -1; }
void read_free(std::int32_t, std::span<const FreeItem>) {}
void read_free_text(std::string_view, std::span<const FreeItem>) {}
void skip_blank_records(std::int32_t) {}
void pause_for_enter() {}

}  // namespace kivron
