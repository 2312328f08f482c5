// The closest contact within a structure: a randomised cell grid in open space, the neighbour
// grid with a growing reach in a periodic cell.
#include "measure/closest_contact.h"

#include <algorithm>
#include <cmath>

namespace kivron {

namespace {

bool is_finite(const Xyz& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Above 2^SCALED_EXPONENT the squared differences of coordinates could overflow (a sum of three
// squares of differences of up to 2^(SCALED_EXPONENT+1) stays finite).
constexpr int SCALED_EXPONENT = 500;

struct Best {
    double d2;  // squared distance: compared as such, so ties are ties of the squares
    std::uint32_t first, second;
};

bool better(double d2, std::uint32_t p, std::uint32_t q, const Best& best) {
    const std::uint32_t i = p < q ? p : q;
    const std::uint32_t j = p < q ? q : p;
    if (d2 != best.d2) return d2 < best.d2;
    return i < best.first || (i == best.first && j < best.second);
}

// The atoms whose distances are compared: `atoms` itself, or, when a finite coordinate exceeds
// 2^SCALED_EXPONENT, all of them scaled by 2^-scale into `room` (exact, but for coordinates
// that fall below the normal range then); `largest` is the largest finite magnitude of those.
std::span<const Xyz> comparable(std::span<const Xyz> atoms, std::vector<Xyz>& room, int& scale,
                                double& largest) {
    largest = 0;
    for (const Xyz& p : atoms) {
        if (!is_finite(p)) continue;
        for (double c : p)
            largest = std::max(largest, std::fabs(c));
    }
    scale = 0;
    if (!(largest > std::ldexp(1.0, SCALED_EXPONENT))) return atoms;
    scale = std::ilogb(largest) + 1 - SCALED_EXPONENT;
    largest = std::ldexp(largest, -scale);
    room.resize(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (int k = 0; k < 3; ++k)
            room[i][k] = std::ldexp(atoms[i][k], -scale);
    return std::span<const Xyz>(room.data(), atoms.size());
}

CellKey cell_of(const CellNumbering& f, const Xyz& p) {
    return {cell_number(f, p[0]), cell_number(f, p[1]), cell_number(f, p[2])};
}

// Empties the table and puts the first `count` atoms of the order in it.
void rebuild(ContactGrid& g, const CellNumbering& numbering, std::span<const Xyz> atoms,
             std::size_t count) {
    clear_cells(g.table, g.order.size(), atoms.size());
    for (std::size_t k = 0; k < count; ++k) {
        const std::uint32_t a = g.order[k];
        add_atom(g.table, cell_of(numbering, atoms[a]), a);
    }
}

Contact closest_in_open_space(std::span<const Xyz> given, ContactGrid& g) {
    int scale = 0;
    double largest = 0;
    const std::span<const Xyz> atoms = comparable(given, g.scaled, scale, largest);
    g.order.clear();
    for (std::size_t i = 0; i < atoms.size(); ++i)
        if (is_finite(atoms[i])) g.order.push_back(static_cast<std::uint32_t>(i));
    const std::size_t n = g.order.size();
    if (n < 2) return {};

    // A fixed pseudo-random order (xorshift, Fisher-Yates): the same input gives the same work.
    std::uint64_t state = 0x243F6A8885A308D3ull;
    for (std::size_t k = n - 1; k > 0; --k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::swap(g.order[k], g.order[state % (k + 1)]);
    }

    const std::uint32_t a0 = g.order[0], a1 = g.order[1];
    Best best{norm2(sub(atoms[a1], atoms[a0])), std::min(a0, a1), std::max(a0, a1)};
    CellNumbering numbering;
    if (best.d2 > 0) {
        numbering = cell_numbering(std::sqrt(best.d2), largest);
        rebuild(g, numbering, atoms, 2);
    }

    for (std::size_t t = 2; t < n && best.d2 > 0; ++t) {
        const std::uint32_t p = g.order[t];
        const CellKey c = cell_of(numbering, atoms[p]);
        const double before = best.d2;
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::size_t s = find_cell(g.table, {c[0] + dx, c[1] + dy, c[2] + dz});
                    for (std::uint32_t q = first_atom(g.table, s); q != NO_ATOM;
                         q = g.table.next[q]) {
                        const double d2 = norm2(sub(atoms[q], atoms[p]));
                        if (better(d2, p, q, best)) best = {d2, std::min(p, q), std::max(p, q)};
                    }
                }
            }
        }
        if (best.d2 < before) {
            if (best.d2 == 0) break;
            numbering = cell_numbering(std::sqrt(best.d2), largest);
            rebuild(g, numbering, atoms, t + 1);
        } else {
            add_atom(g.table, c, p);
        }
    }
    return {true, std::ldexp(std::sqrt(best.d2), scale), best.first, best.second};
}

// The closest pair among those within the grid's reach; not found when no two atoms are that
// close.
Contact closest_within(const NeighbourGrid& g, std::span<const Xyz> atoms, const Periodicity& p) {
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

// The longest minimum image any two finite atoms can have: the sum of the basis vectors' lengths
// (the periodic ones bound the periodic part, and each open direction's unit vector adds 1), plus
// the atoms' extent along the open directions of a slab or a wire.
double image_bound(std::span<const Xyz> atoms, const Periodicity& p) {
    double bound = 0;
    for (const auto& v : p.vectors)
        bound += norm(Xyz{v[0], v[1], v[2]});
    for (int m = 0; m < 3; ++m) {
        if (p.axis[m]) continue;
        double low = INFINITY, high = -INFINITY;
        for (const Xyz& x : atoms) {
            if (!is_finite(x)) continue;
            const double f =
                x[0] * p.inverse[0][m] + x[1] * p.inverse[1][m] + x[2] * p.inverse[2][m];
            low = std::min(low, f);
            high = std::max(high, f);
        }
        if (low < high) bound += high - low;
    }
    return bound;
}

Contact closest_in_cell(std::span<const Xyz> atoms, const Periodicity& p, NeighbourGrid& g) {
    const double bound = image_bound(atoms, p);
    Contact c;
    for (double reach = 2; !c.found && reach < 2 * bound; reach *= 2) {
        build_neighbour_grid(g, atoms, reach, p);
        c = closest_within(g, atoms, p);
    }
    return c;
}

}  // namespace

Contact closest_contact(std::span<const Xyz> atoms, const Periodicity& periodicity,
                        ContactGrid& grid) {
    if (!periodicity.periodic) return closest_in_open_space(atoms, grid);
    return closest_in_cell(atoms, periodicity, grid.neighbours);
}

}  // namespace kivron
