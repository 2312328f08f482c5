// The geometry that the check measures: distances between paired structures, the RMSD after the
// best rigid superposition (the rigid fit of rigid_fit.h) and the closest contact by a cell grid.
#include "measure/pair_geometry.h"

#include <algorithm>
#include <cmath>

#include "measure/rigid_fit.h"

namespace kivron {

namespace {

bool is_finite(const Xyz& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

double squared_distance(const Xyz& a, const Xyz& b) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double dz = b[2] - a[2];
    return dx * dx + dy * dy + dz * dz;
}

}  // namespace

double rms_distance(std::span<const Xyz> a, std::span<const Xyz> b) {
    if (a.empty()) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += squared_distance(a[i], b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

bool superposed_rms_distance(std::span<const Xyz> a, std::span<const Xyz> b, double& rmsd) {
    rmsd = 0;
    if (a.empty()) return true;
    // The same fit that aligns the structures of the relaxed band, so that the check measures
    // what that alignment does.
    RigidMotion motion;
    if (!best_rigid_motion(a, b, motion)) return false;
    // The residual from the moved coordinates themselves, not from the eigenvalue: the difference
    // of two nearly equal sums would lose the small RMSD of nearly equal structures.
    double sum = 0;
    Xyz moved[1];
    for (std::size_t i = 0; i < a.size(); ++i) {
        moved[0] = a[i];
        apply_rigid_motion(motion, moved);
        sum += squared_distance(moved[0], b[i]);
    }
    if (!std::isfinite(sum)) return false;
    rmsd = std::sqrt(sum / static_cast<double>(a.size()));
    // No motion at all is one of the rigid motions. Far from the origin, centring loses more to
    // rounding than the structures differ, and the identity is then the better answer.
    const double unmoved = rms_distance(a, b);
    if (unmoved < rmsd) rmsd = unmoved;
    return true;
}

Displacement largest_displacement(std::span<const Xyz> a, std::span<const Xyz> b) {
    Displacement out;
    double largest = -1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d2 = squared_distance(a[i], b[i]);
        if (d2 > largest || (std::isnan(d2) && largest < 0)) {
            largest = d2;
            out.atom = static_cast<std::uint32_t>(i);
        }
    }
    out.distance = a.empty() ? 0 : std::sqrt(largest);
    return out;
}

namespace {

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

}  // namespace

Contact closest_contact(std::span<const Xyz> given, ContactGrid& g) {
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
    Best best{squared_distance(atoms[a0], atoms[a1]), std::min(a0, a1), std::max(a0, a1)};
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
                        const double d2 = squared_distance(atoms[p], atoms[q]);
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

Contact closest_contact_all_pairs(std::span<const Xyz> given) {
    std::vector<Xyz> room;
    int scale = 0;
    double largest = 0;
    const std::span<const Xyz> atoms = comparable(given, room, scale, largest);
    Contact out;
    double best = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!is_finite(atoms[i])) continue;
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            if (!is_finite(atoms[j])) continue;
            const double d2 = squared_distance(atoms[i], atoms[j]);
            if (!out.found || d2 < best) {
                out = {true, std::ldexp(std::sqrt(d2), scale), static_cast<std::uint32_t>(i),
                       static_cast<std::uint32_t>(j)};
                best = d2;
            }
        }
    }
    return out;
}

}  // namespace kivron
