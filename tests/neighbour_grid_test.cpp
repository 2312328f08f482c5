// Periodic cells: the minimum image against a brute-force search of the images in cells of every
// shape and periodicity, and the cells that cannot be used.
#include "measure/neighbour_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace kivron {
namespace {

Cell cell_of(Xyz a, Xyz b, Xyz c, std::array<bool, 3> axes = {true, true, true}) {
    Cell cell;
    cell.periodic = true;
    cell.vectors = {a, b, c};
    cell.axes = axes;
    return cell;
}

const double H = 2.5 * std::sqrt(3.0);  // the height of a hexagonal cell of 5 Angstrom

// The shortest image of r over every lattice vector with whole numbers up to `most` (zero along
// the axes that are not periodic).
Xyz brute_force_image(const Cell& cell, const Xyz& r, int most) {
    Xyz best = r;
    double best2 = INFINITY;
    for (int a = -most; a <= most; ++a)
        for (int b = -most; b <= most; ++b)
            for (int c = -most; c <= most; ++c) {
                const int n[3] = {a, b, c};
                Xyz x = r;
                bool allowed = true;
                for (int m = 0; m < 3; ++m) {
                    if (n[m] != 0 && !cell.axes[m]) allowed = false;
                    for (int k = 0; k < 3; ++k)
                        x[k] += n[m] * cell.vectors[m][k];
                }
                const double d2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
                if (allowed && d2 < best2) best2 = d2, best = x;
            }
    return best;
}

TEST(MinimumImage, ShortestOfAllImagesInEveryCellShape) {
    struct Case {
        const char* name;
        Cell cell;
        int most;  // enough whole numbers for the brute force
    };
    const Case cases[] = {
        {"cube of 6", cell_of({6, 0, 0}, {0, 6, 0}, {0, 0, 6}), 4},
        {"hexagonal of 5, gamma 120", cell_of({5, 0, 0}, {-2.5, H, 0}, {0, 0, 5}), 5},
        {"triclinic, sheared far", cell_of({4, 0, 0}, {3.7, 1.3, 0}, {-3.1, 0.9, 2.2}), 30},
        {"slab, a zero third vector, pbc T T F",
         cell_of({5, 0, 0}, {-2.5, H, 0}, {0, 0, 0}, {true, true, false}), 5},
        {"slab, a slanted third vector, pbc T T F",
         cell_of({6, 0, 0}, {1, 5, 0}, {2, 2, 3}, {true, true, false}), 5},
        {"periodic along a slanted b only",
         cell_of({0, 0, 0}, {3, 4, 0}, {0, 0, 0}, {false, true, false}), 8},
    };
    std::mt19937_64 rng(25);
    std::uniform_real_distribution<double> u(-15, 15);
    for (const Case& c : cases) {
        Periodicity p;
        ASSERT_TRUE(make_periodicity(c.cell, p)) << c.name;
        for (int trial = 0; trial < 500; ++trial) {
            const Xyz r{u(rng), u(rng), u(rng)};
            const Xyz found = minimum_image(p, r);
            const Xyz expected = brute_force_image(c.cell, r, c.most);
            ASSERT_NEAR(norm(found), norm(expected), 1e-9) << c.name << ", trial " << trial;
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(found[k], expected[k], 1e-9) << c.name << ", trial " << trial;
        }
    }
}

// The search of images takes the periodic vectors by length, whatever order the cell lists them
// in: the same lattice listed in two orders gives the same images in the same order.
TEST(MinimumImage, SearchDoesNotDependOnTheOrderOfTheVectors) {
    const Xyz a{4, 0, 0}, b{3.7, 1.3, 0}, c{-3.1, 0.9, 2.2};  // 4, 3.92 and 3.95 long
    Periodicity listed, turned;
    ASSERT_TRUE(make_periodicity(cell_of(a, b, c), listed));
    ASSERT_TRUE(make_periodicity(cell_of(c, a, b), turned));
    std::mt19937_64 rng(31);
    std::uniform_real_distribution<double> u(-9, 9);
    for (int trial = 0; trial < 50; ++trial) {
        const Xyz r{u(rng), u(rng), u(rng)};
        std::vector<Xyz> seen[2];
        for (int k = 0; k < 2; ++k)
            for_each_image(
                k == 0 ? listed : turned, r, 40.0,
                [&](const double*, const Xyz& image, double) { seen[k].push_back(image); });
        ASSERT_EQ(seen[0].size(), seen[1].size()) << "trial " << trial;
        for (std::size_t i = 0; i < seen[0].size(); ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(seen[0][i][k], seen[1][i][k], 1e-12)
                    << "trial " << trial << ", image " << i;
    }
}

TEST(MinimumImage, HexagonalCellBeyondHalfItsWidth) {
    // Ar from fractional (0.3, 0.7) to (0.7, 0.3) in a hexagonal cell of 5 Angstrom: the rounded
    // fractional coordinates give the image at 3.464 Angstrom, the minimum image lies at sqrt(7).
    const Cell cell = cell_of({5, 0, 0}, {-2.5, H, 0}, {0, 0, 5});
    Periodicity p;
    ASSERT_TRUE(make_periodicity(cell, p));
    auto at = [&](double fa, double fb) { return Xyz{fa * 5 - fb * 2.5, fb * H, 1.0}; };
    EXPECT_NEAR(norm(displacement(p, at(0.3, 0.7), at(0.7, 0.3))), std::sqrt(7.0), 1e-12);
    double n[3];
    const Xyz a = at(0.3, 0.7), b = at(0.7, 0.3);
    const Xyz r{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    rounded_shift(p, r, n);
    EXPECT_NEAR(norm(add(r, lattice_shift(p, n))), 2 * std::sqrt(3.0), 1e-12);
}

TEST(MinimumImage, NoImageAlongAnAxisThatIsNotPeriodic) {
    // A slab of 12 x 12 with a c of 3 that pbc leaves out: a move of 2.5 along z stays 2.5.
    const Cell slab = cell_of({12, 0, 0}, {0, 12, 0}, {0, 0, 3}, {true, true, false});
    Periodicity p;
    ASSERT_TRUE(make_periodicity(slab, p));
    const Xyz moved = minimum_image(p, {11.0, 0.5, 2.5});
    EXPECT_NEAR(moved[0], -1.0, 1e-12);
    EXPECT_NEAR(moved[1], 0.5, 1e-12);
    EXPECT_EQ(moved[2], 2.5);
}

TEST(MinimumImage, RoundedImageBelowHalfTheWidthInCellsPeriodicAlongSomeAxes) {
    // Along the axes that are not periodic the basis has unit vectors orthogonal to the periodic
    // ones and to each other, so that fractional coordinates along the periodic axes are those of
    // the displacement's part in their span, and rounding them gives the minimum image of every
    // displacement shorter than half the smallest periodic width (as the grid takes it).
    const Cell cells[] = {
        cell_of({5, 0, 0}, {-2.5, H, 0}, {0, 0, 0}, {true, true, false}),
        cell_of({6, 1, 0.5}, {1, 5, -1}, {2, 2, 3}, {true, true, false}),
        cell_of({0, 0, 0}, {9, 12, 2}, {0, 0, 0}, {false, true, false}),
        cell_of({7, 0, 0}, {0, 0, 0}, {0, 0, 0}, {true, false, false}),
    };
    std::mt19937_64 rng(26);
    std::uniform_real_distribution<double> u(-1, 1);
    for (const Cell& cell : cells) {
        Periodicity p;
        ASSERT_TRUE(make_periodicity(cell, p));
        double smallest = INFINITY;
        for (int m = 0; m < 3; ++m) {
            if (cell.axes[m]) {
                smallest = std::min(smallest, p.widths[m]);
                continue;
            }
            const Xyz v{p.vectors[m][0], p.vectors[m][1], p.vectors[m][2]};
            EXPECT_NEAR(norm(v), 1, 1e-12);
            for (int k = 0; k < 3; ++k) {
                if (k == m) continue;
                const Xyz w = cell.axes[k] ? cell.vectors[k]
                                           : Xyz{p.vectors[k][0], p.vectors[k][1], p.vectors[k][2]};
                EXPECT_NEAR(v[0] * w[0] + v[1] * w[1] + v[2] * w[2], 0, 1e-12);
            }
        }
        for (int trial = 0; trial < 500; ++trial) {
            // Shorter than half the width along the periodic span, any length across it.
            Xyz r{u(rng), u(rng), u(rng)};
            const double scale = 0.49 * smallest * std::fabs(u(rng)) / norm(r);
            for (double& q : r)
                q *= scale;
            for (int m = 0; m < 3; ++m) {
                const double across = 20 * u(rng);
                for (int k = 0; k < 3 && !cell.axes[m]; ++k)
                    r[k] += across * p.vectors[m][k];
            }
            double n[3];
            rounded_shift(p, r, n);
            const Xyz rounded = add(r, lattice_shift(p, n));
            EXPECT_NEAR(norm(rounded), norm(brute_force_image(cell, r, 6)), 1e-9)
                << "cell " << (&cell - cells) << ", trial " << trial;
        }
    }
}

TEST(CellCheck, CellsThatCannotBeUsed) {
    struct Case {
        const char* name;
        Cell cell;
        CellFault fault;
        int axis;
    };
    const Xyz zero{0, 0, 0};
    const Case cases[] = {
        {"cube", cell_of({5, 0, 0}, {0, 5, 0}, {0, 0, 5}), CellFault::none, 0},
        {"zero third vector, periodic along it", cell_of({5, 0, 0}, {0, 5, 0}, zero),
         CellFault::flat, 0},
        {"zero third vector, pbc T T F", cell_of({5, 0, 0}, {0, 5, 0}, zero, {true, true, false}),
         CellFault::none, 0},
        {"three vectors in a plane", cell_of({5, 0, 0}, {0, 5, 0}, {5, 5, 0}), CellFault::flat, 0},
        {"two periodic vectors along one line",
         cell_of({5, 0, 0}, {-2.5, 0, 0}, {0, 0, 5}, {true, true, false}), CellFault::flat, 0},
        {"a zero periodic vector alone", cell_of(zero, {0, 5, 0}, zero, {true, false, false}),
         CellFault::flat, 0},
        {"a cell 0.5 wide along c", cell_of({5, 0, 0}, {0, 5, 0}, {0, 0, 0.5}), CellFault::narrow,
         2},
        {"0.5 along an axis that is not periodic",
         cell_of({5, 0, 0}, {0, 5, 0}, {0, 0, 0.5}, {true, true, false}), CellFault::none, 0},
        {"not finite", cell_of({5, 0, 0}, {0, NAN, 0}, {0, 0, 5}), CellFault::not_finite, 0},
    };
    for (const Case& c : cases) {
        const CellCheck check = check_cell(c.cell);
        EXPECT_EQ(check.fault, c.fault) << c.name;
        if (c.fault == CellFault::narrow) {
            EXPECT_EQ(check.axis, c.axis) << c.name;
            EXPECT_NEAR(check.width, 0.5, 1e-12) << c.name;
        }
        Periodicity p;
        EXPECT_EQ(make_periodicity(c.cell, p), c.fault == CellFault::none) << c.name;
    }
}

}  // namespace
}  // namespace kivron
