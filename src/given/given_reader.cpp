// The given band as read: the list, the structures and their cells, with one way of failing.
#include "given/given_reader.h"

#include <algorithm>
#include <span>

#include "record_io/input.h"
#include "record_io/units.h"

namespace kivron {

namespace {

// One free-form read of `items`, its failure reported or its status kept by `on_failure`.
bool read_items(std::int32_t unit, std::span<const FreeItem> items, OnReadFailure on_failure,
                std::int32_t& status) {
    status = 0;
    if (on_failure == OnReadFailure::report) {
        read_free(unit, items);
    } else {
        read_free(unit, items, status);
    }
    return status == 0;
}

bool read_comment(std::int32_t unit, std::string& comment, OnReadFailure on_failure,
                  std::int32_t& status) {
    status = 0;
    if (on_failure == OnReadFailure::report) {
        read_record(unit, comment);
    } else {
        read_record(unit, comment, status);
    }
    return status == 0;
}

}  // namespace

void open_band_list(RunState& run, MissingFileStop stop) {
    run.ALIVE = file_exists("kivRON.ini");
    if (!run.ALIVE) stop(run, "Error: Unable to find kivRON.ini in current folder!");
    open_unit(LIST_UNIT, "kivRON.ini", "old");
    run.NGIVEN = count_structures(run);
    rewind_unit(LIST_UNIT);
}

void open_listed_structure(RunState& run, std::int32_t unit, bool step_back, MissingFileStop stop) {
    read_entry(run, step_back);
    const TextField<200>& name = step_back ? run.C200NAME2 : run.C200NAME1;
    stop_if_missing(run, name, stop);
    open_unit(unit, name.view(), "old");
}

void read_given_structure(RunState& run, std::int32_t unit, std::int32_t at_least,
                          OnReadFailure on_failure, GivenStructure& s) {
    s.atoms = 0;
    s.xyz.clear();
    s.elements.clear();
    s.failed_read = 0;
    s.failure = {};
    std::int32_t status = 0;
    const FreeItem count[] = {integer_target(run.NATM)};
    if (!read_items(unit, count, on_failure, status)) {
        s.failure = {status, ReadFailure::At::count, 0};
        return;
    }
    s.atoms = run.NATM;
    std::string comment;
    if (!read_comment(unit, comment, on_failure, status)) {
        s.failure = {status, ReadFailure::At::comment, 0};
        return;
    }
    s.lattice = read_comment_cell(comment, trimmed(s.name));
    Xyz& xyz = unit == SECOND_UNIT ? run.XYZ2 : run.XYZ1;
    const std::int32_t records = std::max(s.atoms, at_least);
    for (std::int32_t i = 1; i <= records; ++i) {
        const FreeItem atom[] = {text_target(run.C80ELEM), real_target(xyz[0]), real_target(xyz[1]),
                                 real_target(xyz[2])};
        const OnReadFailure beyond = i <= s.atoms ? on_failure : OnReadFailure::keep;
        if (!read_items(unit, atom, beyond, status)) {
            if (i <= s.atoms) {
                s.failure = {status, ReadFailure::At::atom, i};
            } else {
                s.failed_read = status;
            }
            return;
        }
        s.xyz.push_back(xyz);
        s.elements.emplace_back(trimmed(run.C80ELEM));
    }
}

std::vector<GivenStructure> read_given_structures(RunState& run, MissingFileStop stop) {
    open_band_list(run, stop);
    std::vector<GivenStructure> structures(static_cast<std::size_t>(std::max(run.NGIVEN, 0)));
    for (GivenStructure& s : structures) {
        open_listed_structure(run, FIRST_UNIT, false, stop);
        s.name = run.C200NAME1;
        s.point = run.IPT;
        read_given_structure(run, FIRST_UNIT, 0, OnReadFailure::report, s);
        close_unit(FIRST_UNIT);
    }
    close_unit(LIST_UNIT);
    return structures;
}

bool read_listed_cell(RunState& run, const TextField<200>& name, CommentCell& cell) {
    open_unit(FIRST_UNIT, name.view(), "old");
    std::int32_t status = 0;
    const FreeItem count[] = {integer_target(run.NATM)};
    std::string comment;
    const bool read = read_items(FIRST_UNIT, count, OnReadFailure::keep, status) &&
                      read_comment(FIRST_UNIT, comment, OnReadFailure::keep, status);
    close_unit(FIRST_UNIT);
    if (read) cell = read_comment_cell(comment, trimmed(name));
    return read;
}

}  // namespace kivron
