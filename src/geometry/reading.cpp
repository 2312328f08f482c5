// Reading the given structures, record by record, through free-form input.
#include "geometry/reading.h"

#include "record_io/input.h"

namespace kivron {

void read_header(RunState& run, std::int32_t unit) {
    read_free(unit, {integer_target(run.NATM)});
    read_free(unit, {});
}

void skip_header(std::int32_t unit) {
    skip_blank_records(unit);
    read_free(unit, {});
    read_free(unit, {});
}

void read_atom(RunState& run, std::int32_t unit, std::array<double, 3>& xyz) {
    read_free(unit, {text_target(run.C80ELEM), real_target(xyz[0]), real_target(xyz[1]),
                     real_target(xyz[2])});
}

}  // namespace kivron
