// The relaxation engine's working state, shared by its pieces (an internal header of
// src/relaxation): the pair potential (pair_potential.cpp, its terms in pair_terms.h), the band
// forces (band_forces.cpp), the optimizers (fire_optimizer.cpp, lbfgs_optimizer.cpp), the band's
// shape (band_shape.cpp) and the driver (relaxation.cpp) that plugs them together.
//
// Every sum runs in one fixed order: an image's terms atom by atom on one thread, the band's sums
// image by image on the caller's thread, so the bits do not depend on the number of threads. The
// coordinate path uses + - * / and sqrt alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "measure/closest_contact.h"
#include "measure/neighbour_grid.h"
#include "measure/rigid_fit.h"
#include "measure/xyz.h"
#include "relaxation/relaxation.h"
#include "workers/worker_pool.h"

namespace kivron {

// Two atoms closer than this (Angstrom) in both ends are one place given twice: their pair leaves
// the potential (1/d^4 of a distance about zero turns rounding into forces of 10^12), and the
// relaxed band keeps no contact of theirs. No bond or contact of a real structure is this short.
inline constexpr double COINCIDENT = 0.1;

// What one generated point's tasks hand to the band's sums.
struct ImageSums {
    double force_velocity = 0, force_force = 0, velocity_velocity = 0;
    double largest2 = 0;           // the largest squared force on an atom
    std::size_t largest_atom = 0;  // the first atom that feels it
    double moved2 = 0;  // the largest squared move of an atom since the pair list was built
    bool held = false;  // an atom was held back at its bound by the last move
};

// FIRE's state over the whole band (fire_optimizer.cpp).
struct FireState {
    double dt = 0, alpha = 0;
    int positive_steps = 0;
};

// How this iteration's FIRE move mixes the velocity and the force: v <- mix_v v + mix_f F.
struct FireMix {
    double velocity = 1, force = 0;
};

// The L-BFGS optimizer's state over the whole band (lbfgs_optimizer.cpp): per memory slot and per
// generated point, a step s and the change y of minus the NEB force it brought; each point's are
// turned with its atoms when it is superposed onto its neighbours.
struct LbfgsState {
    std::vector<std::vector<std::vector<Xyz>>> steps, changes;  // [slot][point][atom]
    std::vector<double> rho;                                    // 1 / (s . y) per slot
    std::size_t used = 0, newest = 0;
    double scale = 0;  // the inverse curvature of the first step, s . y / y . y of the newest pair
    // The last step taken and the force before it, per point; `stepped` while the pair is sound.
    std::vector<std::vector<Xyz>> last_step, last_force, direction;
    bool stepped = false;
    // The largest step of an atom now, and the band's sum of squared forces before the last step.
    double trust = 0, last_force2 = 0;
    std::vector<double> partial, partial2;  // per point: its share of a band's dot product
};

// The preconditioned optimizer's P (preconditioner.cpp): pairs closer than PRECOND_REACH
// (Angstrom) in a point enter it, and PRECOND_SHIFT (the potential's units per Angstrom^2, about
// the stiffness 2 / d^4 of a pair 1.8 A apart) times the identity is added to it: the shift
// holds the steps of the soft modes that the band's spring and projection stiffen but P does not
// see (0.03 gave 84 iterations at 9,999 atoms, 0.2 gave 45; bench/RESULTS.md).
inline constexpr double PRECOND_REACH = 3.0;
inline constexpr double PRECOND_SHIFT = 0.2;

// One worker's P of the point it is solving and the conjugate gradients' vectors. Pair e of atom
// i (offset[i] <= e < offset[i + 1]) joins it to partner[e] with the block a I + v v^T, a =
// across[e] and v = along[e] (in float: P only shapes the step, and is rebuilt at every one).
struct PreconScratch {
    std::vector<std::uint32_t> offset, partner;
    std::vector<std::array<float, 3>> along;
    std::vector<float> across;
    // P's diagonal inverted, per atom and component: the conjugate gradients' preconditioner.
    std::vector<Xyz> inverse_diagonal;
    std::vector<Xyz> tangent, solution, residual, search, product;
};

// The preconditioned optimizer's state.
struct PreconState {
    // The entries of the pair list within PRECOND_REACH plus the skin in some frame at the pair
    // list's build (every pair that can come within the reach before the next build), atom by
    // atom: entries short_offset[i] .. short_offset[i + 1] - 1 are atom i's.
    std::vector<std::uint32_t> short_pairs;
    std::vector<std::size_t> short_offset;
    std::vector<PreconScratch> scratch;  // per worker
    // Per generated point, the last step's solution across the tangent, where the next starts.
    std::vector<std::vector<std::array<float, 3>>> across_start;
    bool stale = true;  // the pair list was built again since short_pairs was
};

struct RelaxationWork {
    std::size_t atoms = 0;
    std::size_t images = 0;  // generated points: frames 1 .. images
    Periodicity periodicity;
    double cutoff = 0, switch_on = 0, inverse_switch_width = 0;
    // From this d^2 on a pair adds exactly nothing (silent_distance2 in pair_terms.h).
    double silent_distance2 = std::numeric_limits<double>::infinity();
    PairList pairs;
    std::vector<NeighbourGrid> grids;
    std::vector<double> first_distance, last_distance;                      // per listed pair
    std::vector<std::vector<Xyz>> force, velocity, middle, at_build, best;  // per generated point
    std::vector<RigidMotion> fits;                                          // per generated point
    std::vector<double> objective;                                          // per frame
    // The bound (bound_radius): its margin, and the largest move of an atom between the ends plus
    // the margin.
    double bound_margin = 0, bound_reach = 0;
    std::vector<ImageSums> sums;  // per generated point
    FireState fire;
    LbfgsState lbfgs;
    PreconState precond;
    double largest = 0;  // the largest force of the current band
    // Where it is: the generated point (index into the points, 0 for frame 1) and the atom.
    std::size_t largest_image = 0, largest_atom = 0;
    std::size_t best_image = 0, best_atom = 0;  // the same of the best band
    bool held = false;                          // an atom of the current band is held at its bound
    double best_largest = std::numeric_limits<double>::infinity();
    std::int32_t best_iteration = 0;
    ContactGrid contact_grid;
    // The workers of the relaxation, from start_relaxation to finish_relaxation (one, the
    // caller's thread, until it starts them).
    WorkerPool pool;
};

// The parameter of generated point k (frame k + 1) along the segment, k + 1 over the intervals.
inline double image_parameter(const RelaxationWork& w, std::size_t k) {
    return static_cast<double>(k + 1) / static_cast<double>(w.images + 1);
}

// --- The pair potential (pair_potential.cpp) ---

// The pair list over both ends and every point, with each pair's distances in the two ends; the
// pairs coincident in both ends left out. Records every point's places at the build.
void build_pairs(RelaxationWork& w, const Segment& s, const RelaxSettings& settings);

// The potential of generated point k (frame k + 1) into w.objective[k + 1] and its force,
// -gradient, into w.force[k], over the pair list as it stands.
void image_potential(RelaxationWork& w, const Segment& s, std::size_t k);

// The pass of point k in `parts` parts of about as many pairs, part after part: part `part`
// (0 clears the forces). The parts in order give the bits of image_potential, so that the parts
// of one point may run on different workers one after the other (run_chains).
void image_potential_part(RelaxationWork& w, const Segment& s, std::size_t k, std::size_t part,
                          std::size_t parts);

// The same at x86-64's baseline width (SSE2), which image_potential uses where AVX2 does not run.
void image_potential_baseline(RelaxationWork& w, const Segment& s, std::size_t k);

// The same pair by pair, one term after the other: the reference of image_potential, the same bits.
void image_potential_reference(RelaxationWork& w, const Segment& s, std::size_t k);

// Frees the pair list and its distances (the potentials are not taken again).
void release_pairs(RelaxationWork& w);

// --- The band forces (band_forces.cpp) ---

// Takes the rigid part of a motion `v` of the atoms at `x` out of v: the translation and (when
// `rotations`) the infinitesimal rotation about x's centroid that best fit it (least squares).
void remove_rigid_part(const std::vector<Xyz>& x, std::vector<Xyz>& v, bool rotations);

// The NEB forces of the band from the potentials in w.force: w.force and w.sums of every point,
// then w.largest and w.held of the band.
void evaluate_neb(RelaxationWork& w, const Segment& s, const RelaxSettings& settings);

// The rigid motion that superposes generated point k onto the midpoint of its neighbours, read
// from the frames as they stand (every point's fit is taken before any is applied).
void fit_image(RelaxationWork& w, const Segment& s, std::size_t k);

// Applies point k's fit to its atoms, velocity and force, holds its atoms within their bound
// again, and records the largest move of an atom since the pair list was built.
void superpose_image(RelaxationWork& w, Segment& s, std::size_t k);

// --- The optimizer (fire_optimizer.cpp) ---

// FIRE's state at the start of a relaxation.
FireState start_fire();

// FIRE's decision from the band's power along the velocity (the sums of the last forces): the
// mix of this iteration's move, the time step and the mixing updated.
FireMix fire_mix(RelaxationWork& w);

// One FIRE move of generated point k with the step `mix`, each atom's step capped and each atom
// kept within its bound; records the largest move since the pair list was built and whether an
// atom was held back.
void move_image(RelaxationWork& w, Segment& s, const RelaxSettings& settings, std::size_t k,
                const FireMix& mix);

// The radius of generated point k's bound about each atom's place on the straight line.
double bound_radius(const RelaxationWork& w, std::size_t k);

// Holds atom i of generated point k, about to be at `next`, within `radius` of its place on the
// straight line: on the edge and at rest when beyond it. True when it was held.
bool hold_within_bound(const RelaxationWork& w, const Segment& s, std::size_t k, std::size_t i,
                       double radius, Xyz& next, Xyz& velocity);

// --- The L-BFGS optimizer (lbfgs_optimizer.cpp) ---

// The L-BFGS state at the start of a relaxation.
void start_lbfgs(RelaxationWork& w, const RelaxSettings& settings);

// Takes the last step's pair into the memory (or empties it), and the band's next direction into
// w.lbfgs.direction; returns the factor that scales it so that no atom moves more than the cap.
double lbfgs_direction(RelaxationWork& w, const RelaxSettings& settings);

// Moves generated point k by `factor` times its direction, each atom kept within its bound;
// records the step, the force before it, the largest move since the pair list was built and
// whether an atom was held back.
void lbfgs_move_image(RelaxationWork& w, Segment& s, std::size_t k, double factor);

// Turns point k's memory with the rigid motion that superposed it (w.fits[k]).
void lbfgs_turn_image(RelaxationWork& w, std::size_t k);

// --- The preconditioned optimizer (preconditioner.cpp) ---

// Its state at the start of a relaxation (the pair list not built yet).
void start_preconditioner(RelaxationWork& w);

// The short pair list from the pair list as it stands.
void build_short_pairs(RelaxationWork& w, const Segment& s, const RelaxSettings& settings);

// Generated point k's P from its places now, into `p`.
void gather_preconditioner(const RelaxationWork& w, const Segment& s, std::size_t k,
                           PreconScratch& p);

// out = P y for the P in `p` (out sized as y).
void apply_preconditioner(const PreconScratch& p, const std::vector<Xyz>& y, std::vector<Xyz>& out);

// Solves P y = b by conjugate gradients (P's diagonal their preconditioner) from y as given, until
// |b - P y| is at most tolerance |b| or after `limit` steps; returns the steps taken.
int solve_preconditioner(PreconScratch& p, const std::vector<Xyz>& b, std::vector<Xyz>& y,
                         double tolerance, int limit);

// Replaces point k's NEB force in w.force (judged already) by its step direction, zero exactly
// where the force is: across the tangent the force solved against P under the constraint that
// the step stays across, along it the force as it is; the rigid part taken out; the direction's
// sum of squares into w.sums[k].force_force (FIRE's power stays the force's along the velocity).
void precondition_image(RelaxationWork& w, const Segment& s, std::size_t k, std::size_t worker);

// The short pair list built again if the pair list was, then every point's direction.
void precondition_band(RelaxationWork& w, const Segment& s, const RelaxSettings& settings);

// --- The band's shape (band_shape.cpp) ---

// Whether every atom of `frames` lies within 1e-6 A of one line; `along` is then its unit
// direction (the line through atom 0 of the first frame and the atom farthest from it).
bool on_one_line(std::initializer_list<const std::vector<Xyz>*> frames, Xyz& along);

}  // namespace kivron
