/*
 * Answers live_odds in two stages. The set-up and first stake are run on the caller's own Python
 * objects, and a session that ends there gets one outcome with probability 1. Otherwise the
 * settings go onto 64-bit integers or counted hundredths, the session's states are laid out as a
 * chain and solved with the interpreter's lock released, and the chain's three endings are split
 * into the live session's four. Settings that neither representation holds are refused.
 */
#include "live_odds.h"

#include "api.h"
#include "distribution.h"
#include "endings.h"
#include "live_chain.h"
#include "odds_result.h"
#include "session_chain.h"
#include "settings.h"


namespace tarnix::odds {
namespace {

// Positions in the settings array, in the order the caller binds them. max_straight_up stays last:
// the type check and the finiteness check in live_odds both stop at max_loss and so leave it out.
enum { base_unit, initial_balance, goal, max_loss, max_straight_up };
constexpr const char *function = "live_odds";

// The live session's set-up and first pass on the interpreter's numbers, as
// the session makes them: the outcome if it stops before its first spin.
std::optional<LiveOutcome> stops_at_once(PyObject *const *s, Ref &balance)
{
    Ref round = builtin_round();
    const ObjectArith arith(s[base_unit], round.get(), object_numbers());
    Ref rounded_balance = arith.round(s[initial_balance]);
    Progression<ObjectArith> p(arith, arith.round(rounded_balance), StakeKeeping::rounded);
    const Limits<ObjectArith> limits(arith, std::move(rounded_balance), arith.round(s[goal]),
                                     arith.round(s[max_loss]));
    const Ref unit = Ref::borrow(s[base_unit]), maximum = Ref::borrow(s[max_straight_up]);
    const TableMaximum table(arith, unit, maximum);
    LiveRules<ObjectArith, Limits<ObjectArith>, TableMaximum> rules(p, limits, table);
    rules.hold_first_stake();
    // Taken before the rules are asked, so that the caller has the balance on each path that
    // returns an outcome.
    balance = p.balance().copy();
    if (rules.goes_on() && rules.place_stake()) {
        // Checked only once a first stake is placed: with a base unit of 0, a session that its
        // limits stop at once still gets its outcome.
        if (arith.base_is_zero())
            refuse("live_odds(): with a base unit of 0 every stake and every return is 0: the "
                   "live session never ends");
        return std::nullopt;
    }
    const auto outcome = rules.outcome();
    // NaN amounts can get this far, because live_odds tests for finite values only after this
    // call.
    if (!outcome)
        refuse("live_odds(): this setting's amounts compare with nothing: the live session "
               "names no outcome");
    return outcome;
}

LiveOdds decided(LiveOutcome outcome, double balance)
{
    // The probabilities start at 0, so a certain outcome sets just one of them to 1; spins, states
    // and the error bound stay 0, as nothing was spun or solved.
    LiveOdds odds;
    switch (outcome) {
    case LiveOutcome::won:
        odds.won = 1;
        break;
    case LiveOutcome::lost:
        odds.lost = 1;
        break;
    case LiveOutcome::tied:
        odds.tied = 1;
        break;
    case LiveOutcome::table_limit:
        odds.table_limit = 1;
        break;
    }
    odds.final_balance = balance;
    return odds;
}

// The chain of the live session's states, solved; "Tied" taken out of the
// endings that the chain counts as "no" and None, by the visits.
template <class Arith>
LiveOdds on_chain(const Arith &arith, const Limits<Arith> &limits, PyObject *const *s,
                  const Budget &budget, std::optional<Spread> &spread, bool with_spins)
{
    Ref round = builtin_round();
    const ObjectArith objects(s[base_unit], round.get(), object_numbers());
    const Ref unit = Ref::borrow(s[base_unit]), maximum = Ref::borrow(s[max_straight_up]);
    const TableMaximum table(objects, unit, maximum);
    const TableByLevel by_level(table);
    SessionChain<Arith, LiveAutomaton<Arith>> chain(arith, limits, function);
    const Ref zero = integer(0);
    // Compared here because it works on Python objects, which needs the lock that the solving
    // below gives up.
    chain.negative_base(compare(s[base_unit], zero.get(), Py_LT));
    // Built and solved with the interpreter's lock released, as exact_odds
    // is: the table's answers are in hand.
    Odds odds;
    SolvedChain solved;
    without_the_lock([&](Watch &watch) {
        LiveAutomaton<Arith> automaton(arith, limits, by_level);
        Chain laid_out = chain.chain_of(automaton, automaton.start_units(), budget);
        Solved found = solve(laid_out, budget.tolerance, watch, function);
        // outcome() reads the chain and the visits, so it has to run before both are moved into
        // what is kept.
        odds = chain.in_units(outcome(laid_out, found.visits, found.error_bound));
        solved = chain.kept(std::move(laid_out), std::move(found.visits));
    });
    // An ending at the start's index is a tie. The chain has already counted it as "no" or None,
    // so its mass is moved, not added: with no = 0.50, none = 0.10, tied_lost = 0.02 and
    // tied_limit = 0.01, the result is lost 0.48, tied 0.03 and table_limit 0.09, still 0.60 in
    // all.
    double tied_lost = 0, tied_limit = 0;
    const std::int64_t start = solved.chain.start_index;
    for_each_ending(solved.chain, solved.visits, [&](std::int64_t j, const Move &m, double mass) {
        if (j == start)
            (j < m.no_below ? tied_lost : tied_limit) += mass;
    });
    LiveOdds live;
    live.won = odds.yes;
    live.lost = odds.no - tied_lost;
    live.tied = tied_lost + tied_limit;
    live.table_limit = odds.none - tied_limit;
    live.spins = odds.spins;
    live.final_balance = odds.final_balance;
    live.states = odds.states;
    live.error_bound = odds.error_bound;
    // An engaged optional is the caller's request; the empty Spread in it is replaced by the
    // computed one.
    if (spread)
        spread = spread_of(solved, odds.error_bound, spins_tail_asked, function, with_spins);
    return live;
}

template <class Arith>
Ref on_numbers(const OnNumbers<Arith> &on, PyObject *const *s, const Budget &budget,
               Asked distribution, double units)
{
    std::optional<Spread> spread;
    if (distribution != Asked::nothing)
        spread.emplace();
    const LiveOdds odds =
        on_chain(on.arith, on.limits, s, budget, spread, distribution == Asked::everything);
    return live_result(odds, units, spread ? &*spread : nullptr);
}

// Neither 64-bit integers nor counted hundredths hold the setting.
[[noreturn]] void off_hundredths(PyObject *const *s)
{
    // When all three amounts can be counted in hundredths, the base unit is what fails and the
    // message says so; otherwise the general refusal applies.
    const auto ib = as_rounded_real(s[initial_balance]), g = as_rounded_real(s[goal]);
    const auto ml = as_rounded_real(s[max_loss]);
    if (ib && g && ml && ib->counted() && g->counted() && ml->counted())
        refuse("live_odds(): the base unit's stakes and returns cannot be counted exactly in "
               "hundredths over this setting's range");
    beyond_native_numbers(function);
}

} // namespace

Ref live_odds(PyObject *const *s, PyObject *max_states, Asked distribution)
{
    const Budget budget = budget_for(max_states, function);
    for (int i = base_unit; i <= max_loss; ++i)
        if (!is_int_or_float(s[i])) {
            PyErr_Format(PyExc_TypeError,
                         "live_odds() computes with ints and floats only, not with %.200s",
                         Py_TYPE(s[i])->tp_name);
            throw PythonError{};
        }
    Ref balance;
    if (const auto outcome = stops_at_once(s, balance)) {
        const double value = PyFloat_AsDouble(balance.get());
        // -1 is also a valid balance, so only a pending Python error tells a failed conversion
        // apart.
        if (value == -1 && PyErr_Occurred())
            throw PythonError{};
        const LiveOdds odds = decided(*outcome, value);
        if (distribution == Asked::nothing)
            return live_result(odds, 1);
        Spread spread;
        spread.with_spins = distribution == Asked::everything;
        spread.at_once = std::move(balance);
        // The 0 is a placeholder: the result shows at_once in its place. The probability is 1
        // because there is a single ending.
        spread.final_balances.emplace_back(0, 1.0);
        // A session tied at once on 100 has a mean of 100 when the goal is missed; a won one has
        // no such case, and its field becomes None.
        if (*outcome != LiveOutcome::won)
            spread.mean_if_missed = value;
        return live_result(odds, 1, &spread);
    }
    if (any_not_finite(s, max_loss + 1))
        refuse_not_finite(function);
    try {
        // The live session's stakes and balances on the simulator's own
        // representation of the same settings.
        const Representation<> representation(s, true);
        const auto &chosen = representation.chosen();
        if (auto on = std::get_if<OnNumbers<Int64Arith>>(&chosen)) {
            if (beyond_int_chains(on->settings))
                beyond_native_numbers(function);
            // One unit is 1 here, so balances stay ints. The hundredths below pass 100 instead,
            // and 12345 units come out as 123.45.
            return on_numbers(*on, s, budget, distribution, 1);
        }
        if (auto on = std::get_if<OnNumbers<HundredthsArith>>(&chosen))
            return on_numbers(*on, s, budget, distribution, 100);
        off_hundredths(s);
    }
    catch (const NeedsWiderNumbers &) {
        // The try block spans the solving too, so this exception gives the same refusal wherever
        // in it the numbers run out.
        beyond_native_numbers(function);
    }
}

} // namespace tarnix::odds
