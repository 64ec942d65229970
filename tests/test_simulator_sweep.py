"""A sweep of random float and mixed settings, module against the model:
the native float arithmetic counts balances in hundredths between roundings
and falls back at several magnitudes, and every one of those paths must give
the interpreter's results and leave the generator where it leaves it."""

import random
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402
import tarnix_model as model  # noqa: E402

# Base units whose products with 29, 30 and 36 lie on, near, or far from
# their hundredths, or exactly halfway between two.
AWKWARD = (0.1, 0.2, 0.3, 0.7, 1.1, 2.675, 0.125, 0.375, 1.005, 0.015, 0.045, 3.14159,
           0.01, 0.35, 1.0 / 3.0, 0.0625)


def settings(rng, scale):
    """One playable setting with a base unit around `scale`: a bankroll of
    some tens of stakes, a goal of a few, and room for one to four levels."""
    kind = rng.random()
    if kind < 0.4:
        base = rng.choice(AWKWARD) * scale
    elif kind < 0.6:
        base = round(rng.uniform(0.01, 5), rng.choice((1, 2, 3))) * scale
    elif kind < 0.7:
        base = rng.randint(1, 9) * max(1, int(scale))
    else:
        base = rng.uniform(0.001, 3) * scale
    stake = 29 * base
    initial_balance = rng.choice((round(stake * rng.uniform(20, 200), 3),
                                  int(stake * rng.randint(20, 200)) + 1))
    goal = rng.choice((stake * rng.uniform(0.5, 30), round(stake * rng.uniform(1, 9), 2)))
    max_loss = stake * rng.choice((1, 5, 21, 85, 341)) * rng.uniform(1, 1.2)
    return base, initial_balance, goal, max_loss


class Sweep(unittest.TestCase):
    def test_random_settings_at_many_magnitudes(self):
        rng = random.Random(20261222)
        # Up to the magnitudes where balances are no longer counted in
        # hundredths (some 2.8e12), no longer rounded the fast way (1.8e13),
        # and where the interpreter takes over (beyond).
        scales = (0.01, 1, 100, 1e4, 1e7, 1e9, 3e9, 1e10, 1e11, 1e13)
        state = random.getstate()
        self.addCleanup(random.setstate, state)
        for scale in scales:
            for _ in range(40):
                setting = settings(rng, scale)
                for seed in (1, 2):
                    with self.subTest(setting=setting, seed=seed):
                        random.seed(seed)
                        got = Tarnix.Tarnix_Simulator(*setting)
                        after_module = random.getstate()
                        random.seed(seed)
                        want = model.simulator(*setting)
                        self.assertEqual(got, want)
                        self.assertEqual(after_module, random.getstate())


if __name__ == "__main__":
    unittest.main()
