// The given structures of a relaxed band: reading them all, the reasons to refuse them, the
// alignment or unwrapping, the segments and the relaxation of one with its signs of life.
#include "idpp/given_band.h"

#include <charconv>
#include <cmath>

#include "geometry/interpolation.h"
#include "geometry/reading.h"
#include "measure/neighbour_grid.h"
#include "measure/rigid_fit.h"
#include "record_io/input.h"
#include "record_io/output.h"
#include "record_io/process.h"
#include "record_io/units.h"
#include "run_state/run_console.h"
#include "structure_list/structure_list.h"

namespace kivron {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where the value of the key `lattice` (any letter case) begins in an extended-XYZ comment: just
// after `Lattice="`; npos when the record has no such key.
std::size_t lattice_value(std::string_view comment) {
    constexpr std::string_view KEY = "lattice=\"";
    for (std::size_t at = 0; at + KEY.size() <= comment.size(); ++at) {
        if (at > 0 && !is_blank(comment[at - 1])) continue;
        std::size_t i = 0;
        while (i < KEY.size() && lower(comment[at + i]) == KEY[i])
            ++i;
        if (i == KEY.size()) return at + KEY.size();
    }
    return std::string_view::npos;
}

// The cell of a comment record: nine numbers separated by blanks between the quotes.
void read_lattice(std::string_view comment, GivenStructure& s) {
    const std::size_t begin = lattice_value(comment);
    if (begin == std::string_view::npos) return;
    s.has_lattice = true;
    const std::size_t end = comment.find('"', begin);
    if (end == std::string_view::npos) return;
    const std::string_view value = comment.substr(begin, end - begin);
    double numbers[9];
    std::size_t count = 0, at = 0;
    while (at < value.size()) {
        if (is_blank(value[at])) {
            ++at;
            continue;
        }
        std::size_t stop = at;
        while (stop < value.size() && !is_blank(value[stop]))
            ++stop;
        if (count == 9) return;
        const auto [ptr, ec] = std::from_chars(value.data() + at, value.data() + stop,
                                               numbers[count], std::chars_format::general);
        if (ec != std::errc() || ptr != value.data() + stop || !std::isfinite(numbers[count]))
            return;
        ++count;
        at = stop;
    }
    if (count != 9) return;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s.cell.vectors[r][c] = numbers[3 * r + c];
    s.cell.periodic = true;
    Periodicity usable;
    s.lattice_usable = make_periodicity(s.cell, usable);
}

// One structure on FIRST_UNIT with the run's statements: the count record (blank records before
// it passed over), the comment record, then the atom records.
void read_structure(RunState& run, GivenStructure& s) {
    read_free(FIRST_UNIT, {integer_target(run.NATM)});
    std::string comment;
    read_record(FIRST_UNIT, comment);
    s.atoms = run.NATM;
    for (std::int32_t i = 1; i <= s.atoms; ++i) {
        read_atom(run, FIRST_UNIT, run.XYZ1);
        s.xyz.push_back(run.XYZ1);
        s.elements.emplace_back(trimmed(run.C80ELEM));
    }
    read_lattice(comment, s);
}

std::string name_of(const GivenStructure& s) {
    return std::string(trimmed(s.name));
}

std::string pair_words(std::size_t k) {
    return "given systems " + integer(static_cast<std::int64_t>(k)) + " and " +
           integer(static_cast<std::int64_t>(k) + 1);
}

bool same_cell(const GivenStructure& a, const GivenStructure& b) {
    if (a.has_lattice != b.has_lattice) return false;
    return !a.has_lattice || a.cell.vectors == b.cell.vectors;
}

// Moves each atom of `moving` by whole lattice vectors to the image nearest its place in
// `reference`. The cell was found usable when it was read.
void unwrap(const Cell& cell, const std::vector<Xyz>& reference, std::vector<Xyz>& moving,
            Alignment& a) {
    Periodicity p;
    if (!make_periodicity(cell, p)) return;
    for (std::size_t i = 0; i < moving.size(); ++i) {
        const Xyz d{moving[i][0] - reference[i][0], moving[i][1] - reference[i][1],
                    moving[i][2] - reference[i][2]};
        double n[3];
        for (int m = 0; m < 3; ++m)
            n[m] = std::round(d[0] * p.inverse[0][m] + d[1] * p.inverse[1][m] +
                              d[2] * p.inverse[2][m]);
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
        for (int c = 0; c < 3; ++c)
            moving[i][c] = moving[i][c] - (n[0] * cell.vectors[0][c] + n[1] * cell.vectors[1][c] +
                                           n[2] * cell.vectors[2][c]);
        ++a.unwrapped;
    }
}

}  // namespace

