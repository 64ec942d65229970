// The live session's small states for the chain of its sessions: the
// progression as the live session keeps it (every stake rounded), under the
// live rules (rules/live_rules.h), run on a native representation.  Each
// state is tabled as the simulator's automaton tables its own: by the rules'
// own code at the least and the greatest balance from which it goes on,
// under a watch that notes any rounded sum that might move balances unalike.
//
// A live session stops at a balance for one of four outcomes.  From each
// state it is "Won" from the target on, "Lost" below the state's
// `not_lost_from`, "Tied" at the starting balance and "Table Limit" between
// (only where the level's straight-up stake is beyond the table's maximum).
// The chain carries these as the simulator's "yes", "no" and None, the
// starting balance aside; every state's outcomes are asked of the rules and
// checked to fall so.
#pragma once

#include "arith/native_arith.h"
#include "rules/table_maximum.h"
#include "session/automaton.h"
#include "session/small_states.h"
#include "rules/live_rules.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarnix::odds {

[[noreturn]] void refuse_natively(const char *format, ...);

// The table's maximum asked of the interpreter's numbers once per level, for
// all the levels a chain can hold, before the chain is built: then it is
// built and solved with the lock released.  Throws PythonError.
class TableByLevel {
public:
    // Far beyond the levels whose stakes native numbers can count.
    static constexpr long levels = 80;

    explicit TableByLevel(const TableMaximum &table)
    {
        for (long level = 1; level <= levels; ++level)
            answers_.push_back({table.within(level), table.beyond(level)});
    }

    bool within(long level) const { return answer(level).within; }
    bool beyond(long level) const { return answer(level).beyond; }

private:
    struct Answer {
        bool within, beyond;
    };
    const Answer &answer(long level) const
    {
        if (level < 1 || level > levels)
            throw NeedsWiderNumbers{};
        return answers_[static_cast<std::size_t>(level - 1)];
    }

    std::vector<Answer> answers_;
};

// `Arith` itself, with the tests the live rules make, noting as AlikeWatch
// does whether every rounded sum moved the balance alike.
template <class Arith>
class LiveWatch : public AlikeWatch<Arith> {
public:
    using Amount = typename Arith::Amount;

    LiveWatch(const Arith &inner, bool &alike) noexcept
        : AlikeWatch<Arith>(inner, alike), tests_(&inner)
    {
    }

    bool at_least(const Amount &a, const Amount &b) const { return tests_->at_least(a, b); }
    bool below(const Amount &a, const Amount &b) const { return tests_->below(a, b); }
    bool equal(const Amount &a, const Amount &b) const { return tests_->equal(a, b); }
    bool differs(const Amount &a, const Amount &b) const { return tests_->differs(a, b); }
    bool fits(const Amount &balance, const Amount &stake, const Amount &floor) const
    {
        return tests_->fits(balance, stake, floor);
    }
    bool falls_below(const Amount &balance, const Amount &stake, const Amount &floor) const
    {
        return tests_->falls_below(balance, stake, floor);
    }

private:
    const Arith *tests_;
};

template <TabledArith Arith>
class LiveAutomaton {
public:
    using Amount = typename Arith::Amount;
    using Units = std::int64_t;

    // A state at the continue test, the balance aside (its type, int or
    // float, is kept in `balance` with zero units).
    struct Shape {
        long level;
        long count;
        SpinClass last;
        Amount bet;
        Amount balance;
    };

    using Entry = small_states::Entry<Shape>;

    // Throws NeedsWiderNumbers where the start cannot be tabled.
    LiveAutomaton(const Arith &arith, const Limits<Arith> &limits, const TableByLevel &table)
        : arith_(arith), limits_(limits), table_(table)
    {
        Progression<Arith> start(arith, limits.initial_balance, StakeKeeping::rounded);
        rules(start).hold_first_stake();
        const auto units = arith.units_of(start.balance());
        if (!small_states::within_tables<Arith>(units))
            throw NeedsWiderNumbers{};
        start_ = *units;
        state_of(shape_of(start));
    }

    Units start_units() const noexcept { return start_; }

    // A state's entry, tabled first.
    Entry entry(std::uint32_t s)
    {
        if (!entries_[s])
            entries_[s] = table(shapes_[s]);
        return *entries_[s];
    }

private:
    static constexpr Units bound = Arith::units_bound;
    // Past this many states, the chain is refused.
    static constexpr std::size_t max_states = 1 << 14;

    template <class A>
    using Rules = LiveRules<A, Limits<Arith>, TableByLevel>;

    template <class A>
    Rules<A> rules(Progression<A> &p) const
    {
        return Rules<A>(p, limits_, table_);
    }

    using Key = small_states::Key<Amount>;

    // Every state keeps a stake: the set-up holds the first one.
    static Key key_of(const Shape &shape)
    {
        return small_states::key_of(shape.level, shape.count, shape.last, &shape.bet,
                                    shape.balance);
    }

    template <class P>
    Shape shape_of(const P &p) const
    {
        return {p.level(), small_states::count_told_apart(p.count()),
                small_states::last_told_apart(p.last_class()), p.bet_amount(),
                arith_.with_units(0, p.balance())};
    }

