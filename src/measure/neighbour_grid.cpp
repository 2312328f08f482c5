// Neighbours within a reach: minimum images, the hashed cell grid and the pair list over frames.
#include "measure/neighbour_grid.h"

#include <algorithm>
#include <cmath>

#include "measure/parallel_tasks.h"

namespace kivron {

namespace {

// Grid cells along a lattice vector at most.
constexpr double AXIS_CELLS = (1u << 21) - 2;
// Grid cells are this much wider than the reach, for the rounding of the cell numbers.
constexpr double CELL_MARGIN = 1.0 + 0x1p-20;

std::uint32_t axis_cell(double q, double limit) {
    if (!(q > 0)) return 0;
    if (!(q < limit)) q = limit;
    return static_cast<std::uint32_t>(q);
}

CellKey cell_of(const NeighbourGrid& g, const Periodicity& p, const Xyz& x) {
    CellKey c;
    if (p.periodic) {
        for (int m = 0; m < 3; ++m) {
            double f = x[0] * p.inverse[0][m] + x[1] * p.inverse[1][m] + x[2] * p.inverse[2][m];
            f -= std::floor(f);
            c[m] = axis_cell(f * g.cells[m], g.cells[m] - 1.0);
        }
        return c;
    }
    // A coordinate that is not finite (never one of a relaxed band's) in cell 0: no number of it
    // would be defined, and no distance to it is within reach.
    for (int k = 0; k < 3; ++k)
        c[k] = std::isfinite(x[k]) ? cell_number(g.numbering, x[k]) : 0;
    return c;
}

}  // namespace

bool make_periodicity(const Cell& cell, Periodicity& p) {
    p = {};
    if (!cell.periodic) return true;
    const auto& v = cell.vectors;
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(v[m][k])) return false;
            p.vectors[m][k] = v[m][k];
        }
    // Cofactors: the cross products of the vectors, b x c, c x a, a x b.
    auto cross = [](const Xyz& a, const Xyz& b) {
        return Xyz{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    };
    const Xyz bc = cross(v[1], v[2]), ca = cross(v[2], v[0]), ab = cross(v[0], v[1]);
    const double det = v[0][0] * bc[0] + v[0][1] * bc[1] + v[0][2] * bc[2];
    if (!(det != 0) || !std::isfinite(det)) return false;
    // r = s * V (rows), so s = r * V^-1, and V^-1 has the cofactor vectors over det as columns.
    const Xyz* columns[3] = {&bc, &ca, &ab};
    for (int m = 0; m < 3; ++m) {
        const Xyz& c = *columns[m];
        for (int k = 0; k < 3; ++k)
            p.inverse[k][m] = c[k] / det;
        const double area = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        p.widths[m] = std::fabs(det) / area;
        if (!std::isfinite(p.widths[m]) || !std::isfinite(p.inverse[0][m]) ||
            !std::isfinite(p.inverse[1][m]) || !std::isfinite(p.inverse[2][m]))
            return false;
    }
    p.periodic = true;
    return true;
}

void build_neighbour_grid(NeighbourGrid& g, std::span<const Xyz> atoms, double reach,
                          const Periodicity& p) {
    const std::size_t n = atoms.size();
    g.reach = reach;
    g.periodic = p.periodic;
    g.all_pairs = false;
    g.numbering = {};
    g.cells[0] = g.cells[1] = g.cells[2] = 1;
    if (p.periodic) {
        for (int m = 0; m < 3; ++m) {
            const double across = p.widths[m] / (reach * CELL_MARGIN);
            g.cells[m] = axis_cell(std::floor(across), AXIS_CELLS);
            if (g.cells[m] < 3) g.all_pairs = true;
        }
        if (g.all_pairs) return;
    } else {
        double largest = 0;
        for (const Xyz& x : atoms)
            for (double c : x)
                if (std::isfinite(c)) largest = std::max(largest, std::fabs(c));
        g.numbering = cell_numbering(reach, largest);
    }

    g.atom_cell.resize(n);
    clear_cells(g.table, n, n);
    // In descending order, so that each atom goes to the head of its cell's list and the list
    // stays in index order.
    for (std::size_t i = n; i-- > 0;) {
        g.atom_cell[i] = cell_of(g, p, atoms[i]);
        add_atom(g.table, g.atom_cell[i], static_cast<std::uint32_t>(i));
    }
}

