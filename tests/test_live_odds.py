"""Tarnix_Odds.live_odds: the live session's four outcomes against the
Python model of the live rules enumerated spin by spin, against exact_odds
where the live and the simulated rules agree and beside it where they do
not, and against Tarnix_Strategy itself played on a seeded wheel through a
fast host double."""

import copy
import math
import random
import unittest

import enumeration
import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402
import Tarnix_Odds  # noqa: E402
import tarnix_model as model  # noqa: E402

FIELDS = ("won", "lost", "tied", "table_limit", "mean_spins", "mean_final_balance", "states",
          "error_bound")
OUTCOMES = ("Won", "Lost", "Tied", "Table Limit")


def live_ready(state):
    """The live state as it meets a spin, with its stake placed if the
    session goes on, and whether the spin comes."""
    if not state.goes_on():
        return state, False
    placed = copy.copy(state)
    return placed, placed.place()


def live_spin(state, number):
    """A new live state after a spin of `number`."""
    after = copy.copy(state)
    after.apply(number)
    return after


def live_enumerated(settings, left=1e-13, longest=5000, spread=None):
    """The model's live session, every class sequence at once: the
    probability of each state after each spin.  Returns the probabilities
    of the four outcomes, the mean spins and final balance, and the mass of
    sessions still going when it stopped.  `spread`, a dict, gets the
    probability of each final balance ("balances") and of each number of
    spins ("spins")."""
    outcomes = dict.fromkeys(OUTCOMES, 0.0)
    spins = final = 0.0
    balances, by_spins = {}, {}

    def ended(state, spin, mass):
        nonlocal spins, final
        outcomes[state.outcome()] += mass
        spins += mass * spin
        final += mass * state.balance
        balances[state.balance] = balances.get(state.balance, 0.0) + mass
        by_spins[spin] = by_spins.get(spin, 0.0) + mass

    remaining = enumeration.spin_by_spin(model.LiveState(*settings), live_ready, live_spin,
                                         ended, left, longest)
    if spread is not None:
        spread.update(balances=balances, spins=by_spins)
    return [outcomes[o] for o in OUTCOMES] + [spins, final], remaining


class EnumerationTest(unittest.TestCase):
    """Outcome by outcome against every class sequence of the model."""

    SETTINGS = [
        (1, 100, 7, 29, 500),
        (1, 300, 30, 100, 500),      # a miss ends it "Lost", or "Tied" at the start
        (1, 300, 30, 100, 0.5),      # the first straight-up stake is beyond the table
        (5, 500, 100, 300, 10),      # "Table Limit" at level 2
        (1, 200, 20, 150, 1000),
        (1, 400, 15, 400, 1000),     # up to level 3, and ninth six-line hits
        (1, 400, 15, 400, 4),        # "Table Limit" at level 3
        (2, 250, 10, 250, 100),
        (0.1, 20, 1, 10, 100),
        (0.125, 40, 3, 30, 1000),    # a halfway stake: 3.62, and round(14.5) fresh
        (0.125, 40, 3, 30, 0.2),     # "Table Limit" at level 2
        (2.675, 300, 20, 250, 50),
        (0.3, 30.5, 2.25, 20.75, 1.2),
        (1, 100.5, 7.25, 60, 500),   # an int base unit with float limits
        (1, 100, 7, 29, 2.5),        # a float maximum against int stakes
    ]

    def test_against_the_model(self):
        for settings in self.SETTINGS:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.live_odds(*settings)
                expected, left = live_enumerated(settings)
                self.assertLess(left, 1e-9)
                self.assertLessEqual(odds.error_bound, 1e-9)
                for field, value in zip(FIELDS[:4], expected[:4]):
                    self.assertAlmostEqual(getattr(odds, field), value,
                                           delta=left + odds.error_bound + 1e-12, msg=field)
                self.assertAlmostEqual(odds.mean_spins, expected[4],
                                       delta=1e-9 * max(1, expected[4]))
                self.assertAlmostEqual(odds.mean_final_balance, expected[5],
                                       delta=1e-9 * max(1, abs(expected[5])))

    def test_sessions_that_end_before_a_spin(self):
        # settings, the outcome, the final balance
        cases = [
            ((1, 100, 0, 29, 5), "won", 100),
            ((1, 100, -5, 29, 5), "won", 100),
            ((1, 100, 7, 28, 5), "tied", 100),       # 29 does not fit above 72
            ((1, 100, 7, 29, 0.99), "tied", 100),    # the straight-up 1 is beyond 0.99
            ((1, 100, 7, 29, -1), "tied", 100),
            ((0.5, 100.5, 7, 14.49, 5), "tied", 100.5),
            ((0, 100, 0, 29, 5), "won", 100),
            ((1, 100.004, 0.004, 29, 5), "won", 100.0),
        ]
        for settings, outcome, final in cases:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.live_odds(*settings)
                self.assertEqual(tuple(odds)[:4], tuple(float(f == outcome) for f in FIELDS[:4]))
                self.assertEqual((odds.mean_spins, odds.mean_final_balance, odds.states,
                                  odds.error_bound), (0.0, final, 0, 0.0))
                session = model.LiveState(*settings)
                if session.goes_on():
                    self.assertFalse(session.place())
                self.assertEqual(session.outcome().lower().replace(" ", "_"), outcome)


