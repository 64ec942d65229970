// The spread of a setting's sessions: every final balance with its
// probability, from the visits the solver found, and the number of spins,
// by carrying the distribution of the states forward spin by spin.
#pragma once

#include "odds_result.h"
#include "session_chain.h"

#include <cstdint>

namespace tarnix::odds {

// The probability the spins' count may leave out: a thousandth, ten times
// below the last quantile asked for.  Long sessions lose their last mass
// slowly: at the host's smallest base unit, 1e-3 takes about 700 spins over
// 800 000 states, 1e-6 another 1200.
inline constexpr double spins_tail_asked = 1e-3;

// The most slot updates the spins' count may take.
inline constexpr double spins_work = 4e10;

// `solved` with its visits, whose probabilities are proven to within
// `error_bound`.  `tail`: the probability the spins' count may leave out;
// the propagation stops once what is still going, with its rounding, is
// below it.  Throws PythonError on a pending signal that raises, or with a
// ValueError if the 99 % point lies beyond `spins_work` slot updates.
// Without `with_spins` only the final balances, from the visits alone.
Spread spread_of(const SolvedChain &solved, double error_bound, double tail,
                 const char *function, bool with_spins);

// A session that ends before its first spin, at `balance`; `won` whether that
// is the goal reached.
Spread spread_at_once(std::int64_t balance, bool won, bool with_spins);

} // namespace tarnix::odds
