// The closest contact within a structure: in open space, or by the minimum image in a periodic
// cell.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measure/cell_table.h"
#include "measure/neighbour_grid.h"
#include "measure/pair_geometry.h"
#include "measure/xyz.h"

namespace kivron {

// Room for closest_contact, kept from one call to the next so that a band's points allocate
// nothing after the first.
struct ContactGrid {
    std::vector<Xyz> scaled;           // open space: the atoms scaled by a power of two when huge
    std::vector<std::uint32_t> order;  // open space: the atoms in the order of insertion
    CellTable table;                   // open space: the occupied cells
    NeighbourGrid neighbours;          // periodic: the grid of the current reach
};

// The two atoms closest to each other, by the minimum image where `periodicity` is periodic;
// atoms with a coordinate that is not finite are left out. Of pairs at the same distance the
// first in (first, second) order is named, except that of coincident atoms in open space any
// coincident pair may be. Not found for fewer than two atoms; `distance` is infinite only when it
// exceeds the largest double.
//
// Open space: expected cost linear in the atoms for any arrangement. The atoms go into a grid of
// cells as wide as the closest distance found so far (a power of two), in a fixed pseudo-random
// order, and the grid is rebuilt whenever a closer pair turns up; cells are numbered exactly in
// 64 bits over the whole range of coordinates and only occupied ones are stored, so empty space
// costs nothing. Distances are compared as squares, of coordinates all scaled by one power of two
// where their squares could overflow.
//
// Periodic: the neighbour grid's pairs within a reach (2 A, doubled until a pair is within it, up
// to twice the sum of the cell's vectors, beyond which no minimum image lies), each pair's
// displacement by its minimum image.
Contact closest_contact(std::span<const Xyz> atoms, const Periodicity& periodicity,
                        ContactGrid& grid);

}  // namespace kivron
