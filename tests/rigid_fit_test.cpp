// The rigid fit: known motions recovered, no reflection, agreement with an independent Kabsch
// fit through Eigen's singular value decomposition, and the cases where no rotation is determined.
#include "measure/rigid_fit.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "support/random_atoms.h"

namespace kivron {
namespace {

using Atoms = std::vector<Xyz>;

RigidMotion motion_of_quaternion(double w, double x, double y, double z, const Xyz& shift) {
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    RigidMotion m;
    m.rotation = {{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                   {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                   {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
    m.to = shift;
    return m;
}

double determinant(const RigidMotion& m) {
    const auto& r = m.rotation;
    return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
           r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
           r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

double fitted_rmsd(const Atoms& moving, const Atoms& reference) {
    RigidMotion m;
    EXPECT_TRUE(best_rigid_motion(moving, reference, m));
    EXPECT_NEAR(determinant(m), 1.0, 1e-12);
    Atoms moved = moving;
    apply_rigid_motion(m, moved);
    return rms_distance(moved, reference);
}

// The reference: Kabsch's solution through the SVD of the covariance H = U S V^T, R = V D U^T with
// D flipping the axis of the smallest singular value where V U^T would be a reflection.
double kabsch_rmsd(const Atoms& a, const Atoms& b) {
    const auto vec = [](const Xyz& p) { return Eigen::Vector3d(p[0], p[1], p[2]); };
    Eigen::Vector3d ca = Eigen::Vector3d::Zero(), cb = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i) {
        ca += vec(a[i]);
        cb += vec(b[i]);
    }
    ca /= static_cast<double>(a.size());
    cb /= static_cast<double>(a.size());
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i)
        h += (vec(a[i]) - ca) * (vec(b[i]) - cb).transpose();
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    if ((svd.matrixV() * svd.matrixU().transpose()).determinant() < 0) d(2, 2) = -1;
    const Eigen::Matrix3d r = svd.matrixV() * d * svd.matrixU().transpose();
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (r * (vec(a[i]) - ca) - (vec(b[i]) - cb)).squaredNorm();
    return std::sqrt(sum / static_cast<double>(a.size()));
}

using test::random_atoms;

TEST(RigidFit, RecoversKnownMotionsIncludingHalfTurns) {
    std::mt19937_64 rng(11);
    std::normal_distribution<double> g(0, 1);
    const Atoms reference = random_atoms(rng, 12, 6);
    struct Turn {
        double w, x, y, z, degrees;
    };
    // A small turn, a general one, half turns (w = 0, where the largest eigenvalue's vector has
    // no real part) and the identity.
    const Turn turns[] = {{1, 1e-4, 0, 0, -1}, {0.3, -0.5, 0.7, 0.2, -1},
                          {0, 0, 0, 1, 180},   {0, 1, 1, 0, 180},
                          {1, 0, 0, 0, 0},     {-0.2, 0.4, 0.1, -0.9, -1}};
    for (const Turn& t : turns) {
        const RigidMotion applied = motion_of_quaternion(t.w, t.x, t.y, t.z, {3, -40, 7});
        Atoms moving = reference;
        apply_rigid_motion(applied, moving);
        RigidMotion found;
        ASSERT_TRUE(best_rigid_motion(moving, reference, found));
        Atoms back = moving;
        apply_rigid_motion(found, back);
        EXPECT_LT(rms_distance(back, reference), 1e-12) << t.w << " " << t.x;
        if (t.degrees >= 0) {
            EXPECT_NEAR(rotation_angle_degrees(found), t.degrees, 1e-6);
        }
    }
}

TEST(RigidFit, AgreesWithAnIndependentKabschFitAndNeverReflects) {
    std::mt19937_64 rng(5);
    std::normal_distribution<double> noise(0, 0.3);
    for (int trial = 0; trial < 20; ++trial) {
        const Atoms a = random_atoms(rng, 3 + trial, 5);
        Atoms b = a;
        // Noise, then a mirror image for odd trials: the best proper rotation is not exact.
        for (Xyz& p : b) {
            for (double& c : p)
                c += noise(rng);
            if (trial % 2) p[0] = -p[0];
        }
        const double reference = kabsch_rmsd(a, b);
        EXPECT_NEAR(fitted_rmsd(a, b), reference, 1e-9) << trial;
        double check_rmsd = 0;
        ASSERT_TRUE(superposed_rms_distance(a, b, check_rmsd));
        EXPECT_NEAR(check_rmsd, reference, 1e-9) << trial;
        // The least sum of squares from the correlation alone: both sums of squares of the
        // centred structures less twice Horn's largest eigenvalue.
        Xyz ca{}, cb{};
        for (std::size_t i = 0; i < a.size(); ++i)
            for (int k = 0; k < 3; ++k) {
                ca[k] += a[i][k] / static_cast<double>(a.size());
                cb[k] += b[i][k] / static_cast<double>(a.size());
            }
        double corr[3][3] = {}, squares = 0;
        for (std::size_t i = 0; i < a.size(); ++i)
            for (int x = 0; x < 3; ++x) {
                squares +=
                    (a[i][x] - ca[x]) * (a[i][x] - ca[x]) + (b[i][x] - cb[x]) * (b[i][x] - cb[x]);
                for (int y = 0; y < 3; ++y)
                    corr[x][y] += (a[i][x] - ca[x]) * (b[i][y] - cb[y]);
            }
        const double least = squares - 2 * horn_largest_eigenvalue(corr);
        EXPECT_NEAR(std::sqrt(std::max(least, 0.0) / static_cast<double>(a.size())), reference,
                    1e-7)
            << trial;
    }
}

TEST(RigidFit, UndeterminedRotationsStillSuperpose) {
    // One atom, a line (any turn about it), a plane mirrored in itself, identical structures.
    const Atoms one{{1, 2, 3}}, one_moved{{-4, 0, 9}};
    EXPECT_LT(fitted_rmsd(one, one_moved), 1e-12);
    const Atoms line{{0, 0, 0}, {0, 0, 1.1}, {0, 0, 2.3}};
    const Atoms line_turned{{5, 5, 5}, {5 + 1.1, 5, 5}, {5 + 2.3, 5, 5}};
    EXPECT_LT(fitted_rmsd(line, line_turned), 1e-12);
    const Atoms water{{0, 0, 0.1173}, {0, 0.7572, -0.4692}, {0, -0.7572, -0.4692}};
    EXPECT_LT(fitted_rmsd(water, water), 1e-15);
    RigidMotion same;
    ASSERT_TRUE(best_rigid_motion(water, water, same));
    EXPECT_EQ(rotation_angle_degrees(same), 0);
}

TEST(RigidFit, RefusesWhatCannotBeFitted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    RigidMotion m;
    m.to = {1, 1, 1};
    EXPECT_FALSE(best_rigid_motion(Atoms{}, Atoms{}, m));
    EXPECT_EQ(m.to, (Xyz{0, 0, 0}));
    EXPECT_FALSE(best_rigid_motion(Atoms{{0, 0, nan}}, Atoms{{0, 0, 0}}, m));
    EXPECT_FALSE(best_rigid_motion(Atoms{{0, 0, 0}, {1, 0, 0}}, Atoms{{inf, 0, 0}, {0, 0, 0}}, m));
    EXPECT_FALSE(best_rigid_motion(Atoms{{0, 0, 1e300}, {0, 0, -1e300}},
                                   Atoms{{0, 1e300, 0}, {0, -1e300, 0}}, m));
    EXPECT_EQ(m.rotation, RigidMotion{}.rotation);
}

}  // namespace
}  // namespace kivron
