#include "plan_solver.h"

#include "parallel.h"
#include "plan_equations.h"
#include "wheel_bets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tarnix::odds {
namespace {

__extension__ typedef __int128 Int128;

// Chances are kept as 37 times what they are while bets are weighed: a bet
// covering k numbers is worth k·V(win) + (37 − k)·V(loss), with no division.
struct Weights {
    double win, lose;
    std::int64_t pays;
};

Weights weights(int bet) noexcept
{
    const WheelBet &b = wheel_bets[static_cast<std::size_t>(bet)];
    return {static_cast<double>(b.covers), static_cast<double>(wheel_numbers - b.covers), b.pays};
}

// The largest stake worth weighing for a bet paying `pays` at balance x: one
// whose win reaches the target and no more, unless the floor or the table
// maximum stops it lower.
std::int64_t useful_stake(const ChipLattice &l, std::int64_t x, std::int64_t pays) noexcept
{
    const std::int64_t reaching = (l.target - x + pays - 1) / pays;
    return std::min({x, l.most_stake, reaching});
}

// A bet's balances after a win lie up to `largest_pay − 1` chips past the
// target; the vectors of values run that far, holding the target's value.
std::size_t padded(const ChipLattice &l) noexcept
{
    return static_cast<std::size_t>(l.target + largest_pay);
}

// --- Weighing every bet at every balance -------------------------------------

// For a run of balances: where the bet at stake s is worth more than the best
// so far, it becomes the best.  `up` and `down` are the values after a win
// and after a loss, aligned with the run.  Written for the vectoriser: no
// branch, every store made.
__attribute__((target_clones("avx512f", "avx2", "default"))) void
take_better(const double *__restrict up, const double *__restrict down, double win, double lose,
            double code, double *__restrict best, double *__restrict choice, std::int64_t n)
{
    for (std::int64_t i = 0; i < n; ++i) {
        const double worth = win * up[i] + lose * down[i];
        const bool better = worth > best[i];
        best[i] = better ? worth : best[i];
        choice[i] = better ? code : choice[i];
    }
}

// A choice as `take_better` records it: bet and stake in one double, exactly.
double choice_code(int bet, std::int64_t stake) noexcept
{
    return static_cast<double>(stake) * 8 + bet;
}

static_assert(wheel_bets.size() <= 8);

// The balances of one task: a few hundred, so that a pass splits into a few
// tasks per thread and each run is long enough for wide vectors.
constexpr std::int64_t balances_per_task = 384;

std::size_t tasks_of(const ChipLattice &l) noexcept
{
    return static_cast<std::size_t>((l.target + balances_per_task - 1) / balances_per_task);
}

// The balances [lo, hi) of a task: every balance that plays, 1 .. target − 1,
// in one task or another.
std::pair<std::int64_t, std::int64_t> task_balances(const ChipLattice &l, std::size_t task) noexcept
{
    const std::int64_t first = static_cast<std::int64_t>(task) * balances_per_task;
    return {std::max<std::int64_t>(1, first), std::min(l.target, first + balances_per_task)};
}

// Calls visit(bet, stake, from, to) for every bet and useful stake of the
// balances [lo, hi), with the run of balances where that stake is useful.
// The stakes useful at x are 1 .. useful_stake(x), so stake s is useful on
// s <= x < target − pays·(s − 1): one run, which only shrinks as s grows.
template <class Visit>
void each_useful_stake(const ChipLattice &l, std::int64_t lo, std::int64_t hi, Visit &&visit)
{
    for (int bet = 0; bet < static_cast<int>(wheel_bets.size()); ++bet) {
        const std::int64_t pays = wheel_bets[static_cast<std::size_t>(bet)].pays;
        for (std::int64_t s = 1; s <= l.most_stake; ++s) {
            const std::int64_t from = std::max(lo, s);
            const std::int64_t to = std::min(hi, l.target - pays * (s - 1));
            if (from >= to)
                break;
            visit(bet, s, from, to);
        }
    }
}

// The best bet and stake at every balance against the values `v`: `best`
// gets 37 times its chance, `choice` its code.
void weigh_all(const ChipLattice &l, const std::vector<double> &v, std::vector<double> &best,
               std::vector<double> &choice)
{
    in_parallel(tasks_of(l), [&](std::size_t task) {
        const auto [lo, hi] = task_balances(l, task);
        std::fill(best.begin() + lo, best.begin() + hi, -1.0);
        each_useful_stake(l, lo, hi, [&](int bet, std::int64_t s, std::int64_t from,
                                         std::int64_t to) {
            const Weights w = weights(bet);
            take_better(v.data() + from + w.pays * s, v.data() + from - s, w.win, w.lose,
                        choice_code(bet, s), best.data() + from, choice.data() + from, to - from);
        });
    });
}

// 37 times the chance a plan's bet at x leads to, against the values `v`.
double worth_of(const Plan &plan, const std::vector<double> &v, std::int64_t x) noexcept
{
    const auto i = static_cast<std::size_t>(x);
    const Weights w = weights(plan.bet[i]);
    const std::int64_t s = plan.stake[i];
    return w.win * v[static_cast<std::size_t>(x + w.pays * s)] +
           w.lose * v[static_cast<std::size_t>(x - s)];
}

std::vector<double> start_values(const ChipLattice &l)
{
    std::vector<double> v(padded(l), 0.0);
    std::fill(v.begin() + l.target, v.end(), 1.0);
    return v;
}

// Balance updates of the sweeps of one computation: some seconds.
constexpr double sweep_budget = 2e9;

// --- Certificates ------------------------------------------------------------
//
// Values are made exact first: V(x) as a whole number of 2^-56ths, so that
// k·Q(win) + (37 − k)·Q(loss) − 37·Q(x) is computed exactly in 64 bits (it
// is below 37·2^57).  Call that r(x, bet, stake): 37·2^56 times what the
// bet's spin adds to V.
//
// Under every bet the balance falls by at least s/37 chips a spin on average
// (by exactly s/37, less where a win is cut at the target).  So for a
// function Q and any c >= 0:
//  - U = Q + c·x is excessive (no allowed bet raises it on average) once
//    r <= c·s for every balance, bet and stake; every plan's chance from the
//    start is then at most U(start)/2^56, because U is at least 1 from the
//    target on, at least 0 at the floor, and every plan ends (its expected
//    spins are at most 37 times the start's chips).
//  - L = Q − c·x is raised on average by a plan's own bets once r >= −c·s
//    at every balance for the plan's bet; the plan's chance is then at
//    least L(start)/2^56 (L is at most 1 from the target on, 0 at the floor).
// The least such c is the largest r/s (or −r/s) over what is checked.

constexpr int value_bits = 56;
constexpr std::int64_t one = std::int64_t{1} << value_bits;

std::vector<std::int64_t> exact_values(const ChipLattice &l, const std::vector<double> &v)
{
    std::vector<std::int64_t> q(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        const double scaled = std::nearbyint(std::ldexp(std::clamp(v[i], 0.0, 1.0), value_bits));
        q[i] = static_cast<std::int64_t>(scaled);
    }
    q[0] = 0;
    std::fill(q.begin() + l.target, q.end(), one);
    return q;
}

// r/s, compared exactly.
struct Ratio {
    std::int64_t excess = 0, stake = 1;
    bool operator<(const Ratio &o) const noexcept
    {
        return Int128{excess} * o.stake < Int128{o.excess} * stake;
    }
    // ceil(chips · r / s), the whole 2^-56ths that c·x comes to.
    Int128 times(std::int64_t chips) const noexcept
    {
        const Int128 n = Int128{chips} * excess;
        return (n + stake - 1) / stake;
    }
};

std::int64_t excess_of(const Plan &plan, const std::vector<std::int64_t> &q, std::int64_t x)
{
    const auto i = static_cast<std::size_t>(x);
    const WheelBet &b = wheel_bets[plan.bet[i]];
    const std::int64_t s = plan.stake[i];
    return b.covers * q[static_cast<std::size_t>(x + b.pays * s)] +
           (wheel_numbers - b.covers) * q[static_cast<std::size_t>(x - s)] - wheel_numbers * q[i];
}

// The largest r/s and −r/s of a plan's own bets at `balances`.
std::pair<Ratio, Ratio> plan_excess(const Plan &plan, const std::vector<std::int64_t> &q,
                                    const std::vector<std::int64_t> &balances)
{
    Ratio gain, shortfall;
    for (std::int64_t x : balances) {
        const std::int64_t r = excess_of(plan, q, x);
        const Ratio here{r < 0 ? -r : r, plan.stake[static_cast<std::size_t>(x)]};
        Ratio &side = r < 0 ? shortfall : gain;
        if (side < here)
            side = here;
    }
    return {gain, shortfall};
}

// The largest r of a bet at one stake over a run of balances.
__attribute__((target_clones("avx512f", "avx2", "default"))) std::int64_t
most_excess(const std::int64_t *__restrict up, const std::int64_t *__restrict down,
            const std::int64_t *__restrict here, std::int64_t win, std::int64_t lose,
            std::int64_t n)
{
    std::int64_t most = std::numeric_limits<std::int64_t>::min();
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t r = win * up[i] + lose * down[i] - wheel_numbers * here[i];
        most = r > most ? r : most;
    }
    return most;
}

