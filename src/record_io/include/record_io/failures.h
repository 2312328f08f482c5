// The one end step of the run.
#pragma once

namespace kivron {

// Closes every connected unit and ends the process with `status`. Every way out of the run
// passes through here. A refused close is report 28, which ends the process with 28 at once; a
// second thread that arrives while one is ending the run leaves the end to it and never returns.
[[noreturn]] void finish_run(int status);

}  // namespace kivron