std::size_t neighbour_cells(const NeighbourGrid& g, std::uint32_t atom,
                            std::array<CellKey, 27>& out) {
    const CellKey& c = g.atom_cell[atom];
    // Per axis the cells below, at and above: with a cell wrapped, and distinct because a periodic
    // grid has at least three cells per axis; without one, never beyond 64 bits (cell_number).
    std::int64_t along[3][3];
    for (int k = 0; k < 3; ++k) {
        if (g.periodic) {
            const std::int64_t cells = g.cells[k];
            along[k][0] = (c[k] + cells - 1) % cells;
            along[k][1] = c[k];
            along[k][2] = (c[k] + 1) % cells;
        } else {
            along[k][0] = c[k] - 1;
            along[k][1] = c[k];
            along[k][2] = c[k] + 1;
        }
    }
    std::size_t n = 0;
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                out[n++] = {along[0][x], along[1][y], along[2][z]};
    return n;
}

void build_pair_list(PairList& list, std::span<const std::span<const Xyz>> frames, double reach,
                     const Periodicity& p, std::vector<NeighbourGrid>& grids, WorkerPool& pool) {
    list.offset.assign(1, 0);
    list.partner.clear();
    if (frames.empty()) return;
    const std::size_t n = frames[0].size();
    grids.resize(frames.size());
    run_tasks(pool, frames.size(), [&](std::size_t f, std::size_t) {
        build_neighbour_grid(grids[f], frames[f], reach, p);
    });

    // Fixed blocks of atoms, each with its partners of its own, joined in block order.
    constexpr std::size_t BLOCK = 64;
    const std::size_t blocks = (n + BLOCK - 1) / BLOCK;
    std::vector<std::vector<std::uint32_t>> partners(blocks), counts(blocks);
    const std::size_t workers = task_workers(pool, blocks);
    std::vector<std::vector<std::uint32_t>> marks(workers, std::vector<std::uint32_t>(n, 0));
    run_tasks(pool, blocks, [&](std::size_t b, std::size_t w) {
        std::vector<std::uint32_t>& mark = marks[w];
        std::vector<std::uint32_t>& out = partners[b];
        std::vector<std::uint32_t>& cnt = counts[b];
        const std::size_t end = std::min(n, (b + 1) * BLOCK);
        for (std::size_t i = b * BLOCK; i < end; ++i) {
            const std::size_t start = out.size();
            const std::uint32_t stamp = static_cast<std::uint32_t>(i) + 1;
            for (std::size_t f = 0; f < frames.size(); ++f) {
                for_each_neighbour(grids[f], frames[f], p, static_cast<std::uint32_t>(i),
                                   [&](std::uint32_t j, const Xyz&, double) {
                                       if (j > i && mark[j] != stamp) {
                                           mark[j] = stamp;
                                           out.push_back(j);
                                       }
                                   });
            }
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
            cnt.push_back(static_cast<std::uint32_t>(out.size() - start));
        }
    });
    std::size_t total = 0;
    for (const auto& part : partners)
        total += part.size();
    list.partner.reserve(total);
    list.offset.reserve(n + 1);
    for (std::size_t b = 0; b < blocks; ++b) {
        list.partner.insert(list.partner.end(), partners[b].begin(), partners[b].end());
        for (std::uint32_t c : counts[b])
            list.offset.push_back(list.offset.back() + c);
    }
}

void build_pair_list(PairList& list, std::span<const std::span<const Xyz>> frames, double reach,
                     const Periodicity& p, std::vector<NeighbourGrid>& grids,
                     std::uint32_t threads) {
    WorkerPool pool;
    start_pool(pool, threads);
    build_pair_list(list, frames, reach, p, grids, pool);
    stop_pool(pool);
}

Contact closest_contact_within(const NeighbourGrid& g, std::span<const Xyz> atoms,
                               const Periodicity& p) {
    Contact out;
    double best = 0;
    for (std::uint32_t i = 0; i < atoms.size(); ++i) {
        for_each_neighbour(g, atoms, p, i, [&](std::uint32_t j, const Xyz&, double d2) {
            if (j < i) return;
            if (!out.found || d2 < best ||
                (d2 == best && (i < out.first || (i == out.first && j < out.second)))) {
                out.found = true;
                out.first = i;
                out.second = j;
                best = d2;
            }
        });
    }
    if (out.found) out.distance = std::sqrt(best);
    return out;
}

}  // namespace kivron
