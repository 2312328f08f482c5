// The atom pairing: numberings that exchange atoms are found and named, numberings that are right
// (a reaction, a conformational change, a group that really turns, symmetric alternatives, a
// periodic box) are kept, the fewest bond changes agree with a brute-force search over every
// numbering, and the bounded search says when it stopped.
#include "measure/atom_pairing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "measure/elements.h"

namespace kivron {
namespace {

using Atoms = std::vector<Xyz>;
using Texts = std::vector<std::string_view>;

// Open Babel's --gen3d structures of acetaldehyde ("CC=O") and vinyl alcohol ("C=CO"): the
// hydrogen that moves from the methyl group to the oxygen is atom 6 in one and atom 7 in the
// other.
const Texts KETO_ENOL_ELEMENTS = {"C", "C", "O", "H", "H", "H", "H"};
const Atoms ACETALDEHYDE = {{0.95095, -0.06818, 0.03270},  {2.44758, -0.06599, -0.00085},
                            {3.09452, 0.00186, -1.04110},  {0.61544, -0.13589, 1.07086},
                            {0.57466, -0.93245, -0.51916}, {0.57466, 0.86046, -0.40222},
                            {2.95193, -0.12983, 0.97798}};
const Atoms VINYL_ALCOHOL = {{1.02392, 0.03922, 0.10135},  {2.35734, 0.03831, 0.10227},
                             {3.12854, -0.75709, 0.89886}, {0.47974, 0.70302, -0.56344},
                             {0.44200, -0.60679, 0.74834}, {2.96394, 0.67264, -0.53302},
                             {2.54487, -1.30698, 1.44958}};

// Ethanol ("CCO", Open Babel --gen3d): C1 the methyl carbon with hydrogens 4, 5 and 6.
const Texts ETHANOL_ELEMENTS = {"C", "C", "O", "H", "H", "H", "H", "H", "H"};
const Atoms ETHANOL = {
    {1.02160, 0.09304, 0.02986},  {2.53588, 0.09214, 0.02268},   {3.01757, 0.67374, -1.17974},
    {0.63680, -0.34341, 0.95574}, {0.62960, -0.47785, -0.81826}, {0.63612, 1.11333, -0.06732},
    {2.92730, -0.92674, 0.10165}, {2.92287, 0.67626, 0.86270},   {2.67799, 0.14181, -1.91950}};

Atoms swapped(Atoms atoms, std::size_t i, std::size_t j) {
    std::swap(atoms[i], atoms[j]);
    return atoms;
}

// The atoms `which` turned by `degrees` about the axis through atoms `from` and `to`.
Atoms turned(Atoms atoms, std::size_t from, std::size_t to, std::vector<std::size_t> which,
             double degrees) {
    const Xyz o = atoms[from];
    Xyz k{atoms[to][0] - o[0], atoms[to][1] - o[1], atoms[to][2] - o[2]};
    const double n = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    for (double& c : k)
        c /= n;
    const double t = degrees * std::acos(-1.0) / 180, c = std::cos(t), s = std::sin(t);
    for (const std::size_t i : which) {
        const Xyz v{atoms[i][0] - o[0], atoms[i][1] - o[1], atoms[i][2] - o[2]};
        const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
        const Xyz kxv{k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                      k[0] * v[1] - k[1] * v[0]};
        for (int a = 0; a < 3; ++a)
            atoms[i][a] = o[a] + v[a] * c + kxv[a] * s + k[a] * kv * (1 - c);
    }
    return atoms;
}

// A rigid motion of the whole structure: turned about an axis through the origin, then shifted.
Atoms moved_rigidly(Atoms atoms) {
    atoms.push_back({0, 0, 0});
    atoms.push_back({0.3, 0.5, 0.8});
    std::vector<std::size_t> all(atoms.size() - 2);
    std::iota(all.begin(), all.end(), 0);
    atoms = turned(atoms, atoms.size() - 2, atoms.size() - 1, all, 73);
    atoms.resize(atoms.size() - 2);
    for (Xyz& a : atoms) {
        a[0] += 1.5;
        a[1] -= 0.7;
    }
    return atoms;
}

// Water molecules on a grid of `side`^3 sites `spacing` apart, each turned its own way, atoms
// O H H per molecule; with `noise`, every atom moved a little (a later snapshot).
Atoms water_box(int side, double spacing, std::uint64_t seed, double noise) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> angle(0, 360), jitter(-noise, noise);
    Atoms atoms;
    for (int x = 0; x < side; ++x)
        for (int y = 0; y < side; ++y)
            for (int z = 0; z < side; ++z) {
                const Xyz o{x * spacing, y * spacing, z * spacing};
                Atoms w = {o,
                           {o[0] + 0.9572, o[1], o[2]},
                           {o[0] - 0.2400, o[1] + 0.9266, o[2]},
                           {o[0], o[1], o[2] + 1},
                           {o[0], o[1] + 1, o[2]}};
                w = turned(w, 0, 3, {1, 2}, angle(rng));
                w = turned(w, 0, 4, {1, 2}, angle(rng));
                for (int k = 0; k < 3; ++k) {
                    Xyz a = w[k];
                    for (double& c : a)
                        c += jitter(rng);
                    atoms.push_back(a);
                }
            }
    return atoms;
}

Texts water_elements(std::size_t atoms) {
    Texts t;
    for (std::size_t i = 0; i < atoms; ++i)
        t.push_back(i % 3 == 0 ? "O" : "H");
    return t;
}

std::vector<std::uint32_t> ids(std::initializer_list<std::uint32_t> one_based) {
    std::vector<std::uint32_t> out;
    for (const std::uint32_t i : one_based)
        out.push_back(i - 1);
    return out;
}

struct PairingCase {
    const char* name;
    Atoms first, second;
    Texts elements;
    Cell cell;
    bool better;
    std::vector<std::uint32_t> moved;  // 0-based
    std::uint64_t given_changes, best_changes;
};

Cell cubic(double edge) {
    Cell c;
    c.periodic = true;
    c.vectors = {Xyz{edge, 0, 0}, Xyz{0, edge, 0}, Xyz{0, 0, edge}};
    return c;
}

std::vector<PairingCase> pairing_cases() {
    const Atoms box = water_box(3, 3.1, 1, 0);
    const Atoms later = water_box(3, 3.1, 1, 0.08);
    // Water 2's first hydrogen (atom 5) and water 3's second (atom 9) are neighbours.
    const Atoms periodic_box = water_box(3, 3.1, 7, 0);
    Atoms wrapped = water_box(3, 3.1, 7, 0.05);
    for (std::size_t i = 0; i < 9; ++i)
        wrapped[i][0] += 9.3;  // the first three molecules by a lattice vector
    wrapped[4][1] += 9.3;      // and one hydrogen apart from its oxygen
    const Atoms ethanol_later = moved_rigidly(turned(ETHANOL, 1, 2, {8}, 25));
    return {
        {"keto-enol as Open Babel numbers them",
         ACETALDEHYDE,
         VINYL_ALCOHOL,
         KETO_ENOL_ELEMENTS,
         {},
         true,
         ids({6, 7}),
         4,
         2},
        {"keto-enol numbered right",
         ACETALDEHYDE,
         swapped(VINYL_ALCOHOL, 5, 6),
         KETO_ENOL_ELEMENTS,
         {},
         false,
         {},
         2,
         2},
        {"ethanol with two methyl hydrogens exchanged",
         ETHANOL,
         swapped(ethanol_later, 3, 4),
         ETHANOL_ELEMENTS,
         {},
         true,
         ids({4, 5}),
         0,
         0},
        // Turned too, so that no two atoms meet halfway: only the handedness of the group at
        // the methyl carbon tells the exchange.
        {"ethanol, the methyl group turned by 40 degrees and two of its hydrogens exchanged",
         ETHANOL,
         swapped(turned(ETHANOL, 1, 0, {3, 4, 5}, 40), 3, 4),
         ETHANOL_ELEMENTS,
         {},
         true,
         ids({4, 5}),
         0,
         0},
        {"the same, moved rigidly",
         ETHANOL,
         moved_rigidly(swapped(turned(ETHANOL, 1, 0, {3, 4, 5}, 40), 3, 4)),
         ETHANOL_ELEMENTS,
         {},
         true,
         ids({4, 5}),
         0,
         0},
        {"ethanol, the hydroxyl turned by 120 degrees",
         ETHANOL,
         moved_rigidly(turned(ETHANOL, 1, 2, {8}, 120)),
         ETHANOL_ELEMENTS,
         {},
         false,
         {},
         0,
         0},
        {"ethanol, the methyl group turned by 60 degrees",
         ETHANOL,
         turned(ETHANOL, 1, 0, {3, 4, 5}, 60),
         ETHANOL_ELEMENTS,
         {},
         false,
         {},
         0,
         0},
        {"ethanol, the methyl group turned by 100 degrees",
         ETHANOL,
         turned(ETHANOL, 1, 0, {3, 4, 5}, 100),
         ETHANOL_ELEMENTS,
         {},
         false,
         {},
         0,
         0},
        {"ethanol, the methyl group turned by 100 degrees, moved rigidly",
         ETHANOL,
         moved_rigidly(turned(ETHANOL, 1, 0, {3, 4, 5}, 100)),
         ETHANOL_ELEMENTS,
         {},
         false,
         {},
         0,
         0},
        {"water with its hydrogens exchanged: a rigid turn",
         Atoms(box.begin(), box.begin() + 3),
         swapped(Atoms(box.begin(), box.begin() + 3), 1, 2),
         water_elements(3),
         {},
         false,
         {},
         0,
         0},
        {"water box, a later snapshot",
         box,
         later,
         water_elements(box.size()),
         {},
         false,
         {},
         0,
         0},
        {"water box, hydrogens exchanged between two molecules",
         box,
         swapped(later, 4, 8),
         water_elements(box.size()),
         {},
         true,
         ids({5, 9}),
         4,
         0},
        {"water box, the hydrogens of one molecule exchanged",
         box,
         swapped(later, 31, 32),
         water_elements(box.size()),
         {},
         true,
         ids({32, 33}),
         0,
         0},
        {"periodic box, molecules wrapped",
         periodic_box,
         wrapped,
         water_elements(periodic_box.size()),
         cubic(9.3),
         false,
         {},
         0,
         0},
        {"periodic box, wrapped, the hydrogens of one molecule exchanged", periodic_box,
         swapped(wrapped, 4, 5), water_elements(periodic_box.size()), cubic(9.3), true, ids({5, 6}),
         0, 0},
        {"the same read without its cell: a bond seems to break",
         periodic_box,
         wrapped,
         water_elements(periodic_box.size()),
         {},
         false,
         {},
         1,
         1},
        {"periodic box, wrapped, hydrogens exchanged across the cell", periodic_box,
         swapped(wrapped, 1, 55), water_elements(periodic_box.size()), cubic(9.3), true,
         ids({2, 56}), 4, 0},
    };
}

// The RMSD as given: after the rigid fit, or in a cubic cell over the 27 nearest images of each
// atom.
double independent_rmsd(const Atoms& a, const Atoms& b, const Cell& cell) {
    if (!cell.periodic) {
        double rmsd = 0;
        EXPECT_TRUE(superposed_rms_distance(b, a, rmsd));
        return rmsd;
    }
    const double edge = cell.vectors[0][0];
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double nearest = INFINITY;
        for (int x = -1; x <= 1; ++x)
            for (int y = -1; y <= 1; ++y)
                for (int z = -1; z <= 1; ++z) {
                    const double dx = b[i][0] - a[i][0] + edge * x,
                                 dy = b[i][1] - a[i][1] + edge * y,
                                 dz = b[i][2] - a[i][2] + edge * z;
                    nearest = std::min(nearest, dx * dx + dy * dy + dz * dz);
                }
        sum += nearest;
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

TEST(AtomPairing, FindsExchangedAtomsAndKeepsRightNumberings) {
    for (const PairingCase& c : pairing_cases()) {
        SCOPED_TRACE(c.name);
        const AtomPairing p = find_atom_pairing(c.first, c.second, c.elements, c.elements, c.cell);
        ASSERT_TRUE(p.searched);
        EXPECT_FALSE(p.bound_reached);
        EXPECT_NEAR(p.given_rmsd, independent_rmsd(c.first, c.second, c.cell), 1e-9);
        EXPECT_EQ(p.better, c.better);
        EXPECT_EQ(p.moved, c.moved);
        EXPECT_EQ(p.given_changes, c.given_changes);
        EXPECT_EQ(p.best_changes, c.best_changes);
        if (c.better) {
            EXPECT_LT(p.best_rmsd, p.given_rmsd);
            // The order is a permutation within elements that undoes the exchange.
            for (std::size_t i = 0; i < p.order.size(); ++i)
                EXPECT_EQ(c.elements[p.order[i]], c.elements[i]);
            Atoms repaired = c.second;
            apply_atom_order(p, repaired);
            const AtomPairing again =
                find_atom_pairing(c.first, repaired, c.elements, c.elements, c.cell);
            EXPECT_FALSE(again.better);
            EXPECT_EQ(again.given_changes, p.best_changes);
            EXPECT_NEAR(again.given_rmsd, p.best_rmsd, 1e-12);
            // No exchange of two atoms of one element does better, by the bonds and then by the
            // RMSD computed anew (small molecules only: every pair of atoms).
            if (c.first.size() < 20) {
                for (std::size_t i = 0; i < repaired.size(); ++i)
                    for (std::size_t j = i + 1; j < repaired.size(); ++j) {
                        if (c.elements[i] != c.elements[j]) continue;
                        const AtomPairing other = find_atom_pairing(
                            c.first, swapped(repaired, i, j), c.elements, c.elements, c.cell);
                        EXPECT_GE(other.given_changes, p.best_changes) << i << " " << j;
                        if (other.given_changes == p.best_changes) {
                            EXPECT_GE(other.given_rmsd, p.best_rmsd - 1e-9) << i << " " << j;
                        }
                    }
            }
        } else {
            EXPECT_EQ(p.best_rmsd, p.given_rmsd);
            for (std::size_t i = 0; i < p.order.size(); ++i)
                EXPECT_EQ(p.order[i], i);
            EXPECT_EQ(pairing_warning("b.xyz", p, c.elements), "");
        }
    }
}

TEST(AtomPairing, WarningNamesTheAtomsAndBothFigures) {
    const AtomPairing p =
        find_atom_pairing(ACETALDEHYDE, VINYL_ALCOHOL, KETO_ENOL_ELEMENTS, KETO_ENOL_ELEMENTS, {});
    EXPECT_EQ(pairing_warning("b.xyz", p, KETO_ENOL_ELEMENTS),
              "b.xyz: atoms 6 and 7 (H) look exchanged: as given 4 bonds break or form, "
              "exchanged 2; superposed RMSD 1.01 \u2192 0.87 \u00c5");
    AtomPairing several;
    several.better = true;
    several.moved = {0, 3, 4, 5, 1};
    several.given_changes = 1;
    several.periodic = true;
    EXPECT_EQ(moved_atoms_text(several, KETO_ENOL_ELEMENTS), "1 and 2 (C), 4, 5 and 6 (H)");
    // Beyond twelve atoms, how many more.
    AtomPairing many;
    many.better = true;
    for (std::uint32_t i = 0; i < 15; ++i)
        many.moved.push_back(i);
    EXPECT_EQ(moved_atoms_text(many, water_elements(15)),
              "1, 4, 7 and 10 (O), 2, 3, 5, 6, 8, 9, 11 and 12 (H) and 3 more");
    EXPECT_EQ(pairing_warning("c.xyz", several, KETO_ENOL_ELEMENTS),
              "c.xyz: atoms 1 and 2 (C), 4, 5 and 6 (H) look exchanged: as given 1 bond breaks "
              "or forms, exchanged 0; RMSD by the minimum image 0.00 \u2192 0.00 \u00c5");
}

// The fewest bond changes over every numbering that exchanges atoms of one element, computed
// from all pairs of atoms: the search must reach it on small molecules.
std::uint64_t fewest_changes_by_brute_force(const Atoms& a, const Atoms& b, const Texts& e) {
    const std::size_t n = a.size();
    auto bonds = [&](const Atoms& x) {
        std::vector<std::vector<bool>> m(n, std::vector<bool>(n, false));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const double d =
                    std::hypot(x[i][0] - x[j][0], x[i][1] - x[j][1], x[i][2] - x[j][2]);
                const double r = *covalent_radius(e[i]) + *covalent_radius(e[j]);
                m[i][j] = i != j && d < BOND_FACTOR * r;
            }
        return m;
    };
    const auto ba = bonds(a), bb = bonds(b);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Sorted by element, every permutation within each element in turn.
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return e[x] != e[y] ? e[x] < e[y] : x < y; });
    std::vector<std::size_t> places = order;
    std::uint64_t best = UINT64_MAX;
    std::function<void(std::size_t)> each = [&](std::size_t from) {
        if (from == n) {
            std::vector<std::size_t> p(n);
            for (std::size_t k = 0; k < n; ++k)
                p[places[k]] = order[k];
            std::uint64_t c = 0;
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = i + 1; j < n; ++j)
                    c += ba[i][j] != bb[p[i]][p[j]] ? 1 : 0;
            best = std::min(best, c);
            return;
        }
        std::size_t to = from;
        while (to < n && e[order[to]] == e[order[from]])
            ++to;
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(from),
                  order.begin() + static_cast<std::ptrdiff_t>(to));
        do {
            each(to);
        } while (std::next_permutation(order.begin() + static_cast<std::ptrdiff_t>(from),
                                       order.begin() + static_cast<std::ptrdiff_t>(to)));
    };
    each(0);
    return best;
}

