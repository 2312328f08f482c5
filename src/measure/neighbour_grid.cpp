// Neighbours within a reach: minimum images, the hashed cell grid and the pair list over frames.
#include "measure/neighbour_grid.h"

#include <algorithm>
#include <cmath>

#include "workers/worker_pool.h"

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
            if (p.axis[m]) {
                f -= std::floor(f);
                c[m] = axis_cell(f * g.cells[m], g.cells[m] - 1.0);
            } else {
                // A unit vector: f is a distance, numbered as in open space.
                c[m] = cell_number(g.numbering, f);
            }
        }
        return c;
    }
    // A coordinate that is not finite (never one of a relaxed band's) in cell 0: no number of it
    // would be defined, and no distance to it is within reach.
    for (int k = 0; k < 3; ++k)
        c[k] = std::isfinite(x[k]) ? cell_number(g.numbering, x[k]) : 0;
    return c;
}

// The basis of the cell: the periodic vectors as given, the others unit vectors orthogonal to
// them and to each other. False when the periodic vectors are not independent.
bool cell_basis(const Cell& cell, std::array<Xyz, 3>& basis, int& dims) {
    int periodic[3], open[3], np = 0, no = 0;
    for (int m = 0; m < 3; ++m)
        (cell.axes[m] ? periodic[np++] : open[no++]) = m;
    dims = np;
    for (int k = 0; k < np; ++k)
        basis[periodic[k]] = cell.vectors[periodic[k]];
    if (np == 2) {
        const Xyz n = cross(basis[periodic[0]], basis[periodic[1]]);
        const double length = norm(n);
        if (!(length > 0) || !std::isfinite(length)) return false;
        basis[open[0]] = scale(1 / length, n);
    } else if (np == 1) {
        const Xyz& a = basis[periodic[0]];
        const double a2 = norm2(a);
        if (!(a2 > 0) || !std::isfinite(a2)) return false;
        // The coordinate axis least along a, made orthogonal to it, then the third by the cross
        // product.
        int least = 0;
        for (int k = 1; k < 3; ++k)
            if (std::fabs(a[k]) < std::fabs(a[least])) least = k;
        Xyz e{0, 0, 0};
        e[least] = 1;
        const double along = a[least] / a2;
        Xyz u = sub(e, scale(along, a));
        u = scale(1 / norm(u), u);
        Xyz w = cross(a, u);
        w = scale(1 / norm(w), w);
        basis[open[0]] = u;
        basis[open[1]] = w;
    }
    return true;
}

// At most as many cells are occupied as there are atoms, and as there are cells in the box of
// the atoms' cell numbers: a dense frame gets a table sized by the box, a few hundred times
// smaller than one sized by the atoms. Each span exactly in 64 bits (high - low is below 2^64),
// then as a double: a product below the atom count is exact, a larger one is not used.
std::size_t occupied_bound(const std::vector<CellKey>& cells) {
    if (cells.empty()) return 0;
    CellKey low = cells[0], high = cells[0];
    for (const CellKey& c : cells)
        for (int k = 0; k < 3; ++k) {
            low[k] = std::min(low[k], c[k]);
            high[k] = std::max(high[k], c[k]);
        }
    double box = 1;
    for (int k = 0; k < 3; ++k)
        box *= static_cast<double>(static_cast<std::uint64_t>(high[k]) -
                                   static_cast<std::uint64_t>(low[k])) +
               1;
    const double atoms = static_cast<double>(cells.size());
    return box < atoms ? static_cast<std::size_t>(box) : cells.size();
}

}  // namespace

