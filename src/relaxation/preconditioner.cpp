// The preconditioned optimizer's step: per generated point a sparse symmetric positive definite
// matrix P over the point's short pairs, and the direction that FIRE follows instead of the NEB
// force, found by solving P y = b.
//
// P is the stiffness of the pair terms w(d) (target - d)^2 near their targets, 2 w(d) = 2 / d^4,
// along each pair with a share across it, in 3x3 blocks between the pair's atoms like a graph
// Laplacian, plus PRECOND_SHIFT times the identity: it carries the point's connectivity, so that
// whole regions move together (the long soft modes that a local step carries one layer per
// iteration), and the stiffness of a clashing pair, whose relative motion the solve scales down
// where a shared step would have to shrink for every atom. P is built afresh from the point's
// places at every step, in a worker's scratch, and never stored; its pairs are those of the short
// pair list closer than PRECOND_REACH now. Conjugate gradients solve P y = b, from the last
// solution; every sum of a point runs in atom order on its task.
#include <algorithm>
#include <cmath>

#include "relaxation/relaxation_work.h"

namespace kivron {

namespace {

// The share of a pair's stiffness across it: without it a molecule turning about its own bonds
// would cost nothing in P and the solve would throw it round.
constexpr double ACROSS_SHARE = 0.1;

// The conjugate gradients stop at this share of |b|: the step across the tangent needs it (at
// 1e-2 the 999-atom water band took a third more iterations); P^-1 of the tangent only sets the
// constraint's direction, which needs little.
constexpr double ACROSS_TOLERANCE = 1e-3;
constexpr double TANGENT_TOLERANCE = 0.1;
constexpr int CG_LIMIT = 200;

double dot_all(const std::vector<Xyz>& a, const std::vector<Xyz>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += dot(a[i], b[i]);
    return sum;
}

Xyz widen(const std::array<float, 3>& v) {
    return {v[0], v[1], v[2]};
}

}  // namespace

void gather_preconditioner(const RelaxationWork& w, const Segment& s, std::size_t k,
                           PreconScratch& p) {
    const std::vector<Xyz>& x = s.frames[k + 1];
    const bool periodic = w.periodicity.periodic;
    const double reach2 = PRECOND_REACH * PRECOND_REACH;
    p.offset.assign(w.atoms + 1, 0);
    p.partner.clear();
    p.along.clear();
    p.across.clear();
    std::vector<Xyz>& diagonal = p.product;  // P's diagonal, inverted into inverse_diagonal
    diagonal.assign(w.atoms, Xyz{PRECOND_SHIFT, PRECOND_SHIFT, PRECOND_SHIFT});
    const std::vector<std::uint32_t>& list = w.precond.short_pairs;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        p.offset[i] = static_cast<std::uint32_t>(p.partner.size());
        for (std::size_t e = w.precond.short_offset[i]; e < w.precond.short_offset[i + 1]; ++e) {
            const std::uint32_t entry = list[e];
            const std::uint32_t j = w.pairs.partner[entry];
            Xyz r = sub(x[j], x[i]);
            if (periodic) r = add(r, w.pairs.shift[entry]);
            const double d2 = norm2(r);
            if (!(d2 < reach2)) continue;
            // Coincident atoms have no direction: their stiffness goes across alone.
            const double held = std::max(d2, COINCIDENT * COINCIDENT);
            const double c = 2 / (held * held);
            const double root = d2 > 0 ? std::sqrt(c * (1 - ACROSS_SHARE) / d2) : 0;
            const std::array<float, 3> v{static_cast<float>(root * r[0]),
                                         static_cast<float>(root * r[1]),
                                         static_cast<float>(root * r[2])};
            const float a = static_cast<float>(c * ACROSS_SHARE);
            p.partner.push_back(j);
            p.along.push_back(v);
            p.across.push_back(a);
            // The diagonal from the pair's double figures: it only preconditions the solve.
            for (int q = 0; q < 3; ++q) {
                const double vq = root * r[q];
                const double dq = c * ACROSS_SHARE + vq * vq;
                diagonal[i][q] += dq;
                diagonal[j][q] += dq;
            }
        }
    }
    p.offset[w.atoms] = static_cast<std::uint32_t>(p.partner.size());
    p.inverse_diagonal.resize(w.atoms);
    for (std::size_t i = 0; i < w.atoms; ++i)
        for (int q = 0; q < 3; ++q)
            p.inverse_diagonal[i][q] = 1 / diagonal[i][q];
}

