// Mirror images against an independent reference: every pair distance compared, and the
// handedness of every four atoms by the sign of their volume.
#include "measure/mirror_images.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>
#include <vector>

#include "support/random_atoms.h"

namespace kivron {
namespace {

using Atoms = std::vector<Xyz>;

// The reference: all pair distances within 2 * MIRROR_MATCH, and four atoms whose signed volume
// is clearly positive in one structure and clearly negative in the other.
bool mirror_by_distances_and_volumes(const Atoms& a, const Atoms& b) {
    auto distance = [](const Xyz& p, const Xyz& q) {
        return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                         (p[2] - q[2]) * (p[2] - q[2]));
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = i + 1; j < a.size(); ++j)
            if (std::fabs(distance(a[i], a[j]) - distance(b[i], b[j])) > 2 * MIRROR_MATCH)
                return false;
    auto volume = [](const Atoms& x, std::size_t i, std::size_t j, std::size_t k, std::size_t l) {
        const Xyz u{x[j][0] - x[i][0], x[j][1] - x[i][1], x[j][2] - x[i][2]};
        const Xyz v{x[k][0] - x[i][0], x[k][1] - x[i][1], x[k][2] - x[i][2]};
        const Xyz w{x[l][0] - x[i][0], x[l][1] - x[i][1], x[l][2] - x[i][2]};
        return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
               u[2] * (v[0] * w[1] - v[1] * w[0]);
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = i + 1; j < a.size(); ++j)
            for (std::size_t k = j + 1; k < a.size(); ++k)
                for (std::size_t l = k + 1; l < a.size(); ++l) {
                    const double va = volume(a, i, j, k, l), vb = volume(b, i, j, k, l);
                    if (va * vb < 0 && std::fabs(va) > 0.5 && std::fabs(vb) > 0.5) return true;
                }
    return false;
}

// x -> rotation x + shift, the rotation about a unit axis.
Atoms moved(Atoms x, Xyz axis, double radians, Xyz shift, bool reflect = false) {
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    for (double& q : axis)
        q /= n;
    const double c = std::cos(radians), s = std::sin(radians);
    for (Xyz& p : x) {
        if (reflect) p[0] = -p[0];
        const double d = axis[0] * p[0] + axis[1] * p[1] + axis[2] * p[2];
        const Xyz k{axis[1] * p[2] - axis[2] * p[1], axis[2] * p[0] - axis[0] * p[2],
                    axis[0] * p[1] - axis[1] * p[0]};
        Xyz r;
        for (int q = 0; q < 3; ++q)
            r[q] = p[q] * c + k[q] * s + axis[q] * d * (1 - c) + shift[q];
        p = r;
    }
    return x;
}

// Bromochlorofluoromethane: C, H, F, Cl, Br about a tetrahedral carbon.
const Atoms CHFClBr{{0, 0, 0},
                    {0.63, 0.63, 0.63},
                    {-0.78, -0.78, 0.78},
                    {1.04, -1.04, -1.04},
                    {-1.12, 1.12, -1.12}};

TEST(MirrorImages, AgreeWithDistancesAndHandedness) {
    Atoms pushed = moved(CHFClBr, {1, 1, 0}, 1.0, {3, -2, 1}, true);
    pushed[4][0] += 0.3;
    Atoms lifted = CHFClBr;  // reflected through z = 0, its H then lifted by 0.2 along z
    for (Xyz& p : lifted)
        p[2] = -p[2];
    lifted[1][2] += 0.2;
    Atoms flat = CHFClBr;  // squashed to within 0.03 of a plane: nearly achiral
    for (Xyz& p : flat)
        p[2] *= 0.02;
    const Atoms planar{{0, 0, 0}, {1.2, 0, 0}, {-0.6, 0.9, 0}, {-0.6, -0.9, 0}, {2.0, 0.7, 0}};
    struct Case {
        const char* name;
        Atoms a, b;
        bool mirror;
    };
    const Case cases[] = {
        {"CHFClBr and its mirror image, turned and moved", CHFClBr,
         moved(CHFClBr, {1, 2, 3}, 2.0, {5, 1, -4}, true), true},
        {"CHFClBr, turned and moved", CHFClBr, moved(CHFClBr, {1, 2, 3}, 2.0, {5, 1, -4}), false},
        {"CHFClBr and its mirror image, Br moved by 0.3", CHFClBr, pushed, false},
        {"CHFClBr and its mirror image, H moved by 0.2 along z", CHFClBr, lifted, false},
        {"nearly flat, and its mirror image", flat, moved(flat, {0, 1, 0}, 0.5, {}, true), false},
        {"planar, and its mirror image", planar, moved(planar, {0, 0, 1}, 0.7, {1, 1, 1}, true),
         false},
        {"three atoms, and their mirror image", Atoms(CHFClBr.begin(), CHFClBr.begin() + 3),
         moved(Atoms(CHFClBr.begin(), CHFClBr.begin() + 3), {1, 0, 0}, 1, {}, true), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(are_mirror_images(c.a, c.b), c.mirror) << c.name;
        EXPECT_EQ(mirror_by_distances_and_volumes(c.a, c.b), c.mirror) << c.name;
    }
    // Random structures, turned with or without a reflection and jiggled by up to 0.01.
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int trial = 0; trial < 200; ++trial) {
        const Atoms a = test::random_atoms(rng, 5 + trial % 8, 5);
        Atoms b = moved(a, {u(rng), u(rng), u(rng)}, 3 * u(rng), {u(rng), u(rng), u(rng)},
                        trial % 2 == 0);
        for (Xyz& p : b)
            for (double& q : p)
                q += 0.01 * u(rng);
        EXPECT_EQ(are_mirror_images(a, b), mirror_by_distances_and_volumes(a, b))
            << "trial " << trial;
    }
}

// The largest distance of an atom of b from its partner in a after the best superposition of b
// onto a by an orthogonal map of determinant `sign` and a translation: Kabsch's fit through
// Eigen's singular value decomposition, independent of the quaternion fit.
double largest_after_fit(const Atoms& a, const Atoms& b, int sign) {
    const auto vec = [](const Xyz& p) { return Eigen::Vector3d(p[0], p[1], p[2]); };
    Eigen::Vector3d ca = Eigen::Vector3d::Zero(), cb = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i)
        ca += vec(a[i]), cb += vec(b[i]);
    ca /= static_cast<double>(a.size());
    cb /= static_cast<double>(b.size());
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i)
        h += (vec(b[i]) - cb) * (vec(a[i]) - ca).transpose();
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d v = svd.matrixV(), u = svd.matrixU();
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    d(2, 2) = sign * (v * u.transpose()).determinant() > 0 ? 1 : -1;
    const Eigen::Matrix3d r = v * d * u.transpose();
    double largest = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, (r * (vec(b[i]) - cb) + ca - vec(a[i])).norm());
    return largest;
}

