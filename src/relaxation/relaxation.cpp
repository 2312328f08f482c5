// The relaxation of one segment of the band on the image-dependent pair potential (IDPP): nudged
// elastic band forces with a spring across kinks, the rigid motion of each image taken out of its
// force and velocity and each image kept superposed onto its neighbours, FIRE steps capped per
// atom, a pair list with a skin, the images shared out among threads, and the verdict on the band's
// shape.
//
// The potential of the generated point k of K intervals (t = k / K) is
//   S_k = sum over pairs i < j of w(d_ij) (target_ij - d_ij)^2,  w(d) = 1 / d^4,
//   target_ij = (1 - t) d_ij(first) + t d_ij(last),
// d_ij the current distance (in a cell, one term for each image of the pair within the cut-off,
// its distances in the ends those of the same image). Pairs fade out smoothly before the cut-off
// (RelaxSettings says why it lies where it does), so that the potential has no step when the pair
// list is rebuilt; tests compare the band with the one of every pair.
//
// Every sum runs in one fixed order: an image's terms atom by atom on one thread, the band's sums
// image by image on the caller's thread, so the bits do not depend on the number of threads. The
// coordinate path uses + - * / and sqrt alone.
#include "relaxation/relaxation.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "measure/closest_contact.h"
#include "measure/rigid_fit.h"
#include "workers/worker_pool.h"

