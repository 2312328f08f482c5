// The closest contact within a structure against every pair compared: in open space by the
// randomised cell grid, in periodic cells of every shape by the minimum image.
#include "measure/closest_contact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "support/contact_reference.h"
#include "support/random_atoms.h"

namespace kivron {
namespace {

using Atoms = std::vector<Xyz>;

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const Periodicity OPEN{};

using test::closest_contact_all_pairs;
using test::random_atoms;

// A simple cubic lattice: every nearest-neighbour distance ties with every other.
Atoms lattice(int side, double step) {
    Atoms atoms;
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j)
            for (int k = 0; k < side; ++k)
                atoms.push_back({i * step, j * step, k * step});
    return atoms;
}

struct ContactCase {
    std::string name;
    Atoms atoms;
};

std::vector<ContactCase> contact_cases() {
    std::mt19937_64 rng(7);
    std::vector<ContactCase> cases = {
        {"none", {}},
        {"one atom", {{1, 2, 3}}},
        {"two atoms", {{0, 0, 0}, {0, 0, 0.74}}},
        {"lattice ties", lattice(6, 1.5)},
        {"lattice far from the origin",
         [] {
             Atoms a = lattice(5, 0.25);
             for (Xyz& p : a)
                 p[0] += 1e6;
             return a;
         }()},
        {"line",
         [] {
             Atoms a;
             for (int i = 0; i < 200; ++i)
                 a.push_back({i * 0.5 + (i == 117 ? 0.01 : 0.0), 0, 0});
             return a;
         }()},
        {"tight pair in a wide spread",
         [] {
             Atoms a = {{-1e5, 0, 0}, {1e5, 3, 0}, {0, 0, 0}, {1e-9, 0, 0}, {7, 7, 7}};
             return a;
         }()},
        {"coincident atoms", {{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {1, 1, 1}, {3, 0, 0}}},
        {"all at one place", Atoms(50, Xyz{0.5, -0.5, 2})},
        {"non-finite atoms left out",
         {{NaN, 0, 0}, {0, 0, 0}, {INF, 0, 0}, {0, 0, 1.1}, {0, -INF, 0}, {0, 0, 2.5}}},
        {"only one finite atom", {{NaN, 0, 0}, {0, 0, 0}}},
        {"huge coordinates", {{1e200, 0, 0}, {-1e200, 0, 0}, {1e200, 1e190, 0}}},
        // Every distance and the extent overflow: all pairs tie at infinity.
        {"overflowing distances", {{1e308, -1e308, 0}, {2e21, 1e308, -1e308}, {0, 0, 0}}},
        {"negative coordinates", {{-3, -3, -3}, {-3.2, -3, -3}, {-1, -1, -1}}},
        {"largest coordinates of both signs",
         {{-1.7e308, 0, 0}, {1.7e308, 0, 0}, {1.7e308, 1e300, 0}, {0, 0, 0}}},
        // Cells numbered one per double: x / width beyond 2^53.
        {"close pairs beyond 2^53 cells",
         {{0x1p60, 0, 0},
          {0x1p60, 0.5, 0},
          {0x1p60 + 256, 0.2, 0},
          {0, 0, 0},
          {0, 0.7, 0},
          {-0x1p60, 0.3, 0},
          {-0x1p60, 0.9, 0},
          {-0x1p60 - 256, 0.4, 0}}},
        {"tiny distances far from the origin",
         {{1e15, 0, 0}, {1e15 + 0.125, 0, 0}, {-1e15, 0, 0}, {-1e15, 0.25, 0}}},
    };
    for (std::size_t n : {3, 10, 100, 1000, 3000})
        cases.push_back({"random " + std::to_string(n), random_atoms(rng, n, 20)});
    // Dense clusters far apart: the first pair drawn is far wider than the closest.
    Atoms clusters;
    for (int c = 0; c < 4; ++c)
        for (const Xyz& p : random_atoms(rng, 300, 1e-3))
            clusters.push_back({p[0] + c * 1e4, p[1], p[2]});
    cases.push_back({"clusters", clusters});
    // One atom far from the rest: the space between must not crowd the others into one cell.
    for (double far : {1e12, -1.7e308}) {
        Atoms spread = random_atoms(rng, 3000, 20);
        spread.push_back({far, 0, 0});
        cases.push_back({"one atom at " + std::to_string(far), spread});
    }
    return cases;
}

TEST(ClosestContact, GridAgreesWithEveryPairCompared) {
    ContactGrid grid;  // reused from case to case, as the check reuses it from point to point
    for (const ContactCase& c : contact_cases()) {
        SCOPED_TRACE(c.name);
        const Contact want = closest_contact_all_pairs(c.atoms);
        const Contact got = closest_contact(c.atoms, OPEN, grid);
        ASSERT_EQ(got.found, want.found);
        if (!want.found) continue;
        EXPECT_EQ(got.distance, want.distance);
        EXPECT_LT(got.first, got.second);
        if (want.distance > 0) {
            EXPECT_EQ(got.first, want.first);
            EXPECT_EQ(got.second, want.second);
        } else {
            // Of coincident atoms any pair may be named, but it must be one.
            EXPECT_EQ(c.atoms[got.first], c.atoms[got.second]);
        }
    }
}

// Both name the same pair at the same distance (of coincident atoms, any coincident pair).
void expect_same_contact(std::span<const Xyz> atoms, ContactGrid& grid) {
    const Contact want = closest_contact_all_pairs(atoms);
    const Contact got = closest_contact(atoms, OPEN, grid);
    ASSERT_EQ(got.found, want.found);
    if (!want.found) return;
    EXPECT_EQ(got.distance, want.distance);
    if (want.distance > 0) {
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
    } else {
        EXPECT_EQ(atoms[got.first], atoms[got.second]);
    }
}

// Four atoms: a pair 1.5 apart and, far from it, a pair 0.2 apart across a face of the cells
// that the first pair sets, along each axis, on each side of the origin. With the first pair
// near the origin the cells are as wide as 1.5 (and a little more), with faces at multiples of
// it; with the first pair at x = 1e12 they are numbered exactly, 2 wide. Every assignment of
// the four places to the four atoms gives every order of insertion, so that the nearer atom lies
// once in the neighbouring cell below and once in the one above.
TEST(ClosestContact, ClosestPairAcrossEachCellFace) {
    ContactGrid grid;
    struct Numbering {
        double far_x;  // where the first pair lies
        double width;  // the width of the cells it sets, to the precision that matters here
    };
    for (const Numbering n : {Numbering{40.2, 1.5}, Numbering{1e12, 2.0}}) {
        for (int axis = 0; axis < 3; ++axis) {
            for (double faces : {2.0, 0.0, -3.0}) {
                Xyz near1{1, 1, 1}, near2{1, 1, 1};
                near1[axis] = faces * n.width - 0.1;
                near2[axis] = faces * n.width + 0.1;
                const Atoms places = {
                    {n.far_x, 40.2, 40.2}, {n.far_x + 1.5, 40.2, 40.2}, near1, near2};
                int perm[4] = {0, 1, 2, 3};
                do {
                    const Atoms atoms = {places[perm[0]], places[perm[1]], places[perm[2]],
                                         places[perm[3]]};
                    SCOPED_TRACE("first pair at " + std::to_string(n.far_x) + ", axis " +
                                 std::to_string(axis) + ", face " + std::to_string(faces) +
                                 ", order " + std::to_string(perm[0]) + std::to_string(perm[1]) +
                                 std::to_string(perm[2]) + std::to_string(perm[3]));
                    expect_same_contact(atoms, grid);
                } while (std::next_permutation(perm, perm + 4));
            }
        }
    }
}

// Many small random sets of the kinds where one closer pair follows another: clustered,
// collinear along each axis, planar, on a coarse lattice (ties), and with one atom far away.
TEST(ClosestContact, GridAgreesWithEveryPairOnRandomSets) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> steps(-3, 3);
    ContactGrid grid;
    for (int trial = 0; trial < 3000; ++trial) {
        const std::size_t n = 3 + static_cast<std::size_t>(trial % 40);
        const int kind = trial % 6;
        Atoms atoms(n);
        for (std::size_t i = 0; i < n; ++i) {
            Xyz& p = atoms[i];
            p = {u(rng), u(rng), u(rng)};
            switch (kind) {
                case 0:  // clusters of 1e-3 around a few centres 10 apart
                    for (double& c : p)
                        c *= 1e-3;
                    p[i % 3] += 10.0 * static_cast<double>(i % 4);
                    break;
                case 1:  // on a line along one axis
                case 2:
                case 3:
                    for (int k = 0; k < 3; ++k)
                        if (k != kind - 1) p[k] = 0.25;
                    p[kind - 1] *= 5;
                    break;
                case 4:  // in a plane
                    p[2] = -0.5;
                    break;
                case 5:  // a coarse lattice: ties, coincident atoms, and one atom far away
                    p = {0.5 * steps(rng), 0.5 * steps(rng), 0.5 * steps(rng)};
                    if (i == n - 1) p[0] = 1e12;
                    break;
            }
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        expect_same_contact(atoms, grid);
        if (HasFailure()) return;
    }
}

// Of pairs at equal distances the first in (first, second) order, in open space and across the
// faces of a periodic cell (a lattice whose every nearest neighbour, through a face or not, lies
// as far).
TEST(ClosestContact, NamesTheFirstOfEqualPairs) {
    ContactGrid grid;
    Periodicity cubic;
    ASSERT_TRUE(make_periodicity({true, {Xyz{6, 0, 0}, Xyz{0, 6, 0}, Xyz{0, 0, 6}}}, cubic));
    for (const Periodicity* p : {&OPEN, static_cast<const Periodicity*>(&cubic)}) {
        for (const Contact& c : {closest_contact_all_pairs(lattice(3, 2.0), *p),
                                 closest_contact(lattice(3, 2.0), *p, grid)}) {
            EXPECT_EQ(c.distance, 2.0);
            EXPECT_EQ(c.first, 0u);
            EXPECT_EQ(c.second, 1u);
        }
    }
}

Cell cell_of(Xyz a, Xyz b, Xyz c, std::array<bool, 3> axes = {true, true, true}) {
    return {true, {a, b, c}, axes};
}

// Periodic cells of every kind the relaxation takes, with atoms placed at random inside the cell
// and beyond it (unwrapped coordinates), in numbers that give each search path: every pair of a
// cell narrower than three grid cells, every image where the cell is narrower than two reaches,
// the rounded image in a wide cell, and a reach grown several times over sparse atoms.
TEST(ClosestContact, PeriodicAgreesWithEveryPairAtEveryImage) {
    struct CellCase {
        std::string name;
        Cell cell;
    };
    const CellCase cells[] = {
        {"cubic", cell_of({10, 0, 0}, {0, 10, 0}, {0, 0, 10})},
        {"wide cubic", cell_of({40, 0, 0}, {0, 40, 0}, {0, 0, 40})},
        {"triclinic", cell_of({9, 0, 0}, {4, 8, 0}, {-3, 2.5, 7})},
        {"hexagonal", cell_of({6, 0, 0}, {-3, 5.196152422706632, 0}, {0, 0, 15})},
        {"narrow", cell_of({1.3, 0, 0}, {0.6, 1.2, 0}, {0, 0.2, 1.4})},
        {"slab with a zero vector", cell_of({8, 0, 0}, {0, 8, 0}, {0, 0, 0}, {true, true, false})},
        {"wire", cell_of({5, 0, 0}, {0, 1, 0}, {0, 0, 1}, {true, false, false})},
        {"skewed slab", cell_of({7, 0, 0}, {6, 3, 0}, {0, 0, 30}, {true, true, false})},
    };
    std::mt19937_64 rng(29);
    std::uniform_real_distribution<double> u(-0.5, 1.5);
    ContactGrid grid;  // reused from cell to cell, as the check reuses it from point to point
    for (const CellCase& c : cells) {
        Periodicity p;
        ASSERT_TRUE(make_periodicity(c.cell, p)) << c.name;
        for (std::size_t n : {1, 2, 3, 8, 40, 300}) {
            for (int trial = 0; trial < 4; ++trial) {
                Atoms atoms(n);
                // Fractions of the periodic vectors, and up to 12 A along the open directions.
                for (Xyz& a : atoms) {
                    a = {0, 0, 0};
                    for (int m = 0; m < 3; ++m)
                        axpy(p.axis[m] ? u(rng) : 8 * u(rng),
                             Xyz{p.vectors[m][0], p.vectors[m][1], p.vectors[m][2]}, a);
                }
                if (trial == 3 && n >= 2) atoms[n - 1] = atoms[0];  // coincident atoms
                SCOPED_TRACE(c.name + ", " + std::to_string(n) + " atoms, trial " +
                             std::to_string(trial));
                const Contact want = closest_contact_all_pairs(atoms, p);
                const Contact got = closest_contact(atoms, p, grid);
                ASSERT_EQ(got.found, want.found);
                if (!want.found) continue;
                EXPECT_EQ(got.distance, want.distance);
                EXPECT_EQ(got.first, want.first);
                EXPECT_EQ(got.second, want.second);
            }
        }
    }
}

// Two atoms farther apart than any reach of the relaxation's pair list: found all the same, at the
// distance of their minimum image, not of their given positions.
TEST(ClosestContact, SparseAtomsInAPeriodicCell) {
    Periodicity p;
    ASSERT_TRUE(make_periodicity(cell_of({50, 0, 0}, {0, 50, 0}, {0, 0, 50}), p));
    ContactGrid grid;
    const Atoms atoms = {{1, 1, 1}, {38, 1, 1}, {120, 26, 1}};
    const Contact c = closest_contact(atoms, p, grid);
    ASSERT_TRUE(c.found);
    EXPECT_EQ(c.distance, 13.0);  // 38 -> -12 across the face
    EXPECT_EQ(c.first, 0u);
    EXPECT_EQ(c.second, 1u);
}

}  // namespace
}  // namespace kivron
