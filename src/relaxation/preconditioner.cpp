// The band's preconditioner: per generated point a sparse symmetric positive definite matrix P
// over its short pairs, and the step that turns the point's NEB force into a direction through it.
//
// P is the stiffness of the pair terms w(d) (target - d)^2 near their targets, 2 w(d) = 2 / d^4
// along each pair (with a share across it), summed into 3x3 blocks between the pair's atoms like a
// graph Laplacian, plus a small multiple of the identity: it carries the point's connectivity
// (which moves whole regions together: the long soft modes that a local step carries one layer per
// iteration) and the stiffness of a clashing pair (whose relative motion the solve scales down,
// where a shared step would have to shrink for every atom). P is built afresh from the point's
// places at every step and never stored: its pairs are those of the short pair list (pairs within
// the reach plus the skin in any frame at the pair list's build) closer than the reach now.
// P y = b is solved by conjugate gradients, started from the last solution.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "relaxation/relaxation_work.h"

namespace kivron {

int env_int(const char* name, int fallback) {
    const char* e = std::getenv(name);
    return e ? std::atoi(e) : fallback;
}

namespace {

double env_real(const char* name, double fallback) {
    const char* e = std::getenv(name);
    return e ? std::atof(e) : fallback;
}

// Pairs closer than this in the point (Angstrom) enter P.
double reach() {
    static const double r = env_real("KIVRON_PC_REACH", 3.0);
    return r;
}
// The multiple of the identity in P (the potential's units per Angstrom^2).
double shift() {
    static const double r = env_real("KIVRON_PC_MU", 0.03);
    return r;
}
// The share of a pair's stiffness across it.
double across_share() {
    static const double r = env_real("KIVRON_PC_BETA", 0.1);
    return r;
}
double cg_tolerance() {
    static const double r = env_real("KIVRON_PC_CGTOL", 0.03);
    return r;
}
int cg_limit() {
    static const int r = env_int("KIVRON_PC_CGMAX", 200);
    return r;
}

double dot_all(const std::vector<Xyz>& a, const std::vector<Xyz>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += dot(a[i], b[i]);
    return sum;
}

// out = P y over the scratch's pairs.
void apply(const PreconScratch& p, const std::vector<Xyz>& y, std::vector<Xyz>& out) {
    const double mu = shift(), beta = across_share();
    for (std::size_t i = 0; i < y.size(); ++i)
        out[i] = scale(mu, y[i]);
    for (std::size_t e = 0; e < p.first.size(); ++e) {
        const std::uint32_t i = p.first[e], j = p.second[e];
        const Xyz delta = sub(y[i], y[j]);
        const Xyz& u = p.unit[e];
        const double c = p.stiffness[e];
        const Xyz push = scale(c, add(scale(beta, delta), scale((1 - beta) * dot(u, delta), u)));
        out[i] = add(out[i], push);
        out[j] = sub(out[j], push);
    }
}

// Solves P y = b by conjugate gradients with P's diagonal as the preconditioner, from y as given,
// until the residual is below the tolerance times |b| (or the limit).
int solve(PreconScratch& p, const std::vector<Xyz>& b, std::vector<Xyz>& y) {
    const std::size_t n = b.size();
    p.r.resize(n);
    p.z.resize(n);
    p.q.resize(n);
    p.ap.resize(n);
    apply(p, y, p.ap);
    for (std::size_t i = 0; i < n; ++i)
        p.r[i] = sub(b[i], p.ap[i]);
    const double bb = dot_all(b, b);
    const double goal = cg_tolerance() * cg_tolerance() * bb;
    auto precondition = [&] {
        for (std::size_t i = 0; i < n; ++i)
            for (int q = 0; q < 3; ++q)
                p.z[i][q] = p.r[i][q] / p.diagonal[i][q];
    };
    precondition();
    p.q = p.z;
    double rz = dot_all(p.r, p.z);
    int it = 0;
    for (; it < cg_limit(); ++it) {
        if (!(dot_all(p.r, p.r) > goal)) break;
        apply(p, p.q, p.ap);
        const double qaq = dot_all(p.q, p.ap);
        if (!(qaq > 0)) break;
        const double a = rz / qaq;
        for (std::size_t i = 0; i < n; ++i) {
            axpy(a, p.q[i], y[i]);
            axpy(-a, p.ap[i], p.r[i]);
        }
        precondition();
        const double rz2 = dot_all(p.r, p.z);
        const double beta = rz2 / rz;
        rz = rz2;
        for (std::size_t i = 0; i < n; ++i)
            p.q[i] = add(p.z[i], scale(beta, p.q[i]));
    }
    return it;
}

// P's pairs of point k from its places now, into the scratch.
void gather(const RelaxationWork& w, const Segment& s, std::size_t k, PreconScratch& p) {
    const std::vector<Xyz>& x = s.frames[k + 1];
    const bool periodic = w.periodicity.periodic;
    const double reach2 = reach() * reach();
    const double mu = shift(), beta = across_share();
    const double tt = image_parameter(w, k), um = 1 - tt;
    p.first.clear();
    p.second.clear();
    p.stiffness.clear();
    p.unit.clear();
    p.diagonal.assign(w.atoms, Xyz{mu, mu, mu});
    const std::vector<std::uint32_t>& list = w.precond.short_pairs;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        for (std::size_t e = w.precond.short_offset[i]; e < w.precond.short_offset[i + 1]; ++e) {
            const std::uint32_t entry = list[e];
            const std::uint32_t j = w.pairs.partner[entry];
            Xyz r = sub(x[j], x[i]);
            if (periodic) r = add(r, w.pairs.shift[entry]);
            const double d2 = norm2(r);
            if (!(d2 < reach2)) continue;
            const double held = std::max(d2, COINCIDENT * COINCIDENT);
            double c = 2 / (held * held);
            static const int mode = env_int("KIVRON_PC_WEIGHT", 0);
            if (mode) {
                const double d = std::sqrt(held);
                const double e =
                    (um * w.first_distance[entry] + tt * w.last_distance[entry] - d) / d;
                const double exact = 1 + 8 * e + 10 * e * e, gn = (1 + 2 * e) * (1 + 2 * e);
                if (mode == 1) c *= std::max(1.0, exact);
                if (mode == 2) c *= std::max(1.0, gn);
                if (mode == 3) c *= std::max(0.3, exact);
                if (mode == 4) c *= std::max(1.0, std::min(exact, 10.0));
            }
            const Xyz u = scale(1 / std::sqrt(held), r);
            p.first.push_back(static_cast<std::uint32_t>(i));
            p.second.push_back(j);
            p.stiffness.push_back(c);
            p.unit.push_back(d2 > 0 ? u : Xyz{0, 0, 0});
            for (int q = 0; q < 3; ++q) {
                const double dq = c * (beta + (1 - beta) * u[q] * u[q]);
                p.diagonal[i][q] += dq;
                p.diagonal[j][q] += dq;
            }
        }
    }
}

}  // namespace

