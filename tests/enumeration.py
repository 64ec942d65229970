"""The Python models' sessions enumerated spin by spin, every class sequence
at once: the shared walk of the exact odds' oracle tests."""

import copy

# A number of each class, and how many of the 37 numbers that class has.
CLASSES = ((0, 3), (1, 12), (7, 16), (9, 6))


def spin_by_spin(start, ready, play, ended, left=1e-13, longest=5000):
    """Carries the probability of each state from `start` one spin at a
    time, states merged by what the rules can tell apart.  `ready(state)`
    gives the state as it meets the spin and whether the spin comes;
    `play(state, number)` gives a new state after a spin of that number;
    `ended(state, spin, mass)` counts a session that stopped.  Returns the
    probability of sessions still going when it stopped."""
    going = {None: (start, 1.0)}
    for spin in range(longest + 1):
        following = {}
        for state, mass in going.values():
            state, goes = ready(state)
            if not goes:
                ended(state, spin, mass)
                continue
            for number, count in CLASSES:
                after = play(state, number)
                key = (after.balance, after.level, min(after.count, 10), after.bet_amount,
                       after.last)
                known = following.get(key)
                following[key] = (after, mass * count / 37 + (known[1] if known else 0.0))
        going = following
        remaining = sum(mass for _, mass in going.values())
        if remaining <= left:
            break
    return remaining


def simulated_spin(base_unit, p, number):
    """A new state of the model's progression after a spin of `number`."""
    q = copy.copy(p)
    q.stake_next_spin(base_unit)
    q.apply_result(base_unit, number)
    return q
