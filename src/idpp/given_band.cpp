// The given structures of a relaxed band: reading them all, the reasons to refuse them, the
// alignment or unwrapping, the segments and the relaxation of one with its signs of life.
#include "idpp/given_band.h"

#include <charconv>
#include <cmath>

#include "geometry/interpolation.h"
#include "geometry/reading.h"
#include "measure/mirror_images.h"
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

// Where the value of `key` (lowercase, ending in =", matched in any letter case) begins in an
// extended-XYZ comment: just after its quote; npos when the record has no such key.
std::size_t key_value(std::string_view comment, std::string_view key) {
    for (std::size_t at = 0; at + key.size() <= comment.size(); ++at) {
        if (at > 0 && !is_blank(comment[at - 1])) continue;
        std::size_t i = 0;
        while (i < key.size() && lower(comment[at + i]) == key[i])
            ++i;
        if (i == key.size()) return at + key.size();
    }
    return std::string_view::npos;
}

// The words separated by blanks from `begin` to the closing quote; false when none closes.
bool quoted_words(std::string_view comment, std::size_t begin,
                  std::vector<std::string_view>& words) {
    words.clear();
    const std::size_t end = comment.find('"', begin);
    if (end == std::string_view::npos) return false;
    const std::string_view value = comment.substr(begin, end - begin);
    std::size_t at = 0;
    while (at < value.size()) {
        if (is_blank(value[at])) {
            ++at;
            continue;
        }
        std::size_t stop = at;
        while (stop < value.size() && !is_blank(value[stop]))
            ++stop;
        words.push_back(value.substr(at, stop - at));
        at = stop;
    }
    return true;
}

// A pbc value as ASE reads it: T, True or true (any letter case here), F, False or false.
bool read_flag(std::string_view word, bool& flag) {
    std::string w;
    for (char c : word)
        w += lower(c);
    if (w == "t" || w == "true") return flag = true, true;
    if (w == "f" || w == "false") return flag = false, true;
    return false;
}

constexpr const char* VECTOR_NAMES[3] = {"first", "second", "third"};

std::string pbc_words(const Cell& cell) {
    std::string text;
    for (int m = 0; m < 3; ++m)
        text += std::string(m > 0 ? " " : "") + (cell.axes[m] ? "T" : "F");
    return text;
}

// Why the cell cannot be used, in words, from the faults check_cell finds.
std::string cell_fault_words(const GivenStructure& s) {
    const CellCheck c = check_cell(s.cell);
    const std::string where = " in the comment record of " + std::string(trimmed(s.name));
    int periodic = 0, zero = -1;
    for (int m = 0; m < 3; ++m) {
        periodic += s.cell.axes[m] ? 1 : 0;
        const Xyz& v = s.cell.vectors[m];
        if (s.cell.axes[m] && v[0] == 0 && v[1] == 0 && v[2] == 0 && zero < 0) zero = m;
    }
    switch (c.fault) {
        case CellFault::none:
            return {};
        case CellFault::not_finite:
            return "the Lattice" + where + " is not nine numbers";
        case CellFault::flat:
            if (periodic == 3) {
                return "the Lattice" + where + " spans no volume" +
                       (zero >= 0
                            ? std::string(" (its ") + VECTOR_NAMES[zero] +
                                  " vector is zero; a slab's cell as ASE writes it, its third "
                                  "vector zero, needs pbc=\"T T F\")"
                            : std::string());
            }
            return "the Lattice" + where + " with pbc=\"" + pbc_words(s.cell) + "\" spans no " +
                   (periodic == 2 ? "area along its two periodic vectors"
                                  : "length along its periodic vector");
        case CellFault::narrow: {
            const std::string width = decimal(c.width, 6);
            return "the cell" + where + " is " + width + " A wide along its " +
                   VECTOR_NAMES[c.axis] +
                   " vector: every atom would lie that close to its own image, and a cell at "
                   "least " +
                   decimal(MIN_CELL_WIDTH, 1) + " A wide is needed";
        }
    }
    return {};
}