class SimulatorComparisonTest(unittest.TestCase):
    """Where the live rules come to the simulator's: whole stakes, a table
    maximum that never binds and no third level, so that every session
    ends where the simulated one does; there "Won" is "yes", and "Lost" and
    "Tied" together are "no" and None together."""

    AGREEING = [
        (1, 100, 7, 29),
        (1, 300, 30, 100),
        (5, 500, 100, 300),
        (2, 600, 60, 200),
        (3, 1000, 50, 400),
    ]

    def test_agree_where_the_rules_do(self):
        for settings in self.AGREEING:
            with self.subTest(settings=settings):
                live = Tarnix_Odds.live_odds(*settings, 10**9)
                simulated = Tarnix_Odds.exact_odds(*settings)
                delta = live.error_bound + simulated.error_bound + 1e-12
                self.assertEqual(live.table_limit, 0.0)
                self.assertAlmostEqual(live.won, simulated.goal_reached, delta=delta)
                self.assertAlmostEqual(live.lost + live.tied,
                                       simulated.stopped_below_floor + simulated.undecided,
                                       delta=2 * delta)
                self.assertAlmostEqual(live.mean_spins, simulated.mean_spins,
                                       delta=1e-9 * simulated.mean_spins)
                self.assertAlmostEqual(live.mean_final_balance, simulated.mean_final_balance,
                                       delta=1e-9 * abs(simulated.mean_final_balance))

    # settings, the field that differs, and why.  The live answer is held to
    # the model of the live rules (exact_odds is held to its own in
    # test_odds); the two differ by far more than both bounds.
    DIFFERING = [
        ((5, 1000, 100, 1000, 10), "won", "the table's maximum ends it at level 2"),
        ((1, 700, 15, 700, 4), "won", "the table's maximum ends it at level 3"),
        ((1, 700, 15, 700, 10**9), "won",
         "after a ninth six-line hit at level 3 the stake kept is four times the level's: the "
         "live tests read it, the simulator's test reads the level's"),
        ((1, 300, 30, 100, 10**9), "lost", "a miss ends it \"Lost\" where it is None"),
    ]

    def test_where_they_differ_both_answers(self):
        simulated_field = {"won": "goal_reached", "lost": "stopped_below_floor"}
        for settings, field, why in self.DIFFERING:
            with self.subTest(settings=settings, why=why):
                live = Tarnix_Odds.live_odds(*settings)
                simulated = Tarnix_Odds.exact_odds(*settings[:4])
                live_model, left = live_enumerated(settings)
                self.assertAlmostEqual(getattr(live, field), live_model[FIELDS.index(field)],
                                       delta=left + live.error_bound + 1e-12)
                apart = abs(getattr(live, field) - getattr(simulated, simulated_field[field]))
                self.assertGreater(apart, 100 * (live.error_bound + simulated.error_bound + left),
                                   (getattr(live, field),
                                    getattr(simulated, simulated_field[field])))


# ---------------------------------------------------------- played live

