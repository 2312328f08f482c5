// The one end step of the run, and the program's own lines on the standard error stream.
#pragma once

#include <string_view>

namespace kivron {

// Writes `text` and a line feed to the standard error stream in one piece, as one statement: for
// the program's own messages there that are not reports (an unknown option).
void write_error_line(std::string_view text);

// Closes every connected unit and ends the process with `status`. Every way out of the run
// passes through here. A refused close is report 28, which ends the process with 28 at once; a
// second thread that arrives while one is ending the run leaves the end to it and never returns.
[[noreturn]] void finish_run(int status);

}  // namespace kivron
