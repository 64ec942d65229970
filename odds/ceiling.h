// The logic behind Tarnix_Odds.ceiling and Tarnix_Odds.bold_play, once
// their arguments are bound: the settings read as amounts in whole
// hundredths, laid out in chips, and the answers as structured sequences.
#pragma once

#include "pyref.h"

namespace tarnix::odds {

// initial_balance, goal, max_loss, chip, table_max (borrowed, in that order).
// `max_states` lowers the balances one computation may take and `plan` asks
// for the whole plan (borrowed; null when not given).
Ref ceiling(PyObject *const *settings, PyObject *max_states, PyObject *plan);

Ref bold_play(PyObject *const *settings);

// The balances (chip steps from the floor to the target, both counted) one
// computation may take at the most.
inline constexpr long long most_balances = 1'000'000;

// What the search weighs in one pass at the most: bets and useful stakes
// summed over the balances (see stake_choices).
inline constexpr double most_stake_choices = 6e8;

// Registers both functions' result types with the module.
void add_plan_result_types(PyObject *module); // throws PythonError

} // namespace tarnix::odds
