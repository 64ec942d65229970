// The progression: the stake of each spin, and what a spin's class does to
// the balance, the six-line counter and the level.  Written once; the number
// representation is the `Arith` parameter:
//
//   Amount                   the type of every amount
//   base_times(m)            m × base_unit, the constant first, for one of
//                            the BaseMultiples
//   holding                  how the progression holds the arithmetic
//   scaled(x, level)         x × 4^(level − 1), an exact integer power
//   times4(x)                4 × x
//   round(x)                 round(x, 2)
//   rounded_plus(a, b)       round(a + b, 2), the sum itself never kept
//   rounded_minus(a, b)      round(a − b, 2), likewise
//   plus(a, b), minus(a, b)  a + b, a − b
//   copy(a)                  the same amount once more
//
// Each operation either returns its result or throws (an interpreter error,
// or a native representation's request for wider numbers); every method below
// computes first and assigns last, so a throw leaves the state as it was
// (how a session then goes on is in strategy/offline/README.md, "Widening").
#pragma once

#include "arith/holding.h"
#include "rules/spin_class.h"

#include <utility>

namespace tarnix {

// How a stake above level 1 is kept: as computed (the simulator), or rounded
// like every stake placed at a table (the live session).
enum class StakeKeeping { as_computed, rounded };

template <class Arith>
class Progression {
public:
    using Amount = typename Arith::Amount;

    Progression(const Arith &arith, Amount balance, StakeKeeping keeping)
        : arith_(arith), balance_(std::move(balance)), keeping_(keeping)
    {
    }

    // (29 × base_unit) × 4^(level − 1)
    Amount level_stake() const
    {
        return arith_.scaled(arith_.base_times(BaseMultiple::level_stake), level_);
    }

    // The stake of the coming spin, by the level and the class of the last.
    Amount next_stake() const
    {
        if (level_ == 1)
            return arith_.round(arith_.base_times(BaseMultiple::level_stake));
        switch (last_) {
        case SpinClass::miss:
            return kept(arith_.times4(bet_amount_));
        case SpinClass::six_line_hit:
            // Also after the ninth six-line hit lowered the level: the same
            // stake again, as it is placed again at the table.
            return arith_.copy(bet_amount_);
        default:
            return kept(level_stake());
        }
    }

    void fix_stake(Amount stake)
    {
        bet_amount_ = std::move(stake);
        has_stake_ = true;
    }

    // balance := round(balance − round(bet_amount))
    void take_stake() { balance_ = arith_.rounded_minus(balance_, arith_.round(bet_amount_)); }

    void apply_result(SpinClass result)
    {
        // With as few branches on the class as the rules allow: the class is
        // a fresh random draw at every spin, so a branch on it is often
        // mispredicted.
        const bool hit = result == SpinClass::straight_hit || result == SpinClass::corner_hit;
        const bool six_line = result == SpinClass::six_line_hit;
        const long units = return_units[static_cast<unsigned>(result)];
        if (units != 0)
            balance_ = credited(static_cast<BaseMultiple>(units));
        // count := 0 after a hit, count + 1 after a six-line hit
        count_ = (count_ + six_line) * !hit;
        // down by one after a hit, or the ninth six-line hit, above level 1;
        // bitwise, not short-circuit, so as not to branch
        const bool lowered = (hit | (six_line & (count_ == 9))) & (level_ > 1);
        level_ += static_cast<long>(result == SpinClass::miss) - static_cast<long>(lowered);
        last_ = result;
    }

    const Arith &arith() const noexcept { return arith_; }
    const Amount &balance() const noexcept { return balance_; }
    const Amount &bet_amount() const noexcept { return bet_amount_; }
    bool has_stake() const noexcept { return has_stake_; }
    long level() const noexcept { return level_; }
    long count() const noexcept { return count_; }
    SpinClass last_class() const noexcept { return last_; }

    // The same state in another representation, to go on where this one
    // cannot follow the numbers any more.
    template <class Wider, class Convert>
    Progression<Wider> widened(const Wider &wider, Convert &&convert) const
    {
        Progression<Wider> next(wider, convert(balance_), keeping_);
        if (has_stake_)
            next.fix_stake(convert(bet_amount_));
        next.restore(level_, count_, last_);
        return next;
    }

    void restore(long level, long count, SpinClass last) noexcept
    {
        level_ = level;
        count_ = count;
        last_ = last;
    }

private:
    Amount kept(Amount stake) const
    {
        if (keeping_ == StakeKeeping::rounded)
            return arith_.round(stake);
        return stake;
    }

    // round(balance + (m × base_unit) × 4^(level − 1)), at the level before
    // the spin moves it
    Amount credited(BaseMultiple m) const
    {
        return arith_.rounded_plus(balance_, arith_.scaled(arith_.base_times(m), level_));
    }

    Held<Arith> arith_;
    Amount balance_;
    Amount bet_amount_{};
    StakeKeeping keeping_;
    bool has_stake_ = false;
    long level_ = 1;
    long count_ = 0;
    SpinClass last_ = SpinClass::none;
};

} // namespace tarnix
