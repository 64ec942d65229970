"""What exact_odds and live_odds answer and refuse: base units whose returns
move every balance alike though they lie off their hundredths, the base
unit of 0, and negative, infinite and NaN settings as a table against the
simulator."""

import math
import random
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402
import Tarnix_Odds  # noqa: E402
from doubles import Exhausted, ScriptedRandom  # noqa: E402
from test_live_odds import live_enumerated  # noqa: E402
from test_odds import enumerated  # noqa: E402

INF, NAN = math.inf, math.nan


def differing_balances(base_unit, initial_balance, goal, max_loss):
    """Every counted balance a session's returns are added to (from the
    floor less three times the distance between the limits up to the
    target), and every return of a level whose stake can fit: the balances
    at which round(b + x, 2) is not b plus round(x, 2)."""
    ib, g, ml = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)
    floor, target = ib - ml, ib + g
    span = target - floor
    returns, level = [], 1
    while (29 * base_unit) * 4 ** (level - 1) <= 4 * span:
        returns += [(m * base_unit) * 4 ** (level - 1) for m in (30, 36)]
        level += 1
    differing = []
    for h in range(round((floor - 3 * span) * 100), round(target * 100)):
        b = round(h / 100, 2)
        for x in returns:
            if round(b + x, 2) != round(h + round(round(x, 2) * 100)) / 100:
                differing.append((b, x))
    return differing, len(returns)


class ReturnsAlikeTest(unittest.TestCase):
    """Returns off their hundredths by 0.4 of one (36 × 0.111 = 3.996, 36 ×
    0.0001 = 0.0036, ...): every balance of these settings moves alike, so
    they have exact odds; where one lies halfway (30 × 0.0625 = 1.875) the
    rounding does depend on the balance, and they are refused."""

    ALIKE = [(0.111, 87, 10, 80), (0.0001, 100, 1, 50), (0.059, 100, 10, 50),
             (0.094, 100, 10, 50), (0.011, 100, 10, 50)]
    UNALIKE = [(0.0625, 50, 5, 30)]

    def test_every_counted_balance_walked(self):
        for settings in self.ALIKE + self.UNALIKE:
            with self.subTest(settings=settings):
                differing, returns = differing_balances(*settings)
                self.assertGreater(returns, 2)
                if settings in self.UNALIKE:
                    self.assertTrue(differing)
                    for odds in (lambda: Tarnix_Odds.exact_odds(*settings),
                                 lambda: Tarnix_Odds.live_odds(*settings, 1000)):
                        with self.assertRaisesRegex(ValueError, "depends on the balance"):
                            odds()
                else:
                    self.assertEqual(differing, [])
                    for odds in (Tarnix_Odds.exact_odds(*settings),
                                 Tarnix_Odds.live_odds(*settings, 1000)):
                        self.assertLessEqual(odds.error_bound, 1e-9)
                        self.assertGreater(odds.states, 0)

    def test_the_issues_example(self):
        odds = Tarnix_Odds.exact_odds(0.111, 87, 10, 80)
        self.assertAlmostEqual(odds.goal_reached, 0.77815, delta=5e-6)

    def test_against_the_models(self):
        for settings in [(0.111, 20, 2, 10), (0.059, 10, 1, 5), (0.094, 12, 1, 6)]:
            with self.subTest(settings=settings):
                self.assertEqual(differing_balances(*settings)[0], [])
                odds = Tarnix_Odds.exact_odds(*settings)
                expected, left = enumerated(*settings)
                for field, value in zip(("goal_reached", "stopped_below_floor", "undecided"),
                                        expected):
                    self.assertAlmostEqual(getattr(odds, field), value,
                                           delta=left + odds.error_bound + 1e-12)
                live = Tarnix_Odds.live_odds(*settings, 5)
                expected, left = live_enumerated(settings + (5,))
                for field, value in zip(("won", "lost", "tied", "table_limit"), expected):
                    self.assertAlmostEqual(getattr(live, field), value,
                                           delta=left + live.error_bound + 1e-12)

    def test_against_seeded_estimates(self):
        # Sessions too long to enumerate: the exact chance against the mean
        # of 8 seeded estimates of 10000 sessions, within 4 standard errors.
        for settings in [(0.111, 87, 10, 80), (0.059, 100, 10, 50)]:
            with self.subTest(settings=settings):
                p = Tarnix_Odds.exact_odds(*settings).goal_reached
                hits = 0
                for seed in range(8):
                    random.seed(300 + seed)
                    hits += sum(Tarnix.Tarnix_Simulator(*settings) == "yes"
                                for _ in range(10000))
                error = math.sqrt(p * (1 - p) / 80000)
                self.assertLess(abs(hits / 80000 - p), 4 * error)


