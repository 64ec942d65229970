"""The spread of exact_odds and live_odds (distribution=True): every final
balance with its probability and the spins' quantiles, against the Python
models' sessions enumerated spin by spin; distribution="balances" gives the
final balances alone."""

import functools
import unittest

import enumeration
import support

support.add_module_dir_to_path()

import Tarnix_Odds  # noqa: E402
import tarnix_model as model  # noqa: E402
from test_live_odds import live_enumerated  # noqa: E402

SPREAD = ("final_balances", "balance_mass_error", "spins_median", "spins_90", "spins_99",
          "spins_tail", "mean_final_balance_if_missed", "worst_balance")
BALANCES = ("final_balances", "balance_mass_error", "mean_final_balance_if_missed",
            "worst_balance")
SPINS = ("spins_median", "spins_90", "spins_99", "spins_tail")


def simulated_spread(base_unit, initial_balance, goal, max_loss, left=1e-13, longest=5000):
    """The simulator's sessions in the model, every class sequence at once:
    the probability of each final balance and of each number of spins."""
    initial_balance = round(initial_balance, 2)
    floor = initial_balance - round(max_loss, 2)
    target = initial_balance + round(goal, 2)
    balances, by_spins = {}, {}

    def goes_on(p):
        return (p.balance - model.level_stake(base_unit, p.level) >= floor
                and p.balance < target)

    def ended(p, spin, mass):
        balances[p.balance] = balances.get(p.balance, 0.0) + mass
        by_spins[spin] = by_spins.get(spin, 0.0) + mass

    remaining = enumeration.spin_by_spin(model.Progression(round(initial_balance, 2)),
                                         lambda p: (p, goes_on(p)),
                                         functools.partial(enumeration.simulated_spin, base_unit),
                                         ended, left, longest)
    return {"balances": balances, "spins": by_spins, "target": target}, remaining


def quantile(by_spins, point):
    total = 0.0
    for spins in sorted(by_spins):
        total += by_spins[spins]
        if total >= point:
            return spins
    return None


