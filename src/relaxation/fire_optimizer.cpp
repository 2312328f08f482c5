// The optimizer of the band: FIRE (Bitzek et al., Phys. Rev. Lett. 97, 170201, 2006) over all
// generated points at once, each atom's step capped and each atom held within a bound about its
// place on the straight line.
#include <algorithm>
#include <cmath>

#include "relaxation/relaxation_work.h"

namespace kivron {

namespace {

// FIRE's usual constants but the first time step (bench/RESULTS.md, "FIRE's first time step").
constexpr double FIRE_DT_START = 0.5;
constexpr double FIRE_DT_MAX = 1.0;
constexpr double FIRE_GROW = 1.1;
constexpr double FIRE_SHRINK = 0.5;
constexpr double FIRE_ALPHA_START = 0.1;
constexpr double FIRE_ALPHA_DECAY = 0.99;
constexpr int FIRE_WAIT = 5;

// v <- mix_v v + mix_f F + dt F per atom, an atom moving against its force restarted from rest
// (the potential is a sum of local terms: one stiff spot must not make the whole band oscillate).
void accelerate(RelaxationWork& w, std::size_t k, const FireMix& mix) {
    std::vector<Xyz>& v = w.velocity[k];
    const std::vector<Xyz>& f = w.force[k];
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const double keep = dot(v[i], f[i]) < 0 ? 0 : mix.velocity;
        v[i] = add(add(scale(keep, v[i]), scale(mix.force, f[i])), scale(w.fire.dt, f[i]));
    }
}

}  // namespace

FireState start_fire() {
    return {FIRE_DT_START, FIRE_ALPHA_START, 0};
}

FireMix fire_mix(RelaxationWork& w) {
    double power = 0, force2 = 0, velocity2 = 0;
    for (const ImageSums& sums : w.sums) {
        power += sums.force_velocity;
        force2 += sums.force_force;
        velocity2 += sums.velocity_velocity;
    }
    FireState& fire = w.fire;
    FireMix mix;
    if (power > 0) {
        mix.velocity = 1 - fire.alpha;
        mix.force = force2 > 0 ? fire.alpha * std::sqrt(velocity2) / std::sqrt(force2) : 0;
        if (++fire.positive_steps > FIRE_WAIT) {
            fire.dt = std::min(fire.dt * FIRE_GROW, FIRE_DT_MAX);
            fire.alpha *= FIRE_ALPHA_DECAY;
        }
    } else {
        mix.velocity = 0;
        fire.dt *= FIRE_SHRINK;
        fire.alpha = FIRE_ALPHA_START;
        fire.positive_steps = 0;
    }
    return mix;
}

// The velocity is kept free of rigid motion (an atom's restart is its own, so it leaves a rigid
// part behind); what an atom's cap leaves of one, superpose_image takes out.
void move_image(RelaxationWork& w, Segment& s, const RelaxSettings& settings, std::size_t k,
                const FireMix& mix) {
    std::vector<Xyz>& x = s.frames[k + 1];
    std::vector<Xyz>& v = w.velocity[k];
    const std::vector<Xyz>& origin = w.at_build[k];
    accelerate(w, k, mix);
    remove_rigid_part(x, v, !w.periodicity.periodic);
    const double cap2 = settings.max_step * settings.max_step;
    const double radius = bound_radius(w, k);
    double moved2 = 0;
    bool held = false;
    for (std::size_t i = 0; i < w.atoms; ++i) {
        Xyz step = scale(w.fire.dt, v[i]);
        const double step2 = norm2(step);
        if (step2 > cap2) step = scale(settings.max_step / std::sqrt(step2), step);
        Xyz next = add(x[i], step);
        if (hold_within_bound(w, s, k, i, radius, next, v[i])) held = true;
        x[i] = next;
        const double m2 = norm2(sub(x[i], origin[i]));
        if (m2 > moved2) moved2 = m2;
    }
    w.sums[k].moved2 = moved2;
    w.sums[k].held = held;
}

// A ball of radius margin + L min(t, 1 - t), L the straight line's largest move of an atom, so
// that no point of it lies farther than L + margin from either end.
double bound_radius(const RelaxationWork& w, std::size_t k) {
    const double t = image_parameter(w, k);
    const double reach = w.bound_reach - w.bound_margin;
    return w.bound_margin + reach * (t < 0.5 ? t : 1 - t);
}

// A band that runs away is not relaxing: a held atom stops.
bool hold_within_bound(const RelaxationWork& w, const Segment& s, std::size_t k, std::size_t i,
                       double radius, Xyz& next, Xyz& velocity) {
    const Xyz& a = s.frames.front()[i];
    const Xyz& b = s.frames.back()[i];
    const double t = image_parameter(w, k);
    const Xyz off = sub(next, add(a, scale(t, sub(b, a))));
    const double off2 = norm2(off);
    if (!(off2 > radius * radius)) return false;
    const double shrink = radius / std::sqrt(off2);
    next = sub(next, sub(off, scale(shrink, off)));
    velocity = {0, 0, 0};
    return true;
}

double farthest_from_straight_line(std::span<const Xyz> first, std::span<const Xyz> last,
                                   double margin) {
    double largest = 0;
    for (std::size_t i = 0; i < first.size() && i < last.size(); ++i)
        largest = std::max(largest, norm(displacement({}, first[i], last[i])));
    return margin + largest / 2;
}

}  // namespace kivron