namespace kivron {

namespace {

// FIRE (Bitzek et al., Phys. Rev. Lett. 97, 170201, 2006) with its usual constants but the first
// time step: 0.5 instead of 0.1 took half the iterations on every band measured (the step cap and
// the restart of overshooting atoms keep the first steps safe).
constexpr double FIRE_DT_START = 0.5;
constexpr double FIRE_DT_MAX = 1.0;
constexpr double FIRE_GROW = 1.1;
constexpr double FIRE_SHRINK = 0.5;
constexpr double FIRE_ALPHA_START = 0.1;
constexpr double FIRE_ALPHA_DECAY = 0.99;
constexpr int FIRE_WAIT = 5;

// Two atoms closer than this in both ends are one place given twice: their target is about zero
// at every point, and 1/d^4 of a distance about zero turns the rounding of the coordinates into
// forces of 10^12 and more, while beyond twice its target a pair's term falls as 1/d^2 and pushes
// the pair apart without end. Such pairs are left out of the potential: nothing between them to
// keep, and their terms with every other atom agree, so they move together. No bond or contact
// of a real structure is this short.
constexpr double COINCIDENT = 0.1;

// The spring across the tangent where the band turns, times the spring along it. Points of a
// band around a clash choose their way round one by one, and a point that went the other way
// stays there without it: chair to boat of cyclohexane relaxed to steps turning by up to 133
// degrees and a path 3.2 times its chord on 19 intervals. From 1 to 10 times it straightened
// every band measured with bonds kept (bench/RESULTS.md), 5 the most evenly; a switch that comes
// on sooner (linear in z) cut corners through a bond.
constexpr double KINK_SPRING = 5;

// Every atom of a generated point stays within this much (Angstrom) more than the straight line's
// largest move of an atom of both its places in the ends: a step that would take it farther is
// cut back there, and a band with an atom held back is not taken as converged or as the best
// band. On ordinary bands no atom comes near it.
constexpr double BOUND_MARGIN = 2.0;

// A worker is given at least this many atom-points of the band: below it, waking a worker for
// every phase of an iteration costs more than its share of the work.
constexpr std::size_t ATOM_POINTS_PER_WORKER = 512;

struct ImageSums {
    double force_velocity = 0, force_force = 0, velocity_velocity = 0;
    double largest2 = 0;  // the largest squared force on an atom
    double moved2 = 0;    // the largest squared move of an atom since the pair list was built
    bool held = false;    // an atom was held back at its bound by the last move
};

}  // namespace

struct RelaxationWork {
    std::size_t atoms = 0;
    std::size_t images = 0;  // generated points: frames 1 .. images
    Periodicity periodicity;
    double cutoff = 0, switch_on = 0, inverse_switch_width = 0;
    PairList pairs;
    std::vector<NeighbourGrid> grids;
    std::vector<double> first_distance, last_distance;                      // per listed pair
    std::vector<std::vector<Xyz>> force, velocity, middle, at_build, best;  // per generated point
    std::vector<RigidMotion> fits;                                          // per generated point
    std::vector<double> objective;                                          // per frame
    double bound_reach = 0;       // the largest move of an atom between the ends, plus BOUND_MARGIN
    std::vector<ImageSums> sums;  // per generated point
    double dt = FIRE_DT_START, alpha = FIRE_ALPHA_START;
    int positive_steps = 0;
    double largest = 0;  // the largest force of the current band
    bool held = false;   // an atom of the current band is held at its bound
    double best_largest = std::numeric_limits<double>::infinity();
    std::int32_t best_iteration = 0;
    ContactGrid contact_grid;
    // The workers of the relaxation, from start_relaxation to finish_relaxation (one, the
    // caller's thread, until it starts them).
    WorkerPool pool;
};

void RelaxationWorkDeleter::operator()(RelaxationWork* work) const {
    if (work) stop_pool(work->pool);
    delete work;
}

namespace {

double length(const Xyz& r) {
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
}

// The displacement from a to the image of b shifted by `shift` (a pair list entry's), or from a to
// b outside a cell.
constexpr Xyz NO_SHIFT{0, 0, 0};

inline Xyz image_between(bool periodic, const Xyz& a, const Xyz& b, const Xyz& shift) {
    const Xyz r{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return periodic ? Xyz{r[0] + shift[0], r[1] + shift[1], r[2] + shift[2]} : r;
}

std::vector<std::span<const Xyz>> all_frames(const Segment& s) {
    std::vector<std::span<const Xyz>> frames;
    frames.reserve(s.frames.size());
    for (const auto& f : s.frames)
        frames.emplace_back(f);
    return frames;
}

// The pair list over both ends and every point, with each pair's distances in the two ends.
void build_pairs(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    const auto frames = all_frames(s);
    build_pair_list(w.pairs, frames, settings.pair_cutoff + settings.skin, w.periodicity, w.grids,
                    w.pool);
    w.cutoff = settings.pair_cutoff;
    w.switch_on = settings.pair_cutoff - settings.switch_width;
    if (!(w.switch_on > 0)) w.switch_on = 0;
    w.inverse_switch_width = w.cutoff > w.switch_on ? 1 / (w.cutoff - w.switch_on) : 0;
    const std::size_t count = w.pairs.partner.size();
    w.first_distance.resize(count);
    w.last_distance.resize(count);
    const auto& a = s.frames.front();
    const auto& b = s.frames.back();
    // Pairs near coincident in both ends leave the list (COINCIDENT says why). In a cell each
    // entry is one image of its pair, the same in both ends and every point.
    const bool periodic = w.periodicity.periodic;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const std::size_t start = w.pairs.offset[i], end = w.pairs.offset[i + 1];
        w.pairs.offset[i] = kept;
        for (std::size_t p = start; p < end; ++p) {
            const std::uint32_t j = w.pairs.partner[p];
            const Xyz shift = periodic ? w.pairs.shift[p] : NO_SHIFT;
            const double first = length(image_between(periodic, a[i], a[j], shift));
            const double last = length(image_between(periodic, b[i], b[j], shift));
            if (first < COINCIDENT && last < COINCIDENT) continue;
            w.pairs.partner[kept] = j;
            if (periodic) w.pairs.shift[kept] = shift;
            w.first_distance[kept] = first;
            w.last_distance[kept] = last;
            ++kept;
        }
    }
    w.pairs.offset[w.atoms] = kept;
    w.pairs.partner.resize(kept);
    if (periodic) w.pairs.shift.resize(kept);
    w.first_distance.resize(kept);
    w.last_distance.resize(kept);
    for (std::size_t k = 0; k < w.images; ++k)
        w.at_build[k] = s.frames[k + 1];
}

// The potential of generated point k (frame k + 1) and its force, -gradient, into w.force[k].
void image_potential(RelaxationWork& w, const Segment& s, std::size_t k) {
    const Xyz* x = s.frames[k + 1].data();
    Xyz* f = w.force[k].data();
    std::fill(f, f + w.atoms, Xyz{0, 0, 0});
    const double t = static_cast<double>(k + 1) / static_cast<double>(w.images + 1);
    const double u = 1 - t;
    // Locals, so that the writes of forces (doubles) cannot be taken to change them.
    const bool periodic = w.periodicity.periodic;
    const Xyz* shift = w.pairs.shift.data();
    const std::size_t* offset = w.pairs.offset.data();
    const std::uint32_t* partner = w.pairs.partner.data();
    const double* first = w.first_distance.data();
    const double* last = w.last_distance.data();
    const double switch_on = w.switch_on, inverse_width = w.inverse_switch_width;
    const std::size_t atoms = w.atoms;
    double sum = 0;
    for (std::size_t i = 0; i < atoms; ++i) {
        const Xyz xi = x[i];
        Xyz fi{0, 0, 0};
        for (std::size_t p = offset[i], end = offset[i + 1]; p < end; ++p) {
            const std::uint32_t j = partner[p];
            const Xyz r = image_between(periodic, xi, x[j], periodic ? shift[p] : NO_SHIFT);
            const double d2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
            // Coincident atoms: no direction to push them apart along, and no finite weight.
            if (!(d2 > 0)) continue;
            const double d = std::sqrt(d2);
            const double inverse2 = 1 / d2;
            const double inverse = d * inverse2;
            const double weight = inverse2 * inverse2;
            const double e = u * first[p] + t * last[p] - d;
            // The term w e^2 and its slope along d, -2 w e (1 + 2 e / d), faded out by
            // 1 - z^3 (10 - 15 z + 6 z^2), z from 0 at switch_on to 1 at the cut-off: twice
            // differentiable, so that pairs leave the sum smoothly. Written without branches:
            // z = 0 (fade 1, slope 0) below the fade and z = 1 (fade 0, slope 0) beyond it.
            double z = (d - switch_on) * inverse_width;
            z = z < 0 ? 0 : (z > 1 ? 1 : z);
            const double y = 1 - z;
            const double fade = 1 - z * z * z * (10 - 15 * z + 6 * z * z);
            const double fade_slope = -30 * z * z * y * y * inverse_width;
            const double term = weight * e * e;
            const double slope =
                fade * (-2 * weight * e * (d + 2 * e) * inverse) + fade_slope * term;
            sum += fade * term;
            // The gradient on j is slope * r / d, on i its opposite.
            const double c = slope * inverse;
            for (int q = 0; q < 3; ++q) {
                fi[q] += c * r[q];
                f[j][q] -= c * r[q];
            }
        }
        for (int q = 0; q < 3; ++q)
            f[i][q] += fi[q];
    }
    w.objective[k + 1] = sum;
}

// The rigid part of a motion `v` of the atoms at `x`: the translation and the infinitesimal
// rotation about the centroid of x that best fit it (least squares), removed from v in place.
// The pair potential does not change under a rigid motion, so nothing in it holds an image's
// orientation; the spring along the tangent, which compares Cartesian places of neighbours, does
// pull on it, and left alone the images turn against each other until their Cartesian spacing is
// even (the internal change crammed into few intervals). With these six modes taken out of every
// image's force and velocity (the Eckart-like frame of a band of molecules), an image changes only
// its shape to first order: the straight line between superposed ends has no rotation at any
// point (the chord is torque free about every point of it). What a finite step still turns, and
// what the turns of many steps add up to, superpose_image takes out; without it the ring flip's
// neighbours still ended up to 3.5 degrees apart. The rotation solves I w = L by Cholesky of the
// inertia tensor (the Gram matrix of the three rotation generators, so that this is Gram-Schmidt of
// them), a pivot at rounding level dropped: a linear image has no rotation about its own axis. Sums
// in atom order; + - * / and sqrt only.
void remove_rigid_part(const std::vector<Xyz>& x, std::vector<Xyz>& v, bool rotations) {
    const std::size_t n = x.size();
    if (n == 0) return;
    Xyz centre{0, 0, 0}, shift{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i)
        for (int q = 0; q < 3; ++q) {
            centre[q] += x[i][q];
            shift[q] += v[i][q];
        }
    const double inverse_n = 1 / static_cast<double>(n);
    for (int q = 0; q < 3; ++q) {
        centre[q] *= inverse_n;
        shift[q] *= inverse_n;
    }
    double g[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    double b[3] = {0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const Xyz r{x[i][0] - centre[0], x[i][1] - centre[1], x[i][2] - centre[2]};
        const Xyz u{v[i][0] - shift[0], v[i][1] - shift[1], v[i][2] - shift[2]};
        const double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                g[p][q] += (p == q ? r2 : 0) - r[p] * r[q];
        b[0] += r[1] * u[2] - r[2] * u[1];
        b[1] += r[2] * u[0] - r[0] * u[2];
        b[2] += r[0] * u[1] - r[1] * u[0];
    }
    // In a periodic cell a rotation changes the pair distances, so only the translation is free.
    const double floor = rotations ? 1e-10 * (g[0][0] + g[1][1] + g[2][2]) : INFINITY;
    double l[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    bool kept[3] = {false, false, false};
    for (int j = 0; j < 3; ++j) {
        double pivot = g[j][j];
        for (int k = 0; k < j; ++k)
            pivot -= l[j][k] * l[j][k];
        if (!(pivot > floor)) continue;
        kept[j] = true;
        l[j][j] = std::sqrt(pivot);
        for (int i = j + 1; i < 3; ++i) {
            double e = g[i][j];
            for (int k = 0; k < j; ++k)
                e -= l[i][k] * l[j][k];
            l[i][j] = e / l[j][j];
        }
    }
    // The coefficients c on the orthonormalised generators (L c = b), then w from L^T w = c.
    double c[3] = {0, 0, 0}, w[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
        if (!kept[j]) continue;
        double e = b[j];
        for (int k = 0; k < j; ++k)
            e -= l[j][k] * c[k];
        c[j] = e / l[j][j];
    }
    for (int j = 2; j >= 0; --j) {
        if (!kept[j]) continue;
        double e = c[j];
        for (int i = j + 1; i < 3; ++i)
            e -= l[i][j] * w[i];
        w[j] = e / l[j][j];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Xyz r{x[i][0] - centre[0], x[i][1] - centre[1], x[i][2] - centre[2]};
        v[i][0] -= shift[0] + (w[1] * r[2] - w[2] * r[1]);
        v[i][1] -= shift[1] + (w[2] * r[0] - w[0] * r[2]);
        v[i][2] -= shift[2] + (w[0] * r[1] - w[1] * r[0]);
    }
}

// The NEB force of generated point k: the potential's force without its part along the tangent,
// plus the spring's along it. The tangent is the bisector of the unit vectors to the two
// neighbours (Jonsson, Mills and Jacobsen's first form), and the spring is the elastic band's
// force k ((after - x) - (x - before)) along it, which is k (|after - x| - |x - before|) times
// cos(angle / 2) between the neighbours: zero exactly when the points are evenly spaced.
// Not the improved tangent that points to the neighbour higher in potential: that one exists to
// keep kinks out of a band over a barrier, and this potential has no barrier (it is near its
// least at every point and zero at both ends); on bands of many independent moves its choice of
// neighbour flips between directions far apart, and with it the relaxation of 10^4 atoms either
// oscillated without end (spring of the two lengths) or bunched the points (elastic spring).
void neb_force(RelaxationWork& w, const Segment& s, const RelaxSettings& settings, std::size_t k) {
    const std::vector<Xyz>& before = s.frames[k];
    const std::vector<Xyz>& x = s.frames[k + 1];
    const std::vector<Xyz>& after = s.frames[k + 2];
    std::vector<Xyz>& f = w.force[k];
    const std::vector<Xyz>& v = w.velocity[k];
    double next2 = 0, previous2 = 0, turn = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        for (int q = 0; q < 3; ++q) {
            const double n = after[i][q] - x[i][q];
            const double p = x[i][q] - before[i][q];
            next2 += n * n;
            previous2 += p * p;
            turn += n * p;
        }
    }
    // The tangent, unnormalised: up (after - x) + down (x - before); a neighbour that coincides
    // with the point adds nothing.
    const double up = next2 > 0 ? 1 / std::sqrt(next2) : 0;
    const double down = previous2 > 0 ? 1 / std::sqrt(previous2) : 0;
    double tangent2 = 0, along = 0, stretch = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        for (int q = 0; q < 3; ++q) {
            const double n = after[i][q] - x[i][q];
            const double p = x[i][q] - before[i][q];
            const double tq = up * n + down * p;
            tangent2 += tq * tq;
            along += f[i][q] * tq;
            stretch += (n - p) * tq;
        }
    }
    // No tangent (all three frames the same, or the neighbours opposite): no spring either.
    const double norm = std::sqrt(tangent2);
    const double scale = norm > 0 ? 1 / norm : 0;
    const double spring = settings.spring * stretch * scale;
    // F - (F.tau) tau + spring tau, with tau = raw * scale.
    // Where the band turns at the point, the spring also acts across the tangent, so that a kink
    // straightens (Jonsson, Mills and Jacobsen's switching function of the angle between the two
    // steps, here the smooth step 3 z^2 - 2 z^3 of z = (1 - cos) / 2: nothing on a straight band,
    // half of it at a right angle, all of it where the band turns back).
    const double cosine = turn * up * down;
    const double z = (1 - cosine) * 0.5;
    const double kink = settings.spring * KINK_SPRING * z * z * (3 - 2 * z);
    const double c = (spring - along * scale - kink * stretch * scale) * scale;
    for (std::size_t i = 0; i < w.atoms; ++i)
        for (int q = 0; q < 3; ++q) {
            const double n = after[i][q] - x[i][q];
            const double p = x[i][q] - before[i][q];
            f[i][q] += c * (up * n + down * p) + kink * (n - p);
        }
    remove_rigid_part(x, f, !w.periodicity.periodic);
    ImageSums sums;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        double fi2 = 0;
        for (int q = 0; q < 3; ++q) {
            const double fq = f[i][q];
            fi2 += fq * fq;
            sums.force_velocity += fq * v[i][q];
            sums.velocity_velocity += v[i][q] * v[i][q];
        }
        sums.force_force += fi2;
        if (fi2 > sums.largest2) sums.largest2 = fi2;
    }
    sums.moved2 = w.sums[k].moved2;
    sums.held = w.sums[k].held;
    w.sums[k] = sums;
}

// The bound of generated point k: a ball about each atom's place on the straight line, of
// radius margin + L min(t, 1 - t), L the straight line's largest move of an atom, so that no
// point of it lies farther than L + margin from either end.
double bound_radius(const RelaxationWork& w, std::size_t k) {
    const double t = static_cast<double>(k + 1) / static_cast<double>(w.images + 1);
    const double reach = w.bound_reach - BOUND_MARGIN;
    return BOUND_MARGIN + reach * (t < 0.5 ? t : 1 - t);
}

// Holds atom i of generated point k, about to be at `next`, within its ball: on its edge and at
// rest when beyond it (a band that runs away is not relaxing). True when it was held.
bool hold_within_bound(const RelaxationWork& w, const Segment& s, std::size_t k, std::size_t i,
                       double radius, Xyz& next, Xyz& velocity) {
    const std::vector<Xyz>& a = s.frames.front();
    const std::vector<Xyz>& b = s.frames.back();
    const double t = static_cast<double>(k + 1) / static_cast<double>(w.images + 1);
    Xyz off;
    for (int q = 0; q < 3; ++q)
        off[q] = next[q] - (a[i][q] + t * (b[i][q] - a[i][q]));
    const double off2 = off[0] * off[0] + off[1] * off[1] + off[2] * off[2];
    if (!(off2 > radius * radius)) return false;
    const double shrink = radius / std::sqrt(off2);
    for (int q = 0; q < 3; ++q) {
        next[q] -= off[q] - off[q] * shrink;
        velocity[q] = 0;
    }
    return true;
}

// One FIRE move of generated point k: v <- mix_v v + mix_f F, v <- v + dt F, x <- x + dt v with
// each atom's move capped and each atom kept within its bound; records the largest move since
// the pair list was built and whether an atom was held back. The velocity is kept free of rigid
// motion (remove_rigid_part: an atom's restart is its own, so it leaves a rigid part behind); what
// an atom's cap leaves of one, superpose_image takes out. Taking it out of the step as well, the
// whole step shrunk where that lifted an atom above its cap, took a third more iterations on
// bench/idpp's waters and nothing from the ring flip.
void move_image(RelaxationWork& w, Segment& s, const RelaxSettings& settings, std::size_t k,
                double mix_v, double mix_f) {
    std::vector<Xyz>& x = s.frames[k + 1];
    std::vector<Xyz>& v = w.velocity[k];
    const std::vector<Xyz>& f = w.force[k];
    const std::vector<Xyz>& origin = w.at_build[k];
    const double cap2 = settings.max_step * settings.max_step;
    const double radius = bound_radius(w, k);
    for (std::size_t i = 0; i < w.atoms; ++i) {
        // An atom moving against its force has overshot: it starts again from rest, whatever the
        // rest of the band does (the potential is a sum of local terms, and one stiff spot must
        // not make the whole band oscillate or stop).
        const double power = v[i][0] * f[i][0] + v[i][1] * f[i][1] + v[i][2] * f[i][2];
        const double keep = power < 0 ? 0 : mix_v;
        for (int q = 0; q < 3; ++q)
            v[i][q] = keep * v[i][q] + mix_f * f[i][q] + w.dt * f[i][q];
    }
    remove_rigid_part(x, v, !w.periodicity.periodic);
    double moved2 = 0;
    bool held = false;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        Xyz step;
        for (int q = 0; q < 3; ++q)
            step[q] = w.dt * v[i][q];
        const double step2 = step[0] * step[0] + step[1] * step[1] + step[2] * step[2];
        if (step2 > cap2) {
            const double shrink = settings.max_step / std::sqrt(step2);
            for (double& q : step)
                q *= shrink;
        }
        Xyz next;
        for (int q = 0; q < 3; ++q)
            next[q] = x[i][q] + step[q];
        if (hold_within_bound(w, s, k, i, radius, next, v[i])) held = true;
        double m2 = 0;
        for (int q = 0; q < 3; ++q) {
            x[i][q] = next[q];
            const double m = x[i][q] - origin[i][q];
            m2 += m * m;
        }
        if (m2 > moved2) moved2 = m2;
    }
    w.sums[k].moved2 = moved2;
    w.sums[k].held = held;
}