CellCheck check_cell(const Cell& cell) {
    Periodicity p;
    CellCheck out;
    if (!cell.periodic) return out;
    for (int m = 0; m < 3; ++m)
        for (int k = 0; k < 3; ++k)
            if (cell.axes[m] && !std::isfinite(cell.vectors[m][k])) {
                out.fault = CellFault::not_finite;
                return out;
            }
    if (!cell.axes[0] && !cell.axes[1] && !cell.axes[2]) return out;
    std::array<Xyz, 3> v{};
    if (!cell_basis(cell, v, p.dims)) {
        out.fault = CellFault::flat;
        return out;
    }
    // Cofactors: the cross products of the vectors, b x c, c x a, a x b.
    const Xyz bc = cross(v[1], v[2]), ca = cross(v[2], v[0]), ab = cross(v[0], v[1]);
    const double det = dot(v[0], bc);
    if (!(det != 0) || !std::isfinite(det)) {
        out.fault = CellFault::flat;
        return out;
    }
    const Xyz* columns[3] = {&bc, &ca, &ab};
    for (int m = 0; m < 3; ++m) {
        const double area = norm(*columns[m]);
        const double width = std::fabs(det) / area;
        if (!std::isfinite(width) || !(width > 0)) {
            out.fault = CellFault::flat;
            return out;
        }
        if (cell.axes[m] && width < MIN_CELL_WIDTH && out.fault == CellFault::none) {
            out = {CellFault::narrow, m, width};
        }
    }
    return out;
}

bool make_periodicity(const Cell& cell, Periodicity& p) {
    p = {};
    if (check_cell(cell).fault != CellFault::none) return false;
    if (!cell.periodic || (!cell.axes[0] && !cell.axes[1] && !cell.axes[2])) return true;
    std::array<Xyz, 3> v{};
    cell_basis(cell, v, p.dims);
    for (int m = 0; m < 3; ++m) {
        p.axis[m] = cell.axes[m];
        for (int k = 0; k < 3; ++k)
            p.vectors[m][k] = v[m][k];
    }
    const Xyz bc = cross(v[1], v[2]), ca = cross(v[2], v[0]), ab = cross(v[0], v[1]);
    const double det = dot(v[0], bc);
    // r = s * V (rows), so s = r * V^-1, and V^-1 has the cofactor vectors over det as columns.
    const Xyz* columns[3] = {&bc, &ca, &ab};
    for (int m = 0; m < 3; ++m) {
        const Xyz& c = *columns[m];
        for (int k = 0; k < 3; ++k)
            p.inverse[k][m] = c[k] / det;
        p.widths[m] = std::fabs(det) / norm(c);
    }
    // The periodic axes by ascending length of their vectors (the first of equal ones first),
    // and their Gram-Schmidt orthogonalisation in that order.
    int d = 0;
    for (int m = 0; m < 3; ++m)
        if (p.axis[m]) p.order[d++] = m;
    for (int a = 1; a < d; ++a)
        for (int b = a; b > 0 && norm2(v[p.order[b]]) < norm2(v[p.order[b - 1]]); --b)
            std::swap(p.order[b], p.order[b - 1]);
    for (int l = 0; l < d; ++l) {
        Xyz o = v[p.order[l]];
        for (int m = 0; m < l; ++m) {
            const Xyz om{p.orthogonal[m][0], p.orthogonal[m][1], p.orthogonal[m][2]};
            const double mu = dot(v[p.order[l]], om) / p.orthogonal2[m];
            p.projection[l][m] = mu;
            o = sub(o, scale(mu, om));
        }
        for (int k = 0; k < 3; ++k)
            p.orthogonal[l][k] = o[k];
        p.orthogonal2[l] = norm2(o);
    }
    p.periodic = true;
    return true;
}

void minimum_image_shift(const Periodicity& p, const Xyz& r, double n[3]) {
    n[0] = n[1] = n[2] = 0;
    if (!p.periodic) return;
    // A first image by the nearest plane of each layer, longest vector first (Babai); then every
    // image shorter than it.
    for (int l = p.dims - 1; l >= 0; --l) {
        const double* o = p.orthogonal[l];
        double centre = (r[0] * o[0] + r[1] * o[1] + r[2] * o[2]) / p.orthogonal2[l];
        for (int k = l + 1; k < p.dims; ++k)
            centre += n[p.order[k]] * p.projection[k][l];
        n[p.order[l]] = -std::floor(centre + 0.5);
    }
    double best2 = norm2(add(r, lattice_shift(p, n)));
    double best[3] = {n[0], n[1], n[2]};
    for_each_image(p, r, best2, [&](const double* m, const Xyz&, double d2) {
        if (d2 < best2) {
            best2 = d2;
            best[0] = m[0], best[1] = m[1], best[2] = m[2];
        }
    });
    n[0] = best[0], n[1] = best[1], n[2] = best[2];
}

