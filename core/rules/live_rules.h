// What the live session adds to the progression: the continue test of its
// main loop, the stake check of a placement and the outcome named at its
// end.  Written once over the arithmetic, as the progression is, for the
// live session on interpreter objects and for its exact odds on native
// numbers.
//
//   Limits   initial_balance, goal and max_loss after rounding and, where the
//            arithmetic has no side effects, loss_floor (initial_balance −
//            max_loss) and target_balance (initial_balance + goal) formed
//            once; otherwise they are formed at each use, as the session
//            forms them.
//   Table    within(level): base_unit × 4^(level − 1) ≤ max_straight_up;
//            beyond(level): base_unit × 4^(level − 1) > max_straight_up.
//
// Beyond the progression's needs, `Arith` has at_least, below, equal and
// differs (a ≥ b, a < b, a == b, a != b), and with no side effects fits and
// falls_below (balance − stake against the floor).
#pragma once

#include "rules/loss_floor.h"
#include "rules/progression.h"

#include <cstdint>
#include <optional>

namespace tarnix {

enum class LiveOutcome : std::uint8_t { won, lost, tied, table_limit };

template <class Arith, class Limits, class Table>
class LiveRules {
public:
    using Amount = typename Arith::Amount;

    LiveRules(Progression<Arith> &progression, const Limits &limits, const Table &table) noexcept
        : p_(progression), limits_(limits), table_(table)
    {
    }

    // At the set-up the latest stake is already the level-1 stake,
    // round(29 × base_unit), for the first continue test.
    void hold_first_stake()
    {
        const Arith &a = p_.arith();
        p_.fix_stake(a.round(a.base_times(BaseMultiple::level_stake)));
    }

    // The latest stake still fits above the loss floor, the target is not
    // reached, and the level's straight-up stake is within the table's
    // maximum; each clause only when the one before holds.  The first
    // clause tests the stake of the latest placement, not the coming one's.
    bool goes_on() const
    {
        return fits(p_.bet_amount()) && below_target() && table_.within(p_.level());
    }

    // The coming spin's stake, fixed by the progression and checked against
    // the loss floor with the same balance; taken only if it fits.  False
    // when it does not: then the session ends with that stake as its latest.
    bool place_stake()
    {
        p_.fix_stake(p_.next_stake());
        if (falls_below(p_.bet_amount()))
            return false;
        p_.take_stake();
        return true;
    }

    // The first condition that holds names the outcome; none holds only for
    // values that compare with nothing.
    std::optional<LiveOutcome> outcome() const
    {
        const Arith &a = p_.arith();
        const Amount &balance = p_.balance();
        if (a.at_least(balance, target_balance()))
            return LiveOutcome::won;
        if (falls_below(p_.bet_amount()) && a.differs(balance, limits_.initial_balance))
            return LiveOutcome::lost;
        if (a.equal(balance, limits_.initial_balance))
            return LiveOutcome::tied;
        if (table_.beyond(p_.level()))
            return LiveOutcome::table_limit;
        return std::nullopt;
    }

    bool below_target() const { return p_.arith().below(p_.balance(), target_balance()); }

private:
    // The limits' tests as the simulated session makes them (loss_floor.h).
    bool fits(const Amount &stake) const
    {
        return tarnix::stake_fits(p_.arith(), limits_, p_.balance(), stake);
    }
    bool falls_below(const Amount &stake) const
    {
        return tarnix::stake_falls_below(p_.arith(), limits_, p_.balance(), stake);
    }
    Amount target_balance() const { return tarnix::target_balance(p_.arith(), limits_); }

    Progression<Arith> &p_;
    const Limits &limits_;
    const Table &table_;
};

} // namespace tarnix
