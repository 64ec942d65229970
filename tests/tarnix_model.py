"""A plain Python model of the Tarnix progression, the session simulator, the
success percentage and the base unit search.

It is the reference the native module is held to, result for result and
draw for draw, so it is written the way the rules read: every amount is
whatever number type the caller passed, every product is formed constant
first, and rounding is the built-in round with 2 digits.  It is slow on
purpose; nothing here is optimised.
"""

import random

STRAIGHT_UP = (0, 12, 19)
SIX_LINES = (1, 2, 3, 4, 5, 6, 31, 32, 33, 34, 35, 36)
CORNERS = (7, 8, 10, 11, 14, 15, 17, 18, 20, 21, 23, 24, 25, 26, 28, 29)

REPETITION = 10000
WAIT_PROBABILITY = "Please wait while calculating the probability ..."
WAIT_OPTIMAL_BASE_UNIT = "Please wait while calculating the optimal base unit ..."


def classify_number(number):
    if number in STRAIGHT_UP:
        return "straight_hit"
    if number in SIX_LINES:
        return "six_line_hit"
    if number in CORNERS:
        return "corner_hit"
    return "miss"


def level_stake(base_unit, level):
    return (29 * base_unit) * 4 ** (level - 1)


class Progression:
    """The state of one session: level, six-line counter, balance, the stake
    of the latest spin and the class of the latest spin."""

    def __init__(self, balance):
        self.level = 1
        self.count = 0
        self.balance = balance
        self.bet_amount = None   # no stake until the first spin
        self.last = None         # no class until the first spin

    def stake_next_spin(self, base_unit):
        if self.level == 1:
            self.bet_amount = round(29 * base_unit, 2)
        elif self.last == "miss":
            self.bet_amount = 4 * self.bet_amount
        elif self.last == "six_line_hit":
            # Also after a ninth six-line hit that lowered the level to a
            # level still above 1: the previous stake is placed again.
            pass
        else:
            self.bet_amount = level_stake(base_unit, self.level)
        self.balance = self.balance - round(self.bet_amount, 2)
        self.balance = round(self.balance, 2)

    def apply_result(self, base_unit, number):
        kind = classify_number(number)
        if kind in ("straight_hit", "corner_hit"):
            self.balance = self.balance + (36 * base_unit) * 4 ** (self.level - 1)
            self.balance = round(self.balance, 2)
            self.count = 0
            if self.level > 1:
                self.level = self.level - 1
        elif kind == "six_line_hit":
            self.balance = self.balance + (30 * base_unit) * 4 ** (self.level - 1)
            self.balance = round(self.balance, 2)
            self.count = self.count + 1
            if self.count == 9 and self.level > 1:
                self.level = self.level - 1
        else:
            self.level = self.level + 1
        self.last = kind


def play_session(base_unit, initial_balance, goal, max_loss, rng=random):
    """One simulated session: (outcome, number of spins).  `rng` is the
    object whose `randint` is looked up and called at every spin."""
    initial_balance = round(initial_balance, 2)
    state = Progression(round(initial_balance, 2))
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)

    def goes_on():
        return (state.balance - level_stake(base_unit, state.level)
                >= initial_balance - max_loss
                and state.balance < initial_balance + goal)

    spins = 0
    while goes_on():
        if spins == 0 and base_unit == 0:
            # Stakes and returns would all be zero: the session could never end.
            return None, 0
        state.stake_next_spin(base_unit)
        result = rng.randint(0, 36)
        state.apply_result(base_unit, result)
        spins += 1

    if state.balance >= initial_balance + goal:
        return "yes", spins
    if state.bet_amount is None:
        # The first stake never fitted: counted as a session that failed.
        return "no", spins
    if state.balance - state.bet_amount < initial_balance - max_loss:
        return "no", spins
    return None, spins


def simulator(base_unit, initial_balance, goal, max_loss, rng=random):
    return play_session(base_unit, initial_balance, goal, max_loss, rng)[0]


