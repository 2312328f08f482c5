// The command line: which action the arguments ask for, the usage text and the version.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kivron {

enum class Action : std::uint8_t { run, check, help, version, unknown_option, pairing_alone };

struct Command {
    Action action = Action::run;
    std::string_view option;    // the first unknown option, for Action::unknown_option
    bool relaxed = false;       // --idpp: the run or the check of the aligned and relaxed band
    bool no_pause = false;      // --no-pause: the run ends without waiting for ENTER
    bool pair_atoms = false;    // --pair-atoms: the relaxed band re-pairs the given atoms first
    bool json = false;          // --json: the check's figures as one JSON document
    std::string_view svg = {};  // --svg FILE: the check's figures drawn into FILE
};

// Exit status after an unknown option.
inline constexpr int USAGE_STATUS = 2;

// Reads the arguments after the program name. An argument that starts with "-" is an option;
// "--" ends the options. Arguments that are not options are not used. Any unknown option makes
// the command unknown_option, whatever else is given; otherwise --help (or -h) comes before
// --version, and both before --check; with no option the job runs. --idpp makes the run (or the
// check) that of the relaxed band. --no-pause goes with any action and changes only whether a run
// waits for ENTER at its end. --pair-atoms goes with --idpp only (pairing_alone without it,
// when neither --help nor --version is given); --json goes with --check only (the same, its
// option "--json").
Command read_command_line(std::span<const char* const> args);

// The usage text on standard output.
void write_usage();

// "kivRON 1.0" on standard output.
void write_version();

// The one-line error and the usage hint on the standard error stream.
void report_unknown_option(std::string_view option);

// The same for an option that goes with another (the command's `option`): --pair-atoms without
// --idpp, --json without --check.
void report_pairing_alone(std::string_view option);

// Exit status of --check, --help or --version when their output cannot be written.
inline constexpr int OUTPUT_STATUS = 1;

// For --check, --help and --version, whose product is their output: when the process has no
// standard output, says so on the error stream and ends with OUTPUT_STATUS. (A write that fails,
// a full disk or pipe, is report 38 as every refused write.)
void require_standard_output();

}  // namespace kivron
