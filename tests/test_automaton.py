"""The per-setting automaton that estimates walk: every state that sessions
can come to, checked against the Python model's progression at balances
across the range where the state's entries claim to hold; and estimates
whose sessions leave the table midway, against the model result for result
and generator state for generator state."""

import contextlib
import io
import random
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
import _tarnix_testing  # noqa: E402
import tarnix_model as model  # noqa: E402

# A number of each class, in the order the tables index them.
NUMBER_OF_CLASS = {1: 0, 2: 1, 3: 7, 4: 9}
CLASS_NAMES = {0: None, 1: "straight_hit", 2: "six_line_hit", 3: "corner_hit", 4: "miss"}

WHOLE = [
    (1, 100, 7, 29),
    (5, 500, 100, 300),
    (1, 10000, 1000, 5000),
    (3, 10, 1000, 900),
]
COUNTED = [
    (0.1, 100, 10, 50),
    (0.125, 200, 50, 100),          # 29 × 0.125 lies halfway between hundredths
    (2.675, 500, 100, 300),         # 2.675 lies just below its halfway
    (0.3, 100.5, 10.25, 50.75),
    (1, 100.5, 10.25, 50.75),       # an int base unit among float limits
    (1.5, 100, 10, 50),             # float base unit, int limits
    (1.5, 100, 10.25, 50),          # an int balance, then float ones, and a float target
    (0.5, 10000, 100, 5000),
]
# Near the bounds the tables hold: some states are left to the ordinary loop.
EDGES = [
    (10**15, 4_500_000_000_000_000_000, 10**17, 10**18),
    (123456789.37, 2.8e12, 1e10, 5e11),
]


def amount(units, kind, zero):
    """The model's number for `units` of the table's representation."""
    if kind == "whole":
        return units
    if type(zero) is int:
        assert units % 100 == 0
        return units // 100
    return units / 100


