// What exact_odds and live_odds return: structured sequences, like
// os.stat_result, with the spread as named fields beyond the sequence.
#pragma once

#include "pyref.h"
#include "session_chain.h"

#include <optional>
#include <utility>
#include <vector>

namespace tarnix::odds {

// What one live session comes to, in the representation's units.
struct LiveOdds {
    double won = 0, lost = 0, tied = 0, table_limit = 0;
    double spins = 0;
    double final_balance = 0; // units
    std::int64_t states = 0;
    double error_bound = 0;
};

// What a call asks of the spread: none of it, the final balances only
// (cheap, from the solver's visits), or the spins' count too (a propagation
// spin by spin that costs many times the odds).
enum class Asked { nothing, balances, everything };

// The spread of a session's end, in the representation's units.
struct Spread {
    std::vector<std::pair<std::int64_t, double>> final_balances; // ascending
    double balance_mass_error = 0;
    long long spins_median = 0, spins_90 = 0, spins_99 = 0;
    double spins_tail = 0;
    bool with_spins = true; // false: the four spins' fields are None
    std::optional<double> mean_if_missed;
    std::int64_t worst_balance = 0;
    // A session that ends before a spin: its one balance as the interpreter
    // has it, in place of the units.
    Ref at_once;
};

// The types, made once at load and kept for the process.
PyObject *result_type();      // throws PythonError
PyObject *live_result_type(); // throws PythonError

// `units`: how many units of the representation make 1 of an amount (1 for
// ints, whose balances stay ints, or 100).  `spread` null: its fields None.
Ref result(const Odds &odds, double units, const Spread *spread = nullptr);
Ref live_result(const LiveOdds &odds, double units, const Spread *spread = nullptr);

} // namespace tarnix::odds
