// The cell grid that the closest contact and the pair list share: cells numbered exactly in 64 bits
// per axis over the whole range of doubles, and a hash table of the occupied cells only, so that
// empty space between atoms costs nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivron {

// A cell's numbers along the three axes.
using CellKey = std::array<std::int64_t, 3>;

constexpr std::uint32_t NO_ATOM = UINT32_MAX;
constexpr std::size_t NO_SLOT = SIZE_MAX;

// The numbering of the cells along one axis for atoms within `reach` of each other: cells
// `width` wide, the reach and a margin of 2^-20 for rounding. Where every
// coordinate lies fewer than 2^28 cells from the origin, the cells are `width` wide and numbered
// floor(x / width) through one multiplication, whose rounding stays far below 2^-20 of a cell.
// Elsewhere (an atom far from the rest) the cells are a power of two wide, 2^e > width, and
// numbered exactly: floor(x / 2^e) while that is below 2^53 in magnitude (the division by a power
// of two is exact), and beyond, where consecutive doubles lie two cells or more apart, one number
// per double (2^53 plus the count of doubles from 2^(53 + e) to |x|). Either way coordinates less
// than `reach` apart get numbers at most one apart, every finite coordinate gets one, and the
// numbers and their neighbours (plus or minus one) fit 64 bits without overflow.
struct CellNumbering {
    bool exact = false;
    double inverse = 0;  // 1 / width (exact numbering: 2^-e)
    double limit = 0;    // exact numbering: 2^(53 + e)
};

// The numbering for a reach (finite, above 0) over coordinates at most `largest` in magnitude.
CellNumbering cell_numbering(double reach, double largest);

// The number of the cell of finite coordinate `x`.
std::int64_t cell_number(const CellNumbering& numbering, double x);

// A hash table of the occupied cells, open addressing, each with its atoms in a list in index
// order. Per slot the generation that filled it (an array of its own, so that the lookups of empty
// cells touch nothing else), the cell's numbers and its first atom; per atom the next one of its
// cell. Emptied by a new generation, so that a table kept from one use to the next allocates
// nothing after the first.
struct CellTable {
    std::vector<std::uint32_t> stamps;
    std::vector<CellKey> keys;
    std::vector<std::uint32_t> heads;
    std::vector<std::uint32_t> next;
    std::uint32_t generation = 0;
};

// Empties the table and makes room for up to `cells` occupied cells and atoms numbered below
// `atoms`.
void clear_cells(CellTable& table, std::size_t cells, std::size_t atoms);

// The slot of a cell, or NO_SLOT when no atom is in it.
std::size_t find_cell(const CellTable& table, const CellKey& key);

// Puts `atom` into the cell `key`, in index order among the atoms already there: at the head
// when it is below them all, as it is when atoms are added in descending order.
void add_atom(CellTable& table, const CellKey& key, std::uint32_t atom);

// The first atom of the cell in `slot` (from find_cell), ascending through table.next.
inline std::uint32_t first_atom(const CellTable& table, std::size_t slot) {
    return slot == NO_SLOT ? NO_ATOM : table.heads[slot];
}

}  // namespace kivron