class NegativeBaseTest(unittest.TestCase):
    """A negative base unit adds each stake to the balance: where every
    miss from a balance the first level goes on from reaches the target,
    the level never rises and the chain is finite; elsewhere the levels
    have no end and the call is refused."""

    FINITE = [(-1, 100, 7, -10), (-1, 100, 5, -5), (-0.5, 100, 3, -4), (-2, 300, 20, -40)]
    ENDLESS = [(-1, 100, 7, 29), (-0.5, 100, 7, 29), (-0.1, 20, 1, -0.5)]

    def test_finite_chains_against_the_models(self):
        for settings in self.FINITE:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.exact_odds(*settings)
                expected, left = enumerated(*settings)
                self.assertLess(left, 1e-12)
                self.assertGreater(odds.states, 0)
                for field, value in zip(("goal_reached", "stopped_below_floor", "undecided",
                                         "mean_spins", "mean_final_balance"), expected):
                    self.assertAlmostEqual(getattr(odds, field), value,
                                           delta=(left + odds.error_bound + 1e-12)
                                           * max(1, abs(value)))
                live = Tarnix_Odds.live_odds(*settings, 500)
                expected, left = live_enumerated(settings + (500,))
                for field, value in zip(("won", "lost", "tied", "table_limit", "mean_spins",
                                         "mean_final_balance"), expected):
                    self.assertAlmostEqual(getattr(live, field), value,
                                           delta=(left + live.error_bound + 1e-12)
                                           * max(1, abs(value)))

    def test_endless_levels_refused(self):
        for settings in self.ENDLESS:
            with self.subTest(settings=settings):
                self.assertEqual(simulator_at_once(settings), "spins")
                for odds in (lambda: Tarnix_Odds.exact_odds(*settings),
                             lambda: Tarnix_Odds.live_odds(*settings, 500)):
                    with self.assertRaisesRegex(ValueError,
                                                "negative base unit misses raise the level"):
                        odds()


def simulator_at_once(settings):
    """What Tarnix_Simulator returns without drawing a number, or "spins"
    when it draws."""
    saved = Tarnix.random
    Tarnix.random = ScriptedRandom([])
    try:
        return Tarnix.Tarnix_Simulator(*settings)
    except Exhausted:
        return "spins"
    finally:
        Tarnix.random = saved


class SimulatorTableTest(unittest.TestCase):
    """Negative, infinite and NaN settings, and the base unit of 0, against
    the simulator: a session it decides before drawing gets that answer
    with probability 1; one that spins is refused, saying why."""

    # settings, what exact_odds refuses one that spins with
    CASES = [
        ((0, 100, 7, 29), None),
        ((0.0, 100.5, 7, 29.25), None),
        ((0, 100, 0, 29), None),
        ((-1, 100, 7, 29), "negative base unit"),
        ((-0.5, 100, 7, 29), "negative base unit"),
        # Every miss reaches the target from where level 1 goes on: a finite
        # chain (NegativeBaseTest holds it to the models).
        ((-1, 100, 7, -10), None),
        ((1, 100, 7, -5), None),
        ((1, -100, 7, 29), None),            # a negative balance plays as any other
        ((1, 100, -7, 29), None),
        ((INF, 100, 7, 29), None),
        ((-INF, 100, 7, 29), "infinite or NaN"),   # one spin, to inf or NaN
        ((NAN, 100, 7, 29), None),
        ((1, INF, 7, 29), None),
        ((1, -INF, 7, 29), None),
        ((1, NAN, 7, 29), None),
        ((1, 100, INF, 29), "infinite or NaN"),
        ((1, 100, -INF, 29), None),
        ((1, 100, NAN, 29), None),
        ((1, 100, 7, INF), "infinite or NaN"),
        ((1, 100, 7, -INF), None),
        ((1, 100, 7, NAN), None),
        ((1.5, 100, 7, NAN), None),
    ]

    def test_against_the_simulator(self):
        fields = {"yes": "goal_reached", "no": "stopped_below_floor", None: "undecided"}
        for settings, refusal in self.CASES:
            with self.subTest(settings=settings):
                at_once = simulator_at_once(settings)
                if at_once == "spins":
                    if refusal is None:
                        odds = Tarnix_Odds.exact_odds(*settings)
                        self.assertGreater(odds.states, 0)
                        continue
                    with self.assertRaisesRegex(ValueError, refusal):
                        Tarnix_Odds.exact_odds(*settings)
                    continue
                self.assertIsNone(refusal)
                odds = Tarnix_Odds.exact_odds(*settings)
                self.assertEqual(getattr(odds, fields[at_once]), 1.0)
                self.assertEqual(odds.states, 0)
                self.assertEqual(odds.mean_spins, 0.0)
                balance = round(settings[1], 2)
                self.assertTrue(odds.mean_final_balance == balance
                                or math.isnan(balance) and math.isnan(odds.mean_final_balance))
                spread = Tarnix_Odds.exact_odds(*settings, distribution=True)
                self.assertEqual(len(spread.final_balances), 1)
                self.assertEqual(spread.spins_99, 0)

    def test_the_live_session_beside_it(self):
        # The live session ends before a spin where its first test or stake
        # check fails; one that starts with such settings is refused.
        cases = [((INF, 100, 7, 29, 500), "tied"), ((1, INF, 7, 29, 500), "won"),
                 ((1, 100, 7, -INF, 500), "tied"), ((1, 100, NAN, 29, 500), "tied"),
                 ((1, 100, 7, 29, NAN), "tied"), ((1, 100, -INF, 29, 500), "won")]
        for settings, outcome in cases:
            with self.subTest(settings=settings):
                self.assertEqual(getattr(Tarnix_Odds.live_odds(*settings), outcome), 1.0)
        for settings in [(1, 100, INF, 29, 500), (1, 100, 7, INF, 500)]:
            with self.subTest(settings=settings):
                with self.assertRaisesRegex(ValueError, "infinite or NaN"):
                    Tarnix_Odds.live_odds(*settings)
        with self.assertRaisesRegex(ValueError, "live session never ends"):
            Tarnix_Odds.live_odds(0, 100, 7, 29, 500)


if __name__ == "__main__":
    unittest.main()
