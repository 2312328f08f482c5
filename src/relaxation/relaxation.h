// The relaxation of one segment of the band on the image-dependent pair potential: target pair
// distances interpolated between the segment's two given structures, a spring along the band, and
// bounded steps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "measure/neighbour_grid.h"
#include "measure/pair_geometry.h"

namespace kivron {

// (Cell, the periodic cell, is declared in measure/neighbour_grid.h.)

// A relaxed band's closest contact over its points must be at least this share of the closer of
// its two ends' closest contacts, or no closer than its straight line's: every pair's target lies
// between its distances in the two ends, so a relaxed band keeps its atoms apart about as well as
// the given structures do, except where the reaction itself narrows a contact on the way, which the
// straight line shows too.
inline constexpr double CONTACT_KEPT = 0.98;

// How the band is moved: FIRE, a limited-memory BFGS step over the whole band, or FIRE along each
// point's force preconditioned by the stiffness of its short pairs.
enum class Optimizer { fire, lbfgs, preconditioned };

struct RelaxSettings {
    // Threads that share the images; the result is the same bits for any number of them.
    std::uint32_t threads = 1;
    std::int32_t max_iterations = 2000;
    // Converged when no atom of a generated point feels a larger force (the NEB force: the
    // potential's force across the band plus the spring's along it), in Angstrom^-3.
    double force_tolerance = 0.01;
    // Pairs leave the potential at this distance (Angstrom), faded out smoothly over the last
    // switch_width of it; the pair list holds the pairs within cutoff + skin in an end or a point.
    // 7 keeps the band within 2 % of a bond of every pair's (bench/RESULTS.md, "The cut-off").
    double pair_cutoff = 7.0;
    double switch_width = 1.5;
    double skin = 1.0;
    // The spring constant along the band, in the potential's units per Angstrom^2.
    double spring = 1.0;
    // The largest step of an atom in one iteration, Angstrom.
    double max_step = 0.2;
    // Every atom of a generated point is held within this much (Angstrom) plus the straight
    // line's largest move of an atom times min(t, 1 - t) of its place on the straight line (see
    // farthest_from_straight_line); on ordinary bands no atom comes near it.
    double bound_margin = 2.0;
    Optimizer optimizer = Optimizer::fire;
};

// One segment of the band: frames.front() and frames.back() are the segment's two given
// structures, held fixed; the frames between them are its generated points, filled by the
// straight line on entry. Every frame holds the same number of atoms. With a periodic cell the
// coordinates are unwrapped: each atom of the last frame is the minimum image of the first's.
struct Segment {
    std::vector<std::vector<Xyz>> frames;
    Cell cell;
};

// The shape of a band, from the frames as they stand (both ends and the points between), by
// which a relaxed band is accepted. Neighbouring frames are compared after the proper rigid
// motion that best superposes them (none in a periodic cell, whose axes fix the orientation).
struct BandFigures {
    // The largest rigid rotation between neighbouring frames, in degrees (for reports), and the
    // neighbours (frames k and k + 1) it lies between.
    double largest_rotation_degrees = 0;
    std::size_t rotation_frame = 0;
    double path = 0;   // the sum of the 3N-dimensional steps between neighbours
    double chord = 0;  // the 3N-dimensional distance from the first frame to the last
    // The RMS change of an atom between neighbours after superposing them: the band's internal
    // spacing, smallest and largest.
    double smallest_spacing = 0, largest_spacing = 0;
    // A generated point turned against its neighbours: its best superposition onto their midpoint
    // (which makes its two steps least) turns it by more than 2 degrees. A band that turns evenly
    // along its length, as its internal change makes the neighbours' superpositions do, is fine.
    bool tumbles = false;
    bool too_long = false;    // the path is more than twice the chord
    bool turns_back = false;  // a step turns by more than 90 degrees against the one before
    bool uneven = false;      // the largest spacing is more than twice the smallest
};

// The figures of `segment`'s frames (none, all zero and false, when the frames differ in size);
// the decisions use + - * / and sqrt alone, so they are the same on every build.
BandFigures band_figures(const Segment& segment);

// Whether the band's shape is one to hand on: none of the faults of BandFigures.
bool acceptable_shape(const BandFigures& figures);

struct RelaxReport {
    // The band is relaxed: the forces are below the tolerance, no atom is held at its bound, the
    // shape is acceptable and the closest contact over the points is at least CONTACT_KEPT times
    // the given structures' own (unless that is below 0.1 A, one place given twice) or, for a
    // band not moved off its line, no closer than the straight line's.
    bool converged = false;
    bool forces_converged = false;  // the forces alone (no atom held)
    BandFigures figures;            // of the band returned
    bool contact_kept = true;       // the contact part of `converged`
    Contact given;                  // the closer of the two ends' closest contacts
    // The given structures and every point lay on one line, and atoms met on it: the points were
    // moved off it (see start_relaxation) so that atoms can pass each other.
    bool moved_off_line = false;
    std::int32_t iterations = 0;
    // The largest remaining force on an atom of a generated point: of the current band while the
    // relaxation runs, of the band returned once finished.
    double largest_force = 0;
    // Where that force is: the frame (index into frames, a generated point) and the atom (index
    // into the frame) that feels it.
    std::size_t largest_force_frame = 0, largest_force_atom = 0;
    Contact before, after;                          // the closest contact over the generated points
    std::size_t before_frame = 0, after_frame = 0;  // the frames (index into frames) they lie in
};

// The engine's working arrays (pair lists, velocities, the best band so far), defined in
// relaxation/relaxation_work.h.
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

// Starts the relaxation of `segment` (kept by pointer until finish_relaxation). When every atom
// of both ends lies on one line (within 1e-6 A) and the straight line brings two atoms closer than
// CONTACT_KEPT times the ends' closest contact, no force can take an atom off the line, so atoms
// could only pass through each other: the generated points are then moved off it first, atom i of
// the point at t by 0.1 A * 4 t (1 - t) * (+1 for even i, -1 for odd i) along the unit vector
// across the line nearest the coordinate axis most nearly at right angles to it.
void start_relaxation(Relaxation& relaxation, Segment& segment, const RelaxSettings& settings);

// Runs at most `iterations` more iterations; true when the relaxation has ended (converged or at
// its iteration limit).
bool advance_relaxation(Relaxation& relaxation, std::int32_t iterations);

// Ends the relaxation: the segment's generated frames hold the best band found, and the report
// says how it ended. Frees the working arrays.
RelaxReport finish_relaxation(Relaxation& relaxation);

// How far (Angstrom) an atom of a generated point of the segment between `first` and `last` may
// get from its place on the straight line between them: the relaxation holds each atom within
// `margin` plus the straight line's largest move of an atom times min(t, 1 - t).
double farthest_from_straight_line(std::span<const Xyz> first, std::span<const Xyz> last,
                                   double margin = RelaxSettings{}.bound_margin);

// The potential of frame `frame` (a generated point, 0 < frame < frames.size() - 1) and its
// force, minus its gradient, per atom: by the same pair list and terms as the relaxation. For
// tests and reports; allocates its own working arrays.
double point_potential(const Segment& segment, std::size_t frame, const RelaxSettings& settings,
                       std::vector<Xyz>& force);

}  // namespace kivron