// The rigid motion that superposes generated point k onto the midpoint of its two neighbours,
// which makes |x - before|^2 + |x - after|^2 least over rigid motions of x: read from the frames
// as they stand, so that every point's fit is taken before any is applied (the same bits for any
// threads). Repeated at every iteration, this brings the band to the orientations that make the
// sum of its squared steps least: neighbours then differ by no rotation but the one their internal
// change brings, spread evenly along the band. Chosen over superposing each point onto the one
// before (a chain through the band, one point after another) and onto its own place on the
// straight line (which leaves the turns that a bent band's neighbours need crammed where the band
// bends: up to 2.5 degrees between the ring flip's neighbours against 1.0 evenly).
void fit_image(RelaxationWork& w, const Segment& s, std::size_t k) {
    const std::vector<Xyz>& before = s.frames[k];
    const std::vector<Xyz>& after = s.frames[k + 2];
    std::vector<Xyz>& middle = w.middle[k];
    for (std::size_t i = 0; i < w.atoms; ++i)
        for (int q = 0; q < 3; ++q)
            middle[i][q] = 0.5 * (before[i][q] + after[i][q]);
    if (!best_rigid_motion(s.frames[k + 1], middle, w.fits[k])) w.fits[k] = {};
}

void turn(const RigidMotion& m, std::vector<Xyz>& vectors) {
    for (Xyz& u : vectors) {
        const Xyz o = u;
        for (int r = 0; r < 3; ++r)
            u[r] = m.rotation[r][0] * o[0] + m.rotation[r][1] * o[1] + m.rotation[r][2] * o[2];
    }
}

