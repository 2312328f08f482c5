// The check's contact rules against brute force: the floor under contacts by covalent radii and
// the atoms left far from every other, in open space and by minimum images in a periodic cell.
#include "check/contact_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "support/random_atoms.h"

namespace kivron {
namespace {

// The displacement from a to b over every image of a cubic cell of edge `edge` (0: none), the
// shortest: an independent reference for the minimum image.
double brute_distance(const Xyz& a, const Xyz& b, double edge) {
    double best = INFINITY;
    const int reach = edge > 0 ? 1 : 0;
    for (int i = -reach; i <= reach; ++i)
        for (int j = -reach; j <= reach; ++j)
            for (int k = -reach; k <= reach; ++k) {
                const double dx = b[0] - a[0] + i * edge, dy = b[1] - a[1] + j * edge,
                             dz = b[2] - a[2] + k * edge;
                best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
            }
    return best;
}

Periodicity cubic(double edge) {
    Cell cell;
    cell.periodic = edge > 0;
    cell.vectors = {Xyz{edge, 0, 0}, Xyz{0, edge, 0}, Xyz{0, 0, edge}};
    Periodicity p;
    if (edge > 0) {
        EXPECT_TRUE(make_periodicity(cell, p));
    }
    return p;
}

// Random atoms (some dense enough to fall below the floor), random elements of H, C, O and one
// that names none; the floor and the far atoms compared with every pair and every image.
TEST(ContactRules, AgreeWithEveryPair) {
    std::mt19937_64 rng(20261226);
    const std::vector<std::string> texts = {"H", "C", "O", "X"};
    int floors = 0, far_found = 0, far_none = 0;  // the sets must show every outcome
    for (const double edge : {0.0, 6.0}) {
        const Periodicity p = cubic(edge);
        for (int trial = 0; trial < 40; ++trial) {
            SCOPED_TRACE("edge " + std::to_string(edge) + ", trial " + std::to_string(trial));
            const std::size_t n = 2 + static_cast<std::size_t>(trial % 13);
            std::vector<Xyz> atoms = test::random_atoms(rng, n, edge > 0 ? edge : 5.0);
            if (edge > 0)
                for (Xyz& a : atoms)
                    for (double& c : a)
                        c += edge / 2;  // inside the cell [0, edge)
            std::vector<std::string> elements(n);
            for (std::string& e : elements)
                e = texts[rng() % texts.size()];
            const std::vector<double> radii = covalent_radii(elements);

            std::uint64_t pairs = 0;
            double worst = INFINITY;
            std::uint32_t wi = 0, wj = 0;
            for (std::uint32_t i = 0; i < n; ++i)
                for (std::uint32_t j = i + 1; j < n; ++j) {
                    if (radii[i] <= 0 || radii[j] <= 0) continue;
                    const double d = brute_distance(atoms[i], atoms[j], edge);
                    const double floor = 0.7 * (radii[i] + radii[j]);
                    if (d >= floor) continue;
                    ++pairs;
                    if (d / floor < worst) {
                        worst = d / floor;
                        wi = i;
                        wj = j;
                    }
                }
            NeighbourGrid grid;
            const FloorContact f = below_floor(atoms, radii, p, grid);
            EXPECT_EQ(f.found, pairs > 0);
            EXPECT_EQ(f.pairs, pairs);
            if (f.found) {
                EXPECT_EQ(f.first, wi);
                EXPECT_EQ(f.second, wj);
                EXPECT_NEAR(f.distance, worst * f.floor, 1e-12);
                EXPECT_NEAR(f.floor, 0.7 * (radii[wi] + radii[wj]), 1e-15);
            }

            // The nearest neighbours, and the atom farthest beyond limits drawn at random.
            const std::vector<double> near = nearest_neighbours(atoms, 2.5, p, grid);
            std::vector<double> limits(n);
            std::vector<double> exact(n);
            double beyond = 0;
            std::uint32_t far = 0;
            bool any = false;
            for (std::uint32_t i = 0; i < n; ++i) {
                double d = INFINITY;
                for (std::uint32_t j = 0; j < n; ++j)
                    if (j != i) d = std::min(d, brute_distance(atoms[i], atoms[j], edge));
                if (d <= 2.5) {
                    EXPECT_NEAR(near[i], d, 1e-12) << i;
                } else {
                    EXPECT_EQ(near[i], INFINITY) << i;
                }
                limits[i] = rng() % 5 == 0 ? 0.0 : 0.5 + 0.25 * static_cast<double>(rng() % 8);
                if (trial % 4 == 3) limits[i] = 4.5;  // long enough for every atom
                exact[i] = d;
            }
            // The first atom whose nearest neighbour lies beyond its limit.
            for (std::uint32_t i = 0; i < n && !any; ++i) {
                if (limits[i] > 0 && exact[i] > limits[i]) {
                    any = true;
                    beyond = exact[i] - limits[i];
                    far = i;
                }
            }
            const FarAtom a = far_atom(atoms, limits, p, grid);
            // Both rules at once find the same, told the point's closest contact or not.
            double closest = INFINITY;
            for (std::uint32_t i = 0; i < n; ++i)
                for (std::uint32_t j = i + 1; j < n; ++j)
                    closest = std::min(closest, brute_distance(atoms[i], atoms[j], edge));
            const PointFindings both =
                point_rules(atoms, radii, limits, p, grid, trial % 2 == 0 ? closest : 0.0);
            EXPECT_EQ(both.floor.found, pairs > 0);
            EXPECT_EQ(both.floor.pairs, pairs);
            EXPECT_EQ(both.far.found, any);
            if (both.floor.found) {
                EXPECT_EQ(both.floor.first, wi);
                EXPECT_EQ(both.floor.second, wj);
            }
            if (both.far.found) {
                EXPECT_EQ(both.far.atom, far);
                EXPECT_NEAR(both.far.nearest - both.far.limit, beyond, 1e-12);
            }
            floors += pairs > 0;
            far_found += any;
            far_none += !any && std::count_if(limits.begin(), limits.end(),
                                              [](double l) { return l > 0; }) > 0;
            EXPECT_EQ(a.found, any);
            if (a.found) {
                EXPECT_EQ(a.atom, far);
                EXPECT_NEAR(a.nearest - a.limit, beyond, 1e-12);
                EXPECT_EQ(a.limit, limits[far]);
            }
        }
    }
    EXPECT_GT(floors, 0);
    EXPECT_GT(far_found, 0);
    EXPECT_GT(far_none, 0);
}

// Each atom's radius from its element text, as the elements read it; 0 for a text that names no
// element.
TEST(ContactRules, RadiiFollowTheElementTexts) {
    const std::vector<std::string> texts = {"C", "h", "X", "Cl1", "8"};
    const std::vector<double> radii = covalent_radii(texts);
    EXPECT_EQ(radii, (std::vector<double>{0.76, 0.31, 0.0, 1.02, 0.66}));
}

// The limits: the larger nearest neighbour of the two ends plus the margin, and no limit for an
// atom that is not bonded at an end.
TEST(ContactRules, FarLimitsFollowTheLargerEnd) {
    const std::vector<double> first = {0.96, 1.5, 3.9, 4.0, 4.1, INFINITY};
    const std::vector<double> second = {1.09, 1.2, 1.0, 4.0, 1.0, 1.0};
    const std::vector<double> limits = far_limits(first, second);
    ASSERT_EQ(limits.size(), 6u);
    EXPECT_DOUBLE_EQ(limits[0], 1.09 + FAR_MARGIN);
    EXPECT_DOUBLE_EQ(limits[1], 1.5 + FAR_MARGIN);
    EXPECT_DOUBLE_EQ(limits[2], 3.9 + FAR_MARGIN);
    EXPECT_DOUBLE_EQ(limits[3], 4.0 + FAR_MARGIN);
    EXPECT_EQ(limits[4], 0.0);
    EXPECT_EQ(limits[5], 0.0);
    EXPECT_NEAR(FAR_MARGIN, 0.6 * std::log(3.0), 1e-15);
}

// Of pairs equally far below their floor, the first in (first, second) order is named, whatever
// order the grid visits them in; of points equally bad, the earlier one.
TEST(ContactRules, TiesNameTheFirst) {
    const std::vector<Xyz> atoms = {{0, 0, 0}, {5, 0, 0}, {5.25, 0, 0}, {0.25, 0, 0}};
    const std::vector<double> radii(4, 0.31);
    NeighbourGrid grid;
    const FloorContact f = below_floor(atoms, radii, Periodicity{}, grid);
    ASSERT_TRUE(f.found);
    EXPECT_EQ(f.first, 0u);
    EXPECT_EQ(f.second, 3u);
    EXPECT_EQ(f.pairs, 2u);
    EXPECT_EQ(f.distance, 0.25);

    PointContacts band;
    FloorContact worse = f;
    worse.distance = 0.125;
    const FarAtom far{true, 2, 3.0, 1.5}, farther{true, 1, 4.0, 1.5};
    add_point(band, 2, f, far);
    add_point(band, 3, f, far);
    add_point(band, 4, FloorContact{}, FarAtom{});
    EXPECT_EQ(band.floor_point, 2);
    EXPECT_EQ(band.far_point, 2);
    add_point(band, 5, worse, farther);
    EXPECT_EQ(band.floor_point, 5);
    EXPECT_EQ(band.far_point, 5);
    EXPECT_EQ(band.floor_points, 3);
    EXPECT_EQ(band.far_points, 3);
    EXPECT_EQ(band.far.atom, 1u);
}

// An atom that straight_line_limits spares is never beyond its limit at any point of the line
// (21 points, as written); and it spares the atoms whose partner stays close at both ends.
TEST(ContactRules, StraightLineLimitsSpareOnlyAtomsThatStayClose) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step(0, 0.8);
    int spared = 0, kept = 0;
    for (int trial = 0; trial < 30; ++trial) {
        const std::size_t n = 3 + static_cast<std::size_t>(trial % 10);
        const std::vector<Xyz> a = test::random_atoms(rng, n, 4.0);
        std::vector<Xyz> b = a;
        for (Xyz& x : b)
            for (double& c : x)
                c += step(rng);
        std::vector<double> limits(n);
        for (double& l : limits)
            l = 0.8 + 0.2 * static_cast<double>(rng() % 8);
        NeighbourGrid grid;
        const std::vector<double> out = straight_line_limits(a, b, limits, Periodicity{}, grid);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(out[i] == 0 || out[i] == limits[i]);
            if (out[i] != 0) {
                ++kept;
                continue;
            }
            ++spared;
            for (int k = 0; k <= 20; ++k) {
                const double t = k / 20.0;
                double nearest = INFINITY;
                for (std::size_t j = 0; j < n; ++j) {
                    if (j == i) continue;
                    Xyz p, q;
                    for (int c = 0; c < 3; ++c) {
                        p[c] = a[i][c] + (b[i][c] - a[i][c]) * t;
                        q[c] = a[j][c] + (b[j][c] - a[j][c]) * t;
                    }
                    nearest = std::min(nearest, brute_distance(p, q, 0));
                }
                EXPECT_LE(nearest, limits[i]) << "atom " << i << " at t = " << t;
            }
        }
    }
    EXPECT_GT(spared, 0);
    EXPECT_GT(kept, 0);
}

