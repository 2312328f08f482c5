// Neighbours within a reach: a periodic cell and its minimum image, a grid of cells keyed by 64-bit
// cell numbers in a hash table (empty space costs nothing), and a pair list over several frames.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/pair_geometry.h"

namespace kivron {

// A periodic cell, its three lattice vectors as rows (a, b, c). Not periodic unless `periodic`.
struct Cell {
    bool periodic = false;
    std::array<Xyz, 3> vectors{};
};

// A cell made ready for minimum images: its vectors, their inverse and the cell's widths (the
// distance between opposite faces).
struct Periodicity {
    bool periodic = false;
    double vectors[3][3] = {};  // row m is lattice vector m
    double inverse[3][3] = {};  // fractional s_m = sum_k r_k * inverse[k][m]
    double widths[3] = {};
};

// False when the cell is periodic but its vectors are not finite or span no volume.
bool make_periodicity(const Cell& cell, Periodicity& periodicity);

// The fractional coordinates of a displacement shifted by whole lattice vectors to lie in
// [-1/2, 1/2] each, back in Cartesian coordinates: the minimum image in an orthorhombic cell, and
// in any cell for displacements shorter than half its smallest width. Four operations and floor
// only, which are exact on every build.
inline Xyz minimum_image(const Periodicity& p, const Xyz& r) {
    double s[3];
    for (int m = 0; m < 3; ++m) {
        const double f = r[0] * p.inverse[0][m] + r[1] * p.inverse[1][m] + r[2] * p.inverse[2][m];
        s[m] = f - std::floor(f + 0.5);
    }
    Xyz out;
    for (int k = 0; k < 3; ++k)
        out[k] = s[0] * p.vectors[0][k] + s[1] * p.vectors[1][k] + s[2] * p.vectors[2][k];
    return out;
}

// The displacement from a to b, by the minimum image when periodic.
inline Xyz displacement(const Periodicity& p, const Xyz& a, const Xyz& b) {
    const Xyz r{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return p.periodic ? minimum_image(p, r) : r;
}

// The atoms of one frame sorted by cell. Cells are at least `reach` wide, so that the atoms within
// reach of an atom lie in its cell and the 26 around it. Without a cell the cell numbers are
// 21 bits per axis counted from the low corner of the atoms; with one they count cells of the
// lattice (fractional coordinates, wrapped), and a cell less than three grid cells wide in some
// direction is searched pair by pair instead.
struct NeighbourGrid {
    double reach = 0;
    bool periodic = false;
    bool all_pairs = false;       // search every atom (a small periodic cell)
    Xyz origin{};                 // non-periodic: the low corner
    double inverse_width = 0;     // non-periodic: cells per Angstrom; 0 puts all in one cell
    std::uint32_t cells[3] = {};  // periodic: grid cells along each lattice vector
    std::vector<std::uint64_t> atom_cell;  // per atom, its cell number
    std::vector<std::uint32_t> sorted;     // the atoms by cell, by index within a cell
    // The hash table of occupied cells: key, first position in `sorted`, number of atoms.
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> first, count;
    std::vector<std::uint8_t> used;
};

// Builds the grid of `atoms` (finite coordinates) for neighbours within `reach` (> 0).
void build_neighbour_grid(NeighbourGrid& grid, std::span<const Xyz> atoms, double reach,
                          const Periodicity& periodicity);

// The slot of a cell in the hash table, or SIZE_MAX when no atom is in it.
std::size_t find_cell(const NeighbourGrid& grid, std::uint64_t key);

// The cell numbers of the cells around the cell of `atom` (itself included), without repeats,
// in a fixed order; returns how many.
std::size_t neighbour_cells(const NeighbourGrid& grid, std::uint32_t atom,
                            std::array<std::uint64_t, 27>& out);

// Calls visit(j, r, d2) for every atom j != i of the grid's frame within the grid's reach of atom
// i (r the displacement from i to j, by the minimum image when periodic; d2 its square), cell by
// cell in a fixed order.
template <class Visit>
void for_each_neighbour(const NeighbourGrid& grid, std::span<const Xyz> atoms,
                        const Periodicity& periodicity, std::uint32_t i, Visit&& visit) {
    const double reach2 = grid.reach * grid.reach;
    auto consider = [&](std::uint32_t j) {
        if (j == i) return;
        const Xyz r = displacement(periodicity, atoms[i], atoms[j]);
        const double d2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        if (d2 < reach2) visit(j, r, d2);
    };
    if (grid.all_pairs) {
        for (std::uint32_t j = 0; j < atoms.size(); ++j)
            consider(j);
        return;
    }
    std::array<std::uint64_t, 27> around;
    const std::size_t n = neighbour_cells(grid, i, around);
    for (std::size_t c = 0; c < n; ++c) {
        const std::size_t s = find_cell(grid, around[c]);
        if (s == SIZE_MAX) continue;
        for (std::uint32_t k = grid.first[s], e = grid.first[s] + grid.count[s]; k < e; ++k)
            consider(grid.sorted[k]);
    }
}

// The pairs (i < j) within a reach of each other in at least one of several frames of the same
// atoms: for atom i its partners j, ascending, are partner[offset[i]] .. partner[offset[i+1]-1].
struct PairList {
    std::vector<std::size_t> offset;
    std::vector<std::uint32_t> partner;
};

struct WorkerPool;

// Builds the pair list over `frames`, with one grid per frame (kept in `grids` for reuse), the
// atoms shared out in fixed blocks among the pool's workers: the same list for any number of them.
void build_pair_list(PairList& list, std::span<const std::span<const Xyz>> frames, double reach,
                     const Periodicity& periodicity, std::vector<NeighbourGrid>& grids,
                     WorkerPool& pool);

// The same on a pool of `threads` of its own, started and ended within the call.
void build_pair_list(PairList& list, std::span<const std::span<const Xyz>> frames, double reach,
                     const Periodicity& periodicity, std::vector<NeighbourGrid>& grids,
                     std::uint32_t threads);

// The closest contact of a frame among the pairs within the grid's reach (by minimum images when
// periodic); not found when no two atoms are that close.
Contact closest_contact_within(const NeighbourGrid& grid, std::span<const Xyz> atoms,
                               const Periodicity& periodicity);

}  // namespace kivron
