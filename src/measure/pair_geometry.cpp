// The geometry that the check measures: distances between paired structures, the best rigid
// superposition (Eigen's singular value decomposition) and the closest contact by a cell grid.
#include "measure/pair_geometry.h"

#include <Eigen/Dense>
#include <algorithm>
#include <bit>
#include <cmath>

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

Eigen::Vector3d vec(const Xyz& p) {
    return Eigen::Vector3d(p[0], p[1], p[2]);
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
    const double n = static_cast<double>(a.size());
    Eigen::Vector3d ca = Eigen::Vector3d::Zero();
    Eigen::Vector3d cb = Eigen::Vector3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!is_finite(a[i]) || !is_finite(b[i])) return false;
        ca += vec(a[i]);
        cb += vec(b[i]);
    }
    ca /= n;
    cb /= n;
    // Covariance of the centred structures: H = sum (a_i - ca)(b_i - cb)^T.
    Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < a.size(); ++i)
        h += (vec(a[i]) - ca) * (vec(b[i]) - cb).transpose();
    if (!h.allFinite()) return false;

    // H = U S V^T; the rotation R = V D U^T maps centred a onto centred b, D flipping the axis of
    // the smallest singular value when V U^T would be a reflection.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(h, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Matrix3d u = svd.matrixU();
    const Eigen::Matrix3d v = svd.matrixV();
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    if ((v * u.transpose()).determinant() < 0) d(2, 2) = -1;
    const Eigen::Matrix3d r = v * d * u.transpose();

    // The residual from the rotated coordinates themselves, not from the singular values: the
    // difference of two nearly equal sums would lose the small RMSD of nearly equal structures.
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (r * (vec(a[i]) - ca) - (vec(b[i]) - cb)).squaredNorm();
    if (!std::isfinite(sum)) return false;
    rmsd = std::sqrt(sum / n);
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
// that fall below the normal range then).
std::span<const Xyz> comparable(std::span<const Xyz> atoms, std::vector<Xyz>& room, int& scale) {
    double largest = 0;
    for (const Xyz& p : atoms) {
        if (!is_finite(p)) continue;
        for (double c : p)
            largest = std::max(largest, std::fabs(c));
    }
    scale = 0;
    if (!(largest > std::ldexp(1.0, SCALED_EXPONENT))) return atoms;
    scale = std::ilogb(largest) + 1 - SCALED_EXPONENT;
    room.resize(atoms.size());
    for (std::size_t i = 0; i < atoms.size(); ++i)
        for (int k = 0; k < 3; ++k)
            room[i][k] = std::ldexp(atoms[i][k], -scale);
    return std::span<const Xyz>(room.data(), atoms.size());
}

// The number along one axis of the cell, 2^width_exponent wide, that holds the coordinate `x`:
// floor(x / 2^width_exponent) while that is below 2^53 in magnitude (exact: the division by a
// power of two is). Beyond, where consecutive doubles lie two cells or more apart, the numbers
// go on one per double (2^53 plus the count of doubles from 2^(53 + width_exponent) to |x|), so
// that coordinates less than a cell apart always get numbers at most one apart, every finite
// coordinate gets one, and none overflows 64 bits.
std::int64_t cell_number(double x, int width_exponent) {
    const double limit = std::ldexp(1.0, 53 + width_exponent);
    const double magnitude = std::fabs(x);
    if (magnitude < limit)
        return static_cast<std::int64_t>(std::floor(std::ldexp(x, -width_exponent)));
    const std::uint64_t doubles =
        std::bit_cast<std::uint64_t>(magnitude) - std::bit_cast<std::uint64_t>(limit);
    const std::int64_t beyond = EXACT_CELLS + static_cast<std::int64_t>(doubles);
    return x < 0 ? -beyond : beyond;
}

struct CellKey {
    std::int64_t x, y, z;
};

CellKey cell_of(int width_exponent, const Xyz& p) {
    return {cell_number(p[0], width_exponent), cell_number(p[1], width_exponent),
            cell_number(p[2], width_exponent)};
}

