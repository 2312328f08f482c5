// The geometry that the check measures: distances between structures paired atom by atom, the
// best rigid superposition of one onto the other, and the closest contact within a structure.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "measure/cell_table.h"
#include "measure/xyz.h"

namespace kivron {

// Root mean square of the distances between the atoms of `a` and `b` paired by position:
// sqrt(sum |b_i - a_i|^2 / n); 0 for no atom. Both hold the same number of atoms.
double rms_distance(std::span<const Xyz> a, std::span<const Xyz> b);

// The same after the best rigid superposition of `a` onto `b` (best_rigid_motion: the proper
// rotation and translation that minimise the sum of squared distances, never a reflection), or
// without any motion where rounding makes that the smaller. False when it cannot be formed: a
// coordinate or a sum that is not a finite number.
bool superposed_rms_distance(std::span<const Xyz> a, std::span<const Xyz> b, double& rmsd);

struct Displacement {
    double distance = 0;
    std::uint32_t atom = 0;  // 0-based; the first of equal ones
};

// The atom that moves farthest between `a` and `b`.
Displacement largest_displacement(std::span<const Xyz> a, std::span<const Xyz> b);

struct Contact {
    bool found = false;  // false when fewer than two atoms have finite coordinates
    double distance = std::numeric_limits<double>::infinity();
    std::uint32_t first = 0;  // 0-based, first < second
    std::uint32_t second = 0;
};

// Room for closest_contact, kept from one call to the next so that a band's points allocate
// nothing after the first.
struct ContactGrid {
    std::vector<Xyz> scaled;           // the atoms scaled by a power of two, when they are huge
    std::vector<std::uint32_t> order;  // the atoms in the order of insertion
    CellTable table;                   // the occupied cells
};

// The two atoms closest to each other, atoms with a coordinate that is not finite left out.
// Expected cost linear in the number of atoms for any arrangement: the atoms go into a grid of
// cells as wide as the closest distance found so far (a power of two), in a fixed pseudo-random
// order, and the grid is rebuilt whenever a closer pair turns up. Cells are numbered exactly in
// 64 bits over the whole range of coordinates and kept in a hash table of the occupied ones, so
// that empty space between atoms costs nothing. Distances are compared as squares; where the
// squares of the coordinates would overflow, of coordinates all scaled by one power of two. Of
// pairs at the same distance the first in (first, second) order is named; of pairs at distance 0
// (coincident atoms), any one. `distance` is infinite only when it exceeds the largest double.
Contact closest_contact(std::span<const Xyz> atoms, ContactGrid& grid);

// The same by comparing every pair: the reference for closest_contact.
Contact closest_contact_all_pairs(std::span<const Xyz> atoms);

}  // namespace kivron