// One neighbour leaves the limit while another has come within it: the atom is never left far,
// though no neighbour is within the limit at both ends; with a gap between the two it is kept.
TEST(ContactRules, StraightLineLimitsSpareAnAtomWhoseNeighboursTakeOver) {
    struct Case {
        const char* what;
        double
            leaving_to;  // the leaving neighbour's end, x; within 1.5 A until (1.5 - 1) / (x - 1)
        double kept;
    };
    const Case cases[] = {
        {"the second comes within the limit before the first leaves it", 1.8, 0.0},
        {"a gap between them", 3.0, 1.5},
    };
    for (const Case& c : cases) {
        // Atom 0 stays; atom 1 leaves it from 1 A, atom 2 comes from 1.8 A to 1 A (within the
        // limit from t = 0.375).
        const std::vector<Xyz> a = {{0, 0, 0}, {1, 0, 0}, {0, 1.8, 0}};
        const std::vector<Xyz> b = {{0, 0, 0}, {c.leaving_to, 0, 0}, {0, 1, 0}};
        const std::vector<double> limits = {1.5, 0, 0};
        NeighbourGrid grid;
        const std::vector<double> out = straight_line_limits(a, b, limits, Periodicity{}, grid);
        EXPECT_EQ(out[0], c.kept) << c.what;
    }
}

}  // namespace
}  // namespace kivron
