// What each entry point does once its arguments are bound.  `module` is the
// module `Tarnix` (its dictionary is the namespace every name is looked up
// in); `arguments` are borrowed, in the order of the entry point's parameters.
#pragma once

#include "pyref.h"

namespace tarnix {

// casino, table, currency, base_unit, initial_balance, goal, max_loss,
// center, to_addr, version, liveStats
Ref play_live_session(PyObject *module, PyObject *const *arguments);

// base_unit, initial_balance, goal, max_loss
Ref simulate_session(PyObject *module, PyObject *const *arguments);

// base_unit, initial_balance, goal, max_loss
Ref estimate_success(PyObject *module, PyObject *const *arguments);

// casino, table, currency, initial_balance, goal, max_loss
Ref find_optimal_base_unit(PyObject *module, PyObject *const *arguments);

} // namespace tarnix

namespace tarnix {

// Whether `function` is this module's own Tarnix_Simulator.
bool is_own_simulator(PyObject *module, PyObject *function) noexcept;

// The success percentage of Tarnix_Percentage, without its output line.
double success_percentage(PyObject *module, PyObject *const *settings);

} // namespace tarnix