void read_comment_cell(std::string_view comment, GivenStructure& s) {
    read_lattice(comment, s);
}

void read_given_band(RunState& run, GivenBand& band, MissingFileStop stop) {
    run.ALIVE = file_exists("kivRON.ini");
    if (!run.ALIVE) stop(run, "Error: Unable to find kivRON.ini in current folder!");
    open_unit(LIST_UNIT, "kivRON.ini", "old");
    run.NGIVEN = count_structures(run);
    rewind_unit(LIST_UNIT);
    band.structures.assign(static_cast<std::size_t>(run.NGIVEN > 0 ? run.NGIVEN : 0), {});
    for (GivenStructure& s : band.structures) {
        read_entry(run, false);
        stop_if_missing(run, run.C200NAME1, stop);
        s.name = run.C200NAME1;
        s.point = run.IPT;
        open_unit(FIRST_UNIT, run.C200NAME1.view(), "old");
        read_structure(run, s);
        close_unit(FIRST_UNIT);
    }
    close_unit(LIST_UNIT);
    band.alignments.assign(band.structures.size(), {});
    band.periodic = !band.structures.empty() && band.structures.front().has_lattice;
    if (band.periodic) band.cell = band.structures.front().cell;
}

std::string refusal(const GivenBand& band) {
    const std::vector<GivenStructure>& s = band.structures;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k].has_lattice && !s[k].lattice_usable) {
            return "Error: the Lattice in the comment record of " + name_of(s[k]) +
                   " is not nine numbers of a cell with a volume!";
        }
        for (const Xyz& p : s[k].xyz) {
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return "Error: a coordinate in " + name_of(s[k]) + " is not a finite number!";
        }
    }
    for (std::size_t k = 1; k < s.size(); ++k) {
        if (s[k].atoms != s[k - 1].atoms) {
            return "Error: " + pair_words(k) +
                   " hold different numbers of atoms: " + integer(s[k - 1].atoms) + " in " +
                   name_of(s[k - 1]) + ", " + integer(s[k].atoms) + " in " + name_of(s[k]) + "!";
        }
        if (!same_cell(s[k - 1], s[k])) {
            const std::string cells =
                s[k - 1].has_lattice == s[k].has_lattice
                    ? name_of(s[k - 1]) + " and " + name_of(s[k])
                    : (s[k - 1].has_lattice ? name_of(s[k - 1]) : name_of(s[k])) +
                          " has a Lattice, " +
                          (s[k - 1].has_lattice ? name_of(s[k]) : name_of(s[k - 1])) + " none";
            return "Error: " + pair_words(k) + " carry different periodic cells: " + cells + "!";
        }
        if (points_between(band, k) > MOST_SEGMENT_POINTS) {
            return "Error: " + pair_words(k) + " have " + integer(points_between(band, k)) +
                   " points between them; a relaxed band holds at most " +
                   integer(MOST_SEGMENT_POINTS) + " between two given systems!";
        }
    }
    return {};
}

std::uint32_t differing_elements(const GivenBand& band, std::size_t k) {
    const GivenStructure& a = band.structures[k - 1];
    const GivenStructure& b = band.structures[k];
    std::uint32_t count = 0;
    const std::size_t paired = std::min(a.elements.size(), b.elements.size());
    for (std::size_t i = 0; i < paired; ++i)
        count += a.elements[i] != b.elements[i] ? 1 : 0;
    return count;
}