// Applies point k's fit to its atoms, its velocity and its force (the potential does not change
// under a rigid motion, so its force turns with the atoms), holds its atoms within their bound
// again, and records the largest move of an atom since the pair list was built.
void superpose_image(RelaxationWork& w, Segment& s, std::size_t k) {
    std::vector<Xyz>& x = s.frames[k + 1];
    apply_rigid_motion(w.fits[k], x);
    turn(w.fits[k], w.velocity[k]);
    turn(w.fits[k], w.force[k]);
    const double radius = bound_radius(w, k);
    for (std::size_t i = 0; i < w.atoms; ++i)
        if (hold_within_bound(w, s, k, i, radius, x[i], w.velocity[k][i])) w.sums[k].held = true;
    double moved2 = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        double m2 = 0;
        for (int q = 0; q < 3; ++q) {
            const double m = x[i][q] - w.at_build[k][i][q];
            m2 += m * m;
        }
        if (m2 > moved2) moved2 = m2;
    }
    w.sums[k].moved2 = moved2;
}

// The NEB forces of the band, from the potentials already in w.force and w.objective.
void evaluate_neb(Relaxation& r) {
    RelaxationWork& w = *r.work;
    Segment& s = *r.segment;
    run_tasks(w.pool, w.images,
              [&](std::size_t k, std::size_t) { neb_force(w, s, r.settings, k); });
    double largest2 = 0;
    w.held = false;
    for (const ImageSums& sums : w.sums) {
        if (sums.largest2 > largest2) largest2 = sums.largest2;
        if (sums.held) w.held = true;
    }
    w.largest = std::sqrt(largest2);
}

