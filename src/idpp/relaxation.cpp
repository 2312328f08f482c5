// The relaxation of one segment of the band on the image-dependent pair potential.
// (Placeholder: leaves the straight line as it is, to be replaced by the engine.)
#include "idpp/relaxation.h"

namespace kivron {

struct RelaxationWork {};

void RelaxationWorkDeleter::operator()(RelaxationWork* work) const {
    delete work;
}

void start_relaxation(Relaxation& relaxation, Segment& segment, const RelaxSettings& settings) {
    relaxation.segment = &segment;
    relaxation.settings = settings;
    relaxation.report = {};
    relaxation.done = false;
    relaxation.work.reset(new RelaxationWork);
}

bool advance_relaxation(Relaxation& relaxation, std::int32_t) {
    relaxation.done = true;
    relaxation.report.converged = true;
    return true;
}

RelaxReport finish_relaxation(Relaxation& relaxation) {
    relaxation.work.reset();
    return relaxation.report;
}

}  // namespace kivron
