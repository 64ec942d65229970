// The chain of one setting's sessions on a native representation: its small
// states and their steps from the simulator's automaton (the progression's
// own code, tabled where every balance moves alike), laid out along the
// balance, and what it comes to.
#pragma once

#include "arith/hundredths_arith.h"
#include "arith/native_arith.h"
#include "chain_solver.h"
#include "session/automaton.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

namespace tarnix::odds {

// What one session comes to, in the representation's units.
struct Odds {
    double yes = 0, no = 0, none = 0;
    double spins = 0;
    double final_balance = 0; // units
    std::int64_t states = 0;
    double error_bound = 0;
};

[[noreturn]] void refuse(const char *format, ...);

// A session that ends before its first spin: with "yes" (the goal is 0),
// "no" (the first stake does not fit) or None (a base unit of 0).
Odds decided(Outcome outcome, double balance);

inline std::int64_t ceil_div(std::int64_t a, std::int64_t b) noexcept // b > 0
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Stops a session at its first draw.
struct FirstDraw {
    bool stopped = false;
    bool stop_here() { return stopped = true; }
    SpinClass next() { return SpinClass::none; }
};

// The outcome of a session that ends before its first spin, if it does.
template <class Arith>
std::optional<Outcome> before_a_spin(const Arith &arith, const Limits<Arith> &limits,
                                     const typename Arith::Amount &start)
{
    SimulatedSession<Arith> session(arith, limits, start);
    FirstDraw first;
    Place place;
    const Outcome outcome = session.play_from(first, place);
    if (first.stopped)
        return std::nullopt;
    return outcome;
}

// A chain solved, with what it was laid out on: the balance of lattice index
// i is `low` + i × `step` units.
struct SolvedChain {
    Chain chain;
    Solution solution;
    std::vector<double> visits; // as solve() lays them out
    std::int64_t low = 0, step = 1;
};

// `Tabled`: the sessions' small states, each with the least balance from
// which it goes on, the balance from which the goal is reached, the least
// balance from which a session that stops there is not lost, and for each
// class of spin the change of the balance and the next state; state 0 is
// the start.  By default the simulator's automaton.
template <class Arith, class Tabled = Automaton<Arith>>
class SessionChain {
public:
    using Amount = typename Arith::Amount;
    using Entry = typename Tabled::Entry;

    // `function`: the name the refusals give.
    SessionChain(const Arith &arith, const Limits<Arith> &limits,
                 const char *function = "exact_odds")
        : arith_(arith), limits_(limits), function_(function)
    {
    }

    // `negative_base`: whether the base unit is below 0.  Throws
    // NeedsWiderNumbers where the native numbers cannot follow, PythonError
    // with a ValueError for what has no exact answer here.  `relaxation` and
    // `solution` (where the solver's sweeps are told) only for the tests.
    Odds compute(const Amount &start_balance, bool negative_base, const Budget &budget,
                 const Relaxation &relaxation = {}, Solution *solution = nullptr)
    {
        const auto units = arith_.units_of(start_balance);
        if (!units)
            throw NeedsWiderNumbers{};
        if (auto outcome = before_a_spin(arith_, limits_, start_balance))
            return decided(*outcome, static_cast<double>(*units));
        if (negative_base)
            refuse("exact_odds(): a negative base unit stakes nothing from the balance and "
                   "lets it fall without a floor: its sessions have no finite set of states");
        Tabled automaton(arith_, limits_);
        SolvedChain solved;
        const Odds odds = solve_from(automaton, *units, budget, relaxation, solved, false);
        if (solution != nullptr)
            *solution = solved.solution;
        return odds;
    }

    // The chain of the states `automaton` comes to from its start, at
    // `start` units, solved; `keep_visits` keeps the visits in `solved`.
    Odds solve_from(Tabled &automaton, std::int64_t start, const Budget &budget,
                    const Relaxation &relaxation, SolvedChain &solved, bool keep_visits)
    {
        const std::vector<Entry> entries = every_state(automaton);
        solved.chain = lay_out(entries, start);
        const Chain &chain = solved.chain;
        const std::int64_t states = chain.states();
        const double bytes = chain.slots() * doubles_per_slot * sizeof(double);
        if (static_cast<double>(states) > budget.states || bytes > budget.bytes)
            refuse("%s(): this setting has %lld session states (%lld MB to solve them), "
                   "more than the %lld states or %lld MB that one computation may take",
                   function_, static_cast<long long>(states), static_cast<long long>(bytes / 1e6),
                   static_cast<long long>(budget.states),
                   static_cast<long long>(budget.bytes / 1e6));
        solved.solution = solve(chain, budget.tolerance, budget.work, relaxation,
                                keep_visits ? &solved.visits : nullptr);
        solved.low = low_;
        solved.step = step_;
        const Solution &s = solved.solution;
        return {s.yes,
                s.no,
                s.none,
                s.spins,
                static_cast<double>(start) + s.final_shift * static_cast<double>(step_),
                states,
                s.error_bound};
    }

private:
    // The states a session can come to from its start, each tabled.
    std::vector<Entry> every_state(Tabled &automaton) const
    {
        std::vector<Entry> entries;
        std::map<std::uint32_t, std::size_t> seen{{0, 0}};
        std::vector<std::uint32_t> order{0};
        for (std::size_t k = 0; k < order.size(); ++k) {
            Entry e = automaton.entry(order[k]);
            if (!e.tabled)
                refuse("%s(): with this setting a spin moves the balance by an amount "
                       "that depends on the balance (a return rounds differently at different "
                       "balances), or the session has more small states than are tabled: the "
                       "exact odds do not follow it",
                       function_);
            for (std::uint32_t next : e.next)
                if (seen.try_emplace(next, order.size()).second)
                    order.push_back(next);
            entries.push_back(std::move(e));
        }
        // The states' own numbers, from here on.
        for (Entry &e : entries)
            for (std::uint32_t &next : e.next)
                next = static_cast<std::uint32_t>(seen.at(next));
        return entries;
    }