bool is_finite(const Xyz& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The closest contact over the generated points: the contact and the frame it lies in.
void closest_over_points(RelaxationWork& w, const Segment& s, Contact& contact,
                         std::size_t& frame) {
    contact = {};
    frame = 0;
    for (std::size_t k = 1; k + 1 < s.frames.size(); ++k) {
        const Contact c = closest_contact(s.frames[k], w.periodicity, w.contact_grid);
        if (c.found && (!contact.found || c.distance < contact.distance)) {
            contact = c;
            frame = k;
        }
    }
}

// The closer of the two ends' closest contacts.
Contact closest_of_ends(RelaxationWork& w, const Segment& s) {
    Contact best;
    for (const std::vector<Xyz>* end : {&s.frames.front(), &s.frames.back()}) {
        const Contact c = closest_contact(*end, w.periodicity, w.contact_grid);
        if (c.found && (!best.found || c.distance < best.distance)) best = c;
    }
    return best;
}

// Whether every atom of `frames` lies within 1e-6 A of one line; `along` is then its unit
// direction (the line through atom 0 of the first frame and the atom farthest from it).
bool on_one_line(std::initializer_list<const std::vector<Xyz>*> frames, Xyz& along) {
    const Xyz origin = (*frames.begin())->front();
    double far2 = 0;
    for (const std::vector<Xyz>* frame : frames)
        for (const Xyz& p : *frame) {
            const Xyz d{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
            const double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (d2 > far2) far2 = d2, along = d;
        }
    if (!(far2 > 0)) return true;
    const double inverse = 1 / std::sqrt(far2);
    for (double& q : along)
        q *= inverse;
    constexpr double OFF_LINE = 1e-6;
    for (const std::vector<Xyz>* frame : frames)
        for (const Xyz& p : *frame) {
            const Xyz d{p[0] - origin[0], p[1] - origin[1], p[2] - origin[2]};
            const double a = d[0] * along[0] + d[1] * along[1] + d[2] * along[2];
            const Xyz off{d[0] - a * along[0], d[1] - a * along[1], d[2] - a * along[2]};
            if (off[0] * off[0] + off[1] * off[1] + off[2] * off[2] > OFF_LINE * OFF_LINE)
                return false;
        }
    return true;
}

// Moves the generated points off the line `along` as start_relaxation says.
void move_off_line(Segment& s, const Xyz& along) {
    constexpr double AMPLITUDE = 0.1;
    int axis = 0;
    for (int q = 1; q < 3; ++q)
        if (std::fabs(along[q]) < std::fabs(along[axis])) axis = q;
    Xyz across{0, 0, 0};
    across[axis] = 1;
    const double a = along[axis];
    for (int q = 0; q < 3; ++q)
        across[q] -= a * along[q];
    const double inverse = 1 / length(across);
    for (double& q : across)
        q *= inverse;
    const std::size_t intervals = s.frames.size() - 1;
    for (std::size_t k = 1; k < intervals; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(intervals);
        const double amount = AMPLITUDE * 4 * t * (1 - t);
        std::vector<Xyz>& x = s.frames[k];
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double by = i % 2 == 0 ? amount : -amount;
            for (int q = 0; q < 3; ++q)
                x[i][q] += by * across[q];
        }
    }
}

void finish_now(Relaxation& r, bool converged) {
    r.done = true;
    r.report.converged = converged;
}

}  // namespace

