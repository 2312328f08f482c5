// Program entry: starts the record layer, runs the main sequence, ends the run.
#include "record_io/failures.h"
#include "record_io/interrupts.h"
#include "run/kivron.h"

int main() {
    kivron::start_interrupt_handler();
    static kivron::RunState run;
    kivron::KIVRON(run);
    kivron::finish_run(0);
}