// out = P y: PRECOND_SHIFT y, and each pair's push a (y_i - y_j) + (v . (y_i - y_j)) v on i, its
// opposite on j, pair by pair in list order.
void apply_preconditioner(const PreconScratch& p, const std::vector<Xyz>& y,
                          std::vector<Xyz>& out) {
    const std::size_t atoms = y.size();
    for (std::size_t i = 0; i < atoms; ++i)
        out[i] = scale(PRECOND_SHIFT, y[i]);
    for (std::size_t i = 0; i < atoms; ++i) {
        Xyz own = out[i];
        const Xyz yi = y[i];
        for (std::uint32_t e = p.offset[i]; e < p.offset[i + 1]; ++e) {
            const std::uint32_t j = p.partner[e];
            const Xyz delta = sub(yi, y[j]);
            const Xyz v = widen(p.along[e]);
            const Xyz push =
                add(scale(static_cast<double>(p.across[e]), delta), scale(dot(v, delta), v));
            own = add(own, push);
            out[j] = sub(out[j], push);
        }
        out[i] = own;
    }
}

int solve_preconditioner(PreconScratch& p, const std::vector<Xyz>& b, std::vector<Xyz>& y,
                         double tolerance, int limit) {
    const std::size_t n = b.size();
    p.residual.resize(n);
    p.search.resize(n);
    p.product.resize(n);
    std::vector<Xyz>& r = p.residual;
    std::vector<Xyz>& q = p.search;
    std::vector<Xyz>& aq = p.product;
    const std::vector<Xyz>& m = p.inverse_diagonal;
    apply_preconditioner(p, y, aq);
    double rz = 0, rr = 0;
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = sub(b[i], aq[i]);
        for (int c = 0; c < 3; ++c) {
            q[i][c] = r[i][c] * m[i][c];
            rz += r[i][c] * q[i][c];
            rr += r[i][c] * r[i][c];
        }
    }
    const double goal = tolerance * tolerance * dot_all(b, b);
    int steps = 0;
    for (; steps < limit && rr > goal; ++steps) {
        apply_preconditioner(p, q, aq);
        const double qaq = dot_all(q, aq);
        if (!(qaq > 0) || !(rz > 0)) break;
        const double a = rz / qaq;
        double rz_next = 0;
        rr = 0;
        for (std::size_t i = 0; i < n; ++i) {
            axpy(a, q[i], y[i]);
            axpy(-a, aq[i], r[i]);
            for (int c = 0; c < 3; ++c) {
                rz_next += r[i][c] * r[i][c] * m[i][c];
                rr += r[i][c] * r[i][c];
            }
        }
        const double beta = rz_next / rz;
        rz = rz_next;
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c)
                q[i][c] = r[i][c] * m[i][c] + beta * q[i][c];
    }
    return steps;
}

void start_preconditioner(RelaxationWork& w) {
    PreconState& pc = w.precond;
    pc.across_start.assign(w.images, std::vector<std::array<float, 3>>(w.atoms, {0, 0, 0}));
    pc.stale = true;
}