void start_relaxation(Relaxation& r, Segment& segment, const RelaxSettings& settings) {
    r.segment = &segment;
    r.settings = settings;
    r.report = {};
    r.done = false;
    r.work.reset(new RelaxationWork);
    RelaxationWork& w = *r.work;
    const std::size_t frames = segment.frames.size();
    w.atoms = frames == 0 ? 0 : segment.frames[0].size();
    w.images = frames < 2 ? 0 : frames - 2;
    for (const auto& f : segment.frames) {
        if (f.size() != w.atoms) return finish_now(r, false);
        for (const Xyz& p : f)
            if (!is_finite(p)) return finish_now(r, false);
    }
    if (!make_periodicity(segment.cell, w.periodicity)) return finish_now(r, false);
    closest_over_points(w, segment, r.report.before, r.report.before_frame);
    if (w.images == 0 || w.atoms < 2) {
        r.report.forces_converged = true;
        return finish_now(r, true);
    }
    r.report.given = closest_of_ends(w, segment);
    Xyz along{0, 0, 0};
    if (r.report.given.found && r.report.before.found &&
        r.report.before.distance < CONTACT_KEPT * r.report.given.distance &&
        on_one_line({&segment.frames.front(), &segment.frames.back()}, along) &&
        along != Xyz{0, 0, 0}) {
        move_off_line(segment, along);
        r.report.moved_off_line = true;
    }

    const std::vector<Xyz> zero(w.atoms, Xyz{0, 0, 0});
    w.force.assign(w.images, zero);
    w.velocity.assign(w.images, zero);
    w.middle.assign(w.images, zero);
    w.fits.assign(w.images, {});
    w.at_build.assign(w.images, zero);
    w.objective.assign(frames, 0);
    w.sums.assign(w.images, {});
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const double move =
            length(displacement({}, segment.frames.front()[i], segment.frames.back()[i]));
        if (move > w.bound_reach) w.bound_reach = move;
    }
    w.bound_reach += BOUND_MARGIN;
    // The workers: as many as asked, at most one per point and per ATOM_POINTS_PER_WORKER.
    std::size_t workers = settings.threads == 0 ? 1 : settings.threads;
    workers = std::min({workers, w.images, w.atoms * w.images / ATOM_POINTS_PER_WORKER});
    start_pool(w.pool, workers);
    build_pairs(w, segment, settings);
    run_tasks(w.pool, w.images,
              [&](std::size_t k, std::size_t) { image_potential(w, segment, k); });
    evaluate_neb(r);
    r.report.largest_force = w.largest;
}

