// The verdict on a band's shape: its figures (rotation, path, chord, spacing, tumbling points)
// from the frames as they stand, and whether they make a band to hand on.
#include <cmath>

#include "measure/rigid_fit.h"
#include "relaxation/relaxation_work.h"

namespace kivron {

namespace {

// sin^2 of 1 degree: a rotation by more than 2 degrees has (3 - trace) / 4 above it.
constexpr double TURN_LIMIT = 0.00030458649045213493;
// Below this (Angstrom), the band does not change: no ratio of such lengths means anything.
constexpr double STILL = 1e-6;
// A linear midpoint leaves the turn about its axis free: a tumble must move the atoms by more
// than this RMS (Angstrom).
constexpr double LINEAR_TURN = 0.01;

using Frames = std::vector<std::vector<Xyz>>;

// (3 - trace) / 4 of a rotation: sin^2 of half its angle.
double half_sine2(const RigidMotion& m) {
    const double trace = m.rotation[0][0] + m.rotation[1][1] + m.rotation[2][2];
    return (3 - trace) / 4;
}

// The squared 3N-dimensional distance from a to b, component by component in atom order.
double distance2(const std::vector<Xyz>& a, const std::vector<Xyz>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int q = 0; q < 3; ++q) {
            const double d = b[i][q] - a[i][q];
            sum += d * d;
        }
    return sum;
}

// The step from frame k to k + 1: its squared length into `step2`, and whether it turns by more
// than 90 degrees against the step before.
bool step_turns_back(const Frames& f, std::size_t k, double& step2) {
    const std::vector<Xyz>& a = f[k];
    const std::vector<Xyz>& b = f[k + 1];
    double turn = 0;
    step2 = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int q = 0; q < 3; ++q) {
            const double d = b[i][q] - a[i][q];
            step2 += d * d;
            if (k > 0) turn += d * (a[i][q] - f[k - 1][i][q]);
        }
    return turn < 0;
}

// The internal change of the step from a to b, b superposed onto a: its squared length, and the
// rotation of the superposition as the step's turn when it is the largest so far (a frame on one
// line leaves the turn about its axis free: no angle to tell).
double internal_step2(const std::vector<Xyz>& a, const std::vector<Xyz>& b, std::size_t k,
                      double& largest_turn, BandFigures& figures, std::vector<Xyz>& moved) {
    RigidMotion m;
    if (!best_rigid_motion(b, a, m)) return -1;
    moved = b;
    apply_rigid_motion(m, moved);
    const double internal2 = distance2(a, moved);
    Xyz axis;
    if (half_sine2(m) > largest_turn && !on_one_line({&a}, axis) && !on_one_line({&b}, axis)) {
        largest_turn = half_sine2(m);
        figures.rotation_frame = k;
        figures.largest_rotation_degrees = rotation_angle_degrees(m);
    }
    return internal2;
}

// Whether generated point k is turned against its neighbours: the rotation of its best
// superposition onto their midpoint turns by more than 2 degrees and moves its atoms by more than
// LINEAR_TURN RMS.
bool tumbles(const Frames& f, std::size_t k, std::vector<Xyz>& middle) {
    const std::size_t atoms = f[k].size();
    for (std::size_t i = 0; i < atoms; ++i)
        middle[i] = scale(0.5, add(f[k - 1][i], f[k + 1][i]));
    RigidMotion m;
    if (!best_rigid_motion(f[k], middle, m)) return false;
    if (!(half_sine2(m) > TURN_LIMIT)) return false;
    double rigid2 = 0;
    for (std::size_t i = 0; i < atoms; ++i) {
        const Xyz r = sub(f[k][i], m.from);
        for (int q = 0; q < 3; ++q) {
            const double e = dot(m.rotation[q], r) - r[q];
            rigid2 += e * e;
        }
    }
    return rigid2 > LINEAR_TURN * LINEAR_TURN * static_cast<double>(atoms);
}

}  // namespace

// Neighbouring frames are compared after the rigid motion that best superposes them (none in a
// periodic cell).
BandFigures band_figures(const Segment& segment) {
    BandFigures figures;
    const Frames& f = segment.frames;
    if (f.size() < 2 || f.front().empty()) return figures;
    const std::size_t atoms = f.front().size();
    for (const std::vector<Xyz>& frame : f)
        if (frame.size() != atoms) return figures;
    const bool periodic = segment.cell.periodic;
    figures.chord = std::sqrt(distance2(f.front(), f.back()));
    double largest_turn = -1;
    std::vector<Xyz> moved(atoms);
    for (std::size_t k = 0; k + 1 < f.size(); ++k) {
        double step2 = 0;
        if (step_turns_back(f, k, step2)) figures.turns_back = true;
        figures.path += std::sqrt(step2);
        double internal2 =
            periodic ? -1 : internal_step2(f[k], f[k + 1], k, largest_turn, figures, moved);
        if (internal2 < 0) internal2 = step2;
        const double spacing = std::sqrt(internal2 / static_cast<double>(atoms));
        if (k == 0 || spacing < figures.smallest_spacing) figures.smallest_spacing = spacing;
        if (k == 0 || spacing > figures.largest_spacing) figures.largest_spacing = spacing;
    }
    for (std::size_t k = 1; k + 1 < f.size() && !periodic; ++k)
        if (tumbles(f, k, moved)) figures.tumbles = true;
    figures.too_long = figures.path > 2 * figures.chord && figures.path > STILL;
    figures.uneven =
        figures.largest_spacing > 2 * figures.smallest_spacing && figures.largest_spacing > STILL;
    return figures;
}

bool acceptable_shape(const BandFigures& figures) {
    return !figures.tumbles && !figures.too_long && !figures.turns_back && !figures.uneven;
}

// Within 1e-6 A of the line through atom 0 of the first frame and the atom farthest from it.
bool on_one_line(std::initializer_list<const std::vector<Xyz>*> frames, Xyz& along) {
    const Xyz origin = (*frames.begin())->front();
    double far2 = 0;
    for (const std::vector<Xyz>* frame : frames)
        for (const Xyz& p : *frame) {
            const Xyz d = sub(p, origin);
            const double d2 = norm2(d);
            if (d2 > far2) far2 = d2, along = d;
        }
    if (!(far2 > 0)) return true;
    along = scale(1 / std::sqrt(far2), along);
    constexpr double OFF_LINE = 1e-6;
    for (const std::vector<Xyz>* frame : frames)
        for (const Xyz& p : *frame) {
            const Xyz d = sub(p, origin);
            if (norm2(sub(d, scale(dot(d, along), along))) > OFF_LINE * OFF_LINE) return false;
        }
    return true;
}

}  // namespace kivron
