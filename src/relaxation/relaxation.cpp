// The driver of the relaxation of one segment: it checks and prepares the band (moving a band of
// atoms on one line off it), plugs the pair potential, the band forces and the optimizer together
// over the shared working state, keeps the best band, and says how the band ended.
#include "relaxation/relaxation.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "relaxation/relaxation_work.h"

namespace kivron {

namespace {

// A worker is given at least this many atom-points of the band: below it, waking a worker for
// every phase of an iteration costs more than its share of the work.
constexpr std::size_t ATOM_POINTS_PER_WORKER = 512;

// Each point's pair pass in this many parts, which run one after the other on whichever worker is
// free (run_chains): 20 points over 8 workers leave none idle.
constexpr std::size_t PAIR_PARTS = 4;

// Every point's potential, its parts shared out among the workers.
void all_potentials(RelaxationWork& w, const Segment& s) {
    run_chains(w.pool, w.images, PAIR_PARTS, [&](std::size_t k, std::size_t part) {
        image_potential_part(w, s, k, part, PAIR_PARTS);
    });
}

bool is_finite(const Xyz& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Whether every frame holds w.atoms atoms, all of them finite.
bool frames_sound(const RelaxationWork& w, const Segment& segment) {
    for (const auto& f : segment.frames) {
        if (f.size() != w.atoms) return false;
        for (const Xyz& p : f)
            if (!is_finite(p)) return false;
    }
    return true;
}

// The closest contact over the generated points: the contact and the frame it lies in. The points
// shared out among the workers, each with a grid of its own; the least taken in frame order.
void closest_over_points(RelaxationWork& w, const Segment& s, Contact& contact,
                         std::size_t& frame) {
    contact = {};
    frame = 0;
    const std::size_t points = s.frames.size() < 2 ? 0 : s.frames.size() - 2;
    std::vector<Contact> found(points);
    std::vector<ContactGrid> grids(task_workers(w.pool, points) - 1);
    run_tasks(w.pool, points, [&](std::size_t k, std::size_t worker) {
        found[k] = closest_contact(s.frames[k + 1], w.periodicity,
                                   worker == 0 ? w.contact_grid : grids[worker - 1]);
    });
    for (std::size_t k = 0; k < points; ++k) {
        const Contact& c = found[k];
        if (c.found && (!contact.found || c.distance < contact.distance)) {
            contact = c;
            frame = k + 1;
        }
    }
}

// The closer of the two ends' closest contacts.
Contact closest_of_ends(RelaxationWork& w, const Segment& s) {
    Contact best;
    for (const std::vector<Xyz>* end : {&s.frames.front(), &s.frames.back()}) {
        const Contact c = closest_contact(*end, w.periodicity, w.contact_grid);
        if (c.found && (!best.found || c.distance < best.distance)) best = c;
    }
    return best;
}

// Moves the generated points off the line `along` as start_relaxation says.
void move_off_line(Segment& s, const Xyz& along) {
    constexpr double AMPLITUDE = 0.1;
    int axis = 0;
    for (int q = 1; q < 3; ++q)
        if (std::fabs(along[q]) < std::fabs(along[axis])) axis = q;
    Xyz across{0, 0, 0};
    across[axis] = 1;
    across = sub(across, scale(along[axis], along));
    across = scale(1 / norm(across), across);
    const std::size_t intervals = s.frames.size() - 1;
    for (std::size_t k = 1; k < intervals; ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(intervals);
        const double amount = AMPLITUDE * 4 * t * (1 - t);
        std::vector<Xyz>& x = s.frames[k];
        for (std::size_t i = 0; i < x.size(); ++i)
            axpy(i % 2 == 0 ? amount : -amount, across, x[i]);
    }
}

// Moves the band off its line when the ends lie on one and the straight line runs atoms closer
// than CONTACT_KEPT times the ends' closest contact.
void leave_line_if_atoms_meet(Relaxation& r, Segment& segment) {
    Xyz along{0, 0, 0};
    if (r.report.given.found && r.report.before.found &&
        r.report.before.distance < CONTACT_KEPT * r.report.given.distance &&
        on_one_line({&segment.frames.front(), &segment.frames.back()}, along) &&
        along != Xyz{0, 0, 0}) {
        move_off_line(segment, along);
        r.report.moved_off_line = true;
    }
}

// The working arrays of every generated point, the bound's reach and the optimizer's state.
void allocate_work(RelaxationWork& w, const Segment& segment, const RelaxSettings& settings) {
    const std::vector<Xyz> zero(w.atoms, Xyz{0, 0, 0});
    w.force.assign(w.images, zero);
    w.velocity.assign(w.images, zero);
    w.middle.assign(w.images, zero);
    w.fits.assign(w.images, {});
    w.at_build.assign(w.images, zero);
    w.objective.assign(segment.frames.size(), 0);
    w.sums.assign(w.images, {});
    for (std::size_t i = 0; i < w.atoms; ++i) {
        const double move =
            norm(displacement({}, segment.frames.front()[i], segment.frames.back()[i]));
        if (move > w.bound_reach) w.bound_reach = move;
    }
    w.bound_margin = settings.bound_margin;
    w.bound_reach += w.bound_margin;
    w.fire = start_fire();
    if (settings.optimizer == Optimizer::lbfgs) start_lbfgs(w, settings);
    if (settings.optimizer == Optimizer::preconditioned) start_preconditioner(w);
}

// As many workers as asked, at most one per point and per ATOM_POINTS_PER_WORKER.
void start_workers(RelaxationWork& w, const RelaxSettings& settings) {
    std::size_t workers = settings.threads == 0 ? 1 : settings.threads;
    workers = std::min({workers, w.images, w.atoms * w.images / ATOM_POINTS_PER_WORKER});
    start_pool(w.pool, workers);
}

void finish_now(Relaxation& r, bool converged) {
    r.done = true;
    r.report.converged = converged;
}

void note_largest(RelaxReport& report, std::size_t image, std::size_t atom) {
    report.largest_force_frame = image + 1;
    report.largest_force_atom = atom;
}

// The current band becomes the best one when no atom is held and its largest force is the least.
void keep_if_best(RelaxationWork& w, const Segment& s, std::int32_t iteration) {
    if (w.held || !(w.largest < w.best_largest)) return;
    w.best_largest = w.largest;
    w.best_iteration = iteration;
    w.best_image = w.largest_image;
    w.best_atom = w.largest_atom;
    w.best.resize(w.images);
    run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) { w.best[k] = s.frames[k + 1]; });
}

// The pair list made again when an atom has moved more than half the skin since its build, and
// the potentials with it.
void rebuild_pairs_if_moved(RelaxationWork& w, const Segment& s, const RelaxSettings& settings) {
    double moved2 = 0;
    for (const ImageSums& sums : w.sums)
        if (sums.moved2 > moved2) moved2 = sums.moved2;
    const double half_skin = settings.skin / 2;
    if (!(moved2 > half_skin * half_skin)) return;
    build_pairs(w, s, settings);
    w.precond.stale = true;
    for (ImageSums& sums : w.sums)
        sums.moved2 = 0;
    all_potentials(w, s);
}

// One iteration: each point moves and takes its potential (in parts) at once over the pair list
// as it stands, is superposed onto its neighbours (not in a cell), then the band's NEB forces.
void iterate(RelaxationWork& w, Segment& s, const RelaxSettings& settings) {
    const bool lbfgs = settings.optimizer == Optimizer::lbfgs;
    if (lbfgs) {
        const double factor = lbfgs_direction(w, settings);
        run_chains(w.pool, w.images, PAIR_PARTS, [&](std::size_t k, std::size_t part) {
            if (part == 0) lbfgs_move_image(w, s, k, factor);
            image_potential_part(w, s, k, part, PAIR_PARTS);
        });
    } else {
        if (settings.optimizer == Optimizer::preconditioned) precondition_band(w, s, settings);
        const FireMix mix = fire_mix(w);
        run_chains(w.pool, w.images, PAIR_PARTS, [&](std::size_t k, std::size_t part) {
            if (part == 0) move_image(w, s, settings, k, mix);
            image_potential_part(w, s, k, part, PAIR_PARTS);
        });
    }
    if (!w.periodicity.periodic) {
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) { fit_image(w, s, k); });
        run_tasks(w.pool, w.images, [&](std::size_t k, std::size_t) {
            superpose_image(w, s, k);
            if (lbfgs) lbfgs_turn_image(w, k);
        });
    }
    rebuild_pairs_if_moved(w, s, settings);
    evaluate_neb(w, s, settings);
}