std::string element_warning(std::uint32_t count) {
    return "atoms are paired by their position in the files, and " + integer(count) +
           " pairs name different elements: the points take the second structure's texts";
}

void align_band(GivenBand& band) {
    for (std::size_t k = 1; k < band.structures.size(); ++k) {
        const std::vector<Xyz>& reference = band.structures[k - 1].xyz;
        std::vector<Xyz>& moving = band.structures[k].xyz;
        Alignment& a = band.alignments[k];
        if (band.periodic) {
            unwrap(band.cell, reference, moving, a);
            continue;
        }
        RigidMotion motion;
        if (!best_rigid_motion(moving, reference, motion)) continue;
        apply_rigid_motion(motion, moving);
        a.angle_degrees = rotation_angle_degrees(motion);
        const Xyz d{motion.to[0] - motion.from[0], motion.to[1] - motion.from[1],
                    motion.to[2] - motion.from[2]};
        a.shift = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
}

std::int64_t points_between(const GivenBand& band, std::size_t k) {
    const std::int64_t intervals =
        static_cast<std::int64_t>(band.structures[k].point) - band.structures[k - 1].point;
    return intervals >= 2 ? intervals - 1 : 0;
}

void make_segment(RunState& run, const GivenBand& band, std::size_t k, Segment& segment) {
    const GivenStructure& first = band.structures[k - 1];
    const GivenStructure& second = band.structures[k];
    const std::int64_t points = points_between(band, k);
    segment.cell = band.periodic ? band.cell : Cell{};
    segment.frames.assign(static_cast<std::size_t>(points) + 2, {});
    segment.frames.front() = first.xyz;
    segment.frames.back() = second.xyz;
    run.IPT = first.point;
    run.JPT = second.point;
    run.NINTV = static_cast<std::int64_t>(run.JPT) - run.IPT;
    for (std::int64_t p = 1; p <= points; ++p) {
        run.KPT = static_cast<std::int32_t>(static_cast<std::int64_t>(run.IPT) + p);
        std::vector<Xyz>& frame = segment.frames[static_cast<std::size_t>(p)];
        frame.resize(first.xyz.size());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            run.XYZ1 = first.xyz[i];
            run.XYZ2 = second.xyz[i];
            interpolate_atom(run);
            frame[i] = run.XYZINT;
        }
    }
}

RelaxSettings relax_settings() {
    RelaxSettings settings;
    settings.threads = usable_cores();
    std::string value;
    if (environment_value("OMP_NUM_THREADS", value)) {
        std::uint32_t n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (ec == std::errc() && ptr == value.data() + value.size() && n > 0) settings.threads = n;
    }
    return settings;
}

RelaxReport relax_segment(Segment& segment, const RelaxSettings& settings) {
    // Calls of about LOOK_MS at the most, so that a record every SHOW_MS keeps within a second.
    constexpr std::uint64_t LOOK_MS = 200, SHOW_MS = 800;
    const bool terminal = console_output_is_terminal();
    Relaxation relaxation;
    start_relaxation(relaxation, segment, settings);
    std::uint64_t last_shown = monotonic_milliseconds();
    std::int64_t done = 0;
    std::int32_t step = 1;  // iterations per call, grown until a call takes about LOOK_MS
    for (;;) {
        const std::uint64_t before = monotonic_milliseconds();
        if (advance_relaxation(relaxation, step)) break;
        done += step;
        const std::uint64_t now = monotonic_milliseconds();
        if (now - before < LOOK_MS / 2 && step < (1 << 20)) step *= 2;
        if (terminal && now - last_shown >= SHOW_MS) {
            const std::string alive = "  ... still relaxing, " + integer(done) +
                                      (done == 1 ? " iteration so far" : " iterations so far");
            write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {std::string_view(alive)});
            last_shown = now;
        }
    }
    return finish_relaxation(relaxation);
}

}  // namespace kivron