void build_short_pairs(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    PreconState& pc = w.precond;
    const double limit = PRECOND_REACH + settings.skin;
    const double limit2 = limit * limit;
    const bool periodic = w.periodicity.periodic;
    pc.short_pairs.clear();
    pc.short_offset.assign(w.atoms + 1, 0);
    for (std::size_t i = 0; i < w.atoms; ++i) {
        pc.short_offset[i] = pc.short_pairs.size();
        for (std::size_t e = w.pairs.offset[i]; e < w.pairs.offset[i + 1]; ++e) {
            const std::uint32_t j = w.pairs.partner[e];
            if (j == i) continue;
            for (const auto& f : s.frames) {
                Xyz r = sub(f[j], f[i]);
                if (periodic) r = add(r, w.pairs.shift[e]);
                if (norm2(r) < limit2) {
                    pc.short_pairs.push_back(static_cast<std::uint32_t>(e));
                    break;
                }
            }
        }
    }
    pc.short_offset[w.atoms] = pc.short_pairs.size();
}

// With the unit tangent t of the NEB force (band_forces.cpp) and g = F - (t . F) t:
//   d = y + (t . F) t,  y = P^-1 (g - l t),  l = (t . P^-1 g) / (t . P^-1 t),
// y the step that P's stiffness gives to g under the constraint t . y = 0, which holds exactly
// whatever the accuracy of P^-1 t; the spring along the band keeps the step it has without P.
void precondition_image(RelaxationWork& w, const Segment& s, std::size_t k, std::size_t worker) {
    PreconScratch& p = w.precond.scratch[worker];
    std::vector<Xyz>& f = w.force[k];
    const std::vector<Xyz>& before = s.frames[k];
    const std::vector<Xyz>& x = s.frames[k + 1];
    const std::vector<Xyz>& after = s.frames[k + 2];
    gather_preconditioner(w, s, k, p);
    double next2 = 0, previous2 = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        next2 += norm2(sub(after[i], x[i]));
        previous2 += norm2(sub(x[i], before[i]));
    }
    const double up = next2 > 0 ? 1 / std::sqrt(next2) : 0;
    const double down = previous2 > 0 ? 1 / std::sqrt(previous2) : 0;
    std::vector<Xyz>& tau = p.tangent;
    tau.resize(w.atoms);
    for (std::size_t i = 0; i < w.atoms; ++i)
        tau[i] = add(scale(up, sub(after[i], x[i])), scale(down, sub(x[i], before[i])));
    const double tau2 = dot_all(tau, tau);
    const double unit = tau2 > 0 ? 1 / std::sqrt(tau2) : 0;
    for (Xyz& t : tau)
        t = scale(unit, t);
    // g in place of F, and y from the last step's solution.
    const double along = dot_all(tau, f);
    std::vector<Xyz>& y = p.solution;
    y.resize(w.atoms);
    std::vector<std::array<float, 3>>& start = w.precond.across_start[k];
    for (std::size_t i = 0; i < w.atoms; ++i) {
        f[i] = sub(f[i], scale(along, tau[i]));
        y[i] = widen(start[i]);
    }
    solve_preconditioner(p, f, y, ACROSS_TOLERANCE, CG_LIMIT);
    // P^-1 t into f, free now.
    std::vector<Xyz>& yt = f;
    std::fill(yt.begin(), yt.end(), Xyz{0, 0, 0});
    if (tau2 > 0) solve_preconditioner(p, tau, yt, TANGENT_TOLERANCE, CG_LIMIT);
    const double tyt = dot_all(tau, yt);
    const double lambda = tyt > 0 ? dot_all(tau, y) / tyt : 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        for (int q = 0; q < 3; ++q)
            start[i][q] = static_cast<float>(y[i][q]);
        f[i] = add(sub(y[i], scale(lambda, yt[i])), scale(along, tau[i]));
    }
    remove_rigid_part(x, f, !w.periodicity.periodic);
    double dd = 0;
    for (const Xyz& v : f)
        dd += norm2(v);
    w.sums[k].force_force = dd;
}

void precondition_band(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    PreconState& pc = w.precond;
    if (pc.scratch.size() != w.pool.size) pc.scratch.assign(w.pool.size, {});
    if (pc.stale) build_short_pairs(w, s, settings);
    pc.stale = false;
    run_tasks(w.pool, w.images,
              [&](std::size_t k, std::size_t worker) { precondition_image(w, s, k, worker); });
}

}  // namespace kivron
