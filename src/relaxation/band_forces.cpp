// The nudged elastic band's forces on the generated points: the potential's force without its
// part along the tangent, the spring along it and across kinks, the rigid motion of each image
// taken out, and each image kept superposed onto its neighbours.
#include <cmath>

#include "relaxation/relaxation_work.h"

namespace kivron {

namespace {

// The spring across the tangent where the band turns, times the spring along it: 5 straightened
// the bands measured most evenly (bench/RESULTS.md, "The spring across kinks").
constexpr double KINK_SPRING = 5;

// A pivot of the inertia's Cholesky factor below this share of its trace is rounding: a linear
// image has no rotation about its own axis.
constexpr double PIVOT_FLOOR = 1e-10;

// The Cholesky factor L of the inertia tensor g (L L^T = g), the pivots not above `floor` dropped
// (kept[j] false).
void inertia_factor(const double (&g)[3][3], double floor, double (&l)[3][3], bool (&kept)[3]) {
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
}

// Solves L L^T w = b over the kept pivots: c from L c = b, then w from L^T w = c.
Xyz solve_factored(const double (&l)[3][3], const bool (&kept)[3], const Xyz& b) {
    double c[3] = {0, 0, 0};
    Xyz w{0, 0, 0};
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
    return w;
}

// The sums that the tangent and the spring start from: |after - x|^2, |x - before|^2 and their
// dot product, component by component in atom order.
struct Steps {
    double next2 = 0, previous2 = 0, turn = 0;
};

Steps neighbour_steps(const std::vector<Xyz>& before, const std::vector<Xyz>& x,
                      const std::vector<Xyz>& after) {
    Steps s;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const Xyz n = sub(after[i], x[i]);
        const Xyz p = sub(x[i], before[i]);
        for (int q = 0; q < 3; ++q) {
            s.next2 += n[q] * n[q];
            s.previous2 += p[q] * p[q];
            s.turn += n[q] * p[q];
        }
    }
    return s;
}

// Point k's sums for the band: FIRE's powers and the largest force on an atom.
void image_sums(RelaxationWork& w, std::size_t k) {
    const std::vector<Xyz>& f = w.force[k];
    const std::vector<Xyz>& v = w.velocity[k];
    ImageSums sums;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        for (int q = 0; q < 3; ++q) {
            sums.force_velocity += f[i][q] * v[i][q];
            sums.velocity_velocity += v[i][q] * v[i][q];
        }
        const double fi2 = norm2(f[i]);
        sums.force_force += fi2;
        if (fi2 > sums.largest2) sums.largest2 = fi2, sums.largest_atom = i;
    }
    sums.moved2 = w.sums[k].moved2;
    sums.held = w.sums[k].held;
    w.sums[k] = sums;
}

// The NEB force of generated point k: the potential's force without its part along the tangent,
// plus the spring's along it and, where the band turns, across it. The tangent is the bisector of
// the unit vectors to the two neighbours (Jonsson, Mills and Jacobsen's first form; the improved
// tangent was tried and rejected, bench/RESULTS.md "The tangent"), the spring k (|after - x| -
// |x - before|) cos(angle / 2): zero exactly when the points are evenly spaced.
void neb_force(RelaxationWork& w, const Segment& s, const RelaxSettings& settings, std::size_t k) {
    const std::vector<Xyz>& before = s.frames[k];
    const std::vector<Xyz>& x = s.frames[k + 1];
    const std::vector<Xyz>& after = s.frames[k + 2];
    std::vector<Xyz>& f = w.force[k];
    const Steps steps = neighbour_steps(before, x, after);
    // The tangent, unnormalised: up (after - x) + down (x - before); a neighbour that coincides
    // with the point adds nothing.
    const double up = steps.next2 > 0 ? 1 / std::sqrt(steps.next2) : 0;
    const double down = steps.previous2 > 0 ? 1 / std::sqrt(steps.previous2) : 0;
    double tangent2 = 0, along = 0, stretch = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const Xyz n = sub(after[i], x[i]);
        const Xyz p = sub(x[i], before[i]);
        const Xyz tau = add(scale(up, n), scale(down, p));
        for (int q = 0; q < 3; ++q) {
            tangent2 += tau[q] * tau[q];
            along += f[i][q] * tau[q];
            stretch += (n[q] - p[q]) * tau[q];
        }
    }
    // No tangent (all three frames the same, or the neighbours opposite): no spring either.
    const double length = std::sqrt(tangent2);
    const double unit = length > 0 ? 1 / length : 0;
    const double spring = settings.spring * stretch * unit;
    // F - (F.tau) tau + spring tau, with tau = raw * unit, and the spring across the tangent
    // switched on by the smooth step 3 z^2 - 2 z^3 of z = (1 - cos) / 2 of the turn (Jonsson,
    // Mills and Jacobsen's switching function): nothing on a straight band, all where it turns
    // back.
    const double cosine = steps.turn * up * down;
    const double z = (1 - cosine) * 0.5;
    const double kink = settings.spring * KINK_SPRING * z * z * (3 - 2 * z);
    const double c = (spring - along * unit - kink * stretch * unit) * unit;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const Xyz n = sub(after[i], x[i]);
        const Xyz p = sub(x[i], before[i]);
        const Xyz tau = add(scale(up, n), scale(down, p));
        f[i] = add(f[i], add(scale(c, tau), scale(kink, sub(n, p))));
    }
    remove_rigid_part(x, f, !w.periodicity.periodic);
    image_sums(w, k);
}