bool advance_relaxation(Relaxation& r, std::int32_t iterations) {
    if (r.done) return true;
    RelaxationWork& w = *r.work;
    Segment& s = *r.segment;
    const RelaxSettings& settings = r.settings;
    for (std::int32_t n = 0; n < iterations; ++n) {
        if (!w.held && w.largest < w.best_largest) {
            w.best_largest = w.largest;
            w.best_iteration = r.report.iterations;
            w.best.assign(s.frames.begin() + 1, s.frames.end() - 1);
        }
        if (!w.held && w.largest <= settings.force_tolerance) {
            finish_now(r, true);
            return true;
        }
        if (r.report.iterations >= settings.max_iterations) {
            finish_now(r, false);
            return true;
        }
        // FIRE: power along the velocity decides whether to go on faster or to stop and restart.
        double power = 0, force2 = 0, velocity2 = 0;
        for (const ImageSums& sums : w.sums) {
            power += sums.force_velocity;
            force2 += sums.force_force;
            velocity2 += sums.velocity_velocity;
        }
        double mix_v = 1, mix_f = 0;
        if (power > 0) {
            mix_v = 1 - w.alpha;
            mix_f = force2 > 0 ? w.alpha * std::sqrt(velocity2) / std::sqrt(force2) : 0;
            if (++w.positive_steps > FIRE_WAIT) {
                w.dt = std::min(w.dt * FIRE_GROW, FIRE_DT_MAX);
                w.alpha *= FIRE_ALPHA_DECAY;
            }
        } else {
            mix_v = 0;
            w.dt *= FIRE_SHRINK;
            w.alpha = FIRE_ALPHA_START;
            w.positive_steps = 0;
        }
        // Each point moves and takes its potential at once, over the pair list as it stands; an
        // atom that has moved more than half the skin since the list was built makes the list
        // and the potentials be made again.
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
            move_image(w, s, settings, k, mix_v, mix_f);
            image_potential(w, s, k);
        });
        if (!w.periodicity.periodic) {
            run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) { fit_image(w, s, k); });
            run_tasks(w.pool, w.images,
                      [&](std::size_t k, std::size_t) { superpose_image(w, s, k); });
        }
        double moved2 = 0;
        for (const ImageSums& sums : w.sums)
            if (sums.moved2 > moved2) moved2 = sums.moved2;
        const double half_skin = settings.skin / 2;
        if (moved2 > half_skin * half_skin) {
            build_pairs(w, s, settings);
            for (ImageSums& sums : w.sums)
                sums.moved2 = 0;
            run_tasks(w.pool, w.images,
                      [&](std::size_t k, std::size_t) { image_potential(w, s, k); });
        }
        evaluate_neb(r);
        ++r.report.iterations;
        r.report.largest_force = w.largest;
    }
    return false;
}

double farthest_from_straight_line(std::span<const Xyz> first, std::span<const Xyz> last) {
    double largest = 0;
    for (std::size_t i = 0; i < first.size() && i < last.size(); ++i)
        largest = std::max(largest, length(displacement({}, first[i], last[i])));
    return BOUND_MARGIN + largest / 2;
}