class SpreadTest(unittest.TestCase):

    LIVE = [
        (1, 300, 30, 100, 500),
        (5, 500, 100, 300, 10),
        (1, 400, 15, 400, 1000),
        (0.3, 30.5, 2.25, 20.75, 1.2),
        (2.675, 300, 20, 250, 50),
        (1, 100, 0, 29, 5),             # won before a spin
        (0.5, 100.5, 7, 14.49, 5),      # tied before a spin
    ]
    SIMULATED = [
        (1, 300, 30, 100),
        (1, 200, 20, 150),
        (1, 400, 15, 400),
        (0.1, 20, 1, 10),
        (0.3, 30.5, 2.25, 20.75),
        (1, 100, 7, 28),                # the first stake does not fit
    ]

    def check(self, odds, plain, expected, left, target):
        # The plain fields are the same with the spread asked for.
        self.assertEqual(tuple(odds), tuple(plain))
        for name in SPREAD:
            self.assertIsNone(getattr(plain, name))
        balances = expected["balances"]
        got = dict(odds.final_balances)
        self.assertEqual([b for b, _ in odds.final_balances], sorted(got))
        # Every balance the model's sessions end at; the model stops with
        # `left` still going, so that a few only those reach it never sees.
        slack = left + odds.error_bound + 1e-12
        for balance, p in got.items():
            self.assertAlmostEqual(balances.get(balance, 0.0), p, delta=slack, msg=balance)
        self.assertLessEqual(set(balances), set(got))
        for balance in got:
            self.assertEqual(type(balance), type(next(iter(balances))))
        self.assertLessEqual(abs(1 - sum(got.values())), odds.balance_mass_error + 1e-15)
        self.assertLessEqual(odds.balance_mass_error, 1e-9)
        missed = {b: p for b, p in balances.items() if b < target}
        if missed:
            mean = sum(b * p for b, p in missed.items()) / sum(missed.values())
            self.assertAlmostEqual(odds.mean_final_balance_if_missed, mean,
                                   delta=1e-9 * max(1, abs(mean)))
        else:
            self.assertIsNone(odds.mean_final_balance_if_missed)
        self.assertEqual(odds.worst_balance, min(b for b, p in balances.items() if p > 1e-9))
        spins = expected["spins"]
        self.assertEqual((odds.spins_median, odds.spins_90, odds.spins_99),
                         tuple(quantile(spins, q) for q in (0.5, 0.9, 0.99)))
        self.assertLessEqual(odds.spins_tail, 1e-3)
        self.assertGreaterEqual(odds.spins_tail, 0.0)

    def test_live_against_the_model(self):
        for settings in self.LIVE:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.live_odds(*settings, distribution=True)
                plain = Tarnix_Odds.live_odds(*settings)
                expected = {}
                _, left = live_enumerated(settings, spread=expected)
                self.check(odds, plain, expected, left,
                           round(settings[1], 2) + round(settings[2], 2))

    def test_simulated_against_the_model(self):
        for settings in self.SIMULATED:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.exact_odds(*settings, distribution=True)
                plain = Tarnix_Odds.exact_odds(*settings)
                expected, left = simulated_spread(*settings)
                self.check(odds, plain, expected, left, expected["target"])

    def test_none_at_once(self):
        # A base unit of 0: the simulator answers None before a spin.
        odds = Tarnix_Odds.exact_odds(0, 100, 7, 29, distribution=True)
        self.assertEqual(tuple(odds)[:3], (0.0, 0.0, 1.0))
        self.assertEqual([getattr(odds, name) for name in SPREAD],
                         [((100, 1.0),), 0.0, 0, 0, 0, 0.0, 100.0, 100])

    def test_balances_without_the_spins(self):
        # The final balances are the same as with the spins; the spins' fields
        # are None; the plain fields are those of the plain call.
        calls = ([(Tarnix_Odds.live_odds, s) for s in self.LIVE] +
                 [(Tarnix_Odds.exact_odds, s) for s in self.SIMULATED] +
                 [(Tarnix_Odds.exact_odds, (0, 100, 7, 29)),              # undecided
                  (Tarnix_Odds.exact_odds, (1, float("inf"), 7, 29))])    # won at once
        for function, settings in calls:
            with self.subTest(function=function.__name__, settings=settings):
                balances = function(*settings, distribution="balances")
                full = function(*settings, distribution=True)
                self.assertEqual(tuple(balances), tuple(function(*settings)))
                for name in BALANCES:
                    self.assertEqual(getattr(balances, name), getattr(full, name), name)
                self.assertIsNotNone(balances.final_balances)
                for name in SPINS:
                    self.assertIsNone(getattr(balances, name), name)
                    self.assertIsNotNone(getattr(full, name), name)

    def test_bad_keyword_values(self):
        for asked in ("yes", "", "Balances", "balance", "spins", b"balances"):
            for function, settings in ((Tarnix_Odds.exact_odds, (1, 300, 30, 100)),
                                       (Tarnix_Odds.live_odds, (1, 300, 30, 100, 500))):
                with self.subTest(function=function.__name__, asked=asked):
                    with self.assertRaisesRegex(ValueError, r"distribution is True, False "
                                                            r'or "balances"'):
                        function(*settings, distribution=asked)

    def test_the_keyword_by_its_truth(self):
        for asked in (True, 1, 2.5):
            with self.subTest(asked=asked):
                odds = Tarnix_Odds.exact_odds(1, 300, 30, 100, distribution=asked)
                self.assertIsNotNone(odds.final_balances)
        for asked in (False, 0, None):
            with self.subTest(asked=asked):
                self.assertIsNone(Tarnix_Odds.live_odds(1, 300, 30, 100, 500,
                                                        distribution=asked).final_balances)


if __name__ == "__main__":
    unittest.main()