void turn(const RigidMotion& m, std::vector<Xyz>& vectors) {
    for (Xyz& u : vectors) {
        const Xyz o = u;
        for (int r = 0; r < 3; ++r)
            u[r] = dot(m.rotation[r], o);
    }
}

}  // namespace

// The pair potential does not change under a rigid motion, but the spring, which compares
// Cartesian places of neighbours, pulls on an image's orientation: with these six modes taken out
// of every image's force and velocity (an Eckart-like frame), an image changes only its shape to
// first order. The rotation solves I w = L by Cholesky of the inertia tensor (Gram-Schmidt of the
// three rotation generators). Sums in atom order.
void remove_rigid_part(const std::vector<Xyz>& x, std::vector<Xyz>& v, bool rotations) {
    const std::size_t n = x.size();
    if (n == 0) return;
    Xyz centre{0, 0, 0}, shift{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        centre = add(centre, x[i]);
        shift = add(shift, v[i]);
    }
    const double inverse_n = 1 / static_cast<double>(n);
    centre = scale(inverse_n, centre);
    shift = scale(inverse_n, shift);
    double g[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    Xyz b{0, 0, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const Xyz r = sub(x[i], centre);
        const Xyz u = sub(v[i], shift);
        const double r2 = norm2(r);
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                g[p][q] += (p == q ? r2 : 0) - r[p] * r[q];
        b = add(b, cross(r, u));
    }
    // In a periodic cell a rotation changes the pair distances, so only the translation is free.
    const double floor = rotations ? PIVOT_FLOOR * (g[0][0] + g[1][1] + g[2][2]) : INFINITY;
    double l[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    bool kept[3] = {false, false, false};
    inertia_factor(g, floor, l, kept);
    const Xyz w = solve_factored(l, kept, b);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = sub(v[i], add(shift, cross(w, sub(x[i], centre))));
}

void evaluate_neb(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) { neb_force(w, s, settings, k); });
    double largest2 = 0;
    w.held = false;
    w.largest_image = w.largest_atom = 0;
    for (std::size_t k = 0; k < w.images; ++k) {
        const ImageSums& sums = w.sums[k];
        if (sums.largest2 > largest2) {
            largest2 = sums.largest2;
            w.largest_image = k;
            w.largest_atom = sums.largest_atom;
        }
        if (sums.held) w.held = true;
    }
    w.largest = std::sqrt(largest2);
}

// The midpoint's superposition makes |x - before|^2 + |x - after|^2 least over rigid motions of
// x; repeated at every iteration, it spreads the rotation that the band's internal change brings
// evenly along it (the alternatives measured: bench/RESULTS.md, "The superposition").
void fit_image(RelaxationWork& w, const Segment& s, std::size_t k) {
    const std::vector<Xyz>& before = s.frames[k];
    const std::vector<Xyz>& after = s.frames[k + 2];
    std::vector<Xyz>& middle = w.middle[k];
    for (std::size_t i = 0; i < w.atoms; ++i)
        middle[i] = scale(0.5, add(before[i], after[i]));
    if (!best_rigid_motion(s.frames[k + 1], middle, w.fits[k])) w.fits[k] = {};
}

// The potential does not change under a rigid motion, so the force turns with the atoms.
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
        const double m2 = norm2(sub(x[i], w.at_build[k][i]));
        if (m2 > moved2) moved2 = m2;
    }
    w.sums[k].moved2 = moved2;
}

}  // namespace kivron
