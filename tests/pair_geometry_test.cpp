// The check's geometry between paired structures: the superposition against rotations and
// reflections applied here, the RMS distance and the largest displacement.
#include "measure/pair_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kivron {
namespace {

using Atoms = std::vector<Xyz>;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Xyz rotate(const Xyz& p, double angle, int axis) {
    const double c = std::cos(angle), s = std::sin(angle);
    const int i = (axis + 1) % 3, j = (axis + 2) % 3;
    Xyz q = p;
    q[i] = c * p[i] - s * p[j];
    q[j] = s * p[i] + c * p[j];
    return q;
}

// A chiral arrangement: no proper rotation maps it onto its mirror image.
const Atoms CHIRAL = {{0, 0, 0}, {1.1, 0, 0}, {-0.4, 1.0, 0}, {-0.3, -0.5, 0.9}, {0.2, 0.1, -1.3}};

TEST(Superposition, RigidMotionsAreRemovedAndReflectionsAreNot) {
    Atoms moved;
    for (const Xyz& p : CHIRAL) {
        const Xyz q = rotate(rotate(p, 2.1, 2), -0.7, 0);
        moved.push_back({q[0] + 3.5, q[1] - 1.25, q[2] + 0.5});
    }
    double rmsd = -1;
    ASSERT_TRUE(superposed_rms_distance(CHIRAL, moved, rmsd));
    EXPECT_LT(rmsd, 1e-12);
    EXPECT_GT(rms_distance(CHIRAL, moved), 1.0);

    // The mirror image: the best proper rotation cannot reach it. Any rotation tried here gives
    // an upper bound, and the superposition must do at least as well as every one of them.
    Atoms mirrored;
    for (const Xyz& p : CHIRAL)
        mirrored.push_back({-p[0], p[1], p[2]});
    ASSERT_TRUE(superposed_rms_distance(CHIRAL, mirrored, rmsd));
    EXPECT_GT(rmsd, 0.1);
    for (double angle = 0; angle < 6.3; angle += 0.1) {
        for (int axis = 0; axis < 3; ++axis) {
            Atoms turned;
            for (const Xyz& p : CHIRAL)
                turned.push_back(rotate(p, angle, axis));
            EXPECT_LE(rmsd, rms_distance(turned, mirrored) + 1e-12);
        }
    }
}

TEST(Superposition, DegenerateAndNonFiniteStructures) {
    double rmsd = -1;
    EXPECT_TRUE(superposed_rms_distance(Atoms{}, Atoms{}, rmsd));
    EXPECT_EQ(rmsd, 0);
    EXPECT_TRUE(superposed_rms_distance(Atoms{{1, 2, 3}}, Atoms{{-4, 5, 9}}, rmsd));
    EXPECT_LT(rmsd, 1e-12);
    // Two atoms, a linear molecule stretched: only the stretch is left, 0.1 per atom.
    EXPECT_TRUE(
        superposed_rms_distance(Atoms{{0, 0, 0}, {1, 0, 0}}, Atoms{{5, 5, 5}, {5, 6.2, 5}}, rmsd));
    EXPECT_NEAR(rmsd, 0.1, 1e-12);
    EXPECT_FALSE(
        superposed_rms_distance(Atoms{{NaN, 0, 0}, {1, 0, 0}}, Atoms{{0, 0, 0}, {1, 0, 0}}, rmsd));
    EXPECT_FALSE(superposed_rms_distance(Atoms{{1e300, 0, 0}, {-1e300, 0, 0}},
                                         Atoms{{0, 1e300, 0}, {0, -1e300, 0}}, rmsd));
}

TEST(PairDistances, RmsAndLargestDisplacement) {
    const Atoms a = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Atoms b = {{0, 0, 3}, {1, 4, 0}, {0, 1, 0}};
    EXPECT_DOUBLE_EQ(rms_distance(a, b), std::sqrt((9.0 + 16.0) / 3.0));
    const Displacement d = largest_displacement(a, b);
    EXPECT_EQ(d.atom, 1u);
    EXPECT_EQ(d.distance, 4.0);
    EXPECT_EQ(largest_displacement(b, b).atom, 0u) << "the first of equal ones";
}

}  // namespace
}  // namespace kivron
