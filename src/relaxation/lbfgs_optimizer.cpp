// The optimizer of the band as one limited-memory BFGS over all generated points at once (the
// "global L-BFGS" of Sheppard, Terrell and Henkelman, J. Chem. Phys. 128, 134106, 2008): no line
// search, the step scaled as a whole so that no atom moves more than the cap. The NEB force is not
// the gradient of anything, so the memory is emptied whenever it stops looking like one: a pair
// whose curvature s . y is not positive, a direction against the force, an atom held at its bound.
//
// Every dot product over the band is each point's sum in atom order on its task, then the points'
// sums in point order on the caller's thread: the same bits for any number of threads.
#include <algorithm>
#include <cmath>
#include <utility>

#include "relaxation/relaxation_work.h"

namespace kivron {

namespace {

// Pairs kept. The memory is 2 x LBFGS_MEMORY copies of the band (24 bytes per atom and point
// each); 8, 12 and 20 took the same iterations on the clean water boxes measured.
constexpr std::size_t LBFGS_MEMORY = 12;

// The trust radius: the cap on an atom's step, halved (down to LBFGS_SMALLEST_TRUST) and the
// memory emptied when the band's sum of squared forces grew over the last step, else grown by
// LBFGS_TRUST_GROW up to the settings' max_step (bench/RESULTS.md, "L-BFGS over the band").
constexpr double LBFGS_TRUST_SHRINK = 0.5;
constexpr double LBFGS_TRUST_GROW = 1.1;
constexpr double LBFGS_SMALLEST_TRUST = 0.01;

// The inverse curvature of the first step, before any pair has measured one (Angstrom^2 per unit
// of force): about FIRE's first move.
constexpr double LBFGS_FIRST_SCALE = 0.25;

using Band = std::vector<std::vector<Xyz>>;

double image_dot(const std::vector<Xyz>& a, const std::vector<Xyz>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += dot(a[i], b[i]);
    return sum;
}

double band_sum(const std::vector<double>& partial) {
    double sum = 0;
    for (const double p : partial)
        sum += p;
    return sum;
}

// The last step's pair: y = F_before - F into last_force, s . y and y . y; kept when s . y > 0.
void take_pair(RelaxationWork& w) {
    LbfgsState& m = w.lbfgs;
    run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
        std::vector<Xyz>& y = m.last_force[k];
        const std::vector<Xyz>& f = w.force[k];
        const std::vector<Xyz>& s = m.last_step[k];
        double sy = 0, yy = 0;
        for (std::size_t i = 0; i < w.atoms; ++i) {
            y[i] = sub(y[i], f[i]);
            sy += dot(s[i], y[i]);
            yy += dot(y[i], y[i]);
        }
        m.partial[k] = sy;
        m.partial2[k] = yy;
    });
    const double sy = band_sum(m.partial), yy = band_sum(m.partial2);
    if (!(sy > 0) || !(yy > 0) || !std::isfinite(sy / yy)) {
        m.used = 0;
        return;
    }
    const std::size_t slot = m.used == 0 ? 0 : (m.newest + 1) % LBFGS_MEMORY;
    std::swap(m.steps[slot], m.last_step);
    std::swap(m.changes[slot], m.last_force);
    m.rho[slot] = 1 / sy;
    m.scale = sy / yy;
    m.newest = slot;
    m.used = std::min(m.used + 1, LBFGS_MEMORY);
}

std::size_t slot_of(const LbfgsState& m, std::size_t age) {
    return (m.newest + LBFGS_MEMORY - age) % LBFGS_MEMORY;
}

// direction = H F by the two-loop recursion over the pairs kept (F = -gradient, y = F_before - F).
void two_loop(RelaxationWork& w, std::vector<double>& alpha) {
    LbfgsState& m = w.lbfgs;
    Band& q = m.direction;
    run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) { q[k] = w.force[k]; });
    for (std::size_t age = 0; age < m.used; ++age) {
        const std::size_t j = slot_of(m, age);
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
            m.partial[k] = image_dot(m.steps[j][k], q[k]);
        });
        alpha[age] = m.rho[j] * band_sum(m.partial);
        const double a = alpha[age];
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
            for (std::size_t i = 0; i < w.atoms; ++i)
                q[k][i] = sub(q[k][i], scale(a, m.changes[j][k][i]));
        });
    }
    const double h0 = m.scale;
    run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
        for (Xyz& r : q[k])
            r = scale(h0, r);
    });
    for (std::size_t age = m.used; age-- > 0;) {
        const std::size_t j = slot_of(m, age);
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
            m.partial[k] = image_dot(m.changes[j][k], q[k]);
        });
        const double a = alpha[age] - m.rho[j] * band_sum(m.partial);
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
            for (std::size_t i = 0; i < w.atoms; ++i)
                q[k][i] = add(q[k][i], scale(a, m.steps[j][k][i]));
        });
    }
}

