// The command line: which action the arguments ask for, the usage text and the version.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kivron {

enum class Action : std::uint8_t { run, check, help, version, unknown_option };

struct Command {
    Action action = Action::run;
    std::string_view option;  // the first unknown option, for Action::unknown_option
    bool relaxed = false;     // --idpp: the run or the check of the aligned and relaxed band
    bool no_pause = false;    // --no-pause: the run ends without waiting for ENTER
};

// Exit status after an unknown option.
inline constexpr int USAGE_STATUS = 2;

// Reads the arguments after the program name. An argument that starts with "-" is an option;
// "--" ends the options. Arguments that are not options are not used. Any unknown option makes
// the command unknown_option, whatever else is given; otherwise --help (or -h) comes before
// --version, and both before --check; with no option the job runs. --idpp makes the run (or the
// check) that of the relaxed band. --no-pause goes with any action and changes only whether a run
// waits for ENTER at its end.
Command read_command_line(std::span<const char* const> args);

// The usage text on standard output.
void write_usage();

// "kivRON 1.0" on standard output.
void write_version();

// The one-line error and the usage hint on the standard error stream.
void report_unknown_option(std::string_view option);

// Exit status of --check, --help or --version when their output cannot be written.
inline constexpr int OUTPUT_STATUS = 1;

// For --check, --help and --version, whose product is their output: when the process has no
// standard output, says so on the error stream and ends with OUTPUT_STATUS. (A write that fails,
// a full disk or pipe, is report 38 as every refused write.)
void require_standard_output();

}  // namespace kivron
