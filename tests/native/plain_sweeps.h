// The exact odds' earlier solver, for the tests: the same chain's visits
// found by sweeps, to compare with the module's solver.
#pragma once

#include "chain_solver.h"

#include <vector>

namespace tarnix::odds::sweeps {

// How the sweeps move the visits: `factor` times as far as their equations
// ask for the first `sweeps` sweeps, once as far after.
struct Relaxation {
    double factor = 1.15;
    long sweeps = 600;
};

struct Report {
    long passes = 0;        // sweeps
    bool restarted = false; // the relaxed sweeps' changes grew: it began again with plain ones
};

// The visits, by slot, once the sweeps' own residual lies below
// `tolerance`.  Throws PythonError on a pending signal that raises, and
// with a ValueError if the sweeps would exceed `max_work` slot updates.
std::vector<double> solve(const Chain &chain, double tolerance, double max_work,
                          const Relaxation &relaxation, Report &report);

} // namespace tarnix::odds::sweeps
