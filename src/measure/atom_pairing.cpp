// The pairing of the atoms of two structures: the minimal chemical distance (fewest bonds broken
// and formed, Jochum, Gasteiger and Ugi 1980) over exchanges of same-element atoms, then the
// smallest RMSD after each exchange's own superposition.
#include "measure/atom_pairing.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "measure/elements.h"
#include "measure/rigid_fit.h"
#include "run_state/run_console.h"

namespace kivron {

namespace {

// How far around an atom where bonds differ its exchange partners are sought, in bonds, and how
// many atoms that neighbourhood holds at most.
constexpr int NEIGHBOURHOOD_BONDS = 3;
constexpr std::size_t NEIGHBOURHOOD_ATOMS = 64;

// How many re-paired atoms the messages name one by one.
constexpr std::size_t SHOWN_ATOMS = 12;

// The RMS displacement of the re-paired atoms must fall below this fraction of the given one for
// an exchange that changes no bond count to count as clearly better.
constexpr double CLEARLY_SMALLER = 0.7;

// Atoms pass through each other when, halfway along the straight line, they come closer than this
// fraction of their distance in either end.
constexpr double THROUGH_EACH_OTHER = 0.25;

// A triple of bonds spans a handedness when the triple product of the bond vectors exceeds this
// fraction of the product of their lengths.
constexpr double HANDED = 0.2;

using Order = std::vector<std::uint32_t>;

std::span<const std::uint32_t> bonds_of(const BondGraph& g, std::uint32_t u) {
    return {g.partner.data() + g.offset[u], g.offset[u + 1] - g.offset[u]};
}

bool bonded(const BondGraph& g, std::uint32_t u, std::uint32_t v) {
    for (const std::uint32_t x : bonds_of(g, u))
        if (x == v) return true;
    return false;
}

struct Search {
    std::span<const Xyz> a, b;
    std::vector<std::uint32_t> kind;  // the index of the element text, the same in both
    BondGraph ga, gb;
    Periodicity cell;
    Order p, inverse;  // p[i]: the atom of b at place i; inverse[p[i]] == i
    // Without a cell: the centred coordinates, their sums of squares and the correlation
    // s[x][y] = sum_i bc[p[i]][x] * ac[i][y] of the current numbering.
    std::vector<Xyz> ac, bc;
    double squares = 0;
    double s[3][3] = {};
    double score = 0;  // the least sum of squared distances of the current numbering
    std::uint64_t changes = 0;
    double tolerance = 0;
};

// The bonds of a and of b, as numbered by p, that the other lacks.
std::uint64_t count_changes(const Search& s) {
    std::uint64_t c = 0;
    const auto n = static_cast<std::uint32_t>(s.a.size());
    for (std::uint32_t u = 0; u < n; ++u)
        for (const std::uint32_t x : bonds_of(s.ga, u))
            if (x > u && !bonded(s.gb, s.p[u], s.p[x])) ++c;
    for (std::uint32_t y = 0; y < n; ++y)
        for (const std::uint32_t z : bonds_of(s.gb, y))
            if (z > y && !bonded(s.ga, s.inverse[y], s.inverse[z])) ++c;
    return c;
}

// The same for the bonds at places i and j only, each counted once.
std::uint64_t count_changes_at(const Search& s, std::uint32_t i, std::uint32_t j) {
    std::uint64_t c = 0;
    for (const std::uint32_t u : {i, j}) {
        const std::uint32_t other = u == i ? j : i;
        for (const std::uint32_t x : bonds_of(s.ga, u)) {
            if (x == other && x < u) continue;
            if (!bonded(s.gb, s.p[u], s.p[x])) ++c;
        }
        for (const std::uint32_t y : bonds_of(s.gb, s.p[u])) {
            const std::uint32_t v = s.inverse[y];
            if (v == other && v < u) continue;
            if (!bonded(s.ga, u, v)) ++c;
        }
    }
    return c;
}

double periodic_term(const Search& s, std::uint32_t place, std::uint32_t atom) {
    return norm2(displacement(s.cell, s.a[place], s.b[atom]));
}

double correlation_score(const Search& s, const double (&m)[3][3]) {
    const double e = s.squares - 2 * horn_largest_eigenvalue(m);
    return e > 0 ? e : 0;
}

// The score of the current numbering from scratch, in atom order.
void rescore(Search& s) {
    if (s.cell.periodic) {
        double sum = 0;
        for (std::uint32_t i = 0; i < s.a.size(); ++i)
            sum += periodic_term(s, i, s.p[i]);
        s.score = sum;
        return;
    }
    for (auto& row : s.s)
        for (double& x : row)
            x = 0;
    for (std::size_t i = 0; i < s.a.size(); ++i)
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                s.s[x][y] += s.bc[s.p[i]][x] * s.ac[i][y];
    s.score = correlation_score(s, s.s);
}

enum class Accept : std::uint8_t { fewer_bonds, better_fit };

// Tries the exchange of the atoms at places i and j; keeps it when it is better.
bool try_exchange(Search& s, std::uint32_t i, std::uint32_t j, Accept accept) {
    const std::uint32_t k = s.p[i], l = s.p[j];
    const std::uint64_t before = count_changes_at(s, i, j);
    std::swap(s.p[i], s.p[j]);
    s.inverse[k] = j;
    s.inverse[l] = i;
    const std::uint64_t after = count_changes_at(s, i, j);
    const std::uint64_t changes = s.changes - before + after;
    bool keep = false;
    double score = 0;
    double m[3][3];
    if (changes < s.changes || (accept == Accept::better_fit && changes == s.changes)) {
        if (s.cell.periodic) {
            score = s.score - periodic_term(s, i, k) - periodic_term(s, j, l) +
                    periodic_term(s, i, l) + periodic_term(s, j, k);
        } else {
            const Xyz db = sub(s.bc[l], s.bc[k]);
            const Xyz da = sub(s.ac[i], s.ac[j]);
            for (int x = 0; x < 3; ++x)
                for (int y = 0; y < 3; ++y)
                    m[x][y] = s.s[x][y] + db[x] * da[y];
            score = correlation_score(s, m);
        }
        keep = changes < s.changes || score < s.score - s.tolerance;
    }
    if (!keep) {
        std::swap(s.p[i], s.p[j]);
        s.inverse[k] = i;
        s.inverse[l] = j;
        return false;
    }
    s.changes = changes;
    s.score = score;
    if (!s.cell.periodic)
        for (int x = 0; x < 3; ++x)
            for (int y = 0; y < 3; ++y)
                s.s[x][y] = m[x][y];
    return true;
}

using Candidates = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The places incident to a bond that the other structure lacks under the current numbering.
std::vector<char> differing_places(const Search& s) {
    std::vector<char> core(s.a.size(), 0);
    const auto n = static_cast<std::uint32_t>(s.a.size());
    for (std::uint32_t u = 0; u < n; ++u) {
        for (const std::uint32_t x : bonds_of(s.ga, u))
            if (!bonded(s.gb, s.p[u], s.p[x])) core[u] = core[x] = 1;
        for (const std::uint32_t y : bonds_of(s.gb, s.p[u]))
            if (!bonded(s.ga, u, s.inverse[y])) core[u] = core[s.inverse[y]] = 1;
    }
    return core;
}

// Exchanges of an atom where bonds differ with the atoms of its element within
// NEIGHBOURHOOD_BONDS bonds of it in either structure.
Candidates region_candidates(const Search& s, const std::vector<char>& core) {
    Candidates out;
    std::vector<std::uint32_t> seen(s.a.size(), UINT32_MAX);
    std::vector<std::uint32_t> queue;
    for (std::uint32_t i = 0; i < s.a.size(); ++i) {
        if (!core[i]) continue;
        queue.assign(1, i);
        seen[i] = i;
        std::size_t level_end = 1, head = 0;
        for (int depth = 0; depth < NEIGHBOURHOOD_BONDS && head < queue.size(); ++depth) {
            level_end = queue.size();
            for (; head < level_end && queue.size() <= NEIGHBOURHOOD_ATOMS; ++head) {
                const std::uint32_t u = queue[head];
                auto visit = [&](std::uint32_t v) {
                    if (seen[v] == i || queue.size() > NEIGHBOURHOOD_ATOMS) return;
                    seen[v] = i;
                    queue.push_back(v);
                };
                for (const std::uint32_t x : bonds_of(s.ga, u))
                    visit(x);
                for (const std::uint32_t y : bonds_of(s.gb, s.p[u]))
                    visit(s.inverse[y]);
            }
        }
        for (std::size_t q = 1; q < queue.size(); ++q) {
            const std::uint32_t j = queue[q];
            if (s.kind[j] == s.kind[i]) out.push_back({std::min(i, j), std::max(i, j)});
        }
    }
    return out;
}

// Exchanges among the atoms of one element bound to one and the same atom and to nothing else in
// either structure: the hydrogens of a methyl group, of a water molecule.
Candidates group_candidates(const Search& s) {
    Candidates out;
    const auto n = static_cast<std::uint32_t>(s.a.size());
    std::vector<std::uint32_t> group;
    for (std::uint32_t c = 0; c < n; ++c) {
        group.clear();
        for (const std::uint32_t x : bonds_of(s.ga, c)) {
            const auto in_b = bonds_of(s.gb, s.p[x]);
            if (s.ga.offset[x + 1] - s.ga.offset[x] == 1 && in_b.size() == 1 &&
                s.inverse[in_b[0]] == c)
                group.push_back(x);
        }
        for (std::size_t g = 0; g < group.size(); ++g)
            for (std::size_t h = g + 1; h < group.size(); ++h)
                if (s.kind[group[g]] == s.kind[group[h]]) out.push_back({group[g], group[h]});
    }
    return out;
}

// The second structure in `order`, superposed onto the first (periodic: unwrapped to the minimum
// image of each atom's place in the first).
std::vector<Xyz> placed(const Search& s, const Order& order) {
    std::vector<Xyz> out(s.a.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = s.b[order[i]];
    if (s.cell.periodic) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            const Xyz d = displacement(s.cell, s.a[i], out[i]);
            out[i] = {s.a[i][0] + d[0], s.a[i][1] + d[1], s.a[i][2] + d[2]};
        }
        return out;
    }
    RigidMotion motion;
    if (best_rigid_motion(out, s.a, motion)) apply_rigid_motion(motion, out);
    return out;
}

double rmsd_of(const Search& s, const Order& order) {
    std::vector<Xyz> b(s.a.size());
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = s.b[order[i]];
    if (s.cell.periodic) {
        double sum = 0;
        for (std::size_t i = 0; i < b.size(); ++i)
            sum += norm2(displacement(s.cell, s.a[i], b[i]));
        return std::sqrt(sum / static_cast<double>(b.size()));
    }
    double rmsd = 0;
    superposed_rms_distance(b, s.a, rmsd);
    return rmsd;
}

// The RMS displacement of the places `moved` with the second structure placed as `b`.
double local_rms(const Search& s, const std::vector<Xyz>& b, const std::vector<std::uint32_t>& at) {
    double sum = 0;
    for (const std::uint32_t i : at)
        sum += norm2(sub(b[i], s.a[i]));
    return at.empty() ? 0 : std::sqrt(sum / static_cast<double>(at.size()));
}

// The places `moved` and the atoms bound to them in the first structure, ascending.
std::vector<std::uint32_t> around(const Search& s, const std::vector<std::uint32_t>& moved) {
    std::vector<std::uint32_t> out(moved);
    for (const std::uint32_t u : moved)
        for (const std::uint32_t x : bonds_of(s.ga, u))
            out.push_back(x);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Whether, along the straight line from the first structure to `b`, a moved atom comes halfway
// closer to an atom within two bonds of it than THROUGH_EACH_OTHER of their distance in either
// end. Atoms farther apart in the bonds are left out, so that the cost stays linear in the moved
// atoms.
bool through_each_other(const Search& s, const std::vector<Xyz>& b,
                        const std::vector<std::uint32_t>& moved) {
    auto half = [&](std::uint32_t i) {
        return Xyz{(s.a[i][0] + b[i][0]) / 2, (s.a[i][1] + b[i][1]) / 2, (s.a[i][2] + b[i][2]) / 2};
    };
    auto close = [&](std::uint32_t u, std::uint32_t v) {
        if (v == u) return false;
        const double ends = std::min(norm2(sub(s.a[v], s.a[u])), norm2(sub(b[v], b[u])));
        const double middle = norm2(sub(half(v), half(u)));
        return middle < THROUGH_EACH_OTHER * THROUGH_EACH_OTHER * ends;
    };
    for (const std::uint32_t u : moved) {
        for (const std::uint32_t x : bonds_of(s.ga, u)) {
            if (close(u, x)) return true;
            for (const std::uint32_t y : bonds_of(s.ga, x))
                if (close(u, y)) return true;
        }
    }
    return false;
}

double triple_product(const Xyz& x, const Xyz& y, const Xyz& z) {
    return dot(x, cross(y, z));
}

// Whether, in `order`, some atom of `centres` with three or more bonds has three of them (bonded
// in both structures) of the opposite handedness in the second: a group through its mirror image.
bool mirrored(const Search& s, const Order& order, const std::vector<Xyz>& b,
              const std::vector<std::uint32_t>& centres) {
    for (const std::uint32_t c : centres) {
        std::vector<std::uint32_t> kept;
        for (const std::uint32_t x : bonds_of(s.ga, c))
            if (bonded(s.gb, order[c], order[x])) kept.push_back(x);
        for (std::size_t i = 0; i < kept.size(); ++i)
            for (std::size_t j = i + 1; j < kept.size(); ++j)
                for (std::size_t k = j + 1; k < kept.size(); ++k) {
                    const int first = handedness(s.a[c], s.a[kept[i]], s.a[kept[j]], s.a[kept[k]]);
                    const int second = handedness(b[c], b[kept[i]], b[kept[j]], b[kept[k]]);
                    if (first != 0 && second != 0 && first != second) return true;
                }
    }
    return false;
}

bool usable(std::span<const Xyz> atoms) {
    for (const Xyz& p : atoms)
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    return true;
}

std::string atoms_word(std::uint64_t n) {
    return n == 1 ? std::string(" bond breaks or forms") : std::string(" bonds break or form");
}

std::string two_decimals(double x) {
    return decimal(x, 2);
}

}  // namespace

int handedness(const Xyz& c, const Xyz& x, const Xyz& y, const Xyz& z) {
    const Xyz ex = sub(x, c), ey = sub(y, c), ez = sub(z, c);
    const double t = triple_product(ex, ey, ez);
    const double size = std::sqrt(norm2(ex) * norm2(ey) * norm2(ez));
    if (!(std::fabs(t) > HANDED * size)) return 0;
    return t > 0 ? 1 : -1;
}

void build_bond_graph(BondGraph& graph, std::span<const Xyz> atoms, std::span<const double> radii,
                      const Periodicity& periodicity) {
    const auto n = static_cast<std::uint32_t>(atoms.size());
    graph.offset.assign(static_cast<std::size_t>(n) + 1, 0);
    graph.partner.clear();
    double largest = 0;
    for (const double r : radii)
        largest = std::max(largest, r);
    if (!(largest > 0) || n < 2) return;
    NeighbourGrid grid;
    build_neighbour_grid(grid, atoms, 2 * BOND_FACTOR * largest, periodicity);
    std::vector<std::uint32_t> mine;
    for (std::uint32_t i = 0; i < n; ++i) {
        mine.clear();
        if (radii[i] > 0) {
            for_each_neighbour(grid, atoms, periodicity, i,
                               [&](std::uint32_t j, const Xyz&, double d2) {
                                   const double limit = BOND_FACTOR * (radii[i] + radii[j]);
                                   if (radii[j] > 0 && d2 < limit * limit) mine.push_back(j);
                               });
            std::sort(mine.begin(), mine.end());
        }
        graph.partner.insert(graph.partner.end(), mine.begin(), mine.end());
        graph.offset[i + 1] = graph.partner.size();
    }
}

AtomPairing find_atom_pairing(std::span<const Xyz> first, std::span<const Xyz> second,
                              std::span<const std::string_view> first_elements,
                              std::span<const std::string_view> second_elements, const Cell& cell,
                              const PairingLimits& limits) {
    AtomPairing out;
    const std::size_t n = first.size();
    if (n < 2 || n >= UINT32_MAX || second.size() != n || first_elements.size() != n ||
        second_elements.size() != n)
        return out;
    for (std::size_t i = 0; i < n; ++i)
        if (first_elements[i] != second_elements[i]) return out;
    if (!usable(first) || !usable(second)) return out;
    Search s;
    if (!make_periodicity(cell, s.cell)) return out;
    out.periodic = s.cell.periodic;
    s.a = first;
    s.b = second;

    // Each element text a kind of its own, numbered in order of first appearance.
    std::vector<std::string_view> texts;
    std::vector<double> radii(n, 0);
    s.kind.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto t = std::find(texts.begin(), texts.end(), first_elements[i]);
        s.kind[i] = static_cast<std::uint32_t>(t - texts.begin());
        if (t == texts.end()) texts.push_back(first_elements[i]);
        radii[i] = covalent_radius(first_elements[i]).value_or(0);
    }
    build_bond_graph(s.ga, first, radii, s.cell);
    build_bond_graph(s.gb, second, radii, s.cell);

