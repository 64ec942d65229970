"""The rules of the estimates in plain Python written for speed, as a careful
Python programmer would write them: locals only in the loop, the numbers'
classes in a tuple, the products of the base unit formed once and the power
of 4 kept beside the level.  The arithmetic is the rules' own, operation for
operation, so results and the generator's state are those of the reference
model (tests/tarnix_model.py); the benchmark checks that on every row."""

import random

HIT, SIX_LINE, MISS = 0, 1, 2
CLASS_OF = tuple(
    HIT if n in (0, 12, 19, 7, 8, 10, 11, 14, 15, 17, 18, 20, 21, 23, 24, 25, 26, 28, 29)
    else SIX_LINE if n in (1, 2, 3, 4, 5, 6, 31, 32, 33, 34, 35, 36)
    else MISS
    for n in range(37))
REPETITION = 10000


def play_session(base_unit, initial_balance, goal, max_loss):
    """One session: (outcome, number of spins)."""
    randint = random.randint
    classes = CLASS_OF
    rnd = round
    initial_balance = rnd(initial_balance, 2)
    balance = rnd(initial_balance, 2)
    max_loss = rnd(max_loss, 2)
    goal = rnd(goal, 2)
    floor = initial_balance - max_loss
    target = initial_balance + goal
    stake_unit = 29 * base_unit
    hit_unit = 36 * base_unit
    six_line_unit = 30 * base_unit
    level = 1
    scale = 1  # 4 ** (level - 1)
    count = 0
    bet = None
    last = None
    spins = 0
    while balance - stake_unit * scale >= floor and balance < target:
        if spins == 0 and base_unit == 0:
            return None, 0
        if level == 1:
            bet = rnd(stake_unit, 2)
        elif last == MISS:
            bet = 4 * bet
        elif last != SIX_LINE:
            bet = stake_unit * scale
        balance = rnd(balance - rnd(bet, 2), 2)
        last = classes[randint(0, 36)]
        if last == HIT:
            balance = rnd(balance + hit_unit * scale, 2)
            count = 0
            if level > 1:
                level -= 1
                scale //= 4
        elif last == SIX_LINE:
            balance = rnd(balance + six_line_unit * scale, 2)
            count += 1
            if count == 9 and level > 1:
                level -= 1
                scale //= 4
        else:
            level += 1
            scale *= 4
        spins += 1
    if balance >= target:
        return "yes", spins
    if bet is None:
        return "no", spins
    if balance - bet < floor:
        return "no", spins
    return None, spins


def simulator(base_unit, initial_balance, goal, max_loss):
    return play_session(base_unit, initial_balance, goal, max_loss)[0]


def estimate(base_unit, initial_balance, goal, max_loss):
    play = play_session
    result = 0
    for _ in range(REPETITION):
        result += play(base_unit, initial_balance, goal, max_loss)[0] == "yes"
    return result * 100 / REPETITION


def optimal_base_unit(base_units, initial_balance, goal, max_loss):
    percentages = []
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(estimate(base_unit, initial_balance, goal, max_loss))
        else:
            percentages.append(0.0)
    best = max(percentages)
    return base_units[percentages.index(best)], best