// Whether the band's contacts are sound: given atoms closer than COINCIDENT are one place given
// twice; a band whose closest contact dips below the ends' own is sound where the straight line
// dips as far (an atom hopping through a window between its neighbours); a band moved off its
// line must keep the ends' contact, since the line itself ran atoms through each other.
bool contacts_kept(const RelaxReport& report) {
    const bool no_worse_than_line = !report.moved_off_line && report.before.found &&
                                    report.after.distance >= report.before.distance;
    return !report.given.found || !report.after.found || report.given.distance < COINCIDENT ||
           no_worse_than_line || report.after.distance >= CONTACT_KEPT * report.given.distance;
}

// The verdict on the band returned: the forces are met; it is relaxed when its shape and its
// contacts are too.
void judge_band(Relaxation& r, RelaxationWork& w, Segment& s) {
    RelaxReport& report = r.report;
    if (w.images > 0 && w.atoms > 0)
        closest_over_points(w, s, report.after, report.after_frame);
    else
        report.after = report.before, report.after_frame = report.before_frame;
    report.forces_converged = report.converged;
    if (w.images > 0 && w.atoms > 1) {
        report.figures = band_figures(s);
        report.contact_kept = contacts_kept(report);
        report.converged =
            report.converged && report.contact_kept && acceptable_shape(report.figures);
    }
}

}  // namespace

