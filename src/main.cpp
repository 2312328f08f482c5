// Program entry: starts the record layer, reads the command line, runs the main sequence (or
// the action an option asks for), ends the run.
#include <algorithm>
#include <span>

#include "check/check.h"
#include "check/check_relaxed.h"
#include "check/check_report.h"
#include "command_line.h"
#include "idpp/relaxed_run.h"
#include "record_io/failures.h"
#include "record_io/interrupts.h"
#include "record_io/units.h"
#include "run/kivron.h"

int main(int argc, char** argv) {
    kivron::prepare_standard_streams();
    kivron::start_interrupt_handler();
    const std::span<const char* const> args(argv + (argc > 0 ? 1 : 0),
                                            argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
    const kivron::Command command = kivron::read_command_line(args);
    if (command.action != kivron::Action::run && command.action != kivron::Action::unknown_option &&
        command.action != kivron::Action::pairing_alone)
        kivron::require_standard_output();
    switch (command.action) {
        case kivron::Action::help:
            kivron::write_usage();
            kivron::finish_run(0);
        case kivron::Action::version:
            kivron::write_version();
            kivron::finish_run(0);
        case kivron::Action::unknown_option:
            kivron::report_unknown_option(command.option);
            kivron::finish_run(kivron::USAGE_STATUS);
        case kivron::Action::pairing_alone:
            kivron::report_pairing_alone(command.option);
            kivron::finish_run(kivron::USAGE_STATUS);
        case kivron::Action::check:
        case kivron::Action::run:
            break;
    }
    static kivron::RunState run;
    run.PAUSE = !command.no_pause;
    if (command.action == kivron::Action::check) {
        kivron::check_report().json = command.json;
        kivron::check_report().collect = command.json || !command.svg.empty();
        bool readable = false;
        int status = kivron::check_band(run, readable);
        if (command.relaxed)
            status =
                std::max(status, kivron::check_relaxed_band(run, readable, command.pair_atoms));
        if (!command.svg.empty()) kivron::write_check_svg(command.svg);
        if (command.json) kivron::write_check_json(status);
        kivron::finish_run(status);
    }
    if (command.relaxed) kivron::finish_run(kivron::run_relaxed_band(run, command.pair_atoms));
    kivron::KIVRON(run);
    kivron::finish_run(0);
}