    Chain lay_out(const std::vector<Entry> &entries, std::int64_t start)
    {
        const std::size_t count = entries.size();
        const std::int64_t target = entries[0].target_from;
        for (const Entry &e : entries)
            if (e.target_from != target)
                refuse("%s(): the goal is not reached at one balance for every state", function_);
        auto goes_on = [&](std::size_t s) { return entries[s].go_on_from < target; };

        // The lattice: the start and whole steps that every change is made of.
        step_ = 0;
        std::int64_t lowest = start;
        for (std::size_t s = 0; s < count; ++s)
            if (goes_on(s)) {
                lowest = std::min(lowest, entries[s].go_on_from);
                for (std::int64_t change : entries[s].change)
                    step_ = std::gcd(step_, change);
            }
        if (step_ == 0)
            step_ = 1; // every stake and return rounds to nothing: one balance
        const std::int64_t low = start + ceil_div(lowest - start, step_) * step_;
        low_ = low;
        Chain chain;
        chain.balances = ceil_div(target - low, step_);
        chain.start_index = (start - low) / step_;
        // A balance's lattice index (rounded up); "never" past the last.
        auto index_of = [&](std::int64_t units) {
            return units == std::numeric_limits<std::int64_t>::max()
                       ? chain.balances
                       : ceil_div(units - low, step_);
        };

        // States that no spin tells apart are one: from the same balance on
        // they go on, and for each class they change the balance alike into
        // the same state, or end with the same verdict.  Those that never go
        // on are no states of the chain: their verdict goes with the moves.
        std::vector<int> group(count, -1);
        std::size_t groups = 0;
        for (bool first = true;; first = false) {
            std::map<std::vector<std::int64_t>, int> seen;
            std::vector<int> refined(count, -1);
            for (std::size_t s = 0; s < count; ++s) {
                if (!goes_on(s))
                    continue;
                std::vector<std::int64_t> signature{index_of(entries[s].go_on_from)};
                if (!first) {
                    signature.push_back(group[s]);
                    for (int c = 0; c < spin_classes; ++c) {
                        const std::size_t next = entries[s].next[c];
                        signature.push_back(entries[s].change[c]);
                        signature.push_back(group[next]);
                        signature.push_back(index_of(entries[next].not_lost_from));
                    }
                }
                refined[s] = seen.try_emplace(signature, static_cast<int>(seen.size()))
                                 .first->second;
            }
            const bool stable = !first && seen.size() == groups;
            group = std::move(refined);
            groups = seen.size();
            if (stable)
                break;
        }

        // One state of each group, the groups in the order of the balances
        // from which they go on.
        std::vector<std::size_t> first(groups, count);
        for (std::size_t s = count; s-- > 0;)
            if (group[s] >= 0)
                first[static_cast<std::size_t>(group[s])] = s;
        std::vector<int> order(groups);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return entries[first[static_cast<std::size_t>(a)]].go_on_from <
                   entries[first[static_cast<std::size_t>(b)]].go_on_from;
        });
        std::vector<int> place(groups);
        for (std::size_t k = 0; k < groups; ++k)
            place[static_cast<std::size_t>(order[k])] = static_cast<int>(k);

        static constexpr double numbers[] = {3, 12, 16, 6}; // of 37, by class
        for (int g : order) {
            const Entry &e = entries[first[static_cast<std::size_t>(g)]];
            SmallState small;
            small.live_from = index_of(e.go_on_from);
            for (int c = 0; c < spin_classes; ++c) {
                const std::size_t next = e.next[c];
                const Move move{numbers[c] / 37, e.change[c] / step_,
                                group[next] < 0 ? -1 : place[static_cast<std::size_t>(group[next])],
                                index_of(entries[next].not_lost_from)};
                auto same = std::find_if(small.moves.begin(), small.moves.end(), [&](const Move &m) {
                    return m.shift == move.shift && m.next == move.next &&
                           m.no_below == move.no_below;
                });
                if (same != small.moves.end())
                    same->probability += move.probability;
                else
                    small.moves.push_back(move);
            }
            chain.small.push_back(std::move(small));
        }
        chain.start_state = place[static_cast<std::size_t>(group[0])];
        return chain;
    }

    const Arith &arith_;
    const Limits<Arith> &limits_;
    const char *function_;
    std::int64_t step_ = 0; // of the lattice, in units
    std::int64_t low_ = 0;  // its index 0, in units
};

} // namespace tarnix::odds