// The largest r/s over every balance, bet and useful stake.  With Q
// nondecreasing that covers every allowed stake: a stake above the useful
// one wins the same and loses more.
Ratio largest_excess(const ChipLattice &l, const std::vector<std::int64_t> &q)
{
    std::vector<Ratio> found(tasks_of(l));
    in_parallel(found.size(), [&](std::size_t task) {
        const auto [lo, hi] = task_balances(l, task);
        Ratio most;
        each_useful_stake(l, lo, hi, [&](int bet, std::int64_t s, std::int64_t from,
                                         std::int64_t to) {
            const WheelBet &b = wheel_bets[static_cast<std::size_t>(bet)];
            const std::int64_t r = most_excess(q.data() + from + b.pays * s, q.data() + from - s,
                                               q.data() + from, b.covers,
                                               wheel_numbers - b.covers, to - from);
            const Ratio here{r, s};
            if (most < here)
                most = here;
        });
        found[task] = most;
    });
    return *std::max_element(found.begin(), found.end());
}

// n/2^56 as a double, rounded down or up.
double as_chance(Int128 n, bool upwards) noexcept
{
    double d = static_cast<double>(n);
    const Int128 back = static_cast<Int128>(d);
    if (upwards && back < n)
        d = std::nextafter(d, HUGE_VAL);
    if (!upwards && back > n)
        d = std::nextafter(d, -HUGE_VAL);
    return std::clamp(std::ldexp(d, -value_bits), 0.0, 1.0);
}

} // namespace

