// The shared cell grid: exact cell numbers and the hash table of the occupied cells.
#include "measure/cell_table.h"

#include <algorithm>
#include <cmath>

namespace kivron {

namespace {

// Cells are this much wider than the reach, for the rounding of the cell numbers.
constexpr double CELL_MARGIN = 1.0 + 0x1p-20;
// Below 2^FAST_CELLS cells from the origin, numbering through one multiplication.
constexpr int FAST_CELLS = 28;

}  // namespace

CellNumbering cell_numbering(double reach, double largest) {
    const double width = reach * CELL_MARGIN;
    if (largest / width < std::ldexp(1.0, FAST_CELLS)) return {false, 1.0 / width, 0};
    int e = 0;
    (void)std::frexp(width, &e);
    return {true, std::ldexp(1.0, -e), std::ldexp(1.0, 53 + e)};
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

}  // namespace kivron
