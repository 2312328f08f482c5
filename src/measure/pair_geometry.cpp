// The geometry that the check measures: distances between paired structures, the RMSD after the
// best rigid superposition (the rigid fit of rigid_fit.h) and the closest contact by a cell grid.
#include "measure/pair_geometry.h"

#include <algorithm>
#include <bit>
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
// Cells are this much wider than the closest distance, for the rounding of the squared distance.
constexpr double CELL_MARGIN = 1.0 + 0x1p-20;
constexpr std::uint32_t NO_ATOM = UINT32_MAX;
// Below 2^53 cells from the origin every cell number is a double of its own.
constexpr std::int64_t EXACT_CELLS = std::int64_t{1} << 53;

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

// The numbering of the cells for one width. Where every coordinate lies fewer than
// 2^FAST_CELLS cells from the origin, the cells are as wide as the closest distance with its
// margin and numbered floor(x / width) through one multiplication: its rounding then stays far
// below the margin. Elsewhere (an atom far from the rest), the cells are a power of two wide,
// 2^exponent, and numbered exactly: floor(x / 2^exponent) while that is below 2^53 in
// magnitude (the division by a power of two is exact), and beyond, where consecutive doubles lie
// two cells or more apart, one number per double (2^53 plus the count of doubles from
// 2^(53 + exponent) to |x|). Either way coordinates less than the closest distance apart get
// numbers at most one apart, every finite coordinate gets one, and none overflows 64 bits.
struct Frame {
    bool exact = false;
    double inverse = 0;  // 1 / width (exact numbering: 2^-exponent)
    double limit = 0;    // exact numbering: 2^(53 + exponent)
};

constexpr int FAST_CELLS = 28;

// floor(q) for |q| below 2^63.
std::int64_t floor_of(double q) {
    const auto t = static_cast<std::int64_t>(q);
    return static_cast<double>(t) > q ? t - 1 : t;
}

std::int64_t cell_number(const Frame& f, double x) {
    if (!f.exact) return floor_of(x * f.inverse);
    const double magnitude = std::fabs(x);
    if (magnitude < f.limit) return floor_of(x * f.inverse);
    const std::uint64_t doubles =
        std::bit_cast<std::uint64_t>(magnitude) - std::bit_cast<std::uint64_t>(f.limit);
    const std::int64_t beyond = EXACT_CELLS + static_cast<std::int64_t>(doubles);
    return x < 0 ? -beyond : beyond;
}

struct CellKey {
    std::int64_t x, y, z;
};

CellKey cell_of(const Frame& f, const Xyz& p) {
    return {cell_number(f, p[0]), cell_number(f, p[1]), cell_number(f, p[2])};
}

// The numbering for the closest squared distance `d2` (finite, above 0) among atoms whose
// coordinates are at most `largest` in magnitude.
Frame frame_for(double d2, double largest) {
    const double width = std::sqrt(d2) * CELL_MARGIN;
    if (largest / width < std::ldexp(1.0, FAST_CELLS)) return {false, 1.0 / width, 0};
    int e = 0;
    (void)std::frexp(width, &e);
    return {true, std::ldexp(1.0, -e), std::ldexp(1.0, 53 + e)};
}

std::size_t slot_of(const ContactGrid& g, const CellKey& key) {
    // The high bits of a sum of products by odd constants: neighbouring cells scatter.
    const std::uint64_t h = (static_cast<std::uint64_t>(key.x) * 0x9E3779B97F4A7C15ull +
                             static_cast<std::uint64_t>(key.y) * 0xC2B2AE3D27D4EB4Full +
                             static_cast<std::uint64_t>(key.z) * 0x165667B19E3779F9ull) >>
                            24;
    const std::size_t mask = g.stamps.size() - 1;
    std::size_t s = static_cast<std::size_t>(h) & mask;
    for (;;) {
        if (g.stamps[s] != g.generation) return s;
        const std::array<std::int64_t, 3>& c = g.cells[s];
        if (c[0] == key.x && c[1] == key.y && c[2] == key.z) return s;
        s = (s + 1) & mask;
    }
}

void insert(ContactGrid& g, const Frame& frame, std::span<const Xyz> atoms, std::uint32_t atom) {
    const CellKey key = cell_of(frame, atoms[atom]);
    const std::size_t s = slot_of(g, key);
    if (g.stamps[s] != g.generation) {
        g.stamps[s] = g.generation;
        g.cells[s] = {key.x, key.y, key.z};
        g.heads[s] = NO_ATOM;
    }
    g.next[atom] = g.heads[s];
    g.heads[s] = atom;
}

// Empties the grid (by a new generation) and puts the first `count` atoms of the order in it.
void rebuild(ContactGrid& g, const Frame& frame, std::span<const Xyz> atoms, std::size_t count) {
    if (++g.generation == 0) {
        std::fill(g.stamps.begin(), g.stamps.end(), 0u);
        g.generation = 1;
    }
    for (std::size_t k = 0; k < count; ++k)
        insert(g, frame, atoms, g.order[k]);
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

    std::size_t table = 16;
    while (table < 2 * n)
        table *= 2;
    if (g.stamps.size() < table) {
        g.stamps.assign(table, 0);
        g.cells.assign(table, {0, 0, 0});
        g.heads.assign(table, NO_ATOM);
        g.generation = 0;
    }
    if (g.next.size() < atoms.size()) g.next.resize(atoms.size());

    const std::uint32_t a0 = g.order[0], a1 = g.order[1];
    Best best{squared_distance(atoms[a0], atoms[a1]), std::min(a0, a1), std::max(a0, a1)};
    Frame frame;
    if (best.d2 > 0) {
        frame = frame_for(best.d2, largest);
        rebuild(g, frame, atoms, 2);
    }

    for (std::size_t t = 2; t < n && best.d2 > 0; ++t) {
        const std::uint32_t p = g.order[t];
        const CellKey c = cell_of(frame, atoms[p]);
        const double before = best.d2;
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const std::size_t s = slot_of(g, {c.x + dx, c.y + dy, c.z + dz});
                    if (g.stamps[s] != g.generation) continue;
                    for (std::uint32_t q = g.heads[s]; q != NO_ATOM; q = g.next[q]) {
                        const double d2 = squared_distance(atoms[p], atoms[q]);
                        if (better(d2, p, q, best)) best = {d2, std::min(p, q), std::max(p, q)};
                    }
                }
            }
        }
        if (best.d2 < before) {
            if (best.d2 == 0) break;
            frame = frame_for(best.d2, largest);
            rebuild(g, frame, atoms, t + 1);
        } else {
            insert(g, frame, atoms, p);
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