def estimate(base_unit, initial_balance, goal, max_loss, simulate=None):
    """The success percentage without its output line.  `simulate` is
    called once per session; by default the model's own simulator."""
    simulate = simulate or simulator
    result = 0
    repetition = REPETITION
    for i in range(repetition):
        result += simulate(base_unit, initial_balance, goal, max_loss) == "yes"
    return result * 100 / repetition


def estimate_with_spins(base_unit, initial_balance, goal, max_loss):
    """The estimate and the number of spins it played (for the benchmark)."""
    result = spins = 0
    for i in range(REPETITION):
        outcome, played = play_session(base_unit, initial_balance, goal, max_loss)
        result += outcome == "yes"
        spins += played
    return result * 100 / REPETITION, spins


def percentage(base_unit, initial_balance, goal, max_loss, simulate=None):
    print(WAIT_PROBABILITY)
    return estimate(base_unit, initial_balance, goal, max_loss, simulate)


def optimal_base_unit(base_units, initial_balance, goal, max_loss, simulate=None):
    """The search over the host's candidates `base_units` (already fetched;
    the module prints its line before asking the host)."""
    print(WAIT_OPTIMAL_BASE_UNIT)
    percentages = []
    for base_unit in base_units:
        if base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss:
            percentages.append(estimate(base_unit, initial_balance, goal, max_loss, simulate))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage


# ------------------------------------------------------------ live play

class LiveState:
    """The progression of one live session, as the live session keeps it:
    the latest stake already holds the level-1 stake before the first bet,
    every stake placed is rounded, and after a six-line hit above level 1
    the previous stake is placed again."""

    def __init__(self, base_unit, initial_balance, goal, max_loss, max_straight_up):
        self.base_unit = base_unit
        self.initial_balance = round(initial_balance, 2)
        self.balance = round(self.initial_balance, 2)
        self.bet_amount = round(29 * base_unit, 2)
        self.max_loss = round(max_loss, 2)
        self.goal = round(goal, 2)
        self.max_straight_up = max_straight_up
        self.level = 1
        self.count = 0
        self.last = None

    def floor(self):
        return self.initial_balance - self.max_loss

    def goes_on(self):
        return (self.balance - self.bet_amount >= self.floor()
                and self.balance < self.initial_balance + self.goal
                and self.base_unit * 4 ** (self.level - 1) <= self.max_straight_up)

    def place(self):
        """The stake of the coming spin, checked and taken: False if it
        does not fit (the session ends with it as the latest stake)."""
        if self.level == 1:
            self.bet_amount = round(29 * self.base_unit, 2)
        elif self.last == "miss":
            self.bet_amount = round(4 * self.bet_amount, 2)
        elif self.last == "six_line_hit":
            pass
        else:
            self.bet_amount = round((29 * self.base_unit) * 4 ** (self.level - 1), 2)
        if self.balance - self.bet_amount < self.floor():
            return False
        self.balance = round(self.balance - round(self.bet_amount, 2), 2)
        return True

    def apply(self, number):
        kind = classify_number(number)
        unit = self.base_unit
        if kind in ("straight_hit", "corner_hit"):
            self.balance = round(self.balance + (36 * unit) * 4 ** (self.level - 1), 2)
            self.count = 0
            if self.level > 1:
                self.level -= 1
        elif kind == "six_line_hit":
            self.balance = round(self.balance + (30 * unit) * 4 ** (self.level - 1), 2)
            self.count += 1
            if self.count == 9 and self.level > 1:
                self.level -= 1
        else:
            self.level += 1
        self.last = kind

    def outcome(self):
        if self.balance >= self.initial_balance + self.goal:
            return "Won"
        if (self.balance - self.bet_amount < self.floor()
                and self.balance != self.initial_balance):
            return "Lost"
        if self.balance == self.initial_balance:
            return "Tied"
        if self.base_unit * 4 ** (self.level - 1) > self.max_straight_up:
            return "Table Limit"
        return None
