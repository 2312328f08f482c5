// The command line: which action the arguments ask for, the usage text and the version.
#include "command_line.h"

#include <string>

#include "record_io/failures.h"
#include "record_io/output.h"
#include "record_io/units.h"

namespace kivron {

namespace {

constexpr std::string_view USAGE[] = {
    "Usage: kivRON [--check [--json] [--svg FILE]] [--idpp [--pair-atoms]] [--no-pause]",
    "       kivRON --help | --version",
    "",
    "kivRON prepares the initial path of a nudged-elastic-band (NEB) run for CP2K. In the",
    "current folder it reads kivRON.ini, a list of XYZ structure files with the point each",
    "occupies along the band (one entry \"<file name>:<point number>\" per line), fills the",
    "points between consecutive structures by straight-line interpolation of every atom's",
    "coordinates, and writes one XYZ file per interpolated point (\"<point number>.xyz\"),",
    "traj.xyz (every point of the band, for previewing) and BAND.txt (the &REPLICA blocks of",
    "CP2K's &BAND section). Without an option it runs the job, reports its progress and waits",
    "for ENTER before it ends.",
    "",
    "Options:",
    "  --check      read kivRON.ini and every structure as the run does, write no file, and",
    "               report whether the band will make sense: atom counts, element texts,",
    "               RMSD before and after superposition, spacing and closest contacts;",
    "               warn of every failure and unusable file the run will give: point files",
    "               that are listed structures, atom records the count disagrees with,",
    "               coordinates the 16.10 fields cannot hold or too large to measure, a list",
    "               not in plain text or with CR line ends, names with $ or \", missing or",
    "               non-increasing point numbers, negative counts, more than 1000 points",
    "  --json       with --check: instead of the tables, one JSON document on standard",
    "               output with the same figures and warnings (each with a stable code)",
    "               and the same exit status; its members are listed in the README",
    "  --svg FILE   with --check: also draw per point the closest contact and the spacing",
    "               (with --idpp of the relaxed band too) into FILE, an SVG picture",
    "  --idpp       the relaxed band: every structure after the first is superposed on the",
    "               one before it (rotation and translation; in a periodic cell, given as",
    "               extended XYZ's Lattice=\"...\", unwrapped instead) and written as",
    "               \"<point number>.xyz\"; the points between are relaxed on the",
    "               image-dependent pair potential (IDPP). Threads: OMP_NUM_THREADS, else",
    "               every usable core; the files are the same for any number. With --check:",
    "               the relaxed band's closest contacts and spacing beside the straight line's",
    "  --pair-atoms with --idpp: before aligning, renumber the atoms of each structure after",
    "               the first where exchanging atoms of one element breaks and forms fewer",
    "               bonds against the structure before (or the same bonds, superposing",
    "               clearly better where the given numbering takes atoms through each other",
    "               or a group through its mirror image); --check warns of such numberings",
    "               and says which atoms; the given files are only read",
    "  --no-pause   end the run without waiting for ENTER (for scripts): the same files,",
    "               console records and exit status, and standard input is not read",
    "  -h, --help   print this text and exit",
    "  --version    print the version and exit",
    "An unknown option is an error. Arguments that are not options are not used.",
    "",
    "Files read: kivRON.ini and the structure files it names, in the current folder.",
    "Files written (never by --check): the point files, traj.xyz and BAND.txt, in the",
    "current folder; by --check only the picture of --svg FILE.",
    "",
    "Exit status:",
    "  0     the job is done; --check warned of nothing; --help; --version",
    "  1     kivRON.ini or a structure file is missing; or control-BREAK; or --check,",
    "        --help or --version started without a standard output",
    "  2     an unknown option, --pair-atoms without --idpp, --json or --svg without",
    "        --check, --svg without a file name;",
    "        or the console window was closed",
    "  3     --check warned of something (any warning above); or --idpp did not",
    "        converge within its iteration limit (the files hold the best band found)",
    "  4     --idpp refused the structures before writing anything: atom counts or",
    "        periodic cells that differ, an unusable cell or coordinate, too many points,",
    "        or consecutive structures that are mirror images",
    "  130   control-C",
    "  other the number of the report on the standard error stream: a file that cannot be",
    "        read or written, or a value that cannot be read",
};

}  // namespace

Command read_command_line(std::span<const char* const> args) {
    bool check = false, help = false, version = false, relaxed = false, no_pause = false;
    bool pair_atoms = false, json = false, svg_given = false;
    std::string_view svg;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a(args[i]);
        if (a == "--") break;
        if (a.empty() || a[0] != '-') continue;
        if (a == "--check") {
            check = true;
        } else if (a == "--idpp") {
            relaxed = true;
        } else if (a == "--pair-atoms") {
            pair_atoms = true;
        } else if (a == "--svg") {
            svg_given = true;
            if (i + 1 < args.size()) svg = args[++i];
        } else if (a == "--json") {
            json = true;
        } else if (a == "--no-pause") {
            no_pause = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else {
            return {Action::unknown_option, a};
        }
    }
    // {action, option, relaxed, no_pause, pair_atoms}
    if (help) return {Action::help, {}, false, no_pause, false};
    if (version) return {Action::version, {}, false, no_pause, false};
    if (pair_atoms && !relaxed)
        return {Action::pairing_alone, "--pair-atoms", false, no_pause, false};
    if (json && !check) return {Action::pairing_alone, "--json", false, no_pause, false};
    if (svg_given && (!check || svg.empty()))
        return {Action::pairing_alone, "--svg", false, no_pause, false};
    if (check) return {Action::check, {}, relaxed, no_pause, pair_atoms, json, svg};
    return {Action::run, {}, relaxed, no_pause, pair_atoms};
}

void write_usage() {
    for (std::string_view line : USAGE)
        write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {line});
}

void write_version() {
    write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {"kivRON 1.0"});
}

void require_standard_output() {
    if (!standard_output_missing()) return;
    write_error_line("kivRON: write error: standard output is closed");
    finish_run(OUTPUT_STATUS);
}

void report_pairing_alone(std::string_view option) {
    write_error_line(option == "--json"  ? "kivRON: --json goes with --check"
                     : option == "--svg" ? "kivRON: --svg FILE goes with --check"
                                         : "kivRON: --pair-atoms goes with --idpp");
    write_error_line("Try 'kivRON --help' for more information.");
}

void report_unknown_option(std::string_view option) {
    std::string line = "kivRON: unknown option '";
    line.append(option);
    line.append("'");
    write_error_line(line);
    write_error_line("Try 'kivRON --help' for more information.");
}

}  // namespace kivron