void build_neighbour_grid(NeighbourGrid& g, std::span<const Xyz> atoms, double reach,
                          const Periodicity& p) {
    const std::size_t n = atoms.size();
    g.reach = reach;
    g.periodic = p.periodic;
    g.all_pairs = false;
    g.every_image = false;
    g.numbering = {};
    g.cells[0] = g.cells[1] = g.cells[2] = 1;
    double largest = 0;  // the largest coordinate numbered as in open space
    if (p.periodic) {
        for (int m = 0; m < 3; ++m) {
            g.wrapped[m] = p.axis[m];
            if (!p.axis[m]) continue;
            const double across = p.widths[m] / (reach * CELL_MARGIN);
            g.cells[m] = axis_cell(std::floor(across), AXIS_CELLS);
            if (g.cells[m] < 3) g.all_pairs = true;
            if (across < 2) g.every_image = true;
        }
        if (g.all_pairs) return;
        for (const Xyz& x : atoms)
            for (int m = 0; m < 3; ++m)
                if (!p.axis[m]) {
                    const double f =
                        x[0] * p.inverse[0][m] + x[1] * p.inverse[1][m] + x[2] * p.inverse[2][m];
                    largest = std::max(largest, std::fabs(f));
                }
        g.numbering = cell_numbering(reach, largest);
    } else {
        g.wrapped[0] = g.wrapped[1] = g.wrapped[2] = false;
        for (const Xyz& x : atoms)
            for (double c : x)
                if (std::isfinite(c)) largest = std::max(largest, std::fabs(c));
        g.numbering = cell_numbering(reach, largest);
    }

    g.atom_cell.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        g.atom_cell[i] = cell_of(g, p, atoms[i]);
    clear_cells(g.table, occupied_bound(g.atom_cell), n);
    // In descending order, so that each atom goes to the head of its cell's list and the list
    // stays in index order.
    for (std::size_t i = n; i-- > 0;)
        add_atom(g.table, g.atom_cell[i], static_cast<std::uint32_t>(i));
}

