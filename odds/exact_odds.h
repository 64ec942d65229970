// The logic behind Tarnix_Odds.exact_odds, once its arguments are bound.
#pragma once

#include "pyref.h"

namespace tarnix::odds {

// base_unit, initial_balance, goal, max_loss (borrowed, in that order)
Ref exact_odds(PyObject *const *settings);

// The few numbers the rules' object arithmetic uses, made at load.
void build_constants(); // throws PythonError

} // namespace tarnix::odds