BandFigures band_figures(const Segment& segment) {
    // sin^2 of 1 degree: a rotation by more than 2 degrees has (3 - trace) / 4 above it.
    constexpr double TURN_LIMIT = 0.00030458649045213493;
    // Below this (Angstrom), the band does not change: no ratio of such lengths means anything.
    constexpr double STILL = 1e-6;
    BandFigures figures;
    const std::vector<std::vector<Xyz>>& f = segment.frames;
    if (f.size() < 2 || f.front().empty()) return figures;
    const std::size_t atoms = f.front().size();
    const bool periodic = segment.cell.periodic;
    double chord2 = 0;
    for (std::size_t i = 0; i < atoms; ++i)
        for (int q = 0; q < 3; ++q) {
            const double d = f.back()[i][q] - f.front()[i][q];
            chord2 += d * d;
        }
    figures.chord = std::sqrt(chord2);
    double largest_turn = -1;
    std::vector<Xyz> moved;
    for (std::size_t k = 0; k + 1 < f.size(); ++k) {
        const std::vector<Xyz>& a = f[k];
        const std::vector<Xyz>& b = f[k + 1];
        double step2 = 0, turn = 0;
        for (std::size_t i = 0; i < atoms; ++i)
            for (int q = 0; q < 3; ++q) {
                const double d = b[i][q] - a[i][q];
                step2 += d * d;
                if (k > 0) turn += d * (a[i][q] - f[k - 1][i][q]);
            }
        figures.path += std::sqrt(step2);
        if (turn < 0) figures.turns_back = true;
        // The internal change: b superposed onto a; the turn: how far the rotation alone
        // carries b's atoms about its centroid.
        RigidMotion m;
        moved = b;
        double internal2 = step2;
        if (!periodic && best_rigid_motion(b, a, m)) {
            apply_rigid_motion(m, moved);
            internal2 = 0;
            for (std::size_t i = 0; i < atoms; ++i)
                for (int q = 0; q < 3; ++q) {
                    const double d = moved[i][q] - a[i][q];
                    internal2 += d * d;
                }
            // A frame on one line leaves the turn about its axis free (it moves nothing): no
            // angle to tell.
            const double trace = m.rotation[0][0] + m.rotation[1][1] + m.rotation[2][2];
            const double half_sine2 = (3 - trace) / 4;
            Xyz axis;
            if (half_sine2 > largest_turn && !on_one_line({&a}, axis) && !on_one_line({&b}, axis)) {
                largest_turn = half_sine2;
                figures.rotation_frame = k;
                figures.largest_rotation_degrees = rotation_angle_degrees(m);
            }
        }
        const double spacing = std::sqrt(internal2 / static_cast<double>(atoms));
        if (k == 0 || spacing < figures.smallest_spacing) figures.smallest_spacing = spacing;
        if (k == 0 || spacing > figures.largest_spacing) figures.largest_spacing = spacing;
    }
    // A point turned against its neighbours: the rotation of its best superposition onto their
    // midpoint (which the relaxation applies at every iteration) turns by more than 2 degrees and
    // moves its atoms by more than LINEAR_TURN RMS (a linear midpoint leaves the turn about its
    // axis free; it moves nothing).
    constexpr double LINEAR_TURN = 0.01;
    for (std::size_t k = 1; k + 1 < f.size() && !periodic; ++k) {
        for (std::size_t i = 0; i < atoms; ++i)
            for (int q = 0; q < 3; ++q)
                moved[i][q] = 0.5 * (f[k - 1][i][q] + f[k + 1][i][q]);
        RigidMotion m;
        if (!best_rigid_motion(f[k], moved, m)) continue;
        const double trace = m.rotation[0][0] + m.rotation[1][1] + m.rotation[2][2];
        if (!((3 - trace) / 4 > TURN_LIMIT)) continue;
        double rigid2 = 0;
        for (std::size_t i = 0; i < atoms; ++i) {
            const double r0 = f[k][i][0] - m.from[0], r1 = f[k][i][1] - m.from[1],
                         r2 = f[k][i][2] - m.from[2];
            for (int q = 0; q < 3; ++q) {
                const double e = m.rotation[q][0] * r0 + m.rotation[q][1] * r1 +
                                 m.rotation[q][2] * r2 - (f[k][i][q] - m.from[q]);
                rigid2 += e * e;
            }
        }
        if (rigid2 > LINEAR_TURN * LINEAR_TURN * static_cast<double>(atoms)) figures.tumbles = true;
    }
    figures.too_long = figures.path > 2 * figures.chord && figures.path > STILL;
    figures.uneven =
        figures.largest_spacing > 2 * figures.smallest_spacing && figures.largest_spacing > STILL;
    return figures;
}

bool acceptable_shape(const BandFigures& figures) {
    return !figures.tumbles && !figures.too_long && !figures.turns_back && !figures.uneven;
}

double point_potential(const Segment& segment, std::size_t frame, const RelaxSettings& settings,
                       std::vector<Xyz>& force) {
    RelaxationWork w;
    w.atoms = segment.frames.front().size();
    w.images = segment.frames.size() - 2;
    if (!make_periodicity(segment.cell, w.periodicity)) w.periodicity = {};
    w.force.assign(w.images, std::vector<Xyz>(w.atoms, Xyz{0, 0, 0}));
    w.at_build = w.force;
    w.objective.assign(segment.frames.size(), 0);
    build_pairs(w, segment, settings);
    image_potential(w, segment, frame - 1);
    force = w.force[frame - 1];
    return w.objective[frame];
}

RelaxReport finish_relaxation(Relaxation& r) {
    if (r.work && r.segment) {
        RelaxationWork& w = *r.work;
        Segment& s = *r.segment;
        if (!r.done) {
            // Stopped early: the current band is a candidate for the best one too.
            if (!w.held && w.largest < w.best_largest) {
                w.best_largest = w.largest;
                w.best.assign(s.frames.begin() + 1, s.frames.end() - 1);
            }
            r.done = true;
        }
        if (!w.best.empty()) {
            std::copy(w.best.begin(), w.best.end(), s.frames.begin() + 1);
            r.report.largest_force = w.best_largest;
        }
        if (w.images > 0 && w.atoms > 0)
            closest_over_points(w, s, r.report.after, r.report.after_frame);
        else
            r.report.after = r.report.before, r.report.after_frame = r.report.before_frame;
        // The forces are met; the band is relaxed when its shape and its contacts are too.
        RelaxReport& report = r.report;
        report.forces_converged = report.converged;
        if (w.images > 0 && w.atoms > 1) {
            report.figures = band_figures(s);
            // Given atoms closer than COINCIDENT are one place given twice: no contact to keep.
            // A band whose closest contact dips below the ends' own is sound where the straight
            // line dips as far (an atom hopping through a window between its neighbours); a band
            // moved off its line must keep the ends' contact, since the line itself ran atoms
            // through each other.
            const bool no_worse_than_line = !report.moved_off_line && report.before.found &&
                                            report.after.distance >= report.before.distance;
            report.contact_kept = !report.given.found || !report.after.found ||
                                  report.given.distance < COINCIDENT || no_worse_than_line ||
                                  report.after.distance >= CONTACT_KEPT * report.given.distance;
            report.converged =
                report.converged && report.contact_kept && acceptable_shape(report.figures);
        }
    }
    r.work.reset();
    return r.report;
}

}  // namespace kivron
