// The cell grid that the closest contact and the pair list share: cells numbered exactly in 64 bits
// per axis over the whole range of doubles, and a hash table of the occupied cells only, so that
// empty space between atoms costs nothing.
#pragma once

#include <array>
#include <bit>
#include <cmath>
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

// floor(q) for |q| below 2^63.
inline std::int64_t floor_of(double q) {
    const auto t = static_cast<std::int64_t>(q);
    return static_cast<double>(t) > q ? t - 1 : t;
}

// The number of the cell of finite coordinate `x`. Inline, as every atom of every grid needs it.
inline std::int64_t cell_number(const CellNumbering& f, double x) {
    // Below 2^53 cells from the origin every cell number is a double of its own.
    constexpr std::int64_t EXACT_CELLS = std::int64_t{1} << 53;
    if (!f.exact) return floor_of(x * f.inverse);
    const double magnitude = std::fabs(x);
    if (magnitude < f.limit) return floor_of(x * f.inverse);
    const std::uint64_t doubles =
        std::bit_cast<std::uint64_t>(magnitude) - std::bit_cast<std::uint64_t>(f.limit);
    const std::int64_t beyond = EXACT_CELLS + static_cast<std::int64_t>(doubles);
    return x < 0 ? -beyond : beyond;
}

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

// The slot of `key` in a table that has slots: its own, or the empty one where it would go. Open
// addressing from the high bits of a sum of products by odd constants, so that neighbouring cells
// scatter. Inline, as it is the inner step of every neighbour search.
inline std::size_t cell_slot(const CellTable& t, const CellKey& key) {
    const std::uint64_t h = (static_cast<std::uint64_t>(key[0]) * 0x9E3779B97F4A7C15ull +
                             static_cast<std::uint64_t>(key[1]) * 0xC2B2AE3D27D4EB4Full +
                             static_cast<std::uint64_t>(key[2]) * 0x165667B19E3779F9ull) >>
                            24;
    const std::size_t mask = t.stamps.size() - 1;
    for (std::size_t s = static_cast<std::size_t>(h) & mask;; s = (s + 1) & mask) {
        if (t.stamps[s] != t.generation) return s;
        const CellKey& k = t.keys[s];
        if (k[0] == key[0] && k[1] == key[1] && k[2] == key[2]) return s;
    }
}

// The slot of a cell, or NO_SLOT when no atom is in it.
inline std::size_t find_cell(const CellTable& t, const CellKey& key) {
    if (t.stamps.empty()) return NO_SLOT;
    const std::size_t s = cell_slot(t, key);
    return t.stamps[s] == t.generation ? s : NO_SLOT;
}

// Puts `atom` into the cell `key`, in index order among the atoms already there: at the head
// when it is below them all, as it is when atoms are added in descending order. Otherwise it walks
// the cell's list: the closest contact adds atoms in its own order, but to cells that hold no two
// atoms closer than the cell's width, and so a few atoms at most.
inline void add_atom(CellTable& t, const CellKey& key, std::uint32_t atom) {
    const std::size_t s = cell_slot(t, key);
    if (t.stamps[s] != t.generation) {
        t.stamps[s] = t.generation;
        t.keys[s] = key;
        t.heads[s] = NO_ATOM;
    }
    if (t.heads[s] == NO_ATOM || atom < t.heads[s]) {
        t.next[atom] = t.heads[s];
        t.heads[s] = atom;
        return;
    }
    std::uint32_t q = t.heads[s];
    while (t.next[q] != NO_ATOM && t.next[q] < atom)
        q = t.next[q];
    t.next[atom] = t.next[q];
    t.next[q] = atom;
}

// The first atom of the cell in `slot` (from find_cell), ascending through table.next.
inline std::uint32_t first_atom(const CellTable& table, std::size_t slot) {
    return slot == NO_SLOT ? NO_ATOM : table.heads[slot];
}

}  // namespace kivron
