// Program entry: starts the record layer, runs the main sequence, ends the run.
#include "record_io/failures.h"
#include "record_io/interrupts.h"
#include "record_io/units.h"
#include "run/kivron.h"

int main() {
    kivron::prepare_standard_streams();
    kivron::start_interrupt_handler();
    static kivron::RunState run;
    kivron::KIVRON(run);
    kivron::finish_run(0);
}