TEST(AtomPairing, FewestBondChangesAgreeWithEveryNumbering) {
    struct Case {
        const char* name;
        Atoms a, b;
        Texts e;
    };
    const Case cases[] = {
        {"keto-enol", ACETALDEHYDE, VINYL_ALCOHOL, KETO_ENOL_ELEMENTS},
        {"keto-enol, hydrogens shuffled", ACETALDEHYDE, swapped(swapped(VINYL_ALCOHOL, 3, 6), 4, 5),
         KETO_ENOL_ELEMENTS},
        {"ethanol to vinyl alcohol's frame", ETHANOL, swapped(swapped(ETHANOL, 3, 8), 0, 1),
         ETHANOL_ELEMENTS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AtomPairing p = find_atom_pairing(c.a, c.b, c.e, c.e, {});
        ASSERT_TRUE(p.searched);
        EXPECT_EQ(p.best_changes, fewest_changes_by_brute_force(c.a, c.b, c.e));
    }
}

TEST(AtomPairing, BoundedSearchSaysWhatItLeftOut) {
    const Atoms box = water_box(3, 3.1, 1, 0);
    Atoms later = water_box(3, 3.1, 1, 0.05);
    for (std::size_t m = 0; m + 3 < later.size(); m += 9)
        std::swap(later[m + 1], later[m + 5]);  // a hydrogen of every third molecule
    const Texts e = water_elements(box.size());
    const AtomPairing full = find_atom_pairing(box, later, e, e, {});
    EXPECT_FALSE(full.bound_reached);
    EXPECT_EQ(full.best_changes, 0u);
    EXPECT_EQ(pairing_bound_message("b.xyz", full), "");

    PairingLimits limits;
    limits.exchanges = 40;
    const AtomPairing cut = find_atom_pairing(box, later, e, e, {}, limits);
    EXPECT_TRUE(cut.bound_reached);
    EXPECT_EQ(cut.exchanges, 40u);
    // What it found so far is counted right: the numbering it returns, given anew, changes as
    // many bonds as it says.
    Atoms partly = later;
    apply_atom_order(cut, partly);
    EXPECT_EQ(find_atom_pairing(box, partly, e, e, {}).given_changes, cut.best_changes);
    EXPECT_GT(cut.unsearched, 0u);
    EXPECT_GT(cut.best_changes, 0u);
    AtomPairing one;
    one.bound_reached = true;
    one.exchanges = 7;
    one.unsearched = 1;
    EXPECT_EQ(pairing_bound_message("b.xyz", one),
              "b.xyz: the search for a better numbering of the atoms stopped at 7 exchanges "
              "tried: 1 atom where bonds differ was not searched, so a better numbering may "
              "exist there");
    EXPECT_EQ(pairing_bound_message("b.xyz", cut),
              "b.xyz: the search for a better numbering of the atoms stopped at 40 exchanges "
              "tried: " +
                  std::to_string(cut.unsearched) +
                  " atoms where bonds differ were not searched, so a better numbering may exist "
                  "there");
}

TEST(AtomPairing, NotSearchedWhereElementsOrCountsDiffer) {
    Texts other = KETO_ENOL_ELEMENTS;
    other[3] = "D";
    EXPECT_FALSE(
        find_atom_pairing(ACETALDEHYDE, VINYL_ALCOHOL, KETO_ENOL_ELEMENTS, other, {}).searched);
    Atoms fewer = VINYL_ALCOHOL;
    fewer.pop_back();
    EXPECT_FALSE(find_atom_pairing(ACETALDEHYDE, fewer, KETO_ENOL_ELEMENTS, KETO_ENOL_ELEMENTS, {})
                     .searched);
    for (int axis = 0; axis < 3; ++axis) {
        for (const bool periodic : {false, true}) {
            Atoms odd = VINYL_ALCOHOL;
            odd[2][axis] = axis == 1 ? INFINITY : std::nan("");
            EXPECT_FALSE(find_atom_pairing(ACETALDEHYDE, odd, KETO_ENOL_ELEMENTS,
                                           KETO_ENOL_ELEMENTS, periodic ? cubic(9.3) : Cell{})
                             .searched)
                << axis << periodic;
        }
    }
    Cell flat = cubic(9.3);
    flat.vectors[2] = {0, 0, 0};
    EXPECT_FALSE(
        find_atom_pairing(ACETALDEHYDE, VINYL_ALCOHOL, KETO_ENOL_ELEMENTS, KETO_ENOL_ELEMENTS, flat)
            .searched);
}

TEST(AtomPairing, HandednessOfThreeBonds) {
    const Xyz c{1, 2, 3};
    auto at = [&](double x, double y, double z) { return Xyz{c[0] + x, c[1] + y, c[2] + z}; };
    struct Case {
        const char* name;
        Xyz x, y, z;
        int want;
    };
    // 0.2 of the product of the lengths: a bond 0.2 rad out of the plane of two at right angles
    // is just above it, 0.19 rad just below.
    const Case cases[] = {
        {"right-handed axes", at(1, 0, 0), at(0, 1, 0), at(0, 0, 1), 1},
        {"their mirror image", at(-1, 0, 0), at(0, 1, 0), at(0, 0, 1), -1},
        {"two exchanged", at(0, 1, 0), at(1, 0, 0), at(0, 0, 1), -1},
        {"long and short bonds", at(3, 0, 0), at(0, 0.5, 0), at(0.2, 0.3, 2), 1},
        {"a methyl group's hydrogens", at(0.94, 0, -0.36), at(-0.47, 0.81, -0.36),
         at(-0.47, -0.81, -0.36), -1},
        {"flat", at(1, 0, 0), at(0, 1, 0), at(-1, -1, 0), 0},
        {"0.21 rad out of the plane", at(1, 0, 0), at(0, 1, 0),
         at(0, -std::cos(0.21), std::sin(0.21)), 1},
        {"0.19 rad out of the plane", at(1, 0, 0), at(0, 1, 0),
         at(0, -std::cos(0.19), std::sin(0.19)), 0},
        {"the same with bonds of 2", at(2, 0, 0), at(0, 2, 0),
         at(0, -2 * std::cos(0.19), 2 * std::sin(0.19)), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(handedness(c, k.x, k.y, k.z), k.want);
        // A proper rotation keeps it: a quarter turn about z.
        auto turn = [&](const Xyz& p) {
            return Xyz{c[0] - (p[1] - c[1]), c[1] + (p[0] - c[0]), p[2]};
        };
        EXPECT_EQ(handedness(c, turn(k.x), turn(k.y), turn(k.z)), k.want);
    }
}

// Two atoms are bonded just below 1.25 times the sum of their covalent radii, not just above.
TEST(AtomPairing, BondsEndAtTheirRule) {
    struct Case {
        std::string_view a, b;
        double distance;
        bool bonded;
    };
    const Case cases[] = {
        {"C", "C", 1.89, true},   {"C", "C", 1.91, false},  // 1.25 * (0.76 + 0.76) = 1.90
        {"H", "H", 0.77, true},   {"H", "H", 0.78, false},  // 1.25 * (0.31 + 0.31) = 0.775
        {"O", "H", 1.20, true},   {"O", "H", 1.22, false},  // 1.25 * (0.66 + 0.31) = 1.2125
        {"Xx", "H", 0.50, false},                           // no radius, no bond
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "-" + std::string(c.b) + " " + std::to_string(c.distance));
        const Atoms atoms = {{0, 0, 0}, {c.distance, 0, 0}};
        const std::vector<double> radii = {covalent_radius(c.a).value_or(0),
                                           covalent_radius(c.b).value_or(0)};
        BondGraph g;
        build_bond_graph(g, atoms, radii, Periodicity{});
        EXPECT_EQ(g.partner.size(), c.bonded ? 2u : 0u);
    }
}

// Bonds by the minimum image agree with every pair of atoms over the 27 nearest images.
TEST(AtomPairing, BondGraphAgreesWithEveryPair) {
    const Cell cell = cubic(9.3);
    Periodicity p;
    ASSERT_TRUE(make_periodicity(cell, p));
    Atoms box = water_box(3, 3.1, 3, 0.1);
    box[0][0] -= 9.3;
    const Texts e = water_elements(box.size());
    std::vector<double> radii;
    for (const std::string_view t : e)
        radii.push_back(*covalent_radius(t));
    BondGraph g;
    build_bond_graph(g, box, radii, p);
    for (std::uint32_t i = 0; i < box.size(); ++i) {
        std::vector<std::uint32_t> want;
        for (std::uint32_t j = 0; j < box.size(); ++j) {
            if (j == i) continue;
            double nearest = INFINITY;
            for (int x = -1; x <= 1; ++x)
                for (int y = -1; y <= 1; ++y)
                    for (int z = -1; z <= 1; ++z)
                        nearest = std::min(nearest, std::hypot(box[j][0] - box[i][0] + 9.3 * x,
                                                               box[j][1] - box[i][1] + 9.3 * y,
                                                               box[j][2] - box[i][2] + 9.3 * z));
            if (nearest < BOND_FACTOR * (radii[i] + radii[j])) want.push_back(j);
        }
        const std::vector<std::uint32_t> got(
            g.partner.begin() + static_cast<std::ptrdiff_t>(g.offset[i]),
            g.partner.begin() + static_cast<std::ptrdiff_t>(g.offset[i + 1]));
        EXPECT_EQ(got, want) << "atom " << i;
        EXPECT_EQ(got.size(), i % 3 == 0 ? 2u : 1u) << "atom " << i;
    }
}

}  // namespace
}  // namespace kivron
