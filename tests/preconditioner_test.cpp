// The preconditioned optimizer: its P against a dense matrix built pair by pair from the points'
// places, the conjugate gradients against a dense solve, real bands relaxed to the band's verdict
// with the NEB forces taken afresh by an independent projection, and the same bits for any number
// of threads and on every build.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "measure/rigid_fit.h"
#include "relaxation/relaxation.h"
#include "relaxation/relaxation_work.h"
#include "support/band_files.h"

namespace kivron {
namespace {

RelaxSettings preconditioned() {
    RelaxSettings settings;
    settings.optimizer = Optimizer::preconditioned;
    return settings;
}

using Vector = Eigen::VectorXd;

Vector flat(const std::vector<Xyz>& v) {
    Vector out(static_cast<Eigen::Index>(3 * v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
        for (int q = 0; q < 3; ++q)
            out(static_cast<Eigen::Index>(3 * i + q)) = v[i][q];
    return out;
}

// P of a point from its definition: every pair of its atoms closer than the reach (its nearest
// image in a cell) adds 2 / d^4 times (share I + (1 - share) u u^T) to its atoms' diagonal blocks
// and takes it from the blocks between them; the shift on the diagonal.
Eigen::MatrixXd dense_p(const Atoms& x, const Cell& cell, double across_share) {
    const Eigen::Index n = static_cast<Eigen::Index>(3 * x.size());
    Eigen::MatrixXd p = PRECOND_SHIFT * Eigen::MatrixXd::Identity(n, n);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t j = i + 1; j < x.size(); ++j) {
            Eigen::Vector3d r(x[j][0] - x[i][0], x[j][1] - x[i][1], x[j][2] - x[i][2]);
            if (cell.periodic)
                for (int a = 0; a < 3; ++a) {
                    const double side = cell.vectors[a][a];
                    r(a) -= side * std::round(r(a) / side);
                }
            const double d2 = r.squaredNorm();
            if (!(d2 < PRECOND_REACH * PRECOND_REACH)) continue;
            const Eigen::Vector3d u = r / std::sqrt(d2);
            const Eigen::Matrix3d block = 2 / (d2 * d2) *
                                          (across_share * Eigen::Matrix3d::Identity() +
                                           (1 - across_share) * u * u.transpose());
            const Eigen::Index a = static_cast<Eigen::Index>(3 * i),
                               b = static_cast<Eigen::Index>(3 * j);
            p.block<3, 3>(a, a) += block;
            p.block<3, 3>(b, b) += block;
            p.block<3, 3>(a, b) -= block;
            p.block<3, 3>(b, a) -= block;
        }
    return p;
}

// The worker's P applies as the dense one, and the conjugate gradients solve as a dense
// factorisation does, for the points of the first step and of steps after the pair list was built
// again (P's pairs come from the short list, which must follow the pair list), in the open and in
// a cell, with a clashing pair.
TEST(Preconditioner, MatchesADenseMatrixOfEveryPair) {
    Cell cell;
    cell.periodic = true;
    cell.vectors = {Xyz{9.3, 0, 0}, Xyz{0, 9.3, 0}, Xyz{0, 0, 9.3}};
    struct Case {
        const char* name;
        Segment band;
        bool rebuilt;  // after the pair list was built again
    };
    const Case cases[] = {
        {"first step", straight(waters(3, 0), waters(3, 110), 5), false},
        {"rebuilt", straight(waters(3, 0), waters(3, 110), 5), true},
        {"clash, rebuilt", straight(waters(3, 0), clashing(waters(3, 110)), 5), true},
        {"cell, rebuilt", straight(waters(3, 0), waters(3, 110), 5, cell), true},
    };
    std::mt19937_64 rng(5);
    std::normal_distribution<double> g(0, 1);
    for (const Case& c : cases) {
        Segment s = c.band;
        Relaxation r;
        RelaxSettings settings = preconditioned();
        // A thin skin, so that the pair list is built again within the first steps.
        settings.skin = 0.2;
        start_relaxation(r, s, settings);
        RelaxationWork& w = *r.work;
        const std::vector<std::vector<Xyz>> first_build = w.at_build;
        bool rebuilt = false, done = false;
        for (int step = 0; step < 300 && !done; ++step) {
            done = advance_relaxation(r, 1);
            rebuilt = rebuilt || w.at_build != first_build;
            // Stop where the last step's P came from the pair list as it stands.
            if (!w.precond.stale && rebuilt == c.rebuilt) break;
        }
        ASSERT_EQ(rebuilt, c.rebuilt) << c.name;
        ASSERT_FALSE(w.precond.stale) << c.name;
        for (std::size_t k = 0; k < w.images; ++k) {
            PreconScratch p;
            gather_preconditioner(w, s, k, p);
            ASSERT_FALSE(p.across.empty()) << c.name;
            const double share =
                p.across[0] / (p.across[0] + norm2({p.along[0][0], p.along[0][1], p.along[0][2]}));
            EXPECT_NEAR(share, 0.1, 1e-6) << c.name;
            const Eigen::MatrixXd dense = dense_p(s.frames[k + 1], s.cell, share);
            std::vector<Xyz> y(w.atoms), out(w.atoms);
            for (Xyz& a : y)
                for (double& q : a)
                    q = g(rng);
            apply_preconditioner(p, y, out);
            const Vector reference = dense * flat(y);
            EXPECT_LE((flat(out) - reference).norm(), 1e-6 * reference.norm())
                << c.name << " point " << k;
            std::vector<Xyz> solution(w.atoms, Xyz{0, 0, 0});
            const int steps = solve_preconditioner(p, y, solution, 1e-12, 5000);
            EXPECT_LT(steps, 5000) << c.name;
            const Vector exact = dense.ldlt().solve(flat(y));
            EXPECT_LE((flat(solution) - exact).norm(), 1e-5 * exact.norm())
                << c.name << " point " << k;
        }
        finish_relaxation(r);
    }
}

// Minus the rigid motion (translation and, outside a cell, rotation about the centroid) that
// best fits v: least squares by a dense solve.
void without_rigid_part(const Atoms& x, std::vector<Xyz>& v, bool rotations) {
    const std::size_t n = x.size();
    Eigen::MatrixXd a(3 * n, rotations ? 6 : 3);
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const Xyz& p : x)
        centre += Eigen::Vector3d(p[0], p[1], p[2]) / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Eigen::Vector3d r = Eigen::Vector3d(x[i][0], x[i][1], x[i][2]) - centre;
        for (int q = 0; q < 3; ++q) {
            const Eigen::Index row = static_cast<Eigen::Index>(3 * i + q);
            for (int t = 0; t < 3; ++t)
                a(row, t) = q == t ? 1 : 0;
            if (rotations)
                for (int t = 0; t < 3; ++t) {
                    Eigen::Vector3d axis = Eigen::Vector3d::Zero();
                    axis(t) = 1;
                    a(row, 3 + t) = axis.cross(r)(q);
                }
        }
    }
    const Vector b = flat(v);
    const Vector fit = a * a.colPivHouseholderQr().solve(b);
    for (std::size_t i = 0; i < n; ++i)
        for (int q = 0; q < 3; ++q)
            v[i][q] -= fit(static_cast<Eigen::Index>(3 * i + q));
}

// The largest NEB force on an atom of the band's generated points, from the potential's forces
// (point_potential) and the nudged elastic band's projection written out here: the tangent the
// bisector of the unit steps to the neighbours, the spring along it, the spring across kinks
// switched on by the turn, the rigid part taken out.
double largest_neb_force(const Segment& s) {
    const RelaxSettings settings;
    double largest = 0;
    for (std::size_t frame = 1; frame + 1 < s.frames.size(); ++frame) {
        std::vector<Xyz> f;
        point_potential(s, frame, settings, f);
        const Vector force = flat(f);
        const Vector next = flat(s.frames[frame + 1]) - flat(s.frames[frame]);
        const Vector previous = flat(s.frames[frame]) - flat(s.frames[frame - 1]);
        Vector tau = next / next.norm() + previous / previous.norm();
        tau /= tau.norm();
        const double cosine = next.dot(previous) / (next.norm() * previous.norm());
        const double z = (1 - cosine) / 2;
        const double kink = settings.spring * 5 * z * z * (3 - 2 * z);
        const Vector bend = next - previous;
        const Vector neb = force - force.dot(tau) * tau + settings.spring * bend.dot(tau) * tau +
                           kink * (bend - bend.dot(tau) * tau);
        std::vector<Xyz> v(f.size());
        for (std::size_t i = 0; i < v.size(); ++i)
            for (int q = 0; q < 3; ++q)
                v[i][q] = neb(static_cast<Eigen::Index>(3 * i + q));
        without_rigid_part(s.frames[frame], v, !s.cell.periodic);
        for (const Xyz& a : v)
            largest = std::max(largest, std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]));
    }
    return largest;
}

