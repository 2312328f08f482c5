// The given structures of a relaxed band: the reasons to refuse them, the alignment or
// unwrapping, the segments and the relaxation of one with its signs of life.
#include "idpp/given_band.h"

#include <charconv>
#include <cmath>

#include "geometry/interpolation.h"
#include "measure/mirror_images.h"
#include "measure/neighbour_grid.h"
#include "measure/rigid_fit.h"
#include "progress/progress.h"
#include "record_io/output.h"
#include "record_io/process.h"
#include "record_io/units.h"
#include "run_state/run_console.h"

namespace kivron {

namespace {

std::string name_of(const GivenStructure& s) {
    return std::string(trimmed(s.name));
}

std::string pair_words(std::size_t k) {
    return "given systems " + integer(static_cast<std::int64_t>(k)) + " and " +
           integer(static_cast<std::int64_t>(k) + 1);
}

// Moves each atom of `moving` by whole lattice vectors to the image nearest its place in
// `reference`: the minimum image in a cell of any shape, only along its periodic axes.
void unwrap(const Periodicity& p, const std::vector<Xyz>& reference, std::vector<Xyz>& moving,
            Alignment& a) {
    for (std::size_t i = 0; i < moving.size(); ++i) {
        double n[3];
        minimum_image_shift(p, sub(moving[i], reference[i]), n);
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
        moving[i] = add(moving[i], lattice_shift(p, n));
        ++a.unwrapped;
    }
}

}  // namespace

void read_given_band(RunState& run, GivenBand& band, MissingFileStop stop) {
    band.structures = read_given_structures(run, stop);
    band.alignments.assign(band.structures.size(), {});
    band.periodic = !band.structures.empty() && band.structures.front().lattice.has_lattice;
    if (band.periodic) band.cell = band.structures.front().lattice.cell;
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
        if (s[k].lattice.has_lattice && !s[k].lattice.fault.empty())
            return "Error: " + s[k].lattice.fault + "!";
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
        if (!same_comment_cell(s[k - 1].lattice, s[k].lattice)) {
            const bool before = s[k - 1].lattice.has_lattice;
            const std::string cells =
                before == s[k].lattice.has_lattice
                    ? name_of(s[k - 1]) + " and " + name_of(s[k])
                    : (before ? name_of(s[k - 1]) : name_of(s[k])) + " has a Lattice, " +
                          (before ? name_of(s[k]) : name_of(s[k - 1])) + " none";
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
        a.shift = norm(sub(motion.to, motion.from));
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
    // Calls of about LOOK_MS at the most, so that a record due every PROGRESS_INTERVAL_MS is
    // shown within a second.
    constexpr std::uint64_t LOOK_MS = 200;
    Relaxation relaxation;
    start_relaxation(relaxation, segment, settings);
    Progress progress = start_progress(show_progress);
    std::int64_t done = 0;
    std::int32_t step = 1;  // iterations per call, grown until a call takes about LOOK_MS
    for (;;) {
        const std::uint64_t before = monotonic_milliseconds();
        if (advance_relaxation(relaxation, step)) break;
        done += step;
        const std::uint64_t now = monotonic_milliseconds();
        if (now - before < LOOK_MS / 2 && step < (1 << 20)) step *= 2;
        if (progress_due(progress, now)) {
            const std::string alive = "  ... still relaxing, " + integer(done) +
                                      (done == 1 ? " iteration so far" : " iterations so far");
            write_fixed(UNIT_CONSOLE_OUT, TEXT_LAYOUT, {std::string_view(alive)});
        }
    }
    return finish_relaxation(relaxation);
}

}  // namespace kivron
