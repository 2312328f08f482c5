// The check's figures and warnings gathered for a script: kivRON --check --json writes them as
// one JSON document on standard output in place of the tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "measure/pair_geometry.h"

namespace kivron {

// A warning of the check: its stable code, its text as the tables give it, and the part of the
// report it belongs to ("list", "structure", "pair", "band" or "relaxed", with the entry or pair
// number, or 0).
struct CheckWarning {
    std::string code, text, section;
    std::int64_t index = 0;
};

// A point of the band for --check --svg: the closest contact and the spacing (the RMS step from
// the point before) of the straight and the relaxed band; NaN where there is none.
struct PlotPoint {
    std::int64_t point = 0;
    bool given = false;
    double straight_contact = NAN, straight_spacing = NAN;
    double relaxed_contact = NAN, relaxed_spacing = NAN;
};

// What --check --json writes. The check fills it while it measures; the parts are JSON values
// already written (empty: null).
struct CheckReport {
    bool json = false;     // the tables are not written; the document is
    bool collect = false;  // the figures are gathered: --json or --svg
    std::string section = "list";
    std::int64_t index = 0;
    std::vector<CheckWarning> warnings;
    std::string band;             // the band's size and cell: members of the top object
    std::string structures;       // the array of the given structures
    std::string pairs;            // the array of the pairs
    std::string relaxed;          // the relaxed band, with --idpp
    std::vector<PlotPoint> plot;  // in band order
    std::vector<double> floors;   // the element floors of the contact warnings
};

// The one report of this process.
CheckReport& check_report();

// Where the warnings that follow belong.
void set_check_section(std::string_view section, std::int64_t index);

// A JSON string of `text`: quotation mark, backslash and control characters escaped (\n, \t,
// \r, \b, \f by name, others as \u00XX); bytes of valid UTF-8 sequences passed through; any
// other byte at or above 0x80 written as \u00XX of that byte, as Latin-1 would read it.
std::string json_string(std::string_view text);

// A JSON number: the shortest text that reads back as the same double; null for a value that
// is not finite.
std::string json_number(double value);

std::string json_integer(std::int64_t value);

// {"distance": d, "atoms": [i, j]}, the atoms numbered from 1; null when none was found.
std::string json_contact(const Contact& contact);

// The document: {"program", "status", band members, "structures", "pairs", "warnings",
// "warning_count", "relaxed", "stopped"}, one member per line.
std::string check_json(int status, std::string_view stopped = {});

// Writes check_json on standard output.
void write_check_json(int status, std::string_view stopped = {});

// The band's figures as an SVG picture: above, the closest contact per point, the floors as
// dashed lines; below, the spacing; the straight band solid, the relaxed one dashed, the given
// points marked.
std::string check_svg();

// Writes check_svg into the file `name` (created or emptied).
void write_check_svg(std::string_view name);

}  // namespace kivron