double stake_choices(const ChipLattice &l) noexcept
{
    double n = 0;
    for (const WheelBet &b : wheel_bets)
        for (std::int64_t x = 1; x < l.target; ++x)
            n += static_cast<double>(useful_stake(l, x, b.pays));
    return n;
}

Plan bold_plan(const ChipLattice &l)
{
    Plan plan;
    plan.bet.assign(static_cast<std::size_t>(l.target), even_chance);
    plan.stake.assign(static_cast<std::size_t>(l.target), 0);
    for (std::int64_t x = 1; x < l.target; ++x)
        plan.stake[static_cast<std::size_t>(x)] =
            static_cast<std::int32_t>(std::min({l.target - x, x, l.most_stake}));
    return plan;
}

PlanValue plan_value(const ChipLattice &l, const Plan &plan, const Pause &pause)
{
    // Only the balances the plan reaches from the start: the bounds below
    // need its equations to hold nowhere else.
    SweepBudget budget{sweep_budget};
    PlanEquations equations(l, plan, Scope::from_start);
    std::vector<double> v = start_values(l);
    equations.chance(v, budget);
    pause();
    const std::vector<std::int64_t> q = exact_values(l, v);
    const auto [gain, shortfall] = plan_excess(plan, q, equations.balances());
    const Int128 at = q[static_cast<std::size_t>(l.start)];
    const double lower = as_chance(at - shortfall.times(l.start), false);
    const double upper = as_chance(at + gain.times(l.start), true);
    PlanValue value;
    value.chance = std::clamp(v[static_cast<std::size_t>(l.start)], lower, upper);
    value.error_bound = std::nextafter(std::max(value.chance - lower, upper - value.chance), 1.0);
    value.figures = equations.figures(budget);
    return value;
}

