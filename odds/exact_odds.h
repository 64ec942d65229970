// The logic behind Tarnix_Odds.exact_odds, once its arguments are bound.
#pragma once

#include "odds_result.h"
#include "pyref.h"

namespace tarnix::odds {

// base_unit, initial_balance, goal, max_loss (borrowed, in that order);
// `max_states` (borrowed) lowers the states one computation may take, null
// for the module's own budget; `distribution`: what of the spread is asked
// for too.
Ref exact_odds(PyObject *const *settings, PyObject *max_states, Asked distribution);

// The states one computation may take at the most.
inline constexpr long long most_states = 20'000'000;

// The few numbers the rules' object arithmetic uses, made at load.
void build_constants(); // throws PythonError

} // namespace tarnix::odds
