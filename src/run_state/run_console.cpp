// The console records that every mode that writes a band shares.
#include "run_state/run_console.h"

#include <charconv>

#include "record_io/units.h"

namespace kivron {

std::string decimal(double value, int decimals, std::size_t width) {
    char buffer[64];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text = r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("*");
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string integer(std::int64_t value, std::size_t width) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

void write_banner() {
    write_free(UNIT_CONSOLE_OUT,
               "kivRON: Generate interpolated .xyz files and CP2K input for NEB calculation");
    write_free(UNIT_CONSOLE_OUT, "Programmed by the kivRON developers, kivron@example.org");
    write_free(UNIT_CONSOLE_OUT, "Version 1.0, release date: 2023-Feb-19");
    write_free(UNIT_CONSOLE_OUT, "Introduction of kivRON: https://kivron.example.org/introduction");
    write_free(UNIT_CONSOLE_OUT);
}

void write_structure_count(std::int32_t count) {
    write_fixed(UNIT_CONSOLE_OUT, COUNT_LAYOUT, {count, " structures are given"});
}

void write_closing_messages() {
    write_free(UNIT_CONSOLE_OUT);
    write_free(UNIT_CONSOLE_OUT,
               "Done! .xyz file of each point has been generated in current folder");
    // Its own first character is a blank, so that it lines up with the free-form records.
    write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT,
                {" Corresponding &BAND field of NEB task of CP2K has been exported to BAND.txt in "
                 "current folder"});
    write_free(UNIT_CONSOLE_OUT,
               "traj.xyz is the trajectory file containing all points for previewing purpose");
}

}  // namespace kivron