// The width of the cells for the closest squared distance `d2` (finite, above 0): the smallest
// power of two not below the distance with its margin, as its exponent.
int width_exponent_for(double d2) {
    int e = 0;
    (void)std::frexp(std::sqrt(d2) * CELL_MARGIN, &e);
    return e;
}

std::size_t slot_of(const ContactGrid& g, const CellKey& key) {
    std::uint64_t h = static_cast<std::uint64_t>(key.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(key.y) * 0xC2B2AE3D27D4EB4Full;
    h ^= static_cast<std::uint64_t>(key.z) * 0x165667B19E3779F9ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    const std::size_t mask = g.cells.size() - 1;
    std::size_t s = static_cast<std::size_t>(h) & mask;
    for (;;) {
        const ContactGrid::Cell& c = g.cells[s];
        if (c.stamp != g.generation || (c.x == key.x && c.y == key.y && c.z == key.z)) return s;
        s = (s + 1) & mask;
    }
}

void insert(ContactGrid& g, int width_exponent, std::span<const Xyz> atoms, std::uint32_t atom) {
    const CellKey key = cell_of(width_exponent, atoms[atom]);
    ContactGrid::Cell& c = g.cells[slot_of(g, key)];
    if (c.stamp != g.generation) c = {key.x, key.y, key.z, NO_ATOM, g.generation};
    g.next[atom] = c.head;
    c.head = atom;
}

// Empties the grid (by a new generation) and puts the first `count` atoms of the order in it.
void rebuild(ContactGrid& g, int width_exponent, std::span<const Xyz> atoms, std::size_t count) {
    if (++g.generation == 0) {
        for (ContactGrid::Cell& c : g.cells)
            c.stamp = 0;
        g.generation = 1;
    }
    for (std::size_t k = 0; k < count; ++k)
        insert(g, width_exponent, atoms, g.order[k]);
}

}  // namespace

Contact closest_contact(std::span<const Xyz> given, ContactGrid& g) {
    int scale = 0;
    const std::span<const Xyz> atoms = comparable(given, g.scaled, scale);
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
    if (g.cells.size() < table) {
        g.cells.assign(table, ContactGrid::Cell{0, 0, 0, NO_ATOM, 0});
        g.generation = 0;
    }
    if (g.next.size() < atoms.size()) g.next.resize(atoms.size());

    const std::uint32_t a0 = g.order[0], a1 = g.order[1];
    Best best{squared_distance(atoms[a0], atoms[a1]), std::min(a0, a1), std::max(a0, a1)};
    int width = best.d2 > 0 ? width_exponent_for(best.d2) : 0;
    if (best.d2 > 0) rebuild(g, width, atoms, 2);

    for (std::size_t t = 2; t < n && best.d2 > 0; ++t) {
        const std::uint32_t p = g.order[t];
        const CellKey c = cell_of(width, atoms[p]);
        const double before = best.d2;
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                for (std::int64_t dx = -1; dx <= 1; ++dx) {
                    const ContactGrid::Cell& cell =
                        g.cells[slot_of(g, {c.x + dx, c.y + dy, c.z + dz})];
                    if (cell.stamp != g.generation) continue;
                    for (std::uint32_t q = cell.head; q != NO_ATOM; q = g.next[q]) {
                        const double d2 = squared_distance(atoms[p], atoms[q]);
                        if (better(d2, p, q, best)) best = {d2, std::min(p, q), std::max(p, q)};
                    }
                }
            }
        }
        if (best.d2 < before) {
            if (best.d2 > 0) width = width_exponent_for(best.d2);
            rebuild(g, width, atoms, t + 1);
        } else {
            insert(g, width, atoms, p);
        }
    }
    return {true, std::ldexp(std::sqrt(best.d2), scale), best.first, best.second};
}

Contact closest_contact_all_pairs(std::span<const Xyz> given) {
    std::vector<Xyz> room;
    int scale = 0;
    const std::span<const Xyz> atoms = comparable(given, room, scale);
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
