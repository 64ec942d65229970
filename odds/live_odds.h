// The logic behind Tarnix_Odds.live_odds, once its arguments are bound.
#pragma once

#include "odds_result.h"
#include "pyref.h"

namespace tarnix::odds {

// base_unit, initial_balance, goal, max_loss, max_straight_up (borrowed, in
// that order); `max_states` (borrowed) as for exact_odds, null for none;
// `distribution`: what of the spread is asked for too.
Ref live_odds(PyObject *const *settings, PyObject *max_states, Asked distribution);

} // namespace tarnix::odds
