// Point files and trajectory frames.
#include "geometry/point_output.h"

#include "geometry/interpolation.h"
#include "geometry/reading.h"
#include "record_io/units.h"

namespace kivron {

namespace {

constexpr std::string_view INTERPOLATED = "  Interpolated by kivRON";

void write_atom(std::int32_t unit, const RunState& run, const std::array<double, 3>& xyz) {
    write_fixed(unit, ATOM_LAYOUT, {trimmed(run.C80ELEM), xyz[0], xyz[1], xyz[2]});
}

}  // namespace

void copy_given_structure(RunState& run, std::int32_t unit, std::int32_t point,
                          const TextField<200>& name) {
    read_header(run, unit);
    write_free(TRAJ_UNIT, run.NATM);
    write_fixed(TRAJ_UNIT, GIVEN_COMMENT_LAYOUT, {point, trimmed(name)});
    std::array<double, 3>& xyz = unit == FIRST_UNIT ? run.XYZ1 : run.XYZ2;
    const std::int32_t atoms = run.NATM;
    for (std::int32_t i = 1; i <= atoms; ++i) {
        read_atom(run, unit, xyz);
        write_atom(TRAJ_UNIT, run, xyz);
    }
}

void write_point_file(RunState& run, std::int32_t kpt) {
    open_unit(POINT_UNIT, run.C200NAME1.view(), "replace");
    read_header(run, FIRST_UNIT);
    skip_header(SECOND_UNIT);
    write_free(POINT_UNIT, run.NATM);
    write_fixed(POINT_UNIT, POINT_COMMENT_LAYOUT, {kpt, INTERPOLATED});
    write_free(TRAJ_UNIT, run.NATM);
    write_fixed(TRAJ_UNIT, POINT_COMMENT_LAYOUT, {kpt, INTERPOLATED});
    const std::int32_t atoms = run.NATM;
    for (std::int32_t i = 1; i <= atoms; ++i) {
        read_atom(run, FIRST_UNIT, run.XYZ1);
        read_atom(run, SECOND_UNIT, run.XYZ2);
        interpolate_atom(run);
        // The point file and its trajectory frame get the same record, built once.
        write_fixed_each({POINT_UNIT, TRAJ_UNIT}, ATOM_LAYOUT,
                         {trimmed(run.C80ELEM), run.XYZINT[0], run.XYZINT[1], run.XYZINT[2]});
    }
    rewind_unit(FIRST_UNIT);
    rewind_unit(SECOND_UNIT);
    close_unit(POINT_UNIT);
}

}  // namespace kivron
