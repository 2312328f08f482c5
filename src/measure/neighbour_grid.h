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
#include "measure/xyz.h"

namespace kivron {

// A periodic cell, its three lattice vectors as rows (a, b, c), periodic along vector m where
// axes[m] (extended XYZ's pbc). Not periodic unless `periodic` and some axis is. A vector along
// which the cell is not periodic may be zero (ASE's slab: a, b and a zero c with pbc "T T F").
struct Cell {
    bool periodic = false;
    std::array<Xyz, 3> vectors{};
    std::array<bool, 3> axes{true, true, true};
};

// A cell made ready for images. Along a periodic axis its lattice vector; in place of the others
// unit vectors orthogonal to the periodic ones and to each other, so that no image is ever taken
// along them and their fractional coordinate is a plain distance. The inverse of that basis, the
// widths of the cell (the distance between opposite faces), and for the search of images the
// periodic vectors by ascending length with their Gram-Schmidt orthogonalisation.
struct Periodicity {
    bool periodic = false;
    bool axis[3] = {};          // periodic along vector m
    double vectors[3][3] = {};  // row m is basis vector m
    double inverse[3][3] = {};  // fractional s_m = sum_k r_k * inverse[k][m]
    double widths[3] = {};
    int dims = 0;                  // periodic axes
    int order[3] = {};             // the periodic axes, shortest vector first
    double orthogonal[3][3] = {};  // Gram-Schmidt vector l of the vectors in `order`
    double orthogonal2[3] = {};    // its squared length
    double projection[3][3] = {};  // [l][m], m < l: vector order[l] on orthogonal m, over its
                                   // squared length
};

// Why a cell cannot be used: its periodic vectors are not finite, span no volume (or, periodic
// along one or two axes, no length or area), or the cell is narrower than MIN_CELL_WIDTH along a
// periodic axis (then `axis` says which and `width` how wide).
enum class CellFault { none, not_finite, flat, narrow };
struct CellCheck {
    CellFault fault = CellFault::none;
    int axis = 0;
    double width = 0;
};

// The narrowest periodic cell taken (Angstrom): in a narrower one every atom lies that close to
// its own image, which no structure does, and the images of a pair within the relaxation's reach
// would run into the hundreds of thousands.
inline constexpr double MIN_CELL_WIDTH = 1.0;

CellCheck check_cell(const Cell& cell);

// False when check_cell finds a fault; `periodicity` is then not periodic.
bool make_periodicity(const Cell& cell, Periodicity& periodicity);

// A lattice vector n . vectors, n whole numbers (0 along every axis that is not periodic), summed
// in a fixed order, so that every image of a displacement is the same bits wherever it is taken.
inline Xyz lattice_shift(const Periodicity& p, const double n[3]) {
    Xyz out;
    for (int k = 0; k < 3; ++k)
        out[k] = (n[0] * p.vectors[0][k] + n[1] * p.vectors[1][k]) + n[2] * p.vectors[2][k];
    return out;
}

// The lattice vector that shifts displacement `r` by whole periodic vectors so that its fractional
// coordinates lie in [-1/2, 1/2]: the minimum image of any displacement shorter than half the
// cell's smallest width, in any cell, but not beyond.
inline void rounded_shift(const Periodicity& p, const Xyz& r, double n[3]) {
    for (int m = 0; m < 3; ++m) {
        const double f = r[0] * p.inverse[0][m] + r[1] * p.inverse[1][m] + r[2] * p.inverse[2][m];
        n[m] = p.axis[m] ? -std::floor(f + 0.5) : 0;
    }
}

// Calls visit(n, image, d2) for every lattice image of displacement `r`, image = r +
// lattice_shift(n), whose squared length d2 is below `radius2`, in a fixed order (and for a few
// just beyond it, which the caller tells by d2). A search of the lattice's points layer by layer
// of the Gram-Schmidt vectors (Fincke and Pohst, Math. Comp. 44, 463, 1985), the longest vector's
// layers outermost, so that the work follows the number of images within the radius whatever the
// cell's shape: in a cell at least MIN_CELL_WIDTH wide, at most (2 sqrt(radius2) + 1)^3 steps.
// Stops and returns false after MOST_IMAGE_STEPS steps (a radius far beyond the cell's size, or
// a displacement so long that its fractional part is lost to rounding).
inline constexpr double MOST_IMAGE_STEPS = 1 << 22;

template <class Visit>
bool for_each_image(const Periodicity& p, const Xyz& r, double radius2, Visit&& visit) {
    double centre_of[3] = {};  // r on each Gram-Schmidt vector, over its squared length
    for (int l = 0; l < p.dims; ++l) {
        const double* o = p.orthogonal[l];
        centre_of[l] = (r[0] * o[0] + r[1] * o[1] + r[2] * o[2]) / p.orthogonal2[l];
    }
    double n[3] = {0, 0, 0};  // by axis
    double steps = 0;
    // Layer l: the choices of the longer vectors fixed, the image's part along orthogonal l is
    // (centre + n) times it, and its square may use what the outer layers left of the radius.
    auto layer = [&](auto& self, int l, double budget) -> bool {
        if (l < 0) {
            const Xyz image = add(r, lattice_shift(p, n));
            visit(static_cast<const double*>(n), image, norm2(image));
            return true;
        }
        double centre = centre_of[l];
        for (int k = l + 1; k < p.dims; ++k)
            centre += n[p.order[k]] * p.projection[k][l];
        // A margin of 2^-20 of the half-width for the rounding of the sums; the caller checks d2.
        const double half = std::sqrt((budget > 0 ? budget : 0) / p.orthogonal2[l]);
        const double wide = half + half * 0x1p-20 + 0x1p-40;
        const double low = std::ceil(-centre - wide), high = std::floor(-centre + wide);
        if (!(high - low < MOST_IMAGE_STEPS - steps)) return false;
        for (double v = low; v <= high; ++v) {
            if (++steps > MOST_IMAGE_STEPS) return false;
            n[p.order[l]] = v;
            const double along = centre + v;
            if (!self(self, l - 1, budget - along * along * p.orthogonal2[l])) return false;
        }
        n[p.order[l]] = 0;
        return true;
    };
    return layer(layer, p.dims - 1, radius2);
}

// The lattice shift of the minimum image of `r`: the shortest r + lattice_shift(n) by the search
// of images (of equally short ones, the first the search meets). In a cell of any shape.
void minimum_image_shift(const Periodicity& p, const Xyz& r, double n[3]);

// The minimum image of a displacement (itself when not periodic).
inline Xyz minimum_image(const Periodicity& p, const Xyz& r) {
    if (!p.periodic) return r;
    double n[3];
    minimum_image_shift(p, r, n);
    return add(r, lattice_shift(p, n));
}

// The displacement from a to b, by the minimum image when periodic.
inline Xyz displacement(const Periodicity& p, const Xyz& a, const Xyz& b) {
    const Xyz r = sub(b, a);
    return p.periodic ? minimum_image(p, r) : r;
}

// The atoms of one frame in the cells of a CellTable. Cells are at least `reach` wide, so that the
// atoms within reach of an atom lie in its cell and the 26 around it. Without a cell they are
// numbered as cell_numbering does, exactly over the whole range of coordinates: a cell holds only
// atoms less than two reaches apart along each axis however far the others lie, so the work per
// atom is bounded by the density around it and the grid's by the atom count. With a cell the
// numbers count cells of the lattice along its periodic axes (fractional coordinates, wrapped)
// and are cell_numbering's along the others; a cell less than three grid cells wide along a
// periodic axis is searched pair by pair instead.
struct NeighbourGrid {
    double reach = 0;
    bool periodic = false;
    bool all_pairs = false;          // search every atom (a small periodic cell)
    bool every_image = false;        // a periodic width under two reaches: a pair may have several
                                     // images within reach, and the rounded one may not be the
                                     // nearest (below it, it is whenever one is within reach)
    CellNumbering numbering;         // the cells' numbers along an axis that is not periodic
    std::uint32_t cells[3] = {};     // periodic: grid cells along each periodic lattice vector
    bool wrapped[3] = {};            // the cell numbers along axis m wrap around
    std::vector<CellKey> atom_cell;  // per atom, its cell's numbers
    CellTable table;                 // the occupied cells, the atoms of each in index order
    // Filled by the pair list's build outside a cell: the atoms cell by cell (each cell's in
    // index order) with their coordinates, and per slot of the table its cell's range of them, so
    // that a cell's atoms are read in one run instead of a list.
    std::vector<std::uint32_t> sorted;
    std::vector<double> sorted_x, sorted_y, sorted_z;
    std::vector<std::uint32_t> cell_begin, cell_end;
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
        Xyz r = sub(atoms[j], atoms[i]);
        if (grid.every_image) {
            r = minimum_image(periodicity, r);
        } else if (grid.periodic) {
            // An image within reach, under half of every width, is the rounded one.
            double n[3];
            rounded_shift(periodicity, r, n);
            r = add(r, lattice_shift(periodicity, n));
        }
        const double d2 = norm2(r);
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
// In a periodic cell every image of a pair within reach is an entry of its own, shift[e] the
// lattice vector that takes atom j to that image (atom j at x_j + shift[e]), and the entries of
// one partner follow each other by their lattice numbers (along a, then b, then c); an atom's own
// images are no pair (their distances never change). Not periodic: no shifts.
struct PairList {
    std::vector<std::size_t> offset;
    std::vector<std::uint32_t> partner;
    std::vector<Xyz> shift;
};

struct WorkerPool;

// Builds the pair list over `frames`, with one grid per frame (kept in `grids` for reuse), the
// atoms shared out in fixed blocks among the pool's workers: the same list for any number of them.
// The frames of a periodic cell are unwrapped (each atom moves continuously from frame to frame),
// so that an image found in one frame is the same pair in every other.
void build_pair_list(PairList& list, std::span<const std::span<const Xyz>> frames, double reach,
                     const Periodicity& periodicity, std::vector<NeighbourGrid>& grids,
                     WorkerPool& pool);

// The same on a pool of `threads` of its own, started and ended within the call.
void build_pair_list(PairList& list, std::span<const std::span<const Xyz>> frames, double reach,
                     const Periodicity& periodicity, std::vector<NeighbourGrid>& grids,
                     std::uint32_t threads);

}  // namespace kivron