TEST(MirrorImages, TheDocumentedTolerancesAgainstAnIndependentFit) {
    // Near both tolerances: a mirror image with its H moved by up to 0.1 (the match after the
    // reflection goes from within the tolerance to beyond it), and a flattened molecule with its
    // mirror image (the proper fit's largest distance goes from below the other to above).
    // Each case is decided from the fits by Eigen's SVD.
    int near_match = 0, near_apart = 0;
    for (int step = 0; step <= 40; ++step) {
        Atoms moved_h = moved(CHFClBr, {0, 1, 1}, 0.4, {1, 0, 0}, true);
        moved_h[1][0] += 0.0025 * step;
        Atoms flat = CHFClBr;
        for (Xyz& p : flat)
            p[2] *= 0.02 + 0.0025 * step;
        const Atoms flat_mirror = moved(flat, {1, 0, 0}, 0.3, {0, 2, 0}, true);
        for (const auto& [a, b] :
             {std::pair<const Atoms&, const Atoms&>{CHFClBr, moved_h}, {flat, flat_mirror}}) {
            const double match = largest_after_fit(a, b, -1), apart = largest_after_fit(a, b, 1);
            // The README's figures: within 0.05 A after the reflection, beyond 0.2 A after a turn.
            const bool expected = match <= 0.05 && apart > 0.2;
            EXPECT_EQ(are_mirror_images(a, b), expected)
                << "step " << step << ": reflected " << match << ", turned " << apart;
            near_match += std::fabs(match - 0.05) < 0.01 ? 1 : 0;
            near_apart += std::fabs(apart - 0.2) < 0.04 ? 1 : 0;
        }
    }
    // The steps reach both tolerances closely.
    EXPECT_GT(near_match, 2);
    EXPECT_GT(near_apart, 2);
}

}  // namespace
}  // namespace kivron