// The verdict is the optimizer's goal, judged on the true NEB forces: it must reach it on real
// bands (a ring flip, a band on one line, boxes of waters with and without a clash, in a cell),
// and the forces that an independent projection finds on the band returned are within the
// tolerance.
TEST(PreconditionedRelaxation, RealBandsMeetTheVerdictOnTheirTrueForces) {
    const std::string ex = "examples/hcn-isomerisation/", fx = "tests/relaxation_bands/";
    const Atoms hcn{{0, 0, -1.066}, {0, 0, 0}, {0, 0, 1.153}};
    const Atoms cnh{{0, 0, 2.219}, {0, 0, 0}, {0, 0, 1.153}};
    Cell cell;
    cell.periodic = true;
    cell.vectors = {Xyz{9.3, 0, 0}, Xyz{0, 9.3, 0}, Xyz{0, 0, 9.3}};
    struct Case {
        const char* name;
        Segment band;
    };
    const Case cases[] = {
        {"hcn to its transition state",
         straight(read_xyz(ex + "hcn.xyz"), read_xyz(ex + "ts.xyz"), 3)},
        {"glycine", straight(read_xyz(fx + "glycine-a.xyz"), read_xyz(fx + "glycine-b.xyz"), 7)},
        {"water dimer",
         straight(read_xyz(fx + "water-dimer-a.xyz"), read_xyz(fx + "water-dimer-b.xyz"), 5)},
        {"chair to boat", straight(read_xyz(fx + "chair.xyz"), read_xyz(fx + "boat.xyz"), 19)},
        {"H-C-N to C-N-H on one line", straight(hcn, cnh, 8)},
        {"a box of waters", straight(waters(3, 0), waters(3, 110), 9)},
        {"a box of waters with a clash", straight(waters(3, 0), clashing(waters(3, 110)), 9)},
        {"a box of waters in a cell", straight(waters(3, 0), waters(3, 110), 5, cell)},
    };
    for (const Case& c : cases) {
        Segment s = c.band;
        const RelaxReport report = relax(s, preconditioned());
        const double afresh = largest_neb_force(s);
        std::cout << c.name << ": iterations " << report.iterations << ", force "
                  << report.largest_force << ", afresh " << afresh << "\n";
        EXPECT_TRUE(report.converged) << c.name;
        EXPECT_NEAR(afresh, report.largest_force, 1e-9 + 1e-6 * report.largest_force) << c.name;
        EXPECT_LE(afresh, RelaxSettings{}.force_tolerance * (1 + 1e-9)) << c.name;
        EXPECT_EQ(s.frames.front(), c.band.frames.front()) << c.name;
        EXPECT_EQ(s.frames.back(), c.band.frames.back()) << c.name;
    }
}

