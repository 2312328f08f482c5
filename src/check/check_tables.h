// The check's tables and warnings on the console, each row in its layout; with --json nothing is
// written and the warnings go into the report.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "check/check_findings.h"
#include "check/check_input.h"

namespace kivron {

// The rows of the check's tables, counting the warnings.
struct Writer {
    std::int32_t warnings = 0;

    void line(std::string_view text) { check_line(text); }
    void warn(std::string_view code, std::string_view text) { check_warning(warnings, code, text); }
    // A distance in Angstrom after its label, and what it refers to.
    void distance_row(std::string_view name, double value, std::string_view detail = {});
    void count(std::string_view name, std::int32_t value, std::string_view detail = {});
    // A closest contact and its two atoms, `after` them; a dash for fewer than two atoms.
    void contact(std::string_view name, const Contact& c, std::string_view after = {});
};

// The first line: how many structures are given, and what the list's text holds.
void write_header(Writer& w, const RunState& run, const ListText& list);

// The table of the structures (entry, point, atoms, file), one row each.
void write_structures(Writer& w, const std::vector<Entry>& entries);

// The warnings of each listed structure.
void write_entry_warnings(Writer& w, const std::vector<Entry>& entries);

// Pair `pair`'s table and warnings.
void write_pair(Writer& w, std::int32_t pair, const PairReport& r,
                const std::vector<Entry>& entries);

// The band's smallest and largest spacing, for two pairs or more measured.
void write_band(Writer& w, const std::vector<PairReport>& pairs);

// The count of the warnings, the last line.
void write_total(Writer& w);

}  // namespace kivron