void turn(const RigidMotion& motion, std::vector<Xyz>& vectors) {
    for (Xyz& u : vectors) {
        const Xyz o = u;
        for (int r = 0; r < 3; ++r)
            u[r] = dot(motion.rotation[r], o);
    }
}

}  // namespace

void start_lbfgs(RelaxationWork& w, const RelaxSettings& settings) {
    LbfgsState& m = w.lbfgs;
    m = {};
    m.steps.assign(LBFGS_MEMORY, Band(w.images));
    m.changes.assign(LBFGS_MEMORY, Band(w.images));
    m.rho.assign(LBFGS_MEMORY, 0);
    m.scale = LBFGS_FIRST_SCALE;
    m.trust = settings.max_step;
    m.last_step.assign(w.images, {});
    m.last_force.assign(w.images, {});
    m.direction.assign(w.images, {});
    m.partial.assign(w.images, 0);
    m.partial2.assign(w.images, 0);
}

// A held atom did not take its step, so the pair does not measure the curvature: the memory
// restarts. The NEB force is no gradient, so no line search can judge a step; the band's sum of
// squared forces does, through the trust radius. The step is scaled as a whole, not capped atom by
// atom, to keep its direction.
double lbfgs_direction(RelaxationWork& w, const RelaxSettings& settings) {
    LbfgsState& m = w.lbfgs;
    double force2 = 0;
    for (const ImageSums& sums : w.sums)
        force2 += sums.force_force;
    if (m.stepped) {
        if (force2 > m.last_force2) {
            m.trust = std::max(m.trust * LBFGS_TRUST_SHRINK, LBFGS_SMALLEST_TRUST);
            m.used = 0;
            m.stepped = false;
        } else {
            m.trust = std::min(m.trust * LBFGS_TRUST_GROW, settings.max_step);
        }
    }
    m.last_force2 = force2;
    if (w.held) {
        m.used = 0;
        m.stepped = false;
    }
    if (m.stepped) take_pair(w);
    m.stepped = false;
    std::vector<double> alpha(LBFGS_MEMORY, 0);
    two_loop(w, alpha);
    run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
        m.partial[k] = image_dot(m.direction[k], w.force[k]);
    });
    if (!(band_sum(m.partial) > 0)) {
        // Against the force (or no force at all): the memory misleads; a plain step along it.
        m.used = 0;
        const double h0 = m.scale;
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
            for (std::size_t i = 0; i < w.atoms; ++i)
                m.direction[k][i] = scale(h0, w.force[k][i]);
        });
    }
    run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
        double largest2 = 0;
        for (const Xyz& d : m.direction[k])
            largest2 = std::max(largest2, norm2(d));
        m.partial[k] = largest2;
    });
    double largest2 = 0;
    for (const double p : m.partial)
        largest2 = std::max(largest2, p);
    const double largest = std::sqrt(largest2);
    m.stepped = true;
    return largest > m.trust ? m.trust / largest : 1;
}

void lbfgs_move_image(RelaxationWork& w, Segment& s, std::size_t k, double factor) {
    LbfgsState& m = w.lbfgs;
    std::vector<Xyz>& x = s.frames[k + 1];
    const std::vector<Xyz>& origin = w.at_build[k];
    std::vector<Xyz>& step = m.last_step[k];
    step.resize(w.atoms);
    m.last_force[k] = w.force[k];
    const double radius = bound_radius(w, k);
    double moved2 = 0;
    bool held = false;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        Xyz next = add(x[i], scale(factor, m.direction[k][i]));
        Xyz rest{0, 0, 0};
        if (hold_within_bound(w, s, k, i, radius, next, rest)) held = true;
        step[i] = sub(next, x[i]);
        x[i] = next;
        const double m2 = norm2(sub(x[i], origin[i]));
        if (m2 > moved2) moved2 = m2;
    }
    w.sums[k].moved2 = moved2;
    w.sums[k].held = held;
}

void lbfgs_turn_image(RelaxationWork& w, std::size_t k) {
    LbfgsState& m = w.lbfgs;
    const RigidMotion& motion = w.fits[k];
    turn(motion, m.last_step[k]);
    turn(motion, m.last_force[k]);
    for (std::size_t age = 0; age < m.used; ++age) {
        const std::size_t j = slot_of(m, age);
        turn(motion, m.steps[j][k]);
        turn(motion, m.changes[j][k]);
    }
}

}  // namespace kivron
