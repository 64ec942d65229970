"""The host's table of estimates: Wilson's interval, why a candidate scores
0, the rows from a seeded generator and the strategy's lines said once."""

import contextlib
import io
import random
import sys
import unittest

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import estimates  # noqa: E402
from estimates import Echo, Row, estimate_rows, format_row, wilson_interval  # noqa: E402

# Newcombe (1998), "Two-sided confidence intervals for the single
# proportion", table I, method 3 (the score interval without correction).
KNOWN = [((81, 263), (0.2553, 0.3662)), ((15, 148), (0.0624, 0.1605)),
         ((0, 20), (0.0, 0.1611)), ((1, 29), (0.0061, 0.1718)),
         ((0, 10), (0.0, 0.2775)), ((1, 10), (0.0179, 0.4042)),
         ((5, 10), (0.2366, 0.7634)), ((10, 10), (0.7225, 1.0))]


class WilsonTest(unittest.TestCase):
    def test_known_intervals(self):
        for (k, n), (low, high) in KNOWN:
            with self.subTest(k=k, n=n):
                got = wilson_interval(k, n)
                self.assertAlmostEqual(got[0], low, places=4)
                self.assertAlmostEqual(got[1], high, places=4)

    def test_over_10000_sessions(self):
        cases = [(0, (0.0, 3.8415 / 10003.8415)), (5000, (0.490202, 0.509798)),
                 (10000, (1 - 3.8415 / 10003.8415, 1.0))]
        for k, (low, high) in cases:
            with self.subTest(k=k):
                got = wilson_interval(k, 10000)
                self.assertAlmostEqual(got[0], low, places=6)
                self.assertAlmostEqual(got[1], high, places=6)
        self.assertEqual(wilson_interval(0, 10000)[0], 0.0)
        self.assertEqual(wilson_interval(10000, 10000)[1], 1.0)

    def test_mirrored_counts_give_mirrored_intervals(self):
        for k in (0, 1, 37, 5000, 7939, 9999):
            low, high = wilson_interval(k, 10000)
            other_low, other_high = wilson_interval(10000 - k, 10000)
            self.assertAlmostEqual(low, 1 - other_high, places=12)
            self.assertAlmostEqual(high, 1 - other_low, places=12)
            self.assertTrue(low <= k / 10000 <= high)

    def test_impossible_counts_are_refused(self):
        for k, n in ((1, 0), (-1, 10), (11, 10)):
            with self.subTest(k=k, n=n), self.assertRaises(ValueError):
                wilson_interval(k, n)

    def test_a_percentage_is_its_count_of_sessions(self):
        for percentage, count in ((79.39, 7939), (0.01, 1), (100.0, 10000), (0.0, 0),
                                  (57.83, 5783)):
            self.assertEqual(estimates.successes(percentage), count)


class FakeTarnix:
    """An estimate that draws from the process-wide generator and prints
    what the strategy prints."""

    def __init__(self):
        self.calls = []

    def Tarnix_Percentage(self, base_unit, balance, goal, max_loss):
        self.calls.append((base_unit, balance, goal, max_loss))
        print("Please wait while calculating the probability ...")
        return round(random.random() * 10000) / 100


class RowsTest(unittest.TestCase):
    def rows(self, candidates, seed=11, balance=1000, goal=100, max_loss=1000):
        tarnix, echo, out = FakeTarnix(), Echo(), io.StringIO()
        with contextlib.redirect_stdout(out):
            rows = estimate_rows(tarnix, candidates, balance, goal, max_loss, seed, echo)
        return rows, tarnix.calls, out.getvalue()

    def test_candidates_over_a_limit_are_not_estimated_and_say_which(self):
        rows, calls, _ = self.rows([1, 150, 5, 2000, 600], goal=500, balance=1000, max_loss=100)
        self.assertEqual([c[0] for c in calls], [1, 5])
        self.assertEqual([row.why_zero for row in rows], [
            None, "not estimated: over the loss limit 100", None,
            "not estimated: over the goal 500", "not estimated: over the goal 500"])
        self.assertEqual([row.interval is None for row in rows], [False, True, False, True, True])
        rows, _, _ = self.rows([2000], goal=5000, balance=1000, max_loss=5000)
        self.assertEqual(rows[0].why_zero, "not estimated: over the balance 1000")

    def test_why_an_estimated_candidate_scored_zero(self):
        self.assertEqual(estimates.why_no_success(100, 1000),
                         "first stake 2900 over the loss limit 1000: no session starts")
        self.assertEqual(estimates.why_no_success(0.5, 14.5),
                         "no simulated session reached the goal")       # 14.5 fits exactly
        self.assertEqual(estimates.why_no_success(0.5, 14.49),
                         "first stake 14.5 over the loss limit 14.49: no session starts")

    def test_the_same_seed_gives_the_same_rows_and_the_lines_are_said_once(self):
        first, _, out = self.rows([0.1, 1, 5])
        again, _, _ = self.rows([0.1, 1, 5])
        self.assertEqual([r.percentage for r in first], [r.percentage for r in again])
        self.assertEqual(out, "Please wait while calculating the probability ...\n")
        other, _, _ = self.rows([0.1, 1, 5], seed=12)
        self.assertNotEqual([r.percentage for r in first], [r.percentage for r in other])

    def test_a_row_as_printed(self):
        self.assertEqual(format_row(Row(5, 80.92), "<- best"),
                         "          5   80.92 %   80.14 -  81.68 %  <- best")
        self.assertEqual(format_row(Row(500, 0.0, "not estimated: over the goal 100",
                                        estimated=False)),
                         "        500    0.00 %                     not estimated: over the "
                         "goal 100")
        self.assertEqual(format_row(Row(0.1, 0.0, "no simulated session reached the goal")),
                         "        0.1    0.00 %    0.00 -   0.04 %  no simulated session "
                         "reached the goal")


if __name__ == "__main__":
    unittest.main()