CeilingAnswer best_plan(const ChipLattice &l, const Pause &pause)
{
    // A switch to another bet must gain more than the values' own rounding
    // (37 times a chance, so a little over 10^-15 of a chance): a plan that
    // only trades ties never settles.
    constexpr double gain_needed = 4e-14;
    // Each pass gains in exact arithmetic; one computed inexactly might in
    // principle trade back and forth, and the bounds hold wherever it stops.
    constexpr int most_passes = 200;
    CeilingAnswer answer;
    SweepBudget budget{sweep_budget};
    Plan plan = bold_plan(l);
    std::vector<double> v = start_values(l);
    std::vector<double> best(padded(l)), choice(padded(l));
    // Where the plan's band is eliminated, that costs far more than a few
    // sweeps from the last plan's values, and while the plan still changes
    // those tell well enough which bets improve it: it is solved exactly
    // only once a pass on them changes nothing.
    constexpr long rough_sweeps = 64;
    bool exact = true;
    for (;;) {
        PlanEquations equations(l, plan, Scope::every_balance);
        if (exact || !equations.direct() ||
            equations.elimination_per_balance() < 8 * rough_sweeps) {
            equations.chance(v, budget);
            exact = true;
        }
        else
            equations.rough_chance(v, budget, rough_sweeps);
        pause();
        weigh_all(l, v, best, choice);
        bool changed = false;
        for (std::int64_t x = 1; x < l.target; ++x) {
            const auto i = static_cast<std::size_t>(x);
            if (!(best[i] > worth_of(plan, v, x) + gain_needed))
                continue;
            const auto stake = static_cast<std::int64_t>(choice[i] / 8);
            plan.bet[i] = static_cast<std::uint8_t>(choice[i] - 8.0 * static_cast<double>(stake));
            plan.stake[i] = static_cast<std::int32_t>(stake);
            changed = true;
        }
        pause();
        if (!changed && !exact) {
            exact = true;
            continue;
        }
        if (!changed || answer.improvements == most_passes)
            break;
        ++answer.improvements;
        exact = false;
    }
    PlanEquations from_start(l, plan, Scope::from_start);
    const std::vector<std::int64_t> q = exact_values(l, v);
    const Ratio shortfall = plan_excess(plan, q, from_start.balances()).second;
    answer.lower = as_chance(Int128{q[static_cast<std::size_t>(l.start)]} -
                                 shortfall.times(l.start),
                             false);
    // The same values made nondecreasing, as the bound over every stake needs.
    std::vector<std::int64_t> rising = q;
    for (std::size_t i = 1; i < rising.size(); ++i)
        rising[i] = std::max(rising[i], rising[i - 1]);
    pause();
    const Ratio excess = largest_excess(l, rising);
    answer.upper = as_chance(Int128{rising[static_cast<std::size_t>(l.start)]} +
                                 excess.times(l.start),
                             true);
    answer.figures = from_start.figures(budget);
    answer.plan = std::move(plan);
    return answer;
}

} // namespace tarnix::odds
