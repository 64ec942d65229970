// The absorbing chain of one setting's sessions, laid out along the balance,
// and its solution.
//
// A state is a balance before a spin (on a lattice: the start plus whole
// multiples of the step that every change of the balance is made of) and a
// small state.  A small state goes on from the least balance at which its
// level's stake fits; at a given balance the small states that go on are a
// prefix of them in that order, so a balance's states lie side by side.
#pragma once

#include <cstdint>
#include <vector>

namespace tarnix::odds {

struct Move {
    double probability;
    std::int64_t shift;    // lattice steps
    int next;              // the small state it leads to; -1: none that goes on
    std::int64_t no_below; // a session ending below this index ends "no", else None
};

struct SmallState {
    std::int64_t live_from; // the first lattice index at which it goes on
    std::vector<Move> moves;
};

struct Chain {
    std::vector<SmallState> small; // by `live_from`
    std::int64_t balances = 0;     // lattice indices 0 .. balances − 1 lie below the target
    std::int64_t start_index = 0;
    int start_state = 0;

    // The number of states: every small state at every balance where it goes on.
    std::int64_t states() const noexcept;
    // The solver lays out every small state at every balance.
    double slots() const noexcept
    {
        return static_cast<double>(balances) * static_cast<double>(small.size());
    }
};

// How far one computation may go.
struct Budget {
    double states;    // states at the most
    double bytes;     // for the solver's vectors, at the most
    double tolerance; // of the results' certificate
    double work;      // slot updates at the most
};

// The solver's vectors: this many doubles for each small state at each
// balance.
inline constexpr int doubles_per_slot = 10;

struct Solution {
    double yes = 0, no = 0, none = 0;
    double spins = 0;
    double final_shift = 0; // the expected final balance less the start, in lattice steps
    double error_bound = 1;
    long passes = 0; // sweeps
    bool restarted = false; // the over-relaxed sweeps' changes grew: it began again with plain ones
};

// How the sweeps move the visits: `factor` times as far as their equations
// ask for the first `sweeps` sweeps, once as far after.
struct Relaxation {
    double factor = 1.15;
    long sweeps = 600;
};

// The expected visits to every state from the start, by (over-relaxed) sweeps upwards
// along the balance and an extrapolation after every few, until the
// residual of their equations proves each probability to within
// `tolerance`.  Throws PythonError on a pending signal that raises, and with
// a ValueError if the sweeps would exceed `max_work` slot updates.
// `relaxation` other than the default only to test the way back to plain
// sweeps.  `visits`, if given, gets the visits found: those of small state k
// at lattice index i at i × small.size() + k, 0 where it does not go on.
Solution solve(const Chain &chain, double tolerance, double max_work,
               const Relaxation &relaxation = {}, std::vector<double> *visits = nullptr);

} // namespace tarnix::odds