def units_of(value, kind):
    if kind == "whole":
        return value
    n = round(value * 100)
    assert (n / 100 if type(value) is float else n // 100) == value, value
    return n


class Checker:
    def __init__(self, test, settings, table):
        self.test = test
        self.base_unit, initial, goal, max_loss = settings
        self.initial = round(initial, 2)
        self.goal = round(goal, 2)
        self.max_loss = round(max_loss, 2)
        self.kind = table["units"]
        self.states = {s["index"]: s for s in table["states"]}

    def progression(self, state, units):
        p = model.Progression(amount(units, self.kind, state["balance_zero"]))
        p.level, p.count, p.last = state["level"], state["count"], CLASS_NAMES[state["last"]]
        p.bet_amount = state["bet"]
        return p

    def stake_fits(self, state, units):
        p = self.progression(state, units)
        return (p.balance - model.level_stake(self.base_unit, p.level)
                >= self.initial - self.max_loss)

    def below_target(self, state, units):
        return self.progression(state, units).balance < self.initial + self.goal

    def lost(self, state, units):
        p = self.progression(state, units)
        return p.balance - p.bet_amount < self.initial - self.max_loss

    def shape(self, state):
        return (state["level"], state["count"], state["last"], state["has_stake"],
                type(state["bet"]), state["bet"], type(state["balance_zero"]))

    def model_shape(self, p, zero_type):
        last = {"straight_hit": 3, "six_line_hit": 2, "corner_hit": 3, "miss": 4}[p.last]
        return (p.level, min(p.count, 10), last, True, type(p.bet_amount), p.bet_amount,
                type(p.balance))

    def step(self, state):
        """The units between two balances a state can hold: an int balance
        is a whole number of hundredths' hundreds."""
        return 100 if self.kind == "hundredths" and type(state["balance_zero"]) is int else 1

    def at_or_above(self, state, units):
        step = self.step(state)
        return -(-units // step) * step

    def check_thresholds(self, state):
        t = self.test
        step = self.step(state)
        go_on_from = self.at_or_above(state, state["go_on_from"])
        target_from = self.at_or_above(state, state["target_from"])
        if go_on_from < target_from:
            t.assertTrue(self.stake_fits(state, go_on_from))
            t.assertFalse(self.stake_fits(state, go_on_from - step))
        t.assertTrue(self.below_target(state, target_from - step))
        t.assertFalse(self.below_target(state, target_from))
        not_lost_from = self.at_or_above(state, state["not_lost_from"])
        if state["has_stake"] and not_lost_from < target_from:
            t.assertFalse(self.lost(state, not_lost_from))
            t.assertTrue(self.lost(state, not_lost_from - step))

    def balances(self, state, rng):
        """Balances from which the state goes on: the least, the greatest and
        a few between."""
        step = self.step(state)
        low = self.at_or_above(state, state["go_on_from"])
        high = self.at_or_above(state, state["target_from"]) - step
        if low > high:
            return []
        return sorted({low, high} | {rng.randint(low // step, high // step) * step
                                     for _ in range(3)})

    def check_spins(self, state, balances):
        for c in range(1, 5):
            following = self.states[state["next"][c - 1]]
            for units in balances:
                p = self.progression(state, units)
                p.stake_next_spin(self.base_unit)
                p.apply_result(self.base_unit, NUMBER_OF_CLASS[c])
                self.test.assertEqual(units_of(p.balance, self.kind) - units,
                                      state["change"][c - 1], (c, units))
                self.test.assertEqual(self.model_shape(p, None), self.shape(following), (c, units))


class TableAgainstModel(unittest.TestCase):
    def check_setting(self, settings):
        table = _tarnix_testing.automaton(*settings)
        self.assertIsNotNone(table)
        checker = Checker(self, settings, table)
        rng = random.Random(repr(settings))
        for state in table["states"]:
            if not state["tabled"]:
                continue
            with self.subTest(settings=settings, state=state["index"]):
                checker.check_thresholds(state)
                checker.check_spins(state, checker.balances(state, rng))
        return table

    def test_whole_numbers(self):
        for settings in WHOLE:
            table = self.check_setting(settings)
            self.assertEqual(table["units"], "whole")
            self.assertTrue(all(s["tabled"] for s in table["states"]))

    def test_counted_hundredths(self):
        for settings in COUNTED:
            table = self.check_setting(settings)
            self.assertEqual(table["units"], "hundredths")
            self.assertTrue(all(s["tabled"] for s in table["states"]))

    def test_at_the_edges_of_the_tables(self):
        for settings in EDGES:
            table = self.check_setting(settings)
            self.assertTrue(any(not s["tabled"] for s in table["states"]), settings)

    def test_returns_off_their_hundredths_are_not_tabled(self):
        # 30 × 0.0125 = 0.375 lies on a half: a balance plus it does not move
        # every balance alike, so the first state is left to the loop.
        table = _tarnix_testing.automaton(0.0125, 200, 50, 100)
        self.assertFalse(table["states"][0]["tabled"])

    def test_nothing_tabled_past_the_bounds(self):
        for settings in [(10**16, 4 * 10**18, 10**18, 4 * 10**18),   # target past 2^62
                         (0.5, 3e12, 1e11, 5e11)]:                   # past 2^48 hundredths
            with self.subTest(settings=settings):
                table = _tarnix_testing.automaton(*settings)
                self.assertTrue(table is None or not any(s["tabled"] for s in table["states"]))


class EstimatesAgainstModel(unittest.TestCase):
    """Whole estimates: from the second session on, sessions walk the table
    and, where it stops, go on in the ordinary loop (and, past the native
    numbers, on objects)."""

    SETTINGS = WHOLE[:2] + COUNTED[2:4] + COUNTED[5:7] + EDGES + [
        (0.0125, 10, 1, 5),
        (10**15, 4_600_000_000_000_000_000, 10**16, 10**18),   # widens to objects midway
    ]

    def test_against_the_model(self):
        for settings in self.SETTINGS:
            with self.subTest(settings=settings):
                random.seed(42)
                expected = model.estimate(*settings)
                expected_state = random.getstate()
                random.seed(42)
                with contextlib.redirect_stdout(io.StringIO()):
                    got = Tarnix.Tarnix_Percentage(*settings)
                self.assertEqual(got, expected)
                self.assertEqual(random.getstate(), expected_state)


class ThresholdSearchTest(unittest.TestCase):
    """A state's thresholds are sought from a guess outwards: the same
    balance as a search of the whole range, with few tests near the guess."""

    BOUND = 2**62
    CASES = [  # from, to, guess, threshold
        (-BOUND, BOUND, 500, 500),           # the guess itself
        (-BOUND, BOUND, 500, 499),           # just below it
        (-BOUND, BOUND, 500, 501),           # just above it
        (-BOUND, BOUND, 0, 2**61 + 3),       # far above
        (-BOUND, BOUND, 0, -(2**61) - 3),    # far below
        (-BOUND, BOUND, 7, -BOUND),          # every balance
        (-BOUND, BOUND, 7, BOUND),           # none: the end of the range
        (-BOUND, BOUND, 7, BOUND + 5),
        (-BOUND, BOUND, BOUND - 1, BOUND - 1),
        (-BOUND, BOUND, -BOUND, -BOUND + 1),
        (10, 20, 30, 15),                    # a guess outside the range
        (10, 20, 5, 15),
        (10, 11, 10, 10),
        (10, 11, 10, 11),
        (10, 10, 10, 3),                     # an empty range
        (-5, 9, 0, 9),
        (-5, 9, 8, -5),
    ]

    def test_same_as_the_whole_range(self):
        for case in self.CASES:
            with self.subTest(case=case):
                near, whole, _ = _tarnix_testing.least_near(*case)
                self.assertEqual(near, whole)
                start, end, _, threshold = case
                self.assertEqual(whole, min(max(threshold, start), end) if start < end else start)

    def test_few_tests_near_the_guess(self):
        for distance in (0, 1, 2, 100, 2**20):
            with self.subTest(distance=distance):
                _, _, tests = _tarnix_testing.least_near(-self.BOUND, self.BOUND, 1000,
                                                         1000 + distance)
                self.assertLessEqual(tests, 2 * (distance.bit_length() + 1) + 1)


if __name__ == "__main__":
    unittest.main()
