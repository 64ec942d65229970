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
#include <cstdio>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

namespace tarnix::odds {

// A ValueError with the formatted text, raised with the lock held.
[[noreturn]] void refuse(const char *format, ...);
// Throws Refused with the formatted text: no interpreter call, for work
// that may run with the lock released.
[[noreturn]] void refuse_natively(const char *format, ...);
// Raises a Refused as its ValueError, the states as its attribute `states`
// (None where they are not known); the lock held.
[[noreturn]] void raise_refusal(const Refused &refused);

// Runs `work` with the interpreter's lock released, handing it the Watch
// that looks at pending signals; a Refused it throws is raised as its
// ValueError once the lock is held again.
template <class Work>
void without_the_lock(Work work)
{
    std::optional<Refused> refused;
    {
        ReleasedLock released;
        Watch watch(released.state());
        try {
            work(watch);
        }
        catch (Refused &r) {
            refused = std::move(r);
        }
    }
    if (refused)
        raise_refusal(*refused);
}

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
    Visits visits;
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

    // The simulator's sessions from `start_balance`, solved.
    // `negative_base`: whether the base unit is below 0.  Throws
    // NeedsWiderNumbers where the native numbers cannot follow, Refused for
    // what has no exact answer here, PythonError where `watch` raises.
    // Makes no interpreter call of its own: the lock may be released.
    Odds compute(const Amount &start_balance, bool negative_base, const Budget &budget,
                 Watch &watch)
    {
        const Chain chain = chain_from(start_balance, negative_base, budget);
        if (chain.balances == 0)
            return decided_odds_;
        Solved solved = solve(chain, budget.tolerance, watch, function_);
        return in_units(outcome(chain, solved.visits, solved.error_bound));
    }

    // The chain of the simulator's sessions from `start_balance`, checked
    // against the budget before the solver allocates anything; a chain of no
    // balances if the session is decided before a spin (its odds then in
    // `decided_odds`).  Throws as compute().
    Chain chain_from(const Amount &start_balance, bool negative_base, const Budget &budget)
    {
        const auto units = arith_.units_of(start_balance);
        if (!units)
            throw NeedsWiderNumbers{};
        start_ = *units;
        if (auto outcome = before_a_spin(arith_, limits_, start_balance)) {
            decided_odds_ = decided(*outcome, static_cast<double>(*units));
            return {};
        }
        negative_base_ = negative_base;
        Tabled automaton(arith_, limits_);
        return chain_of(automaton, *units, budget);
    }

    // The chain of the states `automaton` comes to from its start, at
    // `start` units, checked against the budget.  Throws Refused.
    Chain chain_of(Tabled &automaton, std::int64_t start, const Budget &budget)
    {
        start_ = start;
        const std::vector<Entry> entries = every_state(automaton);
        Chain chain = lay_out(entries, start);
        check_budget(chain, budget);
        return chain;
    }

    // The chain of `automaton` solved with the lock held, refusals raised
    // as ValueErrors; `keep_visits` keeps the visits in `solved`.
    Odds solve_from(Tabled &automaton, std::int64_t start, const Budget &budget,
                    Watch *watch, SolvedChain &solved, bool keep_visits)
    {
        Watch holding_the_lock;
        try {
            solved.chain = chain_of(automaton, start, budget);
            Solved found = solve(solved.chain, budget.tolerance,
                                 watch != nullptr ? *watch : holding_the_lock, function_);
            solved.low = low_;
            solved.step = step_;
            const Odds odds = in_units(outcome(solved.chain, found.visits, found.error_bound));
            if (keep_visits)
                solved.visits = std::move(found.visits);
            return odds;
        }
        catch (const Refused &refused) {
            raise_refusal(refused);
        }
    }

    const Odds &decided_odds() const noexcept { return decided_odds_; }

    // Whether the base unit is below 0, for chain_of() and solve_from().
    void negative_base(bool negative) noexcept { negative_base_ = negative; }

    // A chain that chain_from() laid out, with the visits found for it, on
    // its lattice.
    SolvedChain kept(Chain chain, Visits visits) const
    {
        return {std::move(chain), std::move(visits), low_, step_};
    }