    s.p.resize(n);
    s.inverse.resize(n);
    for (std::uint32_t i = 0; i < n; ++i)
        s.p[i] = s.inverse[i] = i;
    if (!s.cell.periodic) {
        Xyz ca{}, cb{};
        for (std::size_t i = 0; i < n; ++i) {
            ca = add(ca, first[i]);
            cb = add(cb, second[i]);
        }
        for (int k = 0; k < 3; ++k) {
            ca[k] /= static_cast<double>(n);
            cb[k] /= static_cast<double>(n);
        }
        s.ac.resize(n);
        s.bc.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            s.ac[i] = sub(first[i], ca);
            s.bc[i] = sub(second[i], cb);
            s.squares += norm2(s.ac[i]) + norm2(s.bc[i]);
        }
    }
    if (!std::isfinite(s.squares)) return out;
    s.changes = count_changes(s);
    rescore(s);
    if (!std::isfinite(s.score)) return out;
    s.tolerance = 1e-9 * (s.cell.periodic ? s.score : s.squares) + 1e-12;
    out.searched = true;
    out.given_changes = s.changes;

    // Sweeps: exchanges where bonds differ that break or form fewer bonds; when none is left,
    // exchanges there and within groups that keep the bonds and superpose better.
    std::uint64_t tried = 0;
    for (std::uint32_t sweep = 0; sweep < limits.sweeps && !out.bound_reached; ++sweep) {
        bool changed = false;
        for (const Accept accept : {Accept::fewer_bonds, Accept::better_fit}) {
            const std::vector<char> core = differing_places(s);
            Candidates candidates = region_candidates(s, core);
            if (accept == Accept::better_fit) {
                const Candidates groups = group_candidates(s);
                candidates.insert(candidates.end(), groups.begin(), groups.end());
            }
            std::sort(candidates.begin(), candidates.end());
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            for (std::size_t c = 0; c < candidates.size(); ++c) {
                if (tried == limits.exchanges) {
                    out.bound_reached = true;
                    std::vector<char> left(n, 0);
                    for (std::size_t d = c; d < candidates.size(); ++d)
                        for (const std::uint32_t u : {candidates[d].first, candidates[d].second})
                            if (core[u]) left[u] = 1;
                    out.unsearched =
                        static_cast<std::uint64_t>(std::count(left.begin(), left.end(), char{1}));
                    break;
                }
                ++tried;
                changed =
                    try_exchange(s, candidates[c].first, candidates[c].second, accept) || changed;
            }
            if (out.bound_reached || changed) break;
        }
        if (!changed) break;
        // From scratch, so that rounding does not gather from one sweep to the next.
        s.changes = count_changes(s);
        rescore(s);
    }
    out.exchanges = tried;
    out.best_changes = s.changes;

    Order given(n);
    for (std::uint32_t i = 0; i < n; ++i)
        given[i] = i;
    out.given_rmsd = rmsd_of(s, given);
    out.best_rmsd = out.given_rmsd;
    std::vector<std::uint32_t> moved;
    for (std::uint32_t i = 0; i < n; ++i)
        if (s.p[i] != i) moved.push_back(i);
    out.order = given;
    if (moved.empty()) return out;
    out.best_rmsd = rmsd_of(s, s.p);

    bool better = out.best_changes < out.given_changes;
    if (!better && out.best_changes == out.given_changes) {
        const std::vector<Xyz> as_given = placed(s, given);
        const std::vector<Xyz> best = placed(s, s.p);
        const std::vector<std::uint32_t> near = around(s, moved);
        const bool clearly =
            local_rms(s, best, moved) < CLEARLY_SMALLER * local_rms(s, as_given, moved) &&
            out.best_rmsd < out.given_rmsd;
        const bool given_bad =
            (through_each_other(s, as_given, moved) && !through_each_other(s, best, moved)) ||
            (mirrored(s, given, as_given, near) && !mirrored(s, s.p, best, near));
        better = clearly && given_bad;
    }
    if (!better) {
        out.best_changes = out.given_changes;
        out.best_rmsd = out.given_rmsd;
        return out;
    }
    out.better = true;
    out.order = s.p;
    out.moved = moved;
    return out;
}

