// The limits as the simulated and the live session both test them: the
// loss floor, the target, and a stake against the floor.  The limits form
// the floor and the target at the start where that runs no code of a
// number type; otherwise they are formed at each use, as the rules do.
#pragma once

namespace tarnix {

template <class Arith, class Limits>
typename Arith::Amount loss_floor(const Arith &a, const Limits &limits)
{
    if constexpr (Arith::side_effect_free)
        return limits.loss_floor;
    else
        return a.minus(limits.initial_balance, limits.max_loss);
}

template <class Arith, class Limits>
typename Arith::Amount target_balance(const Arith &a, const Limits &limits)
{
    if constexpr (Arith::side_effect_free)
        return limits.target_balance;
    else
        return a.plus(limits.initial_balance, limits.goal);
}

// balance − stake ≥ loss floor, and balance − stake < loss floor: the
// difference first, then the floor, as the interpreter evaluates them.
template <class Arith, class Limits>
bool stake_fits(const Arith &a, const Limits &limits, const typename Arith::Amount &balance,
                const typename Arith::Amount &stake)
{
    if constexpr (Arith::side_effect_free)
        return a.fits(balance, stake, limits.loss_floor);
    else {
        typename Arith::Amount left = a.minus(balance, stake);
        return a.at_least(left, loss_floor(a, limits));
    }
}

template <class Arith, class Limits>
bool stake_falls_below(const Arith &a, const Limits &limits,
                       const typename Arith::Amount &balance, const typename Arith::Amount &stake)
{
    if constexpr (Arith::side_effect_free)
        return a.falls_below(balance, stake, limits.loss_floor);
    else {
        typename Arith::Amount left = a.minus(balance, stake);
        return a.below(left, loss_floor(a, limits));
    }
}

} // namespace tarnix