void start_preconditioner(RelaxationWork& w) {
    PreconState& pc = w.precond;
    pc.scratch.assign(w.pool.size, {});
    const std::vector<Xyz> zero(w.atoms, Xyz{0, 0, 0});
    pc.across_solution.assign(w.images, zero);
    pc.tangent_solution.assign(w.images, zero);
    pc.stale = true;
}

// The pairs of the pair list within the reach plus the skin in any frame: every pair that comes
// within the reach in a point before the list is built again (no atom moves half a skin).
void build_short_pairs(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    PreconState& pc = w.precond;
    const double limit = reach() + settings.skin;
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

// The step direction of point k from its NEB force F (w.force[k], judged already): with the unit
// tangent t of the NEB force (band_forces.cpp) and g, F across t, the solve of P y = g - l t with
// l such that y lies across t (the step that P's stiffness gives under the constraint to stay
// across the band), plus F's part along t as it is,
//   d = P^-1 (g - l t) + (t . F) t,   l = (t . P^-1 g) / (t . P^-1 t),
// which is zero exactly where F is, so that the band comes to rest only where its true NEB forces
// vanish; the spring along the band keeps the step it has without P. The rigid part of d is taken
// out; its sum of squares goes to FIRE's mix, whose power stays F . v.
void precondition_image(RelaxationWork& w, const Segment& s, std::size_t k, std::size_t worker) {
    PreconScratch& p = w.precond.scratch[worker];
    std::vector<Xyz>& f = w.force[k];
    const std::vector<Xyz>& before = s.frames[k];
    const std::vector<Xyz>& x = s.frames[k + 1];
    const std::vector<Xyz>& after = s.frames[k + 2];
    gather(w, s, k, p);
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
    if (tau2 > 0)
        for (Xyz& t : tau)
            t = scale(1 / std::sqrt(tau2), t);
    const double along = dot_all(tau, f);
    std::vector<Xyz>& g = p.across;
    g.resize(w.atoms);
    for (std::size_t i = 0; i < w.atoms; ++i)
        g[i] = sub(f[i], scale(along, tau[i]));
    std::vector<Xyz>& pg = w.precond.across_solution[k];
    std::vector<Xyz>& pt = w.precond.tangent_solution[k];
    const int n1 = solve(p, g, pg);
    const int n2 = tau2 > 0 ? solve(p, tau, pt) : 0;
    static const bool trace = env_int("KIVRON_PC_CGTRACE", 0) != 0;
    if (trace) std::fprintf(stderr, "CG %zu %d %d pairs %zu\n", k, n1, n2, p.first.size());
    const double tpt = dot_all(tau, pt);
    const double lambda = tpt > 0 ? dot_all(tau, pg) / tpt : 0;
    for (std::size_t i = 0; i < w.atoms; ++i)
        f[i] = add(sub(pg[i], scale(lambda, pt[i])), scale(along, tau[i]));
    remove_rigid_part(x, f, !w.periodicity.periodic);
    double dd = 0;
    for (const Xyz& v : f)
        dd += norm2(v);
    w.sums[k].force_force = dd;
}

}  // namespace kivron