std::string moved_atoms_text(const AtomPairing& pairing,
                             std::span<const std::string_view> elements) {
    // The first SHOWN_ATOMS moved atoms by element text, the texts in order of their first moved
    // atom, then how many more.
    const std::span<const std::uint32_t> shown(pairing.moved.data(),
                                               std::min(pairing.moved.size(), SHOWN_ATOMS));
    std::vector<std::string_view> texts;
    for (const std::uint32_t i : shown)
        if (std::find(texts.begin(), texts.end(), elements[i]) == texts.end())
            texts.push_back(elements[i]);
    std::string out;
    for (const std::string_view t : texts) {
        std::vector<std::uint32_t> atoms;
        for (const std::uint32_t i : shown)
            if (elements[i] == t) atoms.push_back(i);
        if (!out.empty()) out += ", ";
        for (std::size_t k = 0; k < atoms.size(); ++k) {
            if (k > 0) out += k + 1 == atoms.size() ? " and " : ", ";
            out += integer(static_cast<std::int64_t>(atoms[k]) + 1);
        }
        out += " (" + std::string(t) + ")";
    }
    if (pairing.moved.size() > shown.size())
        out += " and " + integer(static_cast<std::int64_t>(pairing.moved.size() - shown.size())) +
               " more";
    return out;
}

