// The table's maximum stake on one straight-up number against the level's
// straight-up stake, base_unit × 4^(level − 1), on the interpreter's numbers
// as the live session has them.  The live rules' `Table` (rules/live_rules.h).
#pragma once

#include "api.h"
#include "arith/object_arith.h"

namespace tarnix {

class TableMaximum {
public:
    // All three must outlive it.
    TableMaximum(const ObjectArith &arith, const Ref &base_unit, const Ref &max_straight_up) noexcept
        : arith_(arith), base_unit_(base_unit), max_straight_up_(max_straight_up)
    {
    }

    Ref straight_up_stake(long level) const { return arith_.scaled(base_unit_, level); }

    // stake <= max_straight_up, and stake > max_straight_up: two tests, as
    // the session makes them (they differ for values that compare with
    // nothing).
    bool within(long level) const
    {
        return arith_.at_most(straight_up_stake(level), max_straight_up_.get());
    }
    bool beyond(long level) const
    {
        return compare(straight_up_stake(level).get(), max_straight_up_.get(), Py_GT);
    }

private:
    const ObjectArith &arith_;
    const Ref &base_unit_;
    const Ref &max_straight_up_;
};

} // namespace tarnix
