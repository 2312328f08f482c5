// Neighbours within a reach: a periodic cell and its minimum image, a grid of cells on the shared
// cell table (exact 64-bit cell numbers, empty space costs nothing), and a pair list over frames.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/cell_table.h"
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

// The atoms of one frame in the cells of a CellTable. Cells are at least `reach` wide, so that the
// atoms within reach of an atom lie in its cell and the 26 around it. Without a cell they are
// numbered as cell_numbering does, exactly over the whole range of coordinates: a cell holds only
// atoms less than two reaches apart along each axis however far the others lie, so the work per
// atom is bounded by the density around it and the grid's by the atom count. With a cell the
// numbers count cells of the lattice (fractional coordinates, wrapped), and a cell less than three
// grid cells wide in some direction is searched pair by pair instead.
struct NeighbourGrid {
    double reach = 0;
    bool periodic = false;
    bool all_pairs = false;          // search every atom (a small periodic cell)
    CellNumbering numbering;         // non-periodic: the cells' numbers
    std::uint32_t cells[3] = {};     // periodic: grid cells along each lattice vector
    std::vector<CellKey> atom_cell;  // per atom, its cell's numbers
    CellTable table;                 // the occupied cells, the atoms of each in index order
};

// Builds the grid of `atoms` (finite coordinates) for neighbours within `reach` (> 0).
void build_neighbour_grid(NeighbourGrid& grid, std::span<const Xyz> atoms, double reach,
                          const Periodicity& periodicity);

// The slot of a cell in the grid's table, or NO_SLOT when no atom is in it.
inline std::size_t find_cell(const NeighbourGrid& grid, const CellKey& key) {
    return find_cell(grid.table, key);
}

// The cells around the cell of `atom` (itself included), without repeats, in a fixed order;
// returns how many.
std::size_t neighbour_cells(const NeighbourGrid& grid, std::uint32_t atom,
                            std::array<CellKey, 27>& out);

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
    std::array<CellKey, 27> around;
    const std::size_t n = neighbour_cells(grid, i, around);
    for (std::size_t c = 0; c < n; ++c)
        for (std::uint32_t j = first_atom(grid.table, find_cell(grid, around[c])); j != NO_ATOM;
             j = grid.table.next[j])
            consider(j);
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