// The same bits for any number of threads and any chunk of iterations, and the setting chooses
// the optimizer (FIRE ends elsewhere); the digest of a few bands as the Linux build computes them,
// which the Windows build (under wine) must match: after a change to the method, take the new
// figure from the Linux build.
TEST(PreconditionedRelaxation, SameBitsForAnyThreadsStepsAndBuild) {
    const Segment start = straight(waters(6, 0), waters(6, 110), 9);
    std::vector<unsigned char> reference;
    struct Run {
        std::uint32_t threads;
        std::int32_t chunk;
    };
    for (const Run run : {Run{1, 1000}, Run{4, 1}, Run{3, 7}, Run{8, 50}}) {
        Segment s = start;
        RelaxSettings settings = preconditioned();
        settings.threads = run.threads;
        const RelaxReport report = relax(s, settings, run.chunk);
        if (reference.empty()) {
            reference = band_bits(s);
            EXPECT_TRUE(report.converged);
            EXPECT_GT(report.iterations, 10);
        } else {
            EXPECT_TRUE(band_bits(s) == reference) << run.threads << " threads, " << run.chunk;
        }
    }
    Segment fire = start;
    relax(fire, RelaxSettings{});
    EXPECT_FALSE(band_bits(fire) == reference);

    const std::string ex = "examples/hcn-isomerisation/", fx = "tests/relaxation_bands/";
    std::uint64_t digest = 0xcbf29ce484222325ull;
    // Files only: the water boxes' turns come through sin and cos, which differ between C
    // libraries.
    for (Segment s : {straight(read_xyz(ex + "hcn.xyz"), read_xyz(ex + "ts.xyz"), 3),
                      straight(read_xyz(fx + "glycine-a.xyz"), read_xyz(fx + "glycine-b.xyz"), 7),
                      straight(read_xyz(fx + "chair.xyz"), read_xyz(fx + "boat.xyz"), 9)}) {
        relax(s, preconditioned());
        for (unsigned char byte : band_bits(s))
            digest = (digest ^ byte) * 0x100000001b3ull;
    }
    EXPECT_EQ(digest, 0xa6c2b83fe5c0c75dull) << std::hex << digest;
}

}  // namespace
}  // namespace kivron