std::string pairing_warning(std::string_view name, const AtomPairing& pairing,
                            std::span<const std::string_view> elements) {
    if (!pairing.better) return {};
    return std::string(name) + ": atoms " + moved_atoms_text(pairing, elements) +
           " look exchanged: as given " +
           integer(static_cast<std::int64_t>(pairing.given_changes)) +
           atoms_word(pairing.given_changes) + ", exchanged " +
           integer(static_cast<std::int64_t>(pairing.best_changes)) + "; " +
           (pairing.periodic ? "RMSD by the minimum image " : "superposed RMSD ") +
           two_decimals(pairing.given_rmsd) + " \u2192 " + two_decimals(pairing.best_rmsd) +
           " \u00c5";
}

std::string pairing_bound_message(std::string_view name, const AtomPairing& pairing) {
    if (!pairing.bound_reached) return {};
    return std::string(name) + ": the search for a better numbering of the atoms stopped at " +
           integer(static_cast<std::int64_t>(pairing.exchanges)) +
           " exchanges tried: " + integer(static_cast<std::int64_t>(pairing.unsearched)) +
           (pairing.unsearched == 1 ? " atom where bonds differ was"
                                    : " atoms where bonds differ were") +
           " not searched, so a better numbering may exist there";
}

}  // namespace kivron
