// The stack trace block: header and one line per active call frame.
// (Being built: only the header so far.)
#include "record_io/stack_trace.h"

namespace kivron {

void append_stack_trace(std::string& report, int /*skip*/) {
    report.append(
        "Image              PC                Routine            Line        Source             "
        "\n");
}

}  // namespace kivron
