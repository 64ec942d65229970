"""Short sessions played back to back as one automaton over the draws:
10000 sessions through the chain, against the Python model result for
result and generator state for generator state, with rows for every pair
that sessions come to, for only some (a session then goes on on the
automaton from a pair with no row) and for none but the starts; and whole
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
        self.assertLessEqual(report["rows"], max_rows)
        return report

    def test_with_rows_for_every_pair(self):
        for settings in SHORT:
            with self.subTest(settings=settings):
                report = self.check(settings, 11, AMPLE)
                self.assertGreater(report["rows"], 8, report)
                self.assertEqual(report["left"], 0, report)

    def test_with_rows_for_some(self):
        for settings in SHORT:
            for max_rows in (4, 6, 8):
                with self.subTest(settings=settings, max_rows=max_rows):
                    report = self.check(settings, 5, max_rows)
                    self.assertEqual(report["rows"], max_rows, report)

    def test_with_rows_for_the_starts_only(self):
        for settings in SHORT[:3]:
            with self.subTest(settings=settings):
                self.assertEqual(self.check(settings, 2, 3)["rows"], 3)

    def test_sessions_that_leave_the_tables(self):
        # Near the bounds the tables hold, sessions come to states that are
        # not tabled and go on from there in the ordinary loop.
        for max_rows in (AMPLE, 8):
            with self.subTest(max_rows=max_rows):
                report = self.check((10**15, 4_500_000_000_000_000_000, 10**17, 10**18), 7,
                                    max_rows)
                self.assertGreater(report["left"], 0, report)

    def test_no_chain_where_the_start_is_not_tabled(self):
        # Its sessions walk the automaton instead (see the estimates below).
        self.assertIsNone(_tarnix_testing.chained_estimate(0.0125, 10, 1, 5, AMPLE))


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
