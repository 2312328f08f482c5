// The pre-flight check: the list and the structures read as in a run, each pair measured, the
// tables written on the console, and every outcome of the run that can be told beforehand.
#include "check/check.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "check/check_figures.h"
#include "check/check_input.h"
#include "check/check_report.h"
#include "check/check_tables.h"
#include "check/measure_pair.h"
#include "check/point_names.h"
#include "given/given_reader.h"
#include "record_io/failures.h"
#include "record_io/output.h"
#include "record_io/units.h"
#include "run_state/orderly_stop.h"
#include "run_state/run_console.h"
#include "structure_list/structure_list.h"

namespace kivron {

namespace {

// Above this many points (given and interpolated) a band is far beyond what an NEB run computes:
// CP2K computes every replica at every band step, and bands have tens of points.
constexpr std::int64_t MANY_POINTS = 1000;

// The near names of a missing file in its folder, "a.xyz, b.xyz"; empty for none.
std::string near_list(const TextField<200>& name) {
    std::string text;
    for (const std::string& n : near_names(trimmed(name)))
        text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string near_names_text(const TextField<200>& name) {
    const std::string near = near_list(name);
    return near.empty() ? near : "; near names in the folder: " + near;
}

// The run's message for a missing structure file, then the near names in its folder, and the
// end with STOP_STATUS.
[[noreturn]] void stop_missing(const TextField<200>& name) {
    TextField<224> message;
    concat(message, {"Error: Unable to find ", trimmed(name), " !"});
    const std::string near = near_list(name);
    if (check_report().json) {
        write_check_json(STOP_STATUS,
                         std::string(trimmed(message)) +
                             (near.empty() ? "" : " Near names in the folder: " + near));
        finish_run(STOP_STATUS);
    }
    write_free(UNIT_CONSOLE_OUT, trimmed(message));
    if (!near.empty()) check_line(" Near names in the folder: " + near);
    finish_run(STOP_STATUS);
}

// The entries as the run reads them pair by pair, and what is wrong with them.
struct ListedEntries {
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> mistakes;  // code and words
    std::int64_t interpolated = 0;                              // points between given ones
};

// The entries first, as the run reads them pair by pair, so that the size of the band is told
// before any long work. The first entry that the run cannot use or whose file is missing is
// where the run ends: a missing file there stops the check before it writes anything, as it
// stops the run; an entry of the wrong form is said in words, with every later one that is
// wrong or missing. The list is rewound after.
ListedEntries read_entries(RunState& run) {
    ListedEntries listed;
    for (run.IPAIR = 1; run.IPAIR <= run.NGIVEN - 1; ++run.IPAIR) {
        for (const bool second : {false, true}) {
            std::string mistake;
            std::int32_t report = 0;
            const bool usable = read_entry_in_words(run, second, mistake, report);
            const TextField<200>& name = second ? run.C200NAME2 : run.C200NAME1;
            if (!second && run.IPAIR > 1) continue;  // the entry seen as the pair's second
            const std::string entry =
                "entry " + integer(static_cast<std::int64_t>(listed.entries.size()) + 1);
            if (!usable) {
                mistake = entry + ", " + mistake;
                if (listed.mistakes.empty()) {
                    mistake += report == 0
                                   ? "; the run stops there, finding no file of a blank name"
                                   : "; the run ends there with report " + integer(report);
                }
                listed.mistakes.push_back({"entry-unusable", mistake});
            } else if (!run.ALIVE) {
                if (listed.mistakes.empty()) stop_missing(name);
                listed.mistakes.push_back(
                    {"missing-file", entry + ", " + std::string(trimmed(name)) + ": no such file" +
                                         near_names_text(name)});
            }
            Entry e;
            e.point = second ? run.JPT : run.IPT;
            e.name = name;
            e.point_given = gives_point(run.C200TMP);
            listed.entries.push_back(e);
        }
        const std::int64_t intervals = static_cast<std::int64_t>(run.JPT) - run.IPT;
        if (intervals >= 2) listed.interpolated += intervals - 1;
    }
    rewind_unit(LIST_UNIT);
    run.IPT = run.JPT = 0;
    return listed;
}

// The band's size, and the warning of a band far beyond what an NEB run computes.
void write_band_size(Writer& w, const RunState& run, std::int64_t interpolated) {
    if (run.NGIVEN < 2) return;
    const std::int64_t band = static_cast<std::int64_t>(run.NGIVEN) + interpolated;
    w.line("Band of " + integer(band) + " points: " + integer(run.NGIVEN) + " given, " +
           integer(interpolated) + " interpolated");
    w.line("For CP2K's &BAND section: NUMBER_OF_REPLICA " + integer(band));
    if (band > MANY_POINTS) {
        w.warn("many-points",
               "the band has " + integer(band) + " points, more than " + integer(MANY_POINTS) +
                   ": the run writes a file for each of the " + integer(interpolated) +
                   " points between the given ones, and CP2K computes every replica at every "
                   "band step; NEB bands have tens of points");
    }
}

// Reads the pair's two structures as the run reads them: the first with its own count, the
// second with its own count and the first's count of atom records for the points (not at all
// when the first cannot be read). False when one cannot be read, said in words in its entry.
bool read_pair(RunState& run, std::vector<Entry>& entries, bool ended, GivenStructure& first,
               GivenStructure& second) {
    open_listed_structure(run, FIRST_UNIT, false, stop_check);
    open_listed_structure(run, SECOND_UNIT, true, stop_check);
    const std::size_t e = static_cast<std::size_t>(run.IPAIR) - 1;
    read_given_structure(run, FIRST_UNIT, 0, OnReadFailure::keep, first);
    const bool points = static_cast<std::int64_t>(run.JPT) - run.IPT >= 2;
    if (first.failure.report == 0) {
        read_given_structure(run, SECOND_UNIT, points ? first.atoms : 0, OnReadFailure::keep,
                             second);
    } else {
        second = {};  // not read: the run ends in the first
    }
    entries[e].atoms = first.atoms;
    entries[e + 1].atoms = second.atoms;
    const bool in_first = first.failure.report != 0;
    const bool readable = !in_first && second.failure.report == 0;
    if (!readable) {
        Entry& bad = entries[in_first ? e : e + 1];
        const GivenStructure& s = in_first ? first : second;
        bad.atoms = s.atoms;
        bad.unreadable = failure_in_words(in_first ? FIRST_UNIT : SECOND_UNIT, trimmed(bad.name),
                                          s.failure, s.atoms);
        if (!ended)
            bad.unreadable += "; the run ends there with report " + integer(s.failure.report);
    }
    close_unit(FIRST_UNIT);
    close_unit(SECOND_UNIT);
    return readable;
}

// Pair by pair as the run reads: a structure that cannot be read ends the run there, and the
// check's measuring with it.
std::vector<PairReport> measure_pairs(RunState& run, std::vector<Entry>& entries,
                                      const Periodicity& periodicity) {
    std::vector<PairReport> pairs;
    const Candidates candidates = point_candidates(entries);
    GivenStructure first, second;
    bool ended = false;  // the run ends before the pair: a point that it cannot read or write
    for (run.IPAIR = 1; run.IPAIR <= run.NGIVEN - 1; ++run.IPAIR) {
        if (!read_pair(run, entries, ended, first, second)) break;
        const std::size_t e = static_cast<std::size_t>(run.IPAIR) - 1;
        // The frames of traj.xyz: each first structure, and the last second one, with their
        // own counts of atoms.
        entries[e].frame = unwritable_in(first.xyz);
        measure_given(entries[e], first, first.xyz.size(), periodicity);
        if (e + 2 == entries.size()) {
            const std::size_t own =
                std::min(static_cast<std::size_t>(std::max(second.atoms, 0)), second.xyz.size());
            entries[e + 1].frame = unwritable_in(std::span<const Xyz>(second.xyz.data(), own));
            measure_given(entries[e + 1], second, own, periodicity);
        }
        pairs.push_back(measure_pair(run, run.IPAIR, candidates, first, second, periodicity));
        ended = ended || pairs.back().points_fail != 0 || pairs.back().overwrite_found;
    }
    close_unit(LIST_UNIT);
    return pairs;
}

// The tables of the structures, of each pair measured and of the band.
void write_tables(Writer& w, const std::vector<Entry>& entries,
                  const std::vector<PairReport>& pairs, const Periodicity& periodicity,
                  bool measured_all) {
    w.line("");
    w.line("Structures");
    write_structures(w, entries);
    if (periodicity.periodic) {
        w.line("  every structure carries the same cell (Lattice=): measured by the minimum image");
    }
    write_entry_warnings(w, entries);
    for (std::size_t p = 0; p < pairs.size(); ++p)
        write_pair(w, static_cast<std::int32_t>(p + 1), pairs[p], entries);
    if (!measured_all) {
        w.line("");
        w.line("Pairs from pair " + integer(static_cast<std::int64_t>(pairs.size()) + 1) +
               " on are not measured: a structure cannot be read");
    }
    write_band(w, pairs);
}

}  // namespace

void stop_check(const RunState&, std::string_view message) {
    if (check_report().json) {
        write_check_json(STOP_STATUS, trimmed(message));
    } else {
        write_free(UNIT_CONSOLE_OUT, message);
    }
    finish_run(STOP_STATUS);
}

int check_band(RunState& run, bool& readable) {
    readable = false;
    open_band_list(run, stop_check);
    const ListText list = check_list_text();
    Writer w;
    if (!list.plain) {
        write_header(w, run, list);
        write_total(w);
        return WARNED_STATUS;
    }
    ListedEntries listed = read_entries(run);
    std::vector<Entry>& entries = listed.entries;
    write_header(w, run, list);
    if (!listed.mistakes.empty()) {
        close_unit(LIST_UNIT);
        for (const auto& m : listed.mistakes)
            w.warn(m.first, m.second);
        write_total(w);
        return WARNED_STATUS;
    }
    write_band_size(w, run, listed.interpolated);
    const Periodicity periodicity = band_cell(run, entries);
    const std::vector<PairReport> pairs = measure_pairs(run, entries, periodicity);
    const bool measured_all = pairs.size() + 1 == entries.size() || run.NGIVEN < 2;
    if (check_report().collect)
        report_figures(run, listed.interpolated, periodicity, entries, pairs);
    if (run.NGIVEN < 2) {
        w.warn("fewer-than-two-structures",
               "fewer than two structures: the run writes no point, and traj.xyz and BAND.txt "
               "stay empty");
    } else {
        write_tables(w, entries, pairs, periodicity, measured_all);
    }
    write_total(w);
    readable = measured_all;
    return w.warnings == 0 ? 0 : WARNED_STATUS;
}

}  // namespace kivron
