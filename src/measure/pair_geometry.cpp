// The geometry that the check measures: distances between paired structures, the best rigid
// superposition (Eigen's singular value decomposition) and the closest contact by a cell grid.
#include "measure/pair_geometry.h"

#include <Eigen/Dense>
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

// Cells per axis at most. Cell numbers then fit 21 bits each, a cell key 63 bits, and a cell
// number as computed (rounded) is never off by a whole cell, so that atoms within one cell width
// of each other always lie in neighbouring cells.
constexpr double AXIS_CELLS = (1u << 21) - 2;
// Cells are this much wider than the closest distance, for the rounding of the cell numbers.
constexpr double CELL_MARGIN = 1.0 + 0x1p-20;
constexpr std::uint32_t NO_ATOM = UINT32_MAX;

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

struct Frame {
    Xyz origin;
    double inverse_width;  // 0 puts every atom into one cell
};

std::uint64_t cell_of(const Frame& f, const Xyz& p, std::uint32_t (&c)[3]) {
    for (int k = 0; k < 3; ++k) {
        // With no width the difference may overflow, and infinity times 0 is no cell at all.
        double q = f.inverse_width == 0 ? 0 : (p[k] - f.origin[k]) * f.inverse_width;
        if (!(q < AXIS_CELLS)) q = AXIS_CELLS;
        c[k] = static_cast<std::uint32_t>(q);
    }
    return c[0] | (std::uint64_t{c[1]} << 21) | (std::uint64_t{c[2]} << 42);
}

std::size_t slot_of(const ContactGrid& g, std::uint64_t key) {
    const std::size_t mask = g.keys.size() - 1;
    std::size_t s = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (g.stamps[s] == g.generation && g.keys[s] != key)
        s = (s + 1) & mask;
    return s;
}

void insert(ContactGrid& g, const Frame& f, std::span<const Xyz> atoms, std::uint32_t atom) {
    std::uint32_t c[3];
    const std::uint64_t key = cell_of(f, atoms[atom], c);
    const std::size_t s = slot_of(g, key);
    if (g.stamps[s] != g.generation) {
        g.stamps[s] = g.generation;
        g.keys[s] = key;
        g.heads[s] = NO_ATOM;
    }
    g.next[atom] = g.heads[s];
    g.heads[s] = atom;
}

// Empties the grid (by a new generation) and puts the first `count` atoms of the order in it.
void rebuild(ContactGrid& g, const Frame& f, std::span<const Xyz> atoms, std::size_t count) {
    if (++g.generation == 0) {
        std::fill(g.stamps.begin(), g.stamps.end(), 0u);
        g.generation = 1;
    }
    for (std::size_t k = 0; k < count; ++k)
        insert(g, f, atoms, g.order[k]);
}

Frame frame_for(const Xyz& low, double extent, double d2) {
    double width = std::sqrt(d2) * CELL_MARGIN;
    if (const double least = extent / AXIS_CELLS; !(width >= least)) width = least;
    Frame f{low, 1.0 / width};
    if (!std::isfinite(f.inverse_width) || !std::isfinite(width)) f.inverse_width = 0;
    return f;
}

}  // namespace

Contact closest_contact(std::span<const Xyz> atoms, ContactGrid& g) {
    g.order.clear();
    Xyz low{}, high{};
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!is_finite(atoms[i])) continue;
        for (int k = 0; k < 3; ++k) {
            if (g.order.empty() || atoms[i][k] < low[k]) low[k] = atoms[i][k];
            if (g.order.empty() || atoms[i][k] > high[k]) high[k] = atoms[i][k];
        }
        g.order.push_back(static_cast<std::uint32_t>(i));
    }
    const std::size_t n = g.order.size();
    if (n < 2) return {};
    const double extent = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});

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
    if (g.keys.size() < table) {
        g.keys.assign(table, 0);
        g.heads.assign(table, NO_ATOM);
        g.stamps.assign(table, 0);
        g.generation = 0;
    } else {
        table = g.keys.size();
    }
    if (g.next.size() < atoms.size()) g.next.resize(atoms.size());

    const std::uint32_t a0 = g.order[0], a1 = g.order[1];
    Best best{squared_distance(atoms[a0], atoms[a1]), std::min(a0, a1), std::max(a0, a1)};
    Frame frame = frame_for(low, extent, best.d2);
    if (best.d2 > 0) rebuild(g, frame, atoms, 2);

    for (std::size_t t = 2; t < n && best.d2 > 0; ++t) {
        const std::uint32_t p = g.order[t];
        std::uint32_t c[3];
        cell_of(frame, atoms[p], c);
        const double before = best.d2;
        for (int dz = -1; dz <= 1; ++dz) {
            if (c[2] == 0 && dz < 0) continue;
            for (int dy = -1; dy <= 1; ++dy) {
                if (c[1] == 0 && dy < 0) continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    if (c[0] == 0 && dx < 0) continue;
                    const std::uint64_t key = (c[0] + dx) | (std::uint64_t(c[1] + dy) << 21) |
                                              (std::uint64_t(c[2] + dz) << 42);
                    const std::size_t s = slot_of(g, key);
                    if (g.stamps[s] != g.generation) continue;
                    for (std::uint32_t q = g.heads[s]; q != NO_ATOM; q = g.next[q]) {
                        const double d2 = squared_distance(atoms[p], atoms[q]);
                        if (better(d2, p, q, best)) best = {d2, std::min(p, q), std::max(p, q)};
                    }
                }
            }
        }
        if (best.d2 < before) {
            frame = frame_for(low, extent, best.d2);
            rebuild(g, frame, atoms, t + 1);
        } else {
            insert(g, frame, atoms, p);
        }
    }
    return {true, std::sqrt(best.d2), best.first, best.second};
}

Contact closest_contact_all_pairs(std::span<const Xyz> atoms) {
    Contact out;
    double best = 0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (!is_finite(atoms[i])) continue;
        for (std::size_t j = i + 1; j < atoms.size(); ++j) {
            if (!is_finite(atoms[j])) continue;
            const double d2 = squared_distance(atoms[i], atoms[j]);
            if (!out.found || d2 < best) {
                out = {true, std::sqrt(d2), static_cast<std::uint32_t>(i),
                       static_cast<std::uint32_t>(j)};
                best = d2;
            }
        }
    }
    return out;
}

}  // namespace kivron
