// Replica blocks, point file names and the point line.
#include "band/band.h"

#include "record_io/units.h"

namespace kivron {

namespace {
constexpr std::string_view COORD_KEY = "      COORD_FILE_NAME ";
}  // namespace

void write_replica_block(const TextField<200>& name) {
    TextField<COORD_KEY.size() + 200> line;
    const std::string_view file = trimmed(name);
    concat(line, {COORD_KEY, file});
    write_fixed(BAND_UNIT, TEXT_LAYOUT, {"    &REPLICA"});
    write_fixed(BAND_UNIT, TEXT_LAYOUT,
                {std::string_view(line.chars, COORD_KEY.size() + file.size())});
    write_fixed(BAND_UNIT, TEXT_LAYOUT, {"    &END REPLICA"});
}

void make_point_file_name(RunState& run, std::int32_t kpt) {
    write_free_text(run.C200NAME1, kpt);
    left_adjust(run.C200NAME1);
    concat(run.C200NAME1, {trimmed(run.C200NAME1), ".xyz"});
}

void report_point(const RunState& run, std::int32_t kpt) {
    write_fixed(UNIT_CONSOLE_OUT, POINT_LINE_LAYOUT, {kpt, trimmed(run.C200NAME1)});
}

}  // namespace kivron
