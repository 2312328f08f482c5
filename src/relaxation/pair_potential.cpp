// The image-dependent pair potential (IDPP) of the generated points and its pair list.
//
// The potential of the generated point k of K intervals (t = k / K) is
//   S_k = sum over pairs i < j of w(d_ij) (target_ij - d_ij)^2,  w(d) = 1 / d^4,
//   target_ij = (1 - t) d_ij(first) + t d_ij(last),
// d_ij the current distance (in a cell, one term for each image of the pair within the cut-off,
// its distances in the ends those of the same image). Pairs fade out smoothly before the cut-off,
// so that the potential has no step when the pair list is rebuilt.
#include <algorithm>
#include <cmath>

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
}

// Drops the pairs coincident in both ends from the list and records the others' distances in the
// two ends. In a cell each entry is one image of its pair, the same in both ends and every point.
void keep_apart_pairs(RelaxationWork& w, const Segment& s) {
    const std::size_t count = w.pairs.partner.size();
    w.first_distance.resize(count);
    w.last_distance.resize(count);
    const auto& a = s.frames.front();
    const auto& b = s.frames.back();
    const bool periodic = w.periodicity.periodic;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const std::size_t start = w.pairs.offset[i], end = w.pairs.offset[i + 1];
        w.pairs.offset[i] = kept;
        for (std::size_t p = start; p < end; ++p) {
            const std::uint32_t j = w.pairs.partner[p];
            const Xyz shift = periodic ? w.pairs.shift[p] : NO_SHIFT;
            const double first = norm(image_between(periodic, a[i], a[j], shift));
            const double last = norm(image_between(periodic, b[i], b[j], shift));
            if (first < COINCIDENT && last < COINCIDENT) continue;
            w.pairs.partner[kept] = j;
            if (periodic) w.pairs.shift[kept] = shift;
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

}  // namespace

void build_pairs(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    const auto frames = all_frames(s);
    build_pair_list(w.pairs, frames, settings.pair_cutoff + settings.skin, w.periodicity, w.grids,
                    w.pool);
    set_fade(w, settings);
    keep_apart_pairs(w, s);
    for (std::size_t k = 0; k < w.images; ++k)
        w.at_build[k] = s.frames[k + 1];
}

void image_potential(RelaxationWork& w, const Segment& s, std::size_t k) {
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
