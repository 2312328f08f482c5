// The shared cell grid: exact cell numbers and the hash table of the occupied cells.
#include "measure/cell_table.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kivron {

namespace {

// Cells are this much wider than the reach, for the rounding of the cell numbers.
constexpr double CELL_MARGIN = 1.0 + 0x1p-20;
// Below 2^FAST_CELLS cells from the origin, numbering through one multiplication.
constexpr int FAST_CELLS = 28;
// Below 2^53 cells from the origin every cell number is a double of its own.
constexpr std::int64_t EXACT_CELLS = std::int64_t{1} << 53;

// floor(q) for |q| below 2^63.
std::int64_t floor_of(double q) {
    const auto t = static_cast<std::int64_t>(q);
    return static_cast<double>(t) > q ? t - 1 : t;
}

std::size_t slot_hash(const CellKey& key, std::size_t mask) {
    // The high bits of a sum of products by odd constants: neighbouring cells scatter.
    const std::uint64_t h = (static_cast<std::uint64_t>(key[0]) * 0x9E3779B97F4A7C15ull +
                             static_cast<std::uint64_t>(key[1]) * 0xC2B2AE3D27D4EB4Full +
                             static_cast<std::uint64_t>(key[2]) * 0x165667B19E3779F9ull) >>
                            24;
    return static_cast<std::size_t>(h) & mask;
}

// The slot of `key`: its own, or the empty one where it would go.
std::size_t slot_of(const CellTable& t, const CellKey& key) {
    const std::size_t mask = t.stamps.size() - 1;
    for (std::size_t s = slot_hash(key, mask);; s = (s + 1) & mask) {
        if (t.stamps[s] != t.generation || t.keys[s] == key) return s;
    }
}

}  // namespace

CellNumbering cell_numbering(double reach, double largest) {
    const double width = reach * CELL_MARGIN;
    if (largest / width < std::ldexp(1.0, FAST_CELLS)) return {false, 1.0 / width, 0};
    int e = 0;
    (void)std::frexp(width, &e);
    return {true, std::ldexp(1.0, -e), std::ldexp(1.0, 53 + e)};
}

std::int64_t cell_number(const CellNumbering& f, double x) {
    if (!f.exact) return floor_of(x * f.inverse);
    const double magnitude = std::fabs(x);
    if (magnitude < f.limit) return floor_of(x * f.inverse);
    const std::uint64_t doubles =
        std::bit_cast<std::uint64_t>(magnitude) - std::bit_cast<std::uint64_t>(f.limit);
    const std::int64_t beyond = EXACT_CELLS + static_cast<std::int64_t>(doubles);
    return x < 0 ? -beyond : beyond;
}

void clear_cells(CellTable& t, std::size_t cells, std::size_t atoms) {
    // At most half full, so that the probes stay short.
    std::size_t size = 16;
    while (size < 2 * cells)
        size *= 2;
    if (t.stamps.size() < size) {
        t.stamps.assign(size, 0);
        t.keys.assign(size, {0, 0, 0});
        t.heads.assign(size, NO_ATOM);
        t.generation = 0;
    }
    if (t.next.size() < atoms) t.next.resize(atoms);
    if (++t.generation == 0) {
        std::fill(t.stamps.begin(), t.stamps.end(), 0u);
        t.generation = 1;
    }
}

std::size_t find_cell(const CellTable& t, const CellKey& key) {
    if (t.stamps.empty()) return NO_SLOT;
    const std::size_t s = slot_of(t, key);
    return t.stamps[s] == t.generation ? s : NO_SLOT;
}

void add_atom(CellTable& t, const CellKey& key, std::uint32_t atom) {
    const std::size_t s = slot_of(t, key);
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

}  // namespace kivron
