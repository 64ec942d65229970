// The chain of one setting's sessions on a native representation: its small
// states from the progression's own code, its balances from the limits as
// the simulator tests them, and what it comes to.
#pragma once

#include "chain_solver.h"
#include "offline/spin_automaton.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <type_traits>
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

inline std::int64_t ceil_div(std::int64_t a, std::int64_t b) noexcept // b > 0
{
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Stops a session at the draw after the one class it is given, if any.
struct OneSpin {
    SpinClass next_class;
    bool stopped = false;
    bool stop_here()
    {
        stopped = next_class == SpinClass::none;
        return stopped;
    }
    SpinClass next() { return std::exchange(next_class, SpinClass::none); }
};

// A session that ends before its first spin: with "yes" (the goal is 0) or
// "no" (the first stake does not fit); one that cannot end, refused.
Odds decided(Outcome outcome, double balance);

template <class Arith>
class SessionChain {
public:
    using Amount = typename Arith::Amount;
    using U = Units<Arith>;

    SessionChain(const Arith &arith, const Limits<Arith> &limits) : arith_(arith), limits_(limits) {}

    // Throws NeedsWiderNumbers where the native numbers cannot follow,
    // PythonError with a ValueError for what has no exact answer here.
    // `negative_base`: whether the base unit is below 0.
    Odds compute(const Amount &start_balance, bool negative_base, const Budget &budget)
    {
        SimulatedSession<Arith> session(arith_, limits_, start_balance);
        OneSpin none{SpinClass::none};
        Place place;
        const Outcome at_once = session.play_from(none, place);
        if (!none.stopped)
            return decided(at_once, static_cast<double>(U::of(start_balance)));
        if (negative_base)
            refuse("exact_odds(): a negative base unit stakes nothing from the balance and "
                   "lets it fall without a floor: its sessions have no finite set of states");
        const Progression<Arith> first_draw = session.progression();
        // Every balance after the first stake has its form (int or float).
        like_ = first_draw.balance();

        target_ = least([&](std::int64_t x) { return arith_.at_least(amount(x), limits_.target_balance); });
        const long last_live = live_levels();
        SpinAutomaton<Arith> automaton(arith_, first_draw, last_live);
        const std::int64_t start = U::of(first_draw.balance()) + automaton.states()[0].stake_taken;
        const Chain chain = lay_out(automaton, start);
        const std::int64_t states = chain.states();
        const double bytes = chain.slots() * doubles_per_slot * sizeof(double);
        if (static_cast<double>(states) > budget.states || bytes > budget.bytes)
            refuse("exact_odds(): this setting has %lld session states (%lld MB to solve them), "
                   "more than the %lld states or %lld MB that one computation may take",
                   static_cast<long long>(states), static_cast<long long>(bytes / 1e6),
                   static_cast<long long>(budget.states),
                   static_cast<long long>(budget.bytes / 1e6));
        if constexpr (!std::is_same_v<Arith, Int64Arith>)
            check_every_spin(automaton, chain);
        Solution s = solve(chain, budget.tolerance, budget.work);
        return {s.yes,
                s.no,
                s.none,
                s.spins,
                static_cast<double>(start) + s.final_shift * static_cast<double>(step_),
                states,
                s.error_bound};
    }

private:
    Amount amount(std::int64_t units) const { return U::amount(units, like_); }

    // The least balance in units for which `holds` does, `holds` being false
    // below it and true from it on; one past the range if it never holds.
    template <class Holds>
    static std::int64_t least(Holds holds)
    {
        std::int64_t low = U::lowest, high = U::highest + 1;
        while (low < high) {
            const std::int64_t mid = low + (high - low) / 2;
            if (holds(mid))
                high = mid;
            else
                low = mid + 1;
        }
        return low;
    }

    // The least balance before a spin at each level from which the session
    // goes on; the last level at which some balance below the target does.
    long live_levels()
    {
        for (long level = 1; level <= max_levels; ++level) {
            Progression<Arith> p(arith_, amount(0), StakeKeeping::as_computed);
            p.restore(level, 0, SpinClass::none);
            std::optional<Amount> stake;
            try {
                stake = p.level_stake();
            }
            catch (const NeedsWiderNumbers &) {
                // Beyond the tables no stake fits.
            }
            const std::int64_t from =
                stake ? least([&](std::int64_t x) {
                    return arith_.fits(amount(x), *stake, limits_.loss_floor);
                })
                      : target_;
            if (from >= target_)
                return level - 1;
            level_from_.push_back(from);
        }
        return max_levels;
    }
    static constexpr long max_levels = 64;

    Chain lay_out(const SpinAutomaton<Arith> &automaton, std::int64_t start)
    {
        const auto &states = automaton.states();
        step_ = 0;
        for (std::size_t s = 0; s < states.size(); ++s)
            for (int c = 1; c <= 4; ++c)
                step_ = std::gcd(step_, automaton.step(s, static_cast<SpinClass>(c)).change);
        if (step_ == 0)
            step_ = 1; // every stake and return rounds to nothing: one balance
        const std::int64_t low = start + ceil_div(level_from_[0] - start, step_) * step_;
        low_ = low;
        Chain chain;
        chain.balances = ceil_div(target_ - low, step_);
        chain.start_index = (start - low) / step_;
        auto index_of = [&](std::int64_t units) { return ceil_div(units - low, step_); };

        const std::size_t count = states.size();
        no_below_.resize(count);
        for (std::size_t s = 0; s < count; ++s)
            no_below_[s] = least([&](std::int64_t x) {
                return !arith_.falls_below(amount(x), states[s].stake, limits_.loss_floor);
            });

        // Small states that no spin tells apart are one: the same level, the
        // same verdict below the floor, and for each class the same change
        // into the same small state.
        std::vector<int> group(count);
        std::size_t groups = 0;
        for (;;) {
            std::map<std::vector<std::int64_t>, int> seen;
            std::vector<int> refined(count);
            for (std::size_t s = 0; s < count; ++s) {
                std::vector<std::int64_t> signature{states[s].level,
                                                    index_of(no_below_[s])};
                if (groups > 0) {
                    signature.push_back(group[s]);
                    for (int c = 1; c <= 4; ++c) {
                        const auto &step = automaton.step(s, static_cast<SpinClass>(c));
                        signature.push_back(step.change);
                        signature.push_back(step.next < 0 ? -1 : group[step.next]);
                    }
                }
                refined[s] = seen.try_emplace(signature, static_cast<int>(seen.size()))
                                 .first->second;
            }
            const bool stable = groups > 0 && seen.size() == groups;
            group = std::move(refined);
            groups = seen.size();
            if (stable)
                break;
        }

        // One small state of each group, the groups in the order of their levels.
        std::vector<int> first(groups, -1);
        for (std::size_t s = count; s-- > 0;)
            first[static_cast<std::size_t>(group[s])] = static_cast<int>(s);
        std::vector<int> order(groups);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return states[first[a]].level < states[first[b]].level;
        });
        std::vector<int> place(groups);
        for (std::size_t k = 0; k < groups; ++k)
            place[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
        position_.resize(count);
        for (std::size_t s = 0; s < count; ++s)
            position_[s] = place[static_cast<std::size_t>(group[s])];

        static constexpr double numbers[] = {0, 3, 12, 16, 6}; // of 37, by class
        for (int g : order) {
            const auto s = static_cast<std::size_t>(first[static_cast<std::size_t>(g)]);
            SmallState small;
            small.live_from = index_of(level_from_[static_cast<std::size_t>(states[s].level - 1)]);
            small.no_below = index_of(no_below_[s]);
            for (int c = 1; c <= 4; ++c) {
                const auto &step = automaton.step(s, static_cast<SpinClass>(c));
                const Move move{numbers[c] / 37, step.change / step_,
                                step.next < 0 ? -1 : position_[static_cast<std::size_t>(step.next)]};
                auto same = std::find_if(small.moves.begin(), small.moves.end(), [&](const Move &m) {
                    return m.shift == move.shift && m.next == move.next;
                });
                if (same != small.moves.end())
                    same->probability += move.probability;
                else
                    small.moves.push_back(move);
            }
            chain.small.push_back(std::move(small));
        }
        chain.start_state = position_[0];
        return chain;
    }

    // Where the representation might round a return differently at other
    // balances, every spin of the chain is played once by the simulator's
    // own code and must come out as the chain says.
    void check_every_spin(const SpinAutomaton<Arith> &automaton, const Chain &chain)
    {
        const auto &states = automaton.states();
        for (std::size_t s = 0; s < states.size(); ++s) {
            const SmallState &small = chain.small[static_cast<std::size_t>(position_[s])];
            for (std::int64_t i = small.live_from; i < chain.balances; ++i) {
                const std::int64_t balance = low_ + i * step_;
                for (SpinClass c : {SpinClass::straight_hit, SpinClass::six_line_hit})
                    if (!as_the_chain_says(automaton, s, balance, c))
                        refuse("exact_odds(): with this base unit a return rounds differently "
                               "at different balances, which the exact odds do not follow");
            }
            if (PyErr_CheckSignals() < 0)
                throw PythonError{};
        }
    }

    bool as_the_chain_says(const SpinAutomaton<Arith> &automaton, std::size_t s,
                           std::int64_t balance, SpinClass c) const
    {
        const auto &step = automaton.step(s, c);
        const std::int64_t after = balance + step.change;
        SimulatedSession<Arith> session(automaton.at_draw(s, balance, like_), limits_);
        OneSpin spin{c};
        Place place{Step::draw};
        const Outcome outcome = session.play_from(spin, place);
        if (after >= target_)
            return !spin.stopped && outcome == Outcome::yes;
        const bool goes_on =
            step.next >= 0 &&
            after >= level_from_[static_cast<std::size_t>(automaton.states()[step.next].level - 1)];
        if (goes_on)
            return spin.stopped && automaton.is(session.progression(), step.next, after);
        const Outcome verdict = after < no_below_[s] ? Outcome::no : Outcome::undecided;
        return !spin.stopped && outcome == verdict;
    }

    const Arith &arith_;
    const Limits<Arith> &limits_;
    Amount like_{};
    std::int64_t target_ = 0; // the least balance that reaches the goal
    std::int64_t step_ = 0;   // of the lattice, in units
    std::int64_t low_ = 0;    // its first balance
    std::vector<std::int64_t> level_from_; // by level, from 1
    std::vector<std::int64_t> no_below_;   // by small state
    std::vector<int> position_;            // of each small state in the chain
};

} // namespace tarnix::odds
