// The main sequence of the run: banner, list, pair loop, closing messages and pause.
#include "run/kivron.h"

#include "band/band.h"
#include "geometry/point_output.h"
#include "record_io/failures.h"
#include "record_io/input.h"
#include "record_io/units.h"
#include "run_state/run_console.h"
#include "structure_list/structure_list.h"

namespace kivron {

namespace {

// Fills the points strictly between the pair's two point numbers. The bounds and the interval
// count are taken once, in 64 bits, so that no point number near the 32-bit limits overflows.
void generate_points(RunState& run) {
    const std::int64_t first = static_cast<std::int64_t>(run.IPT) + 1;
    const std::int64_t last = static_cast<std::int64_t>(run.JPT) - 1;
    run.NINTV = static_cast<std::int64_t>(run.JPT) - run.IPT;
    for (std::int64_t k = first; k <= last; ++k) {
        run.KPT = static_cast<std::int32_t>(k);
        make_point_file_name(run, run.KPT);
        write_replica_block(run.C200NAME1);
        report_point(run, run.KPT);
        write_point_file(run, run.KPT);
    }
}

}  // namespace

void KIVRON(RunState& run) {
    write_banner();

    run.ALIVE = file_exists("kivRON.ini");
    if (!run.ALIVE) stop_after_prompt(run, "Error: Unable to find kivRON.ini in current folder!");

    write_free(UNIT_CONSOLE_OUT, "Loading kivRON.ini...");
    open_unit(LIST_UNIT, "kivRON.ini", "old");
    run.NGIVEN = count_structures(run);
    write_structure_count(run.NGIVEN);
    rewind_unit(LIST_UNIT);

    open_unit(TRAJ_UNIT, "traj.xyz", "replace");
    open_unit(BAND_UNIT, "BAND.txt", "replace");

    for (run.IPAIR = 1; run.IPAIR <= run.NGIVEN - 1; ++run.IPAIR) {
        write_fixed(UNIT_CONSOLE_OUT, PAIR_LAYOUT, {run.IPAIR, run.IPAIR + 1});
        fetch_entry(run, FIRST_UNIT, false);
        fetch_entry(run, SECOND_UNIT, true);

        copy_given_structure(run, FIRST_UNIT, run.IPT, run.C200NAME1);
        rewind_unit(FIRST_UNIT);
        write_replica_block(run.C200NAME1);

        generate_points(run);

        if (run.IPAIR == run.NGIVEN - 1) {
            copy_given_structure(run, SECOND_UNIT, run.JPT, run.C200NAME2);
            write_replica_block(run.C200NAME2);
        }
        close_unit(FIRST_UNIT);
        close_unit(SECOND_UNIT);
    }

    close_unit(LIST_UNIT);
    close_unit(TRAJ_UNIT);

    write_closing_messages();
    prompt_and_pause(run);
}

}  // namespace kivron