    template <class A>
    Progression<A> progression(const A &arith, const Shape &shape, Units balance) const
    {
        Progression<A> p(arith, arith_.with_units(balance, shape.balance), StakeKeeping::rounded);
        p.fix_stake(shape.bet);
        p.restore(shape.level, shape.count, shape.last);
        return p;
    }

    std::uint32_t state_of(const Shape &shape)
    {
        const Key key = key_of(shape);
        if (const auto found = shapes_.number_of(key))
            return *found;
        if (shapes_.size() >= max_states)
            throw NeedsWiderNumbers{};
        entries_.emplace_back();
        return shapes_.add(shape, key);
    }

    // One pass of the main loop at `balance`: the continue test and the
    // placement's stake check.  Nothing if the session goes on to a spin,
    // else the outcome it stops with.
    std::optional<LiveOutcome> stops_with(const Shape &shape, Units balance) const
    {
        Progression<Arith> p = progression(arith_, shape, balance);
        auto r = rules(p);
        if (r.goes_on() && r.place_stake())
            return std::nullopt;
        const auto outcome = r.outcome();
        if (!outcome)
            throw NeedsWiderNumbers{}; // amounts that compare with nothing
        return outcome;
    }

    // A spin of class `c` from `shape` at `balance`, where the session goes
    // on: the state it comes to and the balance's change, if every rounded
    // sum moved the balance alike.
    std::optional<std::pair<Shape, Units>> spin(const Shape &shape, Units balance,
                                                SpinClass c) const
    {
        return small_states::spun(arith_, balance, [&](bool &alike) {
            const LiveWatch<Arith> watch(arith_, alike);
            Progression<LiveWatch<Arith>> p = progression(watch, shape, balance);
            auto r = Rules<LiveWatch<Arith>>(p, limits_, table_);
            using After = std::optional<std::pair<Shape, Amount>>;
            if (!r.goes_on() || !r.place_stake())
                return After{};
            p.apply_result(c);
            return After{std::pair{shape_of(p), p.balance()}};
        });
    }

    Entry table(const Shape shape) // a copy: tabling adds states
    {
        Entry e{shape, false, 0, 0, 0, {}, {}};
        try {
            e.target_from = small_states::least(-bound, bound, [&](Units b) {
                Progression<Arith> p = progression(arith_, shape, b);
                return !rules(p).below_target();
            });
            if (e.target_from == bound)
                return e;
            e.go_on_from = small_states::least(-bound, e.target_from,
                                 [&](Units b) { return !stops_with(shape, b); });
            // Lost below some balance, the starting balance aside (it is
            // "Tied"): there the balance above it answers.
            e.not_lost_from = small_states::least(-bound, e.target_from, [&](Units b) {
                const Units at = b == start_ ? b + 1 : b;
                return stops_with(shape, at) != LiveOutcome::lost;
            });
            if (!outcomes_fall_as_told(e))
                refuse_natively("live_odds(): the live rules end this setting's sessions "
                                "otherwise than its chain can hold");
            if (e.go_on_from < e.target_from)
                for (int c = 0; c < spin_classes; ++c) {
                    const auto cls = static_cast<SpinClass>(c + 1);
                    auto low = spin(shape, e.go_on_from, cls);
                    auto high = spin(shape, e.target_from - 1, cls);
                    if (!small_states::alike(low, high, key_of))
                        return e;
                    e.change[c] = low->second;
                    e.next[c] = state_of(low->first);
                }
            e.tabled = true;
        }
        catch (const NeedsWiderNumbers &) {
            e.tabled = false;
        }
        return e;
    }

    // Below go_on_from the session stops "Lost" below not_lost_from and with
    // "Table Limit" from there, "Tied" at the start; from the target on it
    // is "Won".  Asked of the rules at a balance of each stretch.
    bool outcomes_fall_as_told(const Entry &e) const
    {
        auto is = [&](Units b, LiveOutcome expected) {
            return b < -bound || stops_with(e.shape, b) == expected;
        };
        auto beside_start = [&](Units b, Units step) { return b == start_ ? b + step : b; };
        const Units stop_below = e.go_on_from;
        if (e.not_lost_from > e.go_on_from)
            return false;
        bool fall = is(e.target_from, LiveOutcome::won);
        if (e.not_lost_from > -bound)
            fall = fall && is(beside_start(e.not_lost_from - 1, -1), LiveOutcome::lost);
        const Units high = beside_start(e.not_lost_from, 1);
        if (high < stop_below)
            fall = fall && is(high, LiveOutcome::table_limit);
        if (start_ < stop_below)
            fall = fall && is(start_, LiveOutcome::tied);
        return fall;
    }

    const Arith &arith_;
    const Limits<Arith> &limits_;
    const TableByLevel &table_;
    Units start_ = 0;
    small_states::Numbered<Shape, Key> shapes_;
    std::vector<std::optional<Entry>> entries_;
};

} // namespace tarnix::odds
