// Plans of one bet a spin on a lattice of chips: the best one any such plan
// can reach, certified from above and below, and the value of a given plan.
//
// A balance is counted in chips above the lowest balance a stake may leave
// (the loss floor, rounded up to a whole chip from the start): a stake of s
// chips may be placed at balance x while s <= x and s is at most the table
// maximum.  Balances 0 .. target − 1 still play, balance 0 has lost (no stake
// fits), and any balance from the target on has won.
//
// Everything here runs without the interpreter; `Pause` is what the caller
// does between two long passes (look at signals, say).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace tarnix::odds {

struct ChipLattice {
    std::int64_t target;     // chips from the floor to the target
    std::int64_t start;      // chips from the floor to the start
    std::int64_t most_stake; // the table maximum in whole chips
};

// The bet (an index of `wheel_bets`) and the stake in chips at every balance
// below the target; balance 0 has neither.
struct Plan {
    std::vector<std::uint8_t> bet;
    std::vector<std::int32_t> stake;
};

// What a plan comes to from the start.
struct PlanFigures {
    double spins = 0;  // expected spins
    double staked = 0; // expected chips staked over the whole session
};

struct CeilingAnswer {
    double lower = 0; // proven at most the found plan's chance, itself at most the best
    double upper = 0; // proven at least the chance of every plan
    Plan plan;
    PlanFigures figures;
    int improvements = 0; // passes that changed the plan
};

struct PlanValue {
    double chance = 0;      // of reaching the target, as computed
    double error_bound = 0; // proven bound on |chance − the plan's true chance|
    PlanFigures figures;
};

using Pause = std::function<void()>;

// The number of (balance, bet, stake) choices the search weighs in a pass:
// for each bet, the stakes from 1 chip up to the least of the balance, the
// table maximum and the stake whose win just reaches the target (a larger
// one wins no more and loses more).
double stake_choices(const ChipLattice &lattice) noexcept;

// Bold play on an even chance: at each balance the stake that reaches the
// target, or as much as the floor and the table maximum allow.
Plan bold_plan(const ChipLattice &lattice);

// The best plan by policy iteration from bold play, its chance certified
// from below, and the best chance of any plan certified from above.
// Requires 0 < start < target and most_stake >= 1.
CeilingAnswer best_plan(const ChipLattice &lattice, const Pause &pause);

// The chance of a given plan, with a proven error bound, and its figures.
PlanValue plan_value(const ChipLattice &lattice, const Plan &plan, const Pause &pause);

} // namespace tarnix::odds
