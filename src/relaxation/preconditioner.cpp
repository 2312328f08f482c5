// The band's preconditioner: per generated point a sparse symmetric positive definite matrix P
// (one N x N matrix applied to each Cartesian component alike), the graph Laplacian of the point's
// short pairs weighted by their stiffness plus a small multiple of the identity, and the solve
// that turns the NEB force F into the step direction P^-1 F.
//
// The pair term w(d) (target - d)^2 has the curvature 2 w(d) along the pair (Gauss-Newton), so the
// Laplacian carries both the connectivity of the point (which moves whole regions together, the
// long soft modes a local step carries only one layer per iteration) and the stiffness of a
// clashing pair (whose relative motion the solve scales down, where a shared step would have to
// shrink for every atom). Each point's P is built and solved on one task, in a fixed order.
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "relaxation/relaxation_work.h"

namespace kivron {

struct PointPreconditioner {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>, Eigen::Lower, Eigen::AMDOrdering<int>> ldlt;
    Eigen::SparseMatrix<double> matrix;
    bool ready = false;
};

void PointPreconditionerDeleter::operator()(PointPreconditioner* p) const {
    delete p;
}

namespace {

// Pairs closer than this in the point (Angstrom) enter P: the first shell of neighbours of a
// condensed structure, few enough that P stays sparse.
double precond_reach() {
    static const double r = [] {
        const char* e = std::getenv("KIVRON_PC_REACH");
        return e ? std::atof(e) : 3.5;
    }();
    return r;
}
double precond_shift() {
    static const double r = [] {
        const char* e = std::getenv("KIVRON_PC_MU");
        return e ? std::atof(e) : 1e-3;
    }();
    return r;
}

}  // namespace

int env_int(const char* name, int fallback) {
    const char* e = std::getenv(name);
    return e ? std::atoi(e) : fallback;
}

void start_preconditioner(RelaxationWork& w) {
    w.precond.points.clear();
    for (std::size_t k = 0; k < w.images; ++k)
        w.precond.points.emplace_back(new PointPreconditioner);
    w.precond.stale = true;
}

// P of generated point k from its places now: for every listed pair closer than the reach, 2 w(d)
// (d held at COINCIDENT from below) on both atoms' diagonal and its opposite between them.
void build_preconditioner(RelaxationWork& w, const Segment& s, std::size_t k) {
    PointPreconditioner& pc = *w.precond.points[k];
    const std::vector<Xyz>& x = s.frames[k + 1];
    const bool periodic = w.periodicity.periodic;
    const double reach = precond_reach();
    const double reach2 = reach * reach;
    const double tt = image_parameter(w, k), u = 1 - tt;
    std::vector<Eigen::Triplet<double>> entries;
    static const bool aniso = env_int("KIVRON_PC_ANISO", 0) != 0;
    static const double beta = env_int("KIVRON_PC_BETA1000", 100) / 1000.0;
    std::vector<double> diagonal(w.atoms, precond_shift());
    for (std::size_t i = 0; i < w.atoms; ++i) {
        for (std::size_t p = w.pairs.offset[i], end = w.pairs.offset[i + 1]; p < end; ++p) {
            const std::uint32_t j = w.pairs.partner[p];
            if (j == i) continue;
            Xyz r = sub(x[j], x[i]);
            if (periodic) r = add(r, w.pairs.shift[p]);
            const double d2 = norm2(r);
            if (!(d2 < reach2)) continue;
            const double held = std::max(d2, COINCIDENT * COINCIDENT);
            double c = 2 / (held * held);
            static const int mode = env_int("KIVRON_PC_WEIGHT", 0);
            if (mode != 0) {
                const double d = std::sqrt(held);
                const double e = (u * w.first_distance[p] + tt * w.last_distance[p] - d) / d;
                const double gn = (1 + 2 * e) * (1 + 2 * e);
                const double exact = 1 + 8 * e + 10 * e * e;
                if (mode == 1) c *= gn;
                if (mode == 2) c *= std::max(exact, 0.1);
                if (mode == 3) c *= std::max(gn, 0.1);
                if (mode == 4) c *= std::max({gn, exact, 0.1});
            }
            const std::size_t lo = std::min<std::size_t>(i, j), hi = std::max<std::size_t>(i, j);
            if (aniso) {
                const double inv = 1 / d2;
                for (int a = 0; a < 3; ++a)
                    for (int b2 = 0; b2 < 3; ++b2) {
                        const double e =
                            c * ((a == b2 ? beta : 0) + (1 - beta) * r[a] * r[b2] * inv);
                        entries.emplace_back(static_cast<int>(3 * hi + a),
                                             static_cast<int>(3 * lo + b2), -e);
                        if (a >= b2) {
                            entries.emplace_back(static_cast<int>(3 * i + a),
                                                 static_cast<int>(3 * i + b2), e);
                            entries.emplace_back(static_cast<int>(3 * j + a),
                                                 static_cast<int>(3 * j + b2), e);
                        }
                    }
                continue;
            }
            diagonal[i] += c;
            diagonal[j] += c;
            entries.emplace_back(static_cast<int>(hi), static_cast<int>(lo), -c);
        }
    }
    if (aniso) {
        for (std::size_t i = 0; i < 3 * w.atoms; ++i)
            entries.emplace_back(static_cast<int>(i), static_cast<int>(i), precond_shift());
    } else {
        for (std::size_t i = 0; i < w.atoms; ++i)
            entries.emplace_back(static_cast<int>(i), static_cast<int>(i), diagonal[i]);
    }
    const int n = static_cast<int>(aniso ? 3 * w.atoms : w.atoms);
    pc.matrix.resize(n, n);
    pc.matrix.setFromTriplets(entries.begin(), entries.end());
    pc.ldlt.compute(pc.matrix);
    pc.ready = pc.ldlt.info() == Eigen::Success;
}

int env_int(const char* name, int fallback);

namespace {

using Block = Eigen::Matrix<double, Eigen::Dynamic, 3>;

Block to_block(const std::vector<Xyz>& v) {
    Block b(static_cast<Eigen::Index>(v.size()), 3);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (int q = 0; q < 3; ++q)
            b(static_cast<Eigen::Index>(i), q) = v[i][q];
    return b;
}

Eigen::MatrixXd solve_columns(const PointPreconditioner& pc, const Eigen::MatrixXd& b) {
    static const bool aniso = env_int("KIVRON_PC_ANISO", 0) != 0;
    if (!aniso) return pc.ldlt.solve(b);
    const Eigen::Index n = b.rows();
    const Eigen::Index m = b.cols() / 3;
    Eigen::MatrixXd flat(3 * n, m);
    for (Eigen::Index c = 0; c < m; ++c)
        for (Eigen::Index i = 0; i < n; ++i)
            for (int q = 0; q < 3; ++q)
                flat(3 * i + q, c) = b(i, 3 * c + q);
    const Eigen::MatrixXd solved = pc.ldlt.solve(flat);
    Eigen::MatrixXd out(n, b.cols());
    for (Eigen::Index c = 0; c < m; ++c)
        for (Eigen::Index i = 0; i < n; ++i)
            for (int q = 0; q < 3; ++q)
                out(i, 3 * c + q) = solved(3 * i + q, c);
    return out;
}

double block_dot(const Block& a, const Block& b) {
    double sum = 0;
    for (Eigen::Index i = 0; i < a.rows(); ++i)
        for (int q = 0; q < 3; ++q)
            sum += a(i, q) * b(i, q);
    return sum;
}

}  // namespace

// The step direction of point k from its NEB force F (w.force[k], judged already): with the unit
// tangent t of the NEB force (band_forces.cpp), the part of F across t preconditioned and
// projected across t again, plus F's part along t as it is,
//   d = (I - t t^T) P^-1 (I - t t^T) F + (t . F) t,
// so that d is zero exactly where F is (P is positive definite across t), and the spring along
// the band keeps the step it has without P. The rigid part is taken out; the sum of squares of d
// goes to FIRE's mix, whose power stays F . v.
void precondition_image(RelaxationWork& w, const Segment& s, std::size_t k) {
    PointPreconditioner& pc = *w.precond.points[k];
    std::vector<Xyz>& f = w.force[k];
    const std::vector<Xyz>& before = s.frames[k];
    const std::vector<Xyz>& x = s.frames[k + 1];
    const std::vector<Xyz>& after = s.frames[k + 2];
    const Eigen::Index n = static_cast<Eigen::Index>(w.atoms);
    // The tangent as the NEB force's: the bisector of the unit steps to the two neighbours.
    double next2 = 0, previous2 = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        next2 += norm2(sub(after[i], x[i]));
        previous2 += norm2(sub(x[i], before[i]));
    }
    const double up = next2 > 0 ? 1 / std::sqrt(next2) : 0;
    const double down = previous2 > 0 ? 1 / std::sqrt(previous2) : 0;
    Block tau(n, 3);
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const Xyz t = add(scale(up, sub(after[i], x[i])), scale(down, sub(x[i], before[i])));
        for (int q = 0; q < 3; ++q)
            tau(static_cast<Eigen::Index>(i), q) = t[q];
    }
    if (env_int("KIVRON_PC_KINKTRACE", 0)) {
        double turn = 0;
        for (std::size_t i = 0; i < w.atoms; ++i)
            turn += dot(sub(after[i], x[i]), sub(x[i], before[i]));
        const double cosine = turn * up * down, z = (1 - cosine) * 0.5;
        std::fprintf(stderr, "K %zu cos %.3f kink %.3f\n", k, cosine, 5 * z * z * (3 - 2 * z));
    }
    const double tau2 = block_dot(tau, tau);
    if (tau2 > 0) tau *= 1 / std::sqrt(tau2);
    Block across = to_block(f);
    const double along = block_dot(tau, across);
    across -= along * tau;
    Block d = across;
    if (pc.ready) {
        static const int oblique = env_int("KIVRON_PC_OBLIQUE", 1);
        if (oblique) {
            Eigen::MatrixXd both(n, 6);
            both.leftCols(3) = across;
            both.rightCols(3) = tau;
            const Eigen::MatrixXd solved = solve_columns(pc, both);
            const Block pg = solved.leftCols(3), pt = solved.rightCols(3);
            const double tpt = block_dot(tau, pt);
            const double lambda = tpt > 0 ? block_dot(tau, pg) / tpt : 0;
            d = pg - lambda * pt;
            if (env_int("KIVRON_PC_KINKTRACE", 0))
                std::fprintf(stderr, "O %zu |g| %g |pg| %g |pt| %g lambda %g |d| %g tg %g\n", k,
                             across.norm(), pg.norm(), pt.norm(), lambda, d.norm(),
                             block_dot(tau, across));
        } else {
            d = solve_columns(pc, across);
        }
        d -= block_dot(tau, d) * tau;
    }
    d += along * tau;
    for (Eigen::Index i = 0; i < n; ++i)
        for (int q = 0; q < 3; ++q)
            f[static_cast<std::size_t>(i)][q] = d(i, q);
    remove_rigid_part(x, f, !w.periodicity.periodic);
    double dd = 0;
    for (const Xyz& v : f)
        dd += norm2(v);
    w.sums[k].force_force = dd;
}

}  // namespace kivron
