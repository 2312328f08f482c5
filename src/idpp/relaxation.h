// The relaxation of one segment of the band on the image-dependent pair potential: target pair
// distances interpolated between the segment's two given structures, a spring along the band, and
// bounded steps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "measure/neighbour_grid.h"
#include "measure/pair_geometry.h"

namespace kivron {

// (Cell, the periodic cell, is declared in measure/neighbour_grid.h.)

struct RelaxSettings {
    // Threads that share the images; the result is the same bits for any number of them.
    std::uint32_t threads = 1;
    std::int32_t max_iterations = 2000;
    // Converged when no atom of a generated point feels a larger force (the NEB force: the
    // potential's force across the band plus the spring's along it), in Angstrom^-3.
    double force_tolerance = 0.01;
    // Pairs leave the potential at this distance (Angstrom), faded out smoothly over the last
    // switch_width of it; the pair list holds the pairs within cutoff + skin in an end or a point.
    // The terms fall as 1/d^4 but the pairs grow as d^2, so the tail's pull falls only as
    // 1/cutoff: on 27 turning waters, bands relaxed tightly with every pair and with a cut-off of
    // 5, 6, 7 and 8 Angstrom differed by about 0.08, 0.03, 0.02 and 0.013 Angstrom at most. 7 keeps
    // that within 2 % of a bond at half the cost of 8.
    double pair_cutoff = 7.0;
    double switch_width = 1.5;
    double skin = 1.0;
    // The spring constant along the band, in the potential's units per Angstrom^2.
    double spring = 1.0;
    // The largest step of an atom in one iteration, Angstrom.
    double max_step = 0.2;
};

// One segment of the band: frames.front() and frames.back() are the segment's two given
// structures, held fixed; the frames between them are its generated points, filled by the
// straight line on entry. Every frame holds the same number of atoms. With a periodic cell the
// coordinates are unwrapped: each atom of the last frame is the minimum image of the first's.
struct Segment {
    std::vector<std::vector<Xyz>> frames;
    Cell cell;
};

struct RelaxReport {
    bool converged = false;
    std::int32_t iterations = 0;
    // The largest remaining force on an atom of a generated point: of the current band while the
    // relaxation runs, of the band returned once finished.
    double largest_force = 0;
    Contact before, after;                          // the closest contact over the generated points
    std::size_t before_frame = 0, after_frame = 0;  // the frames (index into frames) they lie in
};

// The engine's working arrays (pair lists, velocities, the best band so far).
struct RelaxationWork;
struct RelaxationWorkDeleter {
    void operator()(RelaxationWork* work) const;
};

// The state of a relaxation between calls, so that the caller can show that it is alive.
struct Relaxation {
    Segment* segment = nullptr;
    RelaxSettings settings;
    RelaxReport report;
    bool done = false;
    std::unique_ptr<RelaxationWork, RelaxationWorkDeleter> work;
};

// Starts the relaxation of `segment` (kept by pointer until finish_relaxation).
void start_relaxation(Relaxation& relaxation, Segment& segment, const RelaxSettings& settings);

// Runs at most `iterations` more iterations; true when the relaxation has ended (converged or at
// its iteration limit).
bool advance_relaxation(Relaxation& relaxation, std::int32_t iterations);

// Ends the relaxation: the segment's generated frames hold the best band found, and the report
// says how it ended. Frees the working arrays.
RelaxReport finish_relaxation(Relaxation& relaxation);

// The potential of frame `frame` (a generated point, 0 < frame < frames.size() - 1) and its
// force, minus its gradient, per atom: by the same pair list and terms as the relaxation. For
// tests and reports; allocates its own working arrays.
double point_potential(const Segment& segment, std::size_t frame, const RelaxSettings& settings,
                       std::vector<Xyz>& force);

}  // namespace kivron