class FastTable:
    """The host module for many live sessions in a row: a table that goes
    round its cycle at once, numbers from a seeded generator, clicks that
    do nothing, and each session's outcome and spins kept."""

    def __init__(self, seed, max_straight_up):
        self.rng = random.Random(seed)
        self.maximum = [max_straight_up]
        self.spins = 0
        self.ended = []

    def max_bets(self, casino, table):
        return self.maximum

    def is_light(self, casino, table):
        return False

    def can_I_bet(self, casino, table):
        return True

    def bet_time_closed(self, casino, table):
        return True

    def result_check(self, casino, table, spin):
        self.spins += 1
        return self.rng.randint(0, 36)

    def find_best_combination(self, casino, table, currency, amount, version):
        return {amount: 1}

    def _ignored(self, *args, **kwargs):
        return None

    mute = speak_message = click_at_base_unit = click_on_number = _ignored
    click_on_six = click_on_square = click_at_repeat = click_at_double = _ignored
    save_balance = send_email = _ignored

    def format_time(self, seconds):
        return ""

    def save_data(self, record):
        self.ended.append((record[7], record[6], self.spins))
        self.spins = 0


class Instant:
    """The module `time` with no pauses."""

    @staticmethod
    def time():
        return 0.0

    @staticmethod
    def sleep(seconds):
        return None


class PlayedTest(unittest.TestCase):
    """10^4 sessions of Tarnix_Strategy per setting: each outcome's
    frequency and the mean spins within 4.5 standard errors of the exact
    answer, from fixed seeds."""

    SESSIONS = 10_000
    SETTINGS = [
        (5, 1000, 100, 1000, 10),      # the table's maximum binds at level 2
        (1, 700, 15, 700, 4),          # and at level 3
        (1, 300, 30, 100, 500),
        (0.125, 40, 3, 30, 1000),
        (2.675, 300, 20, 250, 50),
    ]

    def setUp(self):
        saved = {name: getattr(Tarnix, name) for name in ("Rotelmo", "time")}
        self.addCleanup(lambda: [setattr(Tarnix, n, v) for n, v in saved.items()])
        Tarnix.time = Instant

    def test_outcomes_of_sessions_played(self):
        for seed, settings in enumerate(self.SETTINGS):
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.live_odds(*settings)
                Tarnix.Rotelmo = host = FastTable(seed, settings[4])
                for _ in range(self.SESSIONS):
                    Tarnix.Tarnix_Strategy(None, None, None, *settings[:4], None, None, None,
                                           False)
                self.assertEqual(len(host.ended), self.SESSIONS)
                n = self.SESSIONS
                for outcome, field in zip(OUTCOMES, FIELDS):
                    p = getattr(odds, field)
                    seen = sum(result == outcome for result, _, _ in host.ended) / n
                    error = math.sqrt(max(p * (1 - p), 1 / n) / n)
                    self.assertLess(abs(seen - p), 4.5 * error, (outcome, seen, p))
                spins = [s for _, _, s in host.ended]
                mean = sum(spins) / n
                deviation = math.sqrt(sum((s - mean) ** 2 for s in spins) / (n - 1))
                self.assertLess(abs(mean - odds.mean_spins), 4.5 * deviation / math.sqrt(n),
                                (mean, odds.mean_spins))


class ResultTypeTest(unittest.TestCase):

    def test_structured_sequence(self):
        odds = Tarnix_Odds.live_odds(base_unit=1, initial_balance=300, goal=30, max_loss=100,
                                     max_straight_up=500)
        self.assertIsInstance(odds, Tarnix_Odds.live_odds_result)
        self.assertEqual(len(odds), 8)
        self.assertEqual(tuple(odds), tuple(getattr(odds, f) for f in FIELDS))
        self.assertAlmostEqual(sum(odds[:4]), 1.0, delta=1e-12)
        self.assertIsNone(odds.final_balances)

    def test_refusals(self):
        cases = [
            ((0, 100, 7, 29, 5), ValueError, "base unit of 0.*live session never ends"),
            ((0.0, 100, 7.5, 29, 5), ValueError, "base unit of 0.*live session never ends"),
            ((1, 10**20, 7, 29, 5), ValueError, "beyond what 64-bit integers"),
            (("1", 100, 7, 29, 5), TypeError, "ints and floats only, not with str"),
            ((1, 300, 30, 100, 500, 10), TypeError, "positional"),
        ]
        for settings, error, message in cases:
            with self.subTest(settings=settings):
                with self.assertRaisesRegex(error, message):
                    Tarnix_Odds.live_odds(*settings)

    def test_a_maximum_that_compares_with_nothing(self):
        with self.assertRaises(TypeError):
            Tarnix_Odds.live_odds(1, 100, 7, 29, "500")


if __name__ == "__main__":
    unittest.main()
