// The image-dependent pair potential (IDPP) of the generated points and its pair list.
//
// The potential of the generated point k of K intervals (t = k / K) is
//   S_k = sum over pairs i < j of w(d_ij) (target_ij - d_ij)^2,  w(d) = 1 / d^4,
//   target_ij = (1 - t) d_ij(first) + t d_ij(last),
// d_ij the current distance (in a cell, one term for each image of the pair within the cut-off,
// its distances in the ends those of the same image). Pairs fade out smoothly before the cut-off,
// so that the potential has no step when the pair list is rebuilt.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "relaxation/pair_terms.h"
#include "relaxation/relaxation_work.h"

namespace kivron {

namespace {

constexpr Xyz NO_SHIFT{0, 0, 0};

// The displacement from a to the image of b shifted by `shift` (a pair list entry's), or from a to
// b outside a cell.
inline Xyz image_between(bool periodic, const Xyz& a, const Xyz& b, const Xyz& shift) {
    const Xyz r = sub(b, a);
    return periodic ? add(r, shift) : r;
}

std::vector<std::span<const Xyz>> all_frames(const Segment& s) {
    std::vector<std::span<const Xyz>> frames;
    frames.reserve(s.frames.size());
    for (const auto& f : s.frames)
        frames.emplace_back(f);
    return frames;
}

void set_fade(RelaxationWork& w, const RelaxSettings& settings) {
    w.cutoff = settings.pair_cutoff;
    w.switch_on = settings.pair_cutoff - settings.switch_width;
    if (!(w.switch_on > 0)) w.switch_on = 0;
    w.inverse_switch_width = w.cutoff > w.switch_on ? 1 / (w.cutoff - w.switch_on) : 0;
    w.silent_distance2 = silent_distance2({w.switch_on, w.inverse_switch_width});
}

// Drops the pairs coincident in both ends from the list and records the others' distances in the
// two ends. In a cell each entry is one image of its pair, the same in both ends and every point.
// The distances in fixed blocks of atoms among the workers, then the list closed up in order.
void keep_apart_pairs(RelaxationWork& w, const Segment& s) {
    const std::size_t count = w.pairs.partner.size();
    w.first_distance.resize(count);
    w.last_distance.resize(count);
    const auto& a = s.frames.front();
    const auto& b = s.frames.back();
    const bool periodic = w.periodicity.periodic;
    constexpr std::size_t BLOCK = 1024;
    run_tasks(w.pool, (w.atoms + BLOCK - 1) / BLOCK, [&](std::size_t block, std::size_t) {
        const std::size_t end = std::min(w.atoms, (block + 1) * BLOCK);
        for (std::size_t i = block * BLOCK; i < end; ++i)
            for (std::size_t p = w.pairs.offset[i]; p < w.pairs.offset[i + 1]; ++p) {
                const std::uint32_t j = w.pairs.partner[p];
                const Xyz shift = periodic ? w.pairs.shift[p] : NO_SHIFT;
                w.first_distance[p] = norm(image_between(periodic, a[i], a[j], shift));
                w.last_distance[p] = norm(image_between(periodic, b[i], b[j], shift));
            }
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const std::size_t start = w.pairs.offset[i], end = w.pairs.offset[i + 1];
        w.pairs.offset[i] = kept;
        for (std::size_t p = start; p < end; ++p) {
            const double first = w.first_distance[p], last = w.last_distance[p];
            if (first < COINCIDENT && last < COINCIDENT) continue;
            w.pairs.partner[kept] = w.pairs.partner[p];
            if (periodic) w.pairs.shift[kept] = w.pairs.shift[p];
            w.first_distance[kept] = first;
            w.last_distance[kept] = last;
            ++kept;
        }
    }
    w.pairs.offset[w.atoms] = kept;
    w.pairs.partner.resize(kept);
    if (periodic) w.pairs.shift.resize(kept);
    w.first_distance.resize(kept);
    w.last_distance.resize(kept);
}

// The pair pass's inputs for generated point k, as locals (so that the writes of forces, doubles,
// cannot be taken to change them).
struct PassInputs {
    const Xyz* x;
    const std::size_t* offset;
    const std::uint32_t* partner;
    const Xyz* shift;
    const double* first;
    const double* last;
    double t, u;
    double silent2;  // from this d^2 on, a pair adds exactly nothing (silent_distance2)
    bool periodic;
};

PassInputs pass_inputs(const RelaxationWork& w, const Segment& s, std::size_t k) {
    const double t = image_parameter(w, k);
    return {s.frames[k + 1].data(),
            w.pairs.offset.data(),
            w.pairs.partner.data(),
            w.pairs.shift.data(),
            w.first_distance.data(),
            w.last_distance.data(),
            t,
            1 - t,
            w.silent_distance2,
            w.periodicity.periodic};
}

// Fills the block with those of pairs p .. p + count - 1 of atom i that add anything (d^2 below
// silent2, or not finite: its NaN must come through), in list order: the displacement from x_i to
// (the image of) x_j, d^2, the target (1 - t) d(first) + t d(last) and j; the spare lanes up to a
// multiple of PAIR_LANES with a pair 1 A apart. Returns the number filled. Without branches on the
// distances: every pair is written, and the next one lands after it only when it is kept.
template <bool periodic>
std::size_t gather_block(const PassInputs& in, std::size_t i, std::size_t p, std::size_t count,
                         PairBlock& b) {
    const Xyz xi = in.x[i];
    std::size_t n = 0;
    for (std::size_t e = p; e < p + count; ++e) {
        const std::uint32_t j = in.partner[e];
        const Xyz r = periodic ? add(sub(in.x[j], xi), in.shift[e]) : sub(in.x[j], xi);
        const double d2 = norm2(r);
        b.rx[n] = r[0];
        b.ry[n] = r[1];
        b.rz[n] = r[2];
        b.d2[n] = d2;
        b.target[n] = in.u * in.first[e] + in.t * in.last[e];
        b.partner[n] = j;
        n += static_cast<std::size_t>(d2 < in.silent2) |
             static_cast<std::size_t>(!(d2 <= std::numeric_limits<double>::max()));
    }
    for (std::size_t m = n; m % PAIR_LANES != 0; ++m) {
        b.rx[m] = b.d2[m] = b.target[m] = 1;
        b.ry[m] = b.rz[m] = 0;
    }
    return n;
}

// Adds the block's pushes to atom i's force (fi) and takes them from its partners', and its terms
// to `sum`, pair by pair in list order: the order of the pair-by-pair pass, so the same bits (the
// pairs left out and a coincident pair's +0 change no sum, and none of the sums is ever -0).
double scatter_block(const PairBlock& b, std::size_t count, Xyz* f, Xyz& fi, double sum) {
    // x and y in one register, z and the term in another: each lane is its own component's sum.
    __m128d fi_xy = _mm_loadu_pd(fi.data()), fi_z = _mm_load_sd(&fi[2]), total = _mm_set_sd(sum);
    for (std::size_t m = 0; m < count; ++m) {
        const __m128d push_xy = _mm_load_pd(b.out[m].push);
        const __m128d push_z = _mm_load_pd(b.out[m].push + 2);  // z, then the term
        double* fj = f[b.partner[m]].data();
        fi_xy = _mm_add_pd(fi_xy, push_xy);
        fi_z = _mm_add_sd(fi_z, push_z);
        _mm_storeu_pd(fj, _mm_sub_pd(_mm_loadu_pd(fj), push_xy));
        _mm_store_sd(fj + 2, _mm_sub_sd(_mm_load_sd(fj + 2), push_z));
        total = _mm_add_sd(total, _mm_unpackhi_pd(push_z, push_z));
    }
    _mm_storeu_pd(fi.data(), fi_xy);
    _mm_store_sd(&fi[2], fi_z);
    return _mm_cvtsd_f64(total);
}

}  // namespace

// The ends' distances of the old list are freed before the grids are built, and the grids before
// the new distances are taken, so that no two of the three are held at once.
void build_pairs(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    const auto frames = all_frames(s);
    std::vector<double>().swap(w.first_distance);
    std::vector<double>().swap(w.last_distance);
    build_pair_list(w.pairs, frames, settings.pair_cutoff + settings.skin, w.periodicity, w.grids,
                    w.pool);
    std::vector<NeighbourGrid>().swap(w.grids);
    set_fade(w, settings);
    keep_apart_pairs(w, s);
    run_tasks(w.pool, w.images,
              [&](std::size_t k, std::size_t) { w.at_build[k] = s.frames[k + 1]; });
}

static_assert(sizeof(Xyz) == 3 * sizeof(double), "the passes read points as 3 doubles each");

namespace {

// The first atom of part `part` of `parts`: the parts hold about as many listed pairs each.
std::size_t part_start(const RelaxationWork& w, std::size_t part, std::size_t parts) {
    if (part >= parts) return w.atoms;
    const std::size_t* offset = w.pairs.offset.data();
    const std::size_t goal =
        offset[w.atoms] / parts * part + offset[w.atoms] % parts * part / parts;
    return static_cast<std::size_t>(std::lower_bound(offset, offset + w.atoms, goal) - offset);
}

// The pass over the atoms begin .. end - 1 of point k, at the baseline width: each atom's pairs in
// blocks, gathered (the displacements and targets of the pairs within the cut-off), their terms
// two at a time (pair_terms_sse2), then summed pair by pair in list order. Returns the potential
// with `sum` that of the atoms before.
double baseline_part(const RelaxationWork& w, const Segment& s, std::size_t k, std::size_t begin,
                     std::size_t end, double sum, Xyz* f) {
    const PassInputs in = pass_inputs(w, s, k);
    const PairFade fade{w.switch_on, w.inverse_switch_width};
    PairBlock block;
    for (std::size_t i = begin; i < end; ++i) {
        Xyz fi{0, 0, 0};
        for (std::size_t p = in.offset[i], last = in.offset[i + 1]; p < last; p += PAIR_BLOCK) {
            const std::size_t count = std::min(PAIR_BLOCK, last - p);
            const std::size_t kept = in.periodic ? gather_block<true>(in, i, p, count, block)
                                                 : gather_block<false>(in, i, p, count, block);
            pair_terms_sse2(fade, block, kept);
            sum = scatter_block(block, kept, f, fi, sum);
        }
        f[i] = add(f[i], fi);
    }
    return sum;
}

double avx2_part(const RelaxationWork& w, const Segment& s, std::size_t k, std::size_t begin,
                 std::size_t end, double sum, Xyz* f) {
    const double t = image_parameter(w, k);
    // A cell's list without pairs (atoms farther apart than the reach) holds no shifts.
    const PairPassInputs in{
        s.frames[k + 1].data()->data(),
        w.pairs.offset.data(),
        w.pairs.partner.data(),
        w.periodicity.periodic && !w.pairs.shift.empty() ? w.pairs.shift.data()->data() : nullptr,
        w.first_distance.data(),
        w.last_distance.data(),
        w.pairs.partner.size(),
        begin,
        end,
        sum,
        t,
        1 - t,
        w.silent_distance2,
        {w.switch_on, w.inverse_switch_width}};
    PairBlock block;
    return pair_pass_avx2(in, block, f->data());
}

// Part `part` of `parts` of point k's pass, by `pass`: part 0 clears the forces and starts the
// potential, the others go on from the sums the parts before left.
template <class Pass>
void potential_part(RelaxationWork& w, const Segment& s, std::size_t k, std::size_t part,
                    std::size_t parts, Pass&& pass) {
    Xyz* f = w.force[k].data();
    if (part == 0) std::fill(f, f + w.atoms, Xyz{0, 0, 0});
    const double start = part == 0 ? 0 : w.objective[k + 1];
    w.objective[k + 1] =
        pass(w, s, k, part_start(w, part, parts), part_start(w, part + 1, parts), start, f);
}

}  // namespace

static_assert(sizeof(Xyz) == 3 * sizeof(double), "the passes read points as 3 doubles each");

// In AVX2 where it runs (pair_pass_avx2), at the baseline width elsewhere: the same bits.
void image_potential_part(RelaxationWork& w, const Segment& s, std::size_t k, std::size_t part,
                          std::size_t parts) {
    potential_part(w, s, k, part, parts, pair_terms_avx2_runs() ? avx2_part : baseline_part);
}

void image_potential(RelaxationWork& w, const Segment& s, std::size_t k) {
    image_potential_part(w, s, k, 0, 1);
}

void image_potential_baseline(RelaxationWork& w, const Segment& s, std::size_t k) {
    potential_part(w, s, k, 0, 1, baseline_part);
}

// Pair by pair, the pass as it was before the blocks.
void image_potential_reference(RelaxationWork& w, const Segment& s, std::size_t k) {
    const Xyz* x = s.frames[k + 1].data();
    Xyz* f = w.force[k].data();
    std::fill(f, f + w.atoms, Xyz{0, 0, 0});
    const double t = image_parameter(w, k);
    const double u = 1 - t;
    // Locals, so that the writes of forces (doubles) cannot be taken to change them.
    const bool periodic = w.periodicity.periodic;
    const Xyz* shift = w.pairs.shift.data();
    const std::size_t* offset = w.pairs.offset.data();
    const std::uint32_t* partner = w.pairs.partner.data();
    const double* first = w.first_distance.data();
    const double* last = w.last_distance.data();
    const double switch_on = w.switch_on, inverse_width = w.inverse_switch_width;
    const std::size_t atoms = w.atoms;
    double sum = 0;
    for (std::size_t i = 0; i < atoms; ++i) {
        const Xyz xi = x[i];
        Xyz fi{0, 0, 0};
        for (std::size_t p = offset[i], end = offset[i + 1]; p < end; ++p) {
            const std::uint32_t j = partner[p];
            const Xyz r = image_between(periodic, xi, x[j], periodic ? shift[p] : NO_SHIFT);
            const double d2 = norm2(r);
            // Coincident atoms: no direction to push them apart along, and no finite weight.
            if (!(d2 > 0)) continue;
            const double d = std::sqrt(d2);
            const double inverse2 = 1 / d2;
            const double inverse = d * inverse2;
            const double weight = inverse2 * inverse2;
            const double e = u * first[p] + t * last[p] - d;
            // The term w e^2 and its slope along d, -2 w e (1 + 2 e / d), faded out by
            // 1 - z^3 (10 - 15 z + 6 z^2), z from 0 at switch_on to 1 at the cut-off: twice
            // differentiable, and without branches (z clamped to [0, 1]).
            double z = (d - switch_on) * inverse_width;
            z = z < 0 ? 0 : (z > 1 ? 1 : z);
            const double y = 1 - z;
            const double fade = 1 - z * z * z * (10 - 15 * z + 6 * z * z);
            const double fade_slope = -30 * z * z * y * y * inverse_width;
            const double term = weight * e * e;
            const double slope =
                fade * (-2 * weight * e * (d + 2 * e) * inverse) + fade_slope * term;
            sum += fade * term;
            // The gradient on j is slope * r / d, on i its opposite.
            const double c = slope * inverse;
            axpy(c, r, fi);
            axpy(-c, r, f[j]);
        }
        f[i] = add(f[i], fi);
    }
    w.objective[k + 1] = sum;
}

void release_pairs(RelaxationWork& w) {
    std::vector<std::size_t>().swap(w.pairs.offset);
    std::vector<std::uint32_t>().swap(w.pairs.partner);
    std::vector<Xyz>().swap(w.pairs.shift);
    std::vector<double>().swap(w.first_distance);
    std::vector<double>().swap(w.last_distance);
}

double point_potential(const Segment& segment, std::size_t frame, const RelaxSettings& settings,
                       std::vector<Xyz>& force) {
    RelaxationWork w;
    w.atoms = segment.frames.front().size();
    w.images = segment.frames.size() - 2;
    if (!make_periodicity(segment.cell, w.periodicity)) w.periodicity = {};
    w.force.assign(w.images, std::vector<Xyz>(w.atoms, Xyz{0, 0, 0}));
    w.at_build = w.force;
    w.objective.assign(segment.frames.size(), 0);
    build_pairs(w, segment, settings);
    image_potential(w, segment, frame - 1);
    force = w.force[frame - 1];
    return w.objective[frame];
}

}  // namespace kivron