std::size_t neighbour_cells(const NeighbourGrid& g, std::uint32_t atom,
                            std::array<CellKey, 27>& out) {
    const CellKey& c = g.atom_cell[atom];
    // Per axis the cells below, at and above: along a periodic axis wrapped, and distinct because
    // a periodic grid has at least three cells per axis; along the others never beyond 64 bits
    // (cell_number).
    std::int64_t along[3][3];
    for (int k = 0; k < 3; ++k) {
        if (g.wrapped[k]) {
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

namespace {

// One image of a pair: partner j at x_j + lattice_shift(n).
struct ImageEntry {
    std::uint32_t j;
    double n[3];
    friend bool operator<(const ImageEntry& a, const ImageEntry& b) {
        if (a.j != b.j) return a.j < b.j;
        for (int m = 0; m < 3; ++m)
            if (a.n[m] != b.n[m]) return a.n[m] < b.n[m];
        return false;
    }
    friend bool operator==(const ImageEntry& a, const ImageEntry& b) {
        return a.j == b.j && a.n[0] == b.n[0] && a.n[1] == b.n[1] && a.n[2] == b.n[2];
    }
};

// The images within reach of atom i's partners j > i in one frame of a periodic cell: the one
// rounded image of each atom (in a grid, of each atom in the cells around) where the cell is at
// least two reaches wide, as then no other image can be within reach; in a narrower cell every
// image of every atom.
void images_of(const NeighbourGrid& g, std::span<const Xyz> atoms, const Periodicity& p,
               std::uint32_t i, std::vector<ImageEntry>& out) {
    const double reach2 = g.reach * g.reach;
    const Xyz& a = atoms[i];
    auto consider = [&](std::uint32_t j) {
        if (j <= i) return;
        const Xyz r = sub(atoms[j], a);
        if (g.every_image) {
            for_each_image(p, r, reach2, [&](const double* n, const Xyz&, double d2) {
                if (d2 < reach2) out.push_back({j, {n[0], n[1], n[2]}});
            });
            return;
        }
        ImageEntry e{j, {}};
        rounded_shift(p, r, e.n);
        if (norm2(add(r, lattice_shift(p, e.n))) < reach2) out.push_back(e);
    };
    if (g.all_pairs) {
        for (std::uint32_t j = i + 1; j < atoms.size(); ++j)
            consider(j);
        return;
    }
    std::array<CellKey, 27> around;
    const std::size_t cells = neighbour_cells(g, i, around);
    for (std::size_t c = 0; c < cells; ++c)
        for (std::uint32_t j = first_atom(g.table, find_cell(g, around[c])); j != NO_ATOM;
             j = g.table.next[j])
            consider(j);
}

// The grid's atoms cell by cell into its sorted arrays (NeighbourGrid).
void sort_cells(NeighbourGrid& g, std::span<const Xyz> atoms) {
    const CellTable& t = g.table;
    const std::size_t slots = t.stamps.size();
    g.cell_begin.assign(slots, 0);
    g.cell_end.assign(slots, 0);
    g.sorted.resize(atoms.size());
    g.sorted_x.resize(atoms.size());
    g.sorted_y.resize(atoms.size());
    g.sorted_z.resize(atoms.size());
    std::uint32_t n = 0;
    for (std::size_t slot = 0; slot < slots; ++slot) {
        if (t.stamps[slot] != t.generation) continue;
        g.cell_begin[slot] = n;
        for (std::uint32_t j = t.heads[slot]; j != NO_ATOM; j = t.next[j]) {
            g.sorted[n] = j;
            g.sorted_x[n] = atoms[j][0];
            g.sorted_y[n] = atoms[j][1];
            g.sorted_z[n] = atoms[j][2];
            ++n;
        }
        g.cell_end[slot] = n;
    }
}

// The occupied cells around one cell of a sorted grid, as ranges of its sorted atoms in
// neighbour_cells' order: kept from one atom to the next, which mostly lies in the same cell.
struct CellsAround {
    bool valid = false;
    CellKey key{};
    std::size_t count = 0;
    std::uint32_t begin[27] = {}, end[27] = {};
};

// Writes to `found` (room for every atom) the atoms j > i of a sorted grid (outside a cell)
// within its reach of atom i and returns how many: the displacement x_j - x_i and its square as
// for_each_neighbour takes them, cell by cell in its order, without a branch on the distance.
// `near` holds the cells around the last atom's cell of this grid.
std::size_t later_neighbours(const NeighbourGrid& g, std::span<const Xyz> atoms, std::uint32_t i,
                             CellsAround& near, std::uint32_t* found) {
    if (!near.valid || near.key != g.atom_cell[i]) {
        std::array<CellKey, 27> around;
        const std::size_t cells = neighbour_cells(g, i, around);
        near.count = 0;
        for (std::size_t c = 0; c < cells; ++c) {
            const std::size_t slot = find_cell(g, around[c]);
            if (slot == NO_SLOT) continue;
            near.begin[near.count] = g.cell_begin[slot];
            near.end[near.count] = g.cell_end[slot];
            ++near.count;
        }
        near.key = g.atom_cell[i];
        near.valid = true;
    }
    const double reach2 = g.reach * g.reach;
    const Xyz a = atoms[i];
    std::size_t n = 0;
    for (std::size_t c = 0; c < near.count; ++c) {
        // The first of the cell's atoms above i, by halving (a cell's atoms are ascending): b
        // stays at or below it, and the part left is never empty.
        const std::uint32_t* b = g.sorted.data() + near.begin[c];
        std::size_t left = near.end[c] - near.begin[c];
        while (left > 1) {
            const std::size_t half = left / 2;
            b = b[half - 1] <= i ? b + half : b;
            left -= half;
        }
        b += static_cast<std::size_t>(*b <= i);
        const std::size_t begin = static_cast<std::size_t>(b - g.sorted.data());
        const std::size_t end = near.end[c];
        for (std::size_t q = begin; q < end; ++q) {
            const double dx = g.sorted_x[q] - a[0], dy = g.sorted_y[q] - a[1];
            const double dz = g.sorted_z[q] - a[2];
            found[n] = g.sorted[q];
            n += static_cast<std::size_t>((dx * dx + dy * dy) + dz * dz < reach2);
        }
    }
    return n;
}

}  // namespace

void build_pair_list(PairList& list, std::span<const std::span<const Xyz>> frames, double reach,
                     const Periodicity& p, std::vector<NeighbourGrid>& grids, WorkerPool& pool) {
    list.offset.assign(1, 0);
    list.partner.clear();
    list.shift.clear();
    if (frames.empty()) return;
    const std::size_t n = frames[0].size();
    grids.resize(frames.size());
    run_tasks(pool, frames.size(), [&](std::size_t f, std::size_t) {
        build_neighbour_grid(grids[f], frames[f], reach, p);
        if (!p.periodic) sort_cells(grids[f], frames[f]);
    });

    // Fixed blocks of atoms, each with its partners of its own, joined in block order.
    constexpr std::size_t BLOCK = 64;
    const std::size_t blocks = (n + BLOCK - 1) / BLOCK;
    std::vector<std::vector<std::uint32_t>> partners(blocks), counts(blocks);
    std::vector<std::vector<ImageEntry>> images(p.periodic ? blocks : 0);
    const std::size_t workers = task_workers(pool, blocks);
    std::vector<std::vector<std::uint32_t>> marks(workers, std::vector<std::uint32_t>(n, 0));
    std::vector<std::vector<std::uint32_t>> scratch(p.periodic ? 0 : workers,
                                                    std::vector<std::uint32_t>(n));
    std::vector<std::vector<CellsAround>> nearby(p.periodic ? 0 : workers,
                                                 std::vector<CellsAround>(frames.size()));
    run_tasks(pool, blocks, [&](std::size_t b, std::size_t w) {
        std::vector<std::uint32_t>& mark = marks[w];
        std::uint32_t* found = p.periodic ? nullptr : scratch[w].data();
        std::vector<std::uint32_t>& out = partners[b];
        std::vector<std::uint32_t>& cnt = counts[b];
        const std::size_t end = std::min(n, (b + 1) * BLOCK);
        for (std::size_t i = b * BLOCK; i < end; ++i) {
            if (p.periodic) {
                // Images of the same pair from several frames, kept once each.
                std::vector<ImageEntry>& found = images[b];
                const auto start = static_cast<std::ptrdiff_t>(found.size());
                for (std::size_t f = 0; f < frames.size(); ++f)
                    images_of(grids[f], frames[f], p, static_cast<std::uint32_t>(i), found);
                std::sort(found.begin() + start, found.end());
                found.erase(std::unique(found.begin() + start, found.end()), found.end());
                cnt.push_back(static_cast<std::uint32_t>(found.size() - start));
                continue;
            }
            const std::size_t start = out.size();
            const std::uint32_t stamp = static_cast<std::uint32_t>(i) + 1;
            for (std::size_t f = 0; f < frames.size(); ++f) {
                const std::size_t count = later_neighbours(
                    grids[f], frames[f], static_cast<std::uint32_t>(i), nearby[w][f], found);
                for (std::size_t q = 0; q < count; ++q)
                    if (const std::uint32_t j = found[q]; mark[j] != stamp) {
                        mark[j] = stamp;
                        out.push_back(j);
                    }
            }
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(start), out.end());
            cnt.push_back(static_cast<std::uint32_t>(out.size() - start));
        }
    });
    std::size_t total = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        total += p.periodic ? images[b].size() : partners[b].size();
    list.partner.reserve(total);
    list.offset.reserve(n + 1);
    if (p.periodic) list.shift.reserve(total);
    for (std::size_t b = 0; b < blocks; ++b) {
        if (p.periodic) {
            for (const ImageEntry& e : images[b]) {
                list.partner.push_back(e.j);
                list.shift.push_back(lattice_shift(p, e.n));
            }
        } else {
            list.partner.insert(list.partner.end(), partners[b].begin(), partners[b].end());
            std::vector<std::uint32_t>().swap(partners[b]);  // the list grows as the blocks go
        }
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

}  // namespace kivron