    // The solver's odds with the final balance in the representation's
    // units.
    Odds in_units(Odds odds) const noexcept
    {
        odds.final_balance = static_cast<double>(start_) +
                             odds.final_balance * static_cast<double>(step_);
        return odds;
    }

private:
    // The states a session can come to from its start, each tabled.
    std::vector<Entry> every_state(Tabled &automaton) const
    {
        if (negative_base_)
            return every_state_reached(automaton);
        std::vector<Entry> entries;
        std::map<std::uint32_t, std::size_t> seen{{0, 0}};
        std::vector<std::uint32_t> order{0};
        for (std::size_t k = 0; k < order.size(); ++k) {
            Entry e = automaton.entry(order[k]);
            if (!e.tabled)
                refuse_natively("%s(): with this setting a spin moves the balance by an amount "
                                "that depends on the balance (a return rounds differently at "
                                "different balances), or the session has more small states "
                                "than are tabled: the exact odds do not follow it",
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

    [[noreturn]] void refuse_negative_base() const
    {
        refuse_natively("%s(): with this negative base unit misses raise the level without an "
                        "end while the balance falls a level's stake below the floor: its "
                        "sessions have no finite set of states",
                        function_);
    }

    // With a negative base unit a stake adds to the balance and every level
    // goes on from some balance, however high: the small states alone have
    // no end.  The balances a session comes to in each (from the least to
    // the greatest) tell which it goes on from at all; those it never goes
    // on from end a session wherever it comes to them, and what they would
    // lead to is not asked.  Refused where the small states still have no
    // end.
    std::vector<Entry> every_state_reached(Tabled &automaton) const
    {
        std::vector<Entry> entries;
        std::map<std::uint32_t, std::size_t> index; // the automaton's state, in `entries`
        std::vector<std::pair<std::int64_t, std::int64_t>> reached; // least, greatest balance
        std::vector<std::size_t> todo;
        auto reach = [&](std::uint32_t s, std::int64_t least, std::int64_t greatest) {
            const auto [at, fresh] = index.try_emplace(s, entries.size());
            if (fresh) {
                Entry e = automaton.entry(s);
                if (!e.tabled)
                    refuse_negative_base();
                entries.push_back(std::move(e));
                reached.emplace_back(least, greatest);
                todo.push_back(at->second);
                return;
            }
            auto &[low, high] = reached[at->second];
            if (least < low || greatest > high) {
                low = std::min(low, least);
                high = std::max(high, greatest);
                todo.push_back(at->second);
            }
        };
        auto goes_on = [&](std::size_t k) {
            const Entry &e = entries[k];
            return std::pair{std::max(reached[k].first, e.go_on_from),
                             std::min(reached[k].second, e.target_from - 1)};
        };
        reach(0, start_, start_);
        for (std::int64_t passes = 0; !todo.empty(); ++passes) {
            if (passes > (std::int64_t{1} << 26))
                refuse_negative_base();
            const std::size_t k = todo.back();
            todo.pop_back();
            const auto [least, greatest] = goes_on(k);
            if (least > greatest)
                continue;
            const Entry e = entries[k]; // a copy: reach() adds entries
            for (int c = 0; c < spin_classes; ++c)
                reach(e.next[c], least + e.change[c], greatest + e.change[c]);
        }
        for (std::size_t k = 0; k < entries.size(); ++k) {
            Entry &e = entries[k];
            const auto [least, greatest] = goes_on(k);
            if (least > greatest) {
                e.go_on_from = e.target_from;
                e.next.fill(static_cast<std::uint32_t>(k));
            }
            else
                for (std::uint32_t &next : e.next)
                    next = static_cast<std::uint32_t>(index.at(next));
        }
        return entries;
    }

    // The lattice of balances: the start and whole steps that every change
    // is made of, from the least balance at which a state goes on to the
    // target.
    struct Lattice {
        std::int64_t step, low, target;
        std::int64_t balances, start_index;

        // A balance's index (rounded up); past the last for "never".
        std::int64_t index_of(std::int64_t units) const noexcept
        {
            return units == std::numeric_limits<std::int64_t>::max()
                       ? balances
                       : ceil_div(units - low, step);
        }
    };

    static bool goes_on(const Entry &e, std::int64_t target) noexcept
    {
        return e.go_on_from < target;
    }

    Lattice lattice_of(const std::vector<Entry> &entries, std::int64_t start) const
    {
        const std::int64_t target = entries[0].target_from;
        for (const Entry &e : entries)
            if (e.target_from != target)
                refuse_natively("%s(): the goal is not reached at one balance for every state",
                                function_);
        std::int64_t step = 0;
        std::int64_t lowest = start;
        for (const Entry &e : entries)
            if (goes_on(e, target)) {
                lowest = std::min(lowest, e.go_on_from);
                for (std::int64_t change : e.change)
                    step = std::gcd(step, change);
            }
        if (step == 0)
            step = 1; // every stake and return rounds to nothing: one balance
        const std::int64_t low = start + ceil_div(lowest - start, step) * step;
        return {step, low, target, ceil_div(target - low, step), (start - low) / step};
    }

    // States that no spin tells apart are one: from the same balance on
    // they go on, and for each class they change the balance alike into the
    // same state, or end with the same verdict.  Found by refining the
    // partition by where each state goes on until no class splits a group.
    // Those that never go on are no states of the chain (group −1): their
    // verdict goes with the moves.  Returns each state's group.
    static std::vector<int> merged(const std::vector<Entry> &entries, const Lattice &lattice,
                                   std::size_t &groups)
    {
        const std::size_t count = entries.size();
        std::vector<int> group(count, -1);
        groups = 0;
        for (bool first = true;; first = false) {
            std::map<std::vector<std::int64_t>, int> seen;
            std::vector<int> refined(count, -1);
            for (std::size_t s = 0; s < count; ++s) {
                const Entry &e = entries[s];
                if (!goes_on(e, lattice.target))
                    continue;
                std::vector<std::int64_t> signature{lattice.index_of(e.go_on_from)};
                if (!first) {
                    signature.push_back(group[s]);
                    for (int c = 0; c < spin_classes; ++c) {
                        const std::size_t next = e.next[c];
                        signature.push_back(e.change[c]);
                        signature.push_back(group[next]);
                        signature.push_back(lattice.index_of(entries[next].not_lost_from));
                    }
                }
                refined[s] = seen.try_emplace(signature, static_cast<int>(seen.size()))
                                 .first->second;
            }
            const bool stable = !first && seen.size() == groups;
            group = std::move(refined);
            groups = seen.size();
            if (stable)
                return group;
        }
    }

    // One state of each group (its first), the groups in the order of the
    // balances from which they go on: the chain's small states.
    static std::vector<std::size_t> ordered(const std::vector<Entry> &entries,
                                            const std::vector<int> &group, std::size_t groups)
    {
        std::vector<std::size_t> first(groups, entries.size());
        for (std::size_t s = entries.size(); s-- > 0;)
            if (group[s] >= 0)
                first[static_cast<std::size_t>(group[s])] = s;
        std::stable_sort(first.begin(), first.end(), [&](std::size_t a, std::size_t b) {
            return entries[a].go_on_from < entries[b].go_on_from;
        });
        return first;
    }

    // A small state's moves, one per class, those of one change into one
    // state with one verdict added up.
    static SmallState small_state(const std::vector<Entry> &entries, const Entry &e,
                                  const Lattice &lattice, const std::vector<int> &place_of)
    {
        SmallState small;
        small.live_from = lattice.index_of(e.go_on_from);
        for (int c = 0; c < spin_classes; ++c) {
            const std::size_t next = e.next[c];
            const int numbers = numbers_of_class[static_cast<std::size_t>(c)];
            const Move move{numbers, probability_of(numbers), e.change[c] / lattice.step,
                            place_of[next], lattice.index_of(entries[next].not_lost_from)};
            auto same = std::find_if(small.moves.begin(), small.moves.end(), [&](const Move &m) {
                return m.shift == move.shift && m.next == move.next && m.no_below == move.no_below;
            });
            if (same != small.moves.end()) {
                same->numbers += move.numbers;
                same->probability = probability_of(same->numbers);
            }
            else
                small.moves.push_back(move);
        }
        return small;
    }

    Chain lay_out(const std::vector<Entry> &entries, std::int64_t start)
    {
        const Lattice lattice = lattice_of(entries, start);
        step_ = lattice.step;
        low_ = lattice.low;
        std::size_t groups = 0;
        const std::vector<int> group = merged(entries, lattice, groups);
        const std::vector<std::size_t> first = ordered(entries, group, groups);
        // Each state's small state in the chain, −1 for those that never go on.
        std::vector<int> place_of_group(groups);
        for (std::size_t k = 0; k < groups; ++k)
            place_of_group[static_cast<std::size_t>(group[first[k]])] = static_cast<int>(k);
        std::vector<int> place_of(entries.size(), -1);
        for (std::size_t s = 0; s < entries.size(); ++s)
            if (group[s] >= 0)
                place_of[s] = place_of_group[static_cast<std::size_t>(group[s])];
        Chain chain;
        chain.balances = lattice.balances;
        chain.start_index = lattice.start_index;
        chain.start_state = place_of[0];
        for (std::size_t s : first)
            chain.small.push_back(small_state(entries, entries[s], lattice, place_of));
        return chain;
    }

    // Refused before anything of the solver's is allocated.
    void check_budget(const Chain &chain, const Budget &budget) const
    {
        const std::int64_t states = chain.states();
        const double bytes = solver_bytes(chain);
        if (static_cast<double>(states) > budget.states || bytes > budget.bytes) {
            char text[400];
            std::snprintf(text, sizeof text,
                          "%s(): this setting has %lld session states (%lld MB to "
                          "solve them), more than the %lld states or %lld MB that one "
                          "computation may take",
                          function_, static_cast<long long>(states), static_cast<long long>(bytes / 1e6),
                          static_cast<long long>(budget.states),
                          static_cast<long long>(budget.bytes / 1e6));
            throw Refused{text, states};
        }
    }

    const Arith &arith_;
    const Limits<Arith> &limits_;
    const char *function_;
    std::int64_t start_ = 0; // the start, in units
    std::int64_t step_ = 1;  // of the lattice, in units
    std::int64_t low_ = 0;   // its lowest balance, in units
    bool negative_base_ = false;
    Odds decided_odds_;
};

} // namespace tarnix::odds
