// The structure list: counting pass and pair-by-pair entries.
#include "structure_list/structure_list.h"

#include <string>

#include "record_io/input.h"
#include "record_io/units.h"
#include "run_state/orderly_stop.h"

namespace kivron {

namespace {
constexpr std::size_t RECORD_COLUMNS = 200;
}  // namespace

std::int32_t count_structures(RunState& run, std::int32_t most) {
    std::int32_t count = 0;
    for (;;) {
        std::int32_t status = 0;
        read_line(LIST_UNIT, run.C200TMP, status);
        if (equals(run.C200TMP, " ") || status != 0) break;
        // A count that wrapped round would make the run take the list for an empty one and end
        // as if it had succeeded, with empty output files.
        if (count == most) {
            const std::string message =
                "Error: kivRON.ini lists more than " + std::to_string(most) + " structures!";
            stop_after_prompt(run, message);
        }
        ++count;
        const std::size_t colon = index_of(run.C200TMP, ":");
        const std::string_view name = substring(run.C200TMP, 1, colon == 0 ? 0 : colon - 1);
        // What the refusal of an open for writing says the held file is.
        if (!name.empty())
            hold_input_file(name, "entry " + std::to_string(count) + " of kivRON.ini");
    }
    return count;
}

void parse_entry(const TextField<200>& record, TextField<200>& name, std::int32_t& point) {
    const std::size_t colon = index_of(record, ":");
    name.assign(substring(record, 1, colon == 0 ? 0 : colon - 1));
    read_free_text(substring(record, colon + 1, RECORD_COLUMNS), {integer_target(point)});
}

void read_entry(RunState& run, bool step_back) {
    read_line(LIST_UNIT, run.C200TMP);
    if (step_back) backspace_unit(LIST_UNIT);
    TextField<200>& name = step_back ? run.C200NAME2 : run.C200NAME1;
    std::int32_t& point = step_back ? run.JPT : run.IPT;
    parse_entry(run.C200TMP, name, point);
    run.ALIVE = file_exists(name.view());
}

void stop_if_missing(const RunState& run, const TextField<200>& name, MissingFileStop stop) {
    if (run.ALIVE) return;
    TextField<224> message;
    concat(message, {"Error: Unable to find ", trimmed(name), " !"});
    stop(run, trimmed(message));
}

void fetch_entry(RunState& run, std::int32_t unit, bool step_back) {
    read_entry(run, step_back);
    const TextField<200>& name = step_back ? run.C200NAME2 : run.C200NAME1;
    stop_if_missing(run, name, stop_after_prompt);
    open_unit(unit, name.view(), "old");
}

}  // namespace kivron
