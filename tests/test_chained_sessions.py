"""Short sessions played back to back as one automaton over the draws:
10000 sessions through the chain, against the Python model result for
result and generator state for generator state, with room for every pair,
for only some (sessions then leave the chain for the ordinary loop, and the
automaton takes over once the chain is full), and for none; and whole
estimates of settings whose sessions are short."""

import contextlib
import io
import random
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
import _tarnix_testing  # noqa: E402
import tarnix_model as model  # noqa: E402

AMPLE = 1 << 16

# Settings of short sessions, whole and in counted hundredths; each chain
# comes to more than 8 rows (the two starts after a session included).
SHORT = [
    (1, 100, 7, 29),                # one or two spins, the goal at the first hit
    (1, 300, 30, 100),              # a first miss ends with None
    (5, 500, 100, 300),
    (10, 1000, 100, 1000),
    (0.5, 100, 5, 20),
    (1, 100.004, 7.004, 28.996),    # the limits rounded first
    (2.675, 500, 100, 300),         # 2.675 lies just below its halfway
]


def modelled(settings, seed):
    random.seed(seed)
    percent = model.estimate(*settings)
    return percent, random.getstate()


def chained(settings, seed, max_rows):
    random.seed(seed)
    report = _tarnix_testing.chained_estimate(*settings, max_rows)
    return report, random.getstate()


class ChainAgainstModel(unittest.TestCase):

    def check(self, settings, seed, max_rows):
        report, state = chained(settings, seed, max_rows)
        self.assertEqual((report["percent"], state), modelled(settings, seed))
        self.assertEqual(report["chained"] + report["left"] + report["walked"], 10000)
        return report

    def test_with_room_for_every_pair(self):
        for settings in SHORT:
            with self.subTest(settings=settings):
                report = self.check(settings, 11, AMPLE)
                self.assertEqual(report["chained"], 10000, report)

    def test_with_room_for_some(self):
        # A session that comes to a pair with no row goes on in the ordinary
        # loop from there; once the chain is full the automaton walks.
        for settings in SHORT:
            for max_rows in (4, 6, 8):
                with self.subTest(settings=settings, max_rows=max_rows):
                    report = self.check(settings, 5, max_rows)
                    self.assertGreater(report["walked"], 0, report)

    def test_with_room_for_no_pair_but_the_starts(self):
        for settings in SHORT[:3]:
            with self.subTest(settings=settings):
                report = self.check(settings, 2, 3)
                self.assertEqual(report["chained"], 0, report)
                self.assertEqual(report["left"], 1, report)

    def test_sessions_that_leave_the_tables_at_once(self):
        # Here a state of the first spin is not tabled: every session leaves
        # the chain for the ordinary loop.
        report = self.check((0.0125, 10, 1, 5), 3, AMPLE)
        self.assertEqual(report["left"], 10000, report)


class ShortEstimatesAgainstModel(unittest.TestCase):
    """Tarnix_Percentage itself, whose later sessions go back to back once
    its first ones have shown them short."""

    def test_against_the_model(self):
        for settings in SHORT + [(25, 1000, 100, 1000), (0.0125, 10, 1, 5)]:
            for seed in (1, 20240601):
                with self.subTest(settings=settings, seed=seed):
                    expected = modelled(settings, seed)
                    random.seed(seed)
                    with contextlib.redirect_stdout(io.StringIO()):
                        got = Tarnix.Tarnix_Percentage(*settings)
                    self.assertEqual((got, random.getstate()), expected)


if __name__ == "__main__":
    unittest.main()