// The cell of a comment record: nine numbers separated by blanks between the quotes of Lattice,
// periodic along the vectors that pbc names T (along all three without a pbc).
void read_lattice(std::string_view comment, GivenStructure& s) {
    const std::size_t begin = key_value(comment, "lattice=\"");
    if (begin == std::string_view::npos) return;
    s.has_lattice = true;
    const std::string where = " in the comment record of " + std::string(trimmed(s.name));
    std::vector<std::string_view> words;
    double numbers[9];
    bool numeric = quoted_words(comment, begin, words) && words.size() == 9;
    for (std::size_t k = 0; numeric && k < 9; ++k) {
        const std::string_view w = words[k];
        const auto [ptr, ec] =
            std::from_chars(w.data(), w.data() + w.size(), numbers[k], std::chars_format::general);
        numeric = ec == std::errc() && ptr == w.data() + w.size() && std::isfinite(numbers[k]);
    }
    if (!numeric) {
        s.cell_fault = "the Lattice" + where + " is not nine numbers";
        return;
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            s.cell.vectors[r][c] = numbers[3 * r + c];
    s.cell.periodic = true;
    if (const std::size_t pbc = key_value(comment, "pbc=\""); pbc != std::string_view::npos) {
        bool flags = quoted_words(comment, pbc, words) && words.size() == 3;
        for (std::size_t m = 0; flags && m < 3; ++m)
            flags = read_flag(words[m], s.cell.axes[m]);
        if (!flags) {
            s.cell_fault = "the pbc" + where + " is not three values of T and F";
            return;
        }
        if (!s.cell.axes[0] && !s.cell.axes[1] && !s.cell.axes[2]) {
            // Periodic along no vector: a cell in name only, the structure in open space.
            s.has_lattice = false;
            s.cell = {};
            return;
        }
    }
    s.cell_fault = cell_fault_words(s);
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
    return !a.has_lattice || (a.cell.vectors == b.cell.vectors && a.cell.axes == b.cell.axes);
}

// Moves each atom of `moving` by whole lattice vectors to the image nearest its place in
// `reference`: the minimum image in a cell of any shape, only along its periodic axes.
void unwrap(const Periodicity& p, const std::vector<Xyz>& reference, std::vector<Xyz>& moving,
            Alignment& a) {
    for (std::size_t i = 0; i < moving.size(); ++i) {
        const Xyz d{moving[i][0] - reference[i][0], moving[i][1] - reference[i][1],
                    moving[i][2] - reference[i][2]};
        double n[3];
        minimum_image_shift(p, d, n);
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
        moving[i] = add(moving[i], lattice_shift(p, n));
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

Cell comment_cell(std::string_view comment) {
    GivenStructure s;
    read_comment_cell(comment, s);
    return s.has_lattice && s.cell_fault.empty() ? s.cell : Cell{};
}

void pair_band_atoms(GivenBand& band, std::vector<AtomPairing>& pairings) {
    pairings.assign(band.structures.size(), {});
    for (std::size_t k = 1; k < band.structures.size(); ++k) {
        GivenStructure& before = band.structures[k - 1];
        GivenStructure& s = band.structures[k];
        const std::vector<std::string_view> a(before.elements.begin(), before.elements.end());
        const std::vector<std::string_view> b(s.elements.begin(), s.elements.end());
        pairings[k] =
            find_atom_pairing(before.xyz, s.xyz, a, b, band.periodic ? band.cell : Cell{});
        apply_atom_order(pairings[k], s.xyz);
        apply_atom_order(pairings[k], s.elements);
    }
}

std::string refusal(const GivenBand& band) {
    const std::vector<GivenStructure>& s = band.structures;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (s[k].has_lattice && !s[k].cell_fault.empty()) return "Error: " + s[k].cell_fault + "!";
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
        if (!band.periodic && are_mirror_images(s[k - 1].xyz, s[k].xyz)) {
            return "Error: " + pair_words(k) +
                   " are mirror images (every pair distance the same, but no rotation "
                   "superposes them), so the relaxation has no distance to follow: the band "
                   "must pass an achiral structure; give one as an intermediate!";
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
            Periodicity p;
            if (make_periodicity(band.cell, p)) unwrap(p, reference, moving, a);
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

std::string output_refusal(const GivenBand& aligned) {
    // The fields hold a value that rounds to 10 decimals below 100000, or, negative, above
    // -10000 (the first doubles that round beyond are these).
    constexpr double FIELD_ABOVE = 99999.99999999995, FIELD_BELOW = -9999.99999999995;
    const std::vector<GivenStructure>& s = aligned.structures;
    for (std::size_t k = 0; k < s.size(); ++k) {
        for (const Xyz& p : s[k].xyz)
            for (double c : p)
                if (!(c < FIELD_ABOVE && c > FIELD_BELOW))
                    return "Error: a coordinate of " + name_of(s[k]) +
                           (k == 0 ? "" : " as aligned") +
                           " does not fit the 16.10 fields (more than -10000 and less than "
                           "100000)!";
        if (k == 0 || points_between(aligned, k) == 0 || s[k].atoms != s[k - 1].atoms) continue;
        const double reach = farthest_from_straight_line(s[k - 1].xyz, s[k].xyz);
        for (std::size_t i = 0; i < s[k].xyz.size(); ++i)
            for (int q = 0; q < 3; ++q) {
                const double a = s[k - 1].xyz[i][q], b = s[k].xyz[i][q];
                if (!(std::max(a, b) + reach < FIELD_ABOVE && std::min(a, b) - reach > FIELD_BELOW))
                    return "Error: the relaxed points between " + pair_words(k) +
                           " may reach coordinates beyond the 16.10 fields (more than -10000 and "
                           "less than 100000): an atom may move " +
                           decimal(reach, 3, 0) + " A off the straight line!";
            }
    }
    return {};
}

std::string cell_comment(const Cell& cell) {
    std::string text = " Lattice=\"";
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 3; ++k) {
            char buffer[32];
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, cell.vectors[m][k]).ptr;
            if (m > 0 || k > 0) text += ' ';
            text.append(buffer, end);
        }
    return text + "\" pbc=\"" + pbc_words(cell) + "\"";
}

std::int64_t points_between(const GivenBand& band, std::size_t k) {
    const std::int64_t intervals =
        static_cast<std::int64_t>(band.structures[k].point) - band.structures[k - 1].point;
    return intervals >= 2 ? intervals - 1 : 0;
}

void make_segment(const GivenBand& band, std::size_t k, Segment& segment) {
    const GivenStructure& first = band.structures[k - 1];
    const GivenStructure& second = band.structures[k];
    const std::int64_t points = points_between(band, k);
    const std::int64_t intervals = static_cast<std::int64_t>(second.point) - first.point;
    segment.cell = band.periodic ? band.cell : Cell{};
    segment.frames.assign(static_cast<std::size_t>(points) + 2, {});
    segment.frames.front() = first.xyz;
    segment.frames.back() = second.xyz;
    for (std::int64_t p = 1; p <= points; ++p) {
        std::vector<Xyz>& frame = segment.frames[static_cast<std::size_t>(p)];
        frame.resize(first.xyz.size());
        interpolate(first.xyz, second.xyz, p, intervals, frame);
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

RelaxReport relax_segment(Segment& segment, const RelaxSettings& settings, bool show_progress) {
    // Calls of about LOOK_MS at the most, so that a record every SHOW_MS keeps within a second.
    constexpr std::uint64_t LOOK_MS = 200, SHOW_MS = 800;
    const bool terminal = show_progress && console_output_is_terminal();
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
