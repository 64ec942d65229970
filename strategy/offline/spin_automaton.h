// The small state of a session before a spin, and what one spin of the
// simulator makes of it.
//
// Apart from the balance, a spin depends on the level, the six-line counter
// (up to 9, and "10 or more", from where it changes nothing) and the stake
// the rules place next.  For each such small state and each class, the table
// holds the next small state and the change of the balance, found by running
// the progression's own code once at a probe balance.  The change is the same
// at every balance for whole numbers; for counted hundredths only where each
// return adds its rounding, which the caller checks at the balances it uses.
#pragma once

#include "arith/hundredths_arith.h"
#include "arith/native_arith.h"
#include "offline/simulated_session.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace tarnix {

// A balance in the representation's whole units (an int's own; hundredths),
// and an amount told apart from every other exactly.
template <class Arith>
struct Units;

template <>
struct Units<Int64Arith> {
    static constexpr std::int64_t lowest = -(std::int64_t{1} << 60);
    static constexpr std::int64_t highest = std::int64_t{1} << 60;
    static std::int64_t of(std::int64_t a) noexcept { return a; }
    static std::int64_t amount(std::int64_t units, std::int64_t) noexcept { return units; }
    static std::pair<std::int64_t, std::uint64_t> key(std::int64_t a) noexcept { return {a, 0}; }
};

template <>
struct Units<HundredthsArith> {
    static constexpr std::int64_t lowest = -(std::int64_t{1} << 48) + 1;
    static constexpr std::int64_t highest = (std::int64_t{1} << 48) - 1;
    static std::int64_t of(const Hundredths &a)
    {
        if (!a.counted())
            throw NeedsWiderNumbers{};
        return a.n;
    }
    // In the form (int or float) of `like`.
    static Hundredths amount(std::int64_t units, const Hundredths &like) noexcept
    {
        return {units, like.form};
    }
    static std::pair<std::int64_t, std::uint64_t> key(const Hundredths &a) noexcept
    {
        return {a.n, static_cast<std::uint64_t>(a.form)};
    }
};

template <class Arith>
class SpinAutomaton {
public:
    using Amount = typename Arith::Amount;
    using U = Units<Arith>;
    static constexpr int classes = 4; // the SpinClass values 1 to 4
    static constexpr long counts = 11; // 0 to 9, and 10 for "10 or more"

    struct State {
        long level;
        long count;
        Amount stake;              // as the rules keep it
        std::int64_t stake_taken;  // round(stake), in units
    };
    struct Step {
        int next;            // the next small state, or -1 past the last live level
        std::int64_t change; // of the balance before a spin, in units
    };

    // `first_draw`: a session on `arith` at its first draw, its stake taken.
    // Levels above `last_live_level` let no session go on: what leads there
    // ends.  `arith` outlives the table.
    SpinAutomaton(const Arith &arith, const Progression<Arith> &first_draw, long last_live_level)
        : arith_(arith), probe_(first_draw.balance())
    {
        add(first_draw.level(), first_draw.count(), first_draw.bet_amount());
        for (std::size_t s = 0; s < states_.size(); ++s)
            for (int c = 1; c <= classes; ++c)
                steps_.push_back(spin(s, static_cast<SpinClass>(c), last_live_level));
    }

    const std::vector<State> &states() const noexcept { return states_; }
    const Step &step(std::size_t state, SpinClass c) const noexcept
    {
        return steps_[state * classes + static_cast<std::size_t>(c) - 1];
    }

    // The progression at the draw of `state`, its stake taken from
    // `balance` (the balance before the spin, in units).
    Progression<Arith> at_draw(std::size_t state, std::int64_t balance, const Amount &like) const
    {
        const State &s = states_[state];
        Progression<Arith> p(arith_, U::amount(balance - s.stake_taken, like),
                             StakeKeeping::as_computed);
        p.fix_stake(arith_.copy(s.stake));
        p.restore(s.level, s.count, SpinClass::none);
        return p;
    }

    // Whether `p`, at a draw, is the small state `state` with `balance`
    // before its spin.
    bool is(const Progression<Arith> &p, std::size_t state, std::int64_t balance) const
    {
        const State &s = states_[state];
        return p.level() == s.level && std::min(p.count(), counts - 1) == s.count &&
               U::key(p.bet_amount()) == U::key(s.stake) &&
               U::of(p.balance()) + s.stake_taken == balance;
    }

private:
    int add(long level, long count, const Amount &stake)
    {
        count = std::min(count, counts - 1);
        auto key = std::make_tuple(level, count, U::key(stake));
        auto [it, fresh] = index_.try_emplace(key, static_cast<int>(states_.size()));
        if (fresh)
            states_.push_back({level, count, stake, U::of(arith_.round(stake))});
        return it->second;
    }

    Step spin(std::size_t state, SpinClass c, long last_live_level)
    {
        const std::int64_t before = U::of(probe_) + states_[state].stake_taken;
        Progression<Arith> p = at_draw(state, before, probe_);
        p.apply_result(c);
        const std::int64_t change = U::of(p.balance()) - before;
        if (p.level() > last_live_level)
            return {-1, change};
        const Amount stake = p.next_stake();
        return {add(p.level(), p.count(), stake), change};
    }

    const Arith &arith_;
    Amount probe_;
    std::vector<State> states_;
    std::vector<Step> steps_;
    std::map<std::tuple<long, long, std::pair<std::int64_t, std::uint64_t>>, int> index_;
};

} // namespace tarnix