void RelaxationWorkDeleter::operator()(RelaxationWork* work) const {
    if (work) stop_pool(work->pool);
    delete work;
}

void start_relaxation(Relaxation& r, Segment& segment, const RelaxSettings& settings) {
    r.segment = &segment;
    r.settings = settings;
    r.report = {};
    r.done = false;
    r.work.reset(new RelaxationWork);
    RelaxationWork& w = *r.work;
    const std::size_t frames = segment.frames.size();
    w.atoms = frames == 0 ? 0 : segment.frames[0].size();
    w.images = frames < 2 ? 0 : frames - 2;
    if (!frames_sound(w, segment)) return finish_now(r, false);
    if (!make_periodicity(segment.cell, w.periodicity)) return finish_now(r, false);
    start_workers(w, settings);
    closest_over_points(w, segment, r.report.before, r.report.before_frame);
    if (w.images == 0 || w.atoms < 2) {
        r.report.forces_converged = true;
        return finish_now(r, true);
    }
    r.report.given = closest_of_ends(w, segment);
    leave_line_if_atoms_meet(r, segment);
    allocate_work(w, segment, settings);
    build_pairs(w, segment, settings);
    all_potentials(w, segment);
    evaluate_neb(w, segment, settings);
    r.report.largest_force = w.largest;
    note_largest(r.report, w.largest_image, w.largest_atom);
}

// Converged when no atom is held and the largest force is within the tolerance.
bool advance_relaxation(Relaxation& r, std::int32_t iterations) {
    if (r.done) return true;
    RelaxationWork& w = *r.work;
    Segment& s = *r.segment;
    const RelaxSettings& settings = r.settings;
    for (std::int32_t n = 0; n < iterations; ++n) {
        keep_if_best(w, s, r.report.iterations);
        if (!w.held && w.largest <= settings.force_tolerance) {
            finish_now(r, true);
            return true;
        }
        if (r.report.iterations >= settings.max_iterations) {
            finish_now(r, false);
            return true;
        }
        iterate(w, s, settings);
        ++r.report.iterations;
        r.report.largest_force = w.largest;
        note_largest(r.report, w.largest_image, w.largest_atom);
    }
    return false;
}

RelaxReport finish_relaxation(Relaxation& r) {
    if (r.work && r.segment) {
        RelaxationWork& w = *r.work;
        Segment& s = *r.segment;
        if (!r.done) {
            // Stopped early: the current band is a candidate for the best one too.
            keep_if_best(w, s, r.report.iterations);
            r.done = true;
        }
        if (!w.best.empty()) {
            std::copy(w.best.begin(), w.best.end(), s.frames.begin() + 1);
            r.report.largest_force = w.best_largest;
            note_largest(r.report, w.best_image, w.best_atom);
        }
        release_pairs(w);  // room for the verdict's closest contacts
        judge_band(r, w, s);
    }
    r.work.reset();
    return r.report;
}

}  // namespace kivron
