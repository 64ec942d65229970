"""The host's table of estimates: Wilson's interval, why a candidate scores
0, the rows from a seeded generator and the strategy's lines said once."""

import contextlib
import io
import os
import random
import re
import subprocess
import sys
import types
import unittest
import xml.etree.ElementTree as ET
from collections import namedtuple

import support

support.add_module_dir_to_path()
sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import Tarnix_Odds  # noqa: E402
import estimates  # noqa: E402
import odds_chart  # noqa: E402
import odds_table  # noqa: E402
from plot import estimated_width  # noqa: E402
from estimates import Echo, Row, estimate_rows, wilson_interval  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
Odds = namedtuple("Odds", "goal_reached stopped_below_floor undecided mean_spins "
                          "mean_final_balance error_bound", defaults=(1e-12,))
Live = namedtuple("Live", "won lost tied table_limit mean_spins mean_final_balance "
                          "mean_final_balance_if_missed worst_balance error_bound states "
                          "final_balances", defaults=(None, None, 1e-12, 100, None))
Ceiling = namedtuple("Ceiling", "lower upper first_bet first_stake mean_spins mean_loss")
Bold = namedtuple("Bold", "goal_reached mean_spins mean_loss error_bound")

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

    def test_each_candidate_is_announced_before_its_work(self):
        events = []
        tarnix = FakeTarnix()
        with contextlib.redirect_stdout(io.StringIO()):
            estimate_rows(tarnix, [0.1, 500, 1], 1000, 100, 1000, 3, Echo(),
                          on_start=lambda c: events.append(("start", c, len(tarnix.calls))),
                          on_row=lambda row: events.append(("row", row.base_unit,
                                                            len(tarnix.calls))))
        self.assertEqual(events, [("start", 0.1, 0), ("row", 0.1, 1), ("start", 500, 1),
                                  ("row", 500, 1), ("start", 1, 1), ("row", 1, 2)])

    def test_the_same_seed_gives_the_same_rows_and_the_lines_are_said_once(self):
        first, _, out = self.rows([0.1, 1, 5])
        again, _, _ = self.rows([0.1, 1, 5])
        self.assertEqual([r.percentage for r in first], [r.percentage for r in again])
        self.assertEqual(out, "Please wait while calculating the probability ...\n")
        other, _, _ = self.rows([0.1, 1, 5], seed=12)
        self.assertNotEqual([r.percentage for r in first], [r.percentage for r in other])

    def test_a_row_of_chances_as_printed(self):
        exact = Odds(0.811166, 0.188834, 0.0, 6.017, 962.7276)
        live = Live(0.811166, 0.18, 0.0, 0.008834, 6.017, 962.7276)
        cases = [
            # Won and Table Limit at the table beside the simulator's chance.
            (Row(5, 80.92, exact=exact, live=live, initial_balance=1000), "<- exactly best",
             "          5   81.12 %       0.88 %    81.12 %   80.92 %   80.14 -  81.68 %  "
             "<- exactly best"),
            # No Table Limit where it cannot happen, and no verdict on the interval.
            (Row(2, 60.0, exact=Odds(0.6116, 0, 0.3884, 12.4, 969.33),
                 live=Live(0.6116, 0, 0.3884, 0.0, 12.4, 969.33), initial_balance=1000), "",
             "          2   61.16 %                 61.16 %   60.00 %   59.04 -  60.96 %"),
            # A chance too small for two decimals is not shown as none.
            (Row(1, 75.0, exact=exact, live=Live(0.75, 0.25, 0, 2e-7, 1, 1)), "",
             "          1   75.00 %      <0.01 %    81.12 %   75.00 %   74.14 -  75.84 %"),
            (Row(500, 0.0, "not estimated: over the goal 100", estimated=False,
                 exact=Odds(0, 1, 0, 0, 1000), live=Live(0, 0, 1, 0, 0, 1000)), "",
             "        500    0.00 %                  0.00 %    0.00 %                     "
             "not estimated: over the goal 100"),
            # What is not known says why; a build without live odds says so once, elsewhere.
            (Row(0.1, 0.0, "no simulated session reached the goal", exact_error="refused",
                 live=estimates.Refused("too many", 2 * 10**7)), "",
             "        0.1        --                      --    0.00 %    0.00 -   0.04 %  "
             "no simulated session reached the goal; simulator: refused; at the table: too "
             "many states to solve here (20000000)"),
            (Row(0.1, 10.0, live=estimates.Refused("live_odds: " + estimates.MISSING)), "",
             "        0.1        --                      --   10.00 %    9.43 -  10.60 %"),
        ]
        for row, mark, printed in cases:
            with self.subTest(base_unit=row.base_unit):
                self.assertEqual(odds_table.chance_row(row, mark), printed)
                if row.estimated:             # the interval ends under its heading's end
                    self.assertEqual(printed[len(odds_table.CHANCES) - 1], "%")
        self.assertEqual(odds_table.missing_lines([cases[-1][0]]),
                         ["  Won and Table Limit at this table: live_odds is not in this build "
                          "of Tarnix_Odds"])
        self.assertEqual(odds_table.missing_lines([cases[0][0]]), [])

    def test_what_a_session_is_worth_as_printed(self):
        # 28.8 spins of 27 s: 777.6 s, 0:12:58; a loss of 54.99 in 0.216 h is 254.58 an hour.
        live = Live(0.7594, 0.16, 0.08, 0.0, 28.8, 945.01, mean_final_balance_if_missed=771.6,
                    worst_balance=0.4)
        self.assertEqual(odds_table.worth_row(Row(1, 76.44, live=live, initial_balance=1000), 27),
                         "          1       -54.99        28.8   0:12:58     254.58     771.60"
                         "        0.4")
        # The simulator's odds where there are none of the table, with no distribution.
        exact = Odds(0.7594, 0.16, 0.08, 28.8, 945.01)
        self.assertEqual(odds_table.worth_row(Row(1, 76.44, exact=exact, initial_balance=1000,
                                                  live=estimates.Refused("missing")), 27),
                         "          1       -54.99        28.8   0:12:58     254.58         --"
                         "         --")
        # No spin, no rate; a goal always reached, no balance when missed.
        never = Live(1.0, 0, 0, 0, 0.0, 1000, mean_final_balance_if_missed=None, worst_balance=1000)
        self.assertEqual(odds_table.worth_row(Row(1, 100.0, live=never, initial_balance=1000), 27),
                         "          1        +0.00         0.0   0:00:00                    --"
                         "       1000")
        self.assertEqual(odds_table.worth_row(Row(0.1, 0.0), 27), "        0.1           --"
                                                                  "          --")
        self.assertEqual(odds_table.worth_caption([Row(1, 76.44, live=live)], "EUR", 27)[0],
                         "  what a session is worth, in EUR, from the odds of the session at "
                         "this table; a spin every 27 s:")
        self.assertIn("from the simulator's exact odds (none of the session at this table)",
                      odds_table.worth_caption([Row(1, 76.44, exact=exact)], "EUR", 27)[0])

    def test_the_lines_of_the_ceiling_and_of_bold_play(self):
        ceiling = Ceiling(0.8101, 0.8125, "straight up", 5, 3.2, 18.6)
        self.assertEqual(odds_table.ceiling_line(ceiling, "EUR"),
                         "  best plan of one bet a spin at this table: at most 81.25 % "
                         "(certified); a plan found reaches 81.01 %, its first bet a straight up "
                         "of 5 EUR, expected loss 18.60 EUR over 3.2 spins")
        self.assertIn("its first bet an even chance of 50 EUR", odds_table.ceiling_line(
            ceiling._replace(first_bet="even chance", first_stake=50), "EUR"))
        bold = Bold(0.9041, 1.1, 9.6, 1e-12)
        self.assertEqual(odds_table.bold_play_line(bold, "EUR"),
                         "  bold play on an even chance: 90.41 %, expected loss 9.60 EUR over "
                         "1.1 spins")
        refused = estimates.Refused("ceiling: " + estimates.MISSING)
        self.assertEqual(odds_table.ceiling_line(refused, "EUR"),
                         "  best plan of one bet a spin at this table: not known here (ceiling: "
                         "not in this build of Tarnix_Odds)")

    def test_a_ceiling_decided_before_a_spin_says_so_plainly(self):
        # No first bet: less than a chip to stake, or the goal already reached.
        nothing = Ceiling(0.0, 0.0, None, None, 0.0, 0.0)
        self.assertEqual(odds_table.ceiling_line(nothing, "EUR", 0.1),
                         "  best plan of one bet a spin at this table: 0.00 %, with no bet at "
                         "all: the loss limit leaves less than the smallest chip (0.1 EUR) to "
                         "stake")
        reached = Ceiling(1.0, 1.0, None, None, 0.0, 0.0)
        self.assertEqual(odds_table.ceiling_line(reached, "EUR", 0.1),
                         "  best plan of one bet a spin at this table: 100.00 %, with no bet at "
                         "all: the goal is reached before any bet")
        # From the odds themselves: a loss limit below the smallest chip.
        odds = estimates.Odds(Tarnix_Odds, table_max=500, chip=0.1)
        ceiling = odds.ceiling(1000, 100, 0.05)
        if isinstance(ceiling, estimates.Refused):
            self.skipTest(f"this build has no ceiling: {ceiling}")
        self.assertIsNone(ceiling.first_bet)
        self.assertEqual(odds_table.ceiling_line(ceiling, "EUR", 0.1),
                         odds_table.ceiling_line(nothing, "EUR", 0.1))

    def test_the_plans_lines_from_the_odds_themselves(self):
        odds = estimates.Odds(Tarnix_Odds, table_max=500, chip=0.1)
        ceiling, bold = odds.ceiling(300, 30, 300), odds.bold_play(300, 30, 300)
        if isinstance(ceiling, estimates.Refused) or isinstance(bold, estimates.Refused):
            self.skipTest(f"this build has no ceiling or bold play: {ceiling}, {bold}")
        found = re.fullmatch(r"  best plan of one bet a spin at this table: at most (\S+) % "
                             r"\(certified\); a plan found reaches (\S+) %, its first bet an? "
                             r"(straight up|split|street|corner|six line|dozen|even chance) of "
                             r"(\S+) EUR, expected loss (\S+) EUR over (\S+) spins",
                             odds_table.ceiling_line(ceiling, "EUR"))
        self.assertIsNotNone(found, odds_table.ceiling_line(ceiling, "EUR"))
        upper, lower = float(found[1]), float(found[2])
        self.assertLessEqual(lower, upper)
        bold_line = re.fullmatch(r"  bold play on an even chance: (\S+) %, expected loss (\S+) "
                                 r"EUR over (\S+) spins", odds_table.bold_play_line(bold, "EUR"))
        self.assertIsNotNone(bold_line)
        # Bold play is one plan of one bet a spin: the ceiling bounds it.
        self.assertLessEqual(float(bold_line[1]), upper)
        self.assertGreater(float(bold_line[2]), 0)          # the house edge
        # A setting too large for it is said, not raised.
        refused = odds.bold_play(10**5, 10**5, 10**5)
        self.assertIn("not known here (", odds_table.bold_play_line(refused, "EUR"))

    def test_the_footnote_counts_the_intervals_that_hold_the_exact_chance(self):
        rows = [Row(2, 60.0, exact=Odds(0.6116, 0, 0.3884, 12.4, 969.33)),   # outside
                Row(5, 80.92, exact=Odds(0.8112, 0.19, 0, 6.0, 962.7)),
                Row(500, 0.0, estimated=False, exact=Odds(0, 1, 0, 0, 1000))]
        note = odds_table.footnote(rows, 0.04, 2.26)
        self.assertIn("the simulator's exact chance lies inside 1 of 2 estimates' 95% intervals "
                      "(19 in 20 expected)", note)
        self.assertTrue(note.endswith("search 0.0 s, table 2.3 s)"), note)

    def test_each_row_gets_its_exact_odds_or_why_not(self):
        def exact_odds(base_unit, balance, goal, max_loss):
            if base_unit == 0.1:
                raise ValueError("exact_odds(): 30000000 states are over the budget")
            return Odds(base_unit / 10, 1 - base_unit / 10, 0, 1, balance)

        asked = []

        def live_odds(base_unit, balance, goal, max_loss, max_straight_up, *, distribution):
            asked.append((base_unit, max_straight_up, distribution))
            if base_unit == 5:
                error = ValueError("live_odds(): a refusal that names no count")
                error.states = 1234                  # given as data, not in the text
                raise error
            return Live(base_unit / 20, 0, 0, 0, 2, balance - 1, states=20_000_000,
                        final_balances=((balance - 1, 1.0),) if distribution else None)

        module = types.SimpleNamespace(exact_odds=exact_odds, live_odds=live_odds)
        tarnix, out = FakeTarnix(), io.StringIO()
        with contextlib.redirect_stdout(out):
            rows = estimate_rows(tarnix, [0.1, 1, 5], 1000, 100, 1000, 3, Echo(),
                                 odds=estimates.Odds(module, table_max=500, chip=0.1))
        self.assertEqual([row.exact_error for row in rows],
                         ["30000000 states are over the budget", None, None])
        self.assertEqual([row.exact_percentage for row in rows], [None, 10.0, 50.0])
        self.assertEqual([row.live_odds and row.live_odds.won for row in rows],
                         [0.005, 0.05, None])
        self.assertEqual(str(rows[2].live), "too many states to solve here (1234)")
        # The expected profit is the live session's where it is known.
        self.assertEqual([row.expected_profit for row in rows], [-1, -1, 0])
        # Each candidate is asked once, with the spread of its final
        # balance, whatever its size.
        self.assertEqual(asked, [(0.1, 500, "balances"), (1, 500, "balances"),
                                 (5, 500, "balances")])
        self.assertEqual([row.live_odds and row.live_odds.final_balances for row in rows],
                         [((999, 1.0),), ((999, 1.0),), None])
        self.assertEqual(odds_table.spread_lines(rows), [])

    def test_the_spread_line_names_the_rows_a_build_leaves_without_it(self):
        def row(base_unit, spread):
            return Row(base_unit, 50.0, initial_balance=2000,
                       live=Live(0.5, 0.5, 0, 0, 9, 1990, states=10,
                                 final_balances=((1990, 1.0),) if spread else None))

        rows = [row(0.1, False), row(0.5, True), row(1, False),
                Row(5, 0.0, live=estimates.Refused("too many states", 30_000_000))]
        self.assertEqual(odds_table.spread_lines(rows), [
            "  if missed and worst left out for 0.1, 1: this build of Tarnix_Odds gives no "
            "distribution of the final balance"])
        self.assertEqual(odds_table.spread_lines(rows[1:2] + rows[3:]), [])

    def test_a_module_without_a_function_is_a_refusal_not_an_error(self):
        odds = estimates.Odds(types.SimpleNamespace(), table_max=500, chip=0.1)
        for answer, name in ((odds.live(1, 1000, 100, 1000), "live_odds"),
                             (odds.ceiling(1000, 100, 1000), "ceiling"),
                             (odds.bold_play(1000, 100, 1000), "bold_play")):
            self.assertEqual(str(answer), f"{name}: not in this build of Tarnix_Odds")

    def test_a_candidate_over_the_states_budget_shows_why_and_keeps_its_estimate(self):
        # At balance 300, goal 30, loss limit 300: 0.1 has 187 938 states,
        # 0.5 has 14 450, 1 has 5150.
        odds = estimates.Odds(Tarnix_Odds, table_max=500, chip=0.1, max_states=10000)
        tarnix, out = FakeTarnix(), io.StringIO()
        with contextlib.redirect_stdout(out):
            rows = estimate_rows(tarnix, [0.1, 0.5, 1, 500], 300, 30, 300, 3, Echo(), odds=odds)
        self.assertEqual([row.unsolved_states for row in rows], [187938, 14450, None, None])
        self.assertEqual([row.exact_error for row in rows], [None, None, None, None])
        self.assertEqual([row.exact is None for row in rows], [True, True, False, False])
        self.assertEqual(rows[2].exact, Tarnix_Odds.exact_odds(1, 300, 30, 300))
        printed = odds_table.chance_row(rows[0])
        low, high = rows[0].interval
        self.assertIn(f"  {rows[0].percentage:>6.2f} %  {low:>6.2f} - {high:>6.2f} %  "
                      f"simulator: too many states to solve here (187938)", printed)
        self.assertEqual(len(printed.split("  simulator:")[0]), len(odds_table.CHANCES))


class ChartTest(unittest.TestCase):
    """The chart of chance against base unit, parsed from its SVG."""

    ROWS = [Row(0.1, 79.25, exact=Odds(0.7912, 0.2, 0.0088, 269.9, 889.3)),
            Row(1, 76.44, exact=Odds(0.7594, 0.16, 0.08, 28.8, 945.0)),
            Row(5, 80.92, exact=Odds(0.8112, 0.19, 0, 6.0, 962.7)),
            Row(100, 0.0, "first stake 2900 over the loss limit 1000: no session starts",
                exact=Odds(0, 1, 0, 0, 1000)),
            Row(500, 0.0, "not estimated: over the goal 100", estimated=False,
                exact_error="refused")]

    def test_exact_chances_are_points_and_estimates_bars_over_their_intervals(self):
        chart = odds_chart.layout(self.ROWS, 1000, 100, 1000, best=5)
        svg = ET.fromstring(odds_chart.svg(chart))
        points = [(float(c.get("cx")), float(c.get("cy"))) for c in svg.iter(f"{SVG}circle")
                  if c.get("class") == "exact"]
        self.assertEqual(len(points), 4)                    # 500 has no exact odds
        bars = [rect for rect in svg.iter(f"{SVG}rect") if rect.get("class") == "interval"]
        marks = [line for line in svg.iter(f"{SVG}line") if line.get("class") == "estimate"]
        self.assertEqual((len(bars), len(marks)), (4, 4))   # 500 is not estimated
        ys = [y for _, y in points]
        chances = [0.7912, 0.7594, 0.8112, 0.0]
        self.assertEqual(sorted(range(4), key=lambda i: ys[i]),
                         sorted(range(4), key=lambda i: -chances[i]))   # higher is up
        x0, y0, x1, y1 = chart.frame
        self.assertAlmostEqual(ys[3], y1, delta=0.06)       # 0 % on the axis
        for bar, mark, row in zip(bars, marks, self.ROWS):
            high = float(bar.get("y"))
            low = high + float(bar.get("height"))
            self.assertGreaterEqual(low, float(mark.get("y1")))   # y grows downwards
            self.assertLessEqual(high, float(mark.get("y1")))
            # A bar at least BAR_LEAST high, however narrow the interval, and
            # never shorter than the interval itself.
            span = (row.interval[1] - row.interval[0]) / 100 * (y1 - y0)
            self.assertAlmostEqual(low - high, max(span, odds_chart.BAR_LEAST), delta=0.11)
        labels = [t for t in svg.iter(f"{SVG}text") if (t.get("class") or "").startswith("x-tick")]
        self.assertEqual([t.text for t in labels], ["0.1", "1", "5", "100", "500"])
        self.assertEqual([t.text for t in labels if "best" in t.get("class")], ["5"])
        title = [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == "title"]
        self.assertEqual(title, ["Chance of reaching the goal by base unit: balance 1000, "
                                 "goal 100, loss limit 1000"])
        ticks = [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == "y-tick"]
        self.assertEqual(ticks, ["0 %", "20 %", "40 %", "60 %", "80 %", "100 %"])

    def test_the_base_unit_played_is_marked_also_one_the_table_does_not_offer(self):
        not_offered = Row(3, 70.0, exact=Odds(0.7, 0.3, 0, 9.0, 950), offered=False)
        for rows, played, notes in ((self.ROWS, 1, ["played"]),
                                    (self.ROWS + [not_offered], 3, ["played", "not offered"]),
                                    (self.ROWS, None, [])):
            with self.subTest(played=played):
                chart = odds_chart.layout(rows, 1000, 100, 1000, best=5, played=played)
                svg = ET.fromstring(odds_chart.svg(chart))
                band = [r for r in svg.iter(f"{SVG}rect") if r.get("class") == "played"]
                legend = [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == "legend"]
                self.assertEqual(("the base unit played" in legend), played is not None)
                self.assertEqual([t.text for t in svg.iter(f"{SVG}text")
                                  if t.get("class") == "x-note"], notes)
                if played is None:
                    self.assertEqual(band, [])
                    continue
                tick, = [float(t.get("x")) for t in svg.iter(f"{SVG}text")
                         if (t.get("class") or "").startswith("x-tick") and t.text == str(played)]
                left = float(band[0].get("x"))
                self.assertTrue(left < tick < left + float(band[0].get("width")))

    def test_won_at_this_table_is_a_diamond_beside_the_simulators_chance(self):
        rows = [Row(1, 91.57, exact=Odds(0.9212, 0.0788, 0, 28.8, 944.9),
                    live=Live(0.7594, 0.0002, 0, 0.2404, 28.8, 944.9)),
                Row(10, 87.94, exact=Odds(0.8791, 0.1209, 0, 2.5, 980.5))]
        chart = odds_chart.layout(rows, 3000, 100, 3000, best=1)
        svg = ET.fromstring(odds_chart.svg(chart))
        diamonds = [e for e in svg.iter(f"{SVG}polygon") if e.get("class") == "live"]
        self.assertEqual(len(diamonds), 1)                  # 10 has no live odds here
        circles = [e for e in svg.iter(f"{SVG}circle") if e.get("class") == "exact"]
        ys = [float(p.split(",")[1]) for p in diamonds[0].get("points").split()]
        x0, y0, x1, y1 = chart.frame
        self.assertAlmostEqual((max(ys) + min(ys)) / 2, y1 - 0.7594 * (y1 - y0), delta=0.06)
        self.assertGreater((max(ys) + min(ys)) / 2, float(circles[0].get("cy")))   # lower
        legend = [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == "legend"]
        self.assertEqual(legend[:2], ["exact chance", '"Won" at this table'])
        canvas = []

        class Canvas:
            def __getattr__(self, name):
                return lambda *coords, **options: canvas.append((name, options.get("tags")))

        odds_chart.draw(Canvas(), chart)
        self.assertEqual(canvas.count(("create_polygon", "live")), 1)

    def test_an_unsolved_candidate_is_drawn_and_has_a_legend_entry(self):
        unsolved = Row(0.5, 58.0, unsolved_states=1200000)
        chart = odds_chart.layout(self.ROWS + [unsolved], 1000, 100, 1000, best=5)
        svg = ET.fromstring(odds_chart.svg(chart))
        hollow = [c for c in svg.iter(f"{SVG}circle") if c.get("class") == "unsolved"]
        self.assertEqual(len(hollow), 1)
        estimate = [float(line.get("y1")) for line in svg.iter(f"{SVG}line")
                    if line.get("class") == "estimate"][-1]
        self.assertAlmostEqual(float(hollow[0].get("cy")), estimate, delta=0.11)
        legend = [t.text for t in svg.iter(f"{SVG}text") if t.get("class") == "legend"]
        self.assertIn("no exact chance: too many states to solve here", legend)
        # Without one, no such entry.
        chart = odds_chart.layout(self.ROWS, 1000, 100, 1000, best=5)
        self.assertNotIn("unsolved", [kind for kind, *_ in chart.legend])

    def test_a_wide_title_wraps_and_the_legend_takes_a_row_of_its_own_when_it_must(self):
        for balance, width, lines in ((1000, 800, 1), (10**9, 800, 2), (1000, 420, 2)):
            with self.subTest(balance=balance, width=width):
                chart = odds_chart.layout(self.ROWS, balance, 100, 1000, best=5, width=width,
                                          played=1)
                svg = ET.fromstring(odds_chart.svg(chart))
                titles = [t for t in svg.iter(f"{SVG}text") if t.get("class") == "title"]
                self.assertEqual(len(titles), lines)
                self.assertEqual(" ".join(t.text for t in titles), chart.title)
                legend = [t for t in svg.iter(f"{SVG}text") if t.get("class") == "legend"]
                self.assertEqual([t.text for t in legend],
                                 [text for _, text in odds_chart.LEGEND + (odds_chart.PLAYED_LEGEND,)])
                x0, y0, x1, y1 = chart.frame
                boxes = []
                for t in titles + legend:
                    size = odds_chart.TITLE if t in titles else odds_chart.TEXT
                    left, base = float(t.get("x")), float(t.get("y"))
                    right = left + estimated_width(t.text, size)
                    self.assertLessEqual(right, x1 + odds_chart.RIGHT, t.text)   # inside
                    self.assertLess(base, y0)                                 # above the frame
                    boxes.append((left, base - size, right, base))
                for i, a in enumerate(boxes):
                    for b in boxes[i + 1:]:
                        self.assertTrue(a[2] <= b[0] or b[2] <= a[0] or a[3] <= b[1]
                                        or b[3] <= a[1], (a, b))

    def test_the_window_draws_the_same(self):
        chart = odds_chart.layout(self.ROWS, 1000, 100, 1000, best=5)
        drawn = []

        class Canvas:
            def __getattr__(self, name):
                return lambda *coords, **options: drawn.append((name, options.get("tags")))

        odds_chart.draw(Canvas(), chart)
        tags = [tag for _, tag in drawn]
        self.assertEqual((tags.count("exact"), tags.count("interval"), tags.count("estimate"),
                          tags.count("best")), (4, 4, 4, 1))


class PicksTest(unittest.TestCase):
    def test_the_exactly_best_beside_the_searchs_pick(self):
        rows = ChartTest.ROWS
        best = estimates.exactly_best(rows)
        self.assertIs(best, rows[2])
        self.assertEqual(odds_table.picks_line(best, rows[2], 80.92),
                         "  exactly best: 5 with 81.12 %; Tarnix_Optimal_Base_Unit picked 5 "
                         "(estimate 80.92 %, exact 81.12 %): the same")
        self.assertEqual(odds_table.picks_line(best, rows[0], 79.25),
                         "  exactly best: 5 with 81.12 %; Tarnix_Optimal_Base_Unit picked 0.1 "
                         "(estimate 79.25 %, exact 79.12 %): they differ")
        self.assertIsNone(estimates.exactly_best([rows[4]]))
        self.assertEqual(odds_table.picks_line(None, rows[4], 0.0),
                         "  exactly best: none of the candidates has exact odds; "
                         "Tarnix_Optimal_Base_Unit picked 500 (0.00 % estimated)")
        skipped = [Row(0.1, 82.0, unsolved_states=822981), Row(0.5, 60.0, unsolved_states=67514)]
        self.assertEqual(odds_table.picks_line(best, rows[2], 80.92, skipped),
                         "  exactly best of the solved candidates (not 0.1, 0.5: too many states "
                         "to solve here): 5 with 81.12 %; Tarnix_Optimal_Base_Unit picked 5 "
                         "(estimate 80.92 %, exact 81.12 %): the same")
        # Of equal chances, the first in the table's order.
        tie = [Row(1, 50, exact=Odds(0.5, 0.5, 0, 1, 1)), Row(2, 51, exact=Odds(0.5, 0.5, 0, 1, 1))]
        self.assertIs(estimates.exactly_best(tie), tie[0])

    def test_the_exactly_best_goes_by_the_chance_at_this_table(self):
        # 1 reaches the goal more often than 10 in the simulator, which knows
        # no table maximum; at the table, a quarter of its sessions end at it.
        one = Row(1, 91.57, exact=Odds(0.9212, 0.0788, 0, 28.8, 944.9),
                  live=Live(0.7594, 0.0002, 0, 0.2404, 28.8, 944.9))
        ten = Row(10, 87.94, exact=Odds(0.8791, 0.1209, 0, 2.5, 980.5),
                  live=Live(0.8791, 0, 0, 0.1209, 2.5, 980.5))
        self.assertIs(estimates.exactly_best([one, ten]), ten)
        self.assertEqual(odds_table.picks_line(ten, one, 91.57),
                         "  exactly best: 10 with 87.91 % at this table; Tarnix_Optimal_Base_Unit "
                         "picked 1 (estimate 91.57 %, exact 92.12 %, at this table 75.94 %): "
                         "they differ")
        # A build without live odds chooses by the simulator's chance, as before.
        missing = estimates.Refused("live_odds: " + estimates.MISSING)
        one.live = ten.live = missing
        self.assertIs(estimates.exactly_best([one, ten]), one)
        # Live odds refused for their states leave the row unsolved, whatever the simulator's.
        one.live = estimates.Refused("too many", 3 * 10**6)
        ten.live = Live(0.8791, 0, 0, 0.1209, 2.5, 980.5)
        self.assertIs(estimates.exactly_best([one, ten]), ten)
        self.assertEqual(estimates.unsolved([one, ten]), [one])
        self.assertEqual(estimates.best_choice([one, ten], ten, 1),
                         (1, "the exact odds of 1, whose 95 % interval reaches 87.91 %, have too "
                             "many states to solve here"))

    def test_the_table_maximum_changes_the_best_base_unit_on_real_odds(self):
        odds = estimates.Odds(Tarnix_Odds, table_max=50, chip=0.1, max_states=10**6)
        if isinstance(odds.live(1, 3000, 100, 3000), estimates.Refused):
            self.skipTest("this build has no live odds")
        tarnix = FakeTarnix()
        with contextlib.redirect_stdout(io.StringIO()):
            rows = estimate_rows(tarnix, [1, 10], 3000, 100, 3000, 3, Echo(), odds=odds)
        one, ten = rows
        self.assertGreater(one.exact.goal_reached, ten.exact.goal_reached)
        self.assertGreater(one.live_odds.table_limit, 0.2)
        self.assertAlmostEqual(one.live_odds.won + one.live_odds.lost + one.live_odds.tied
                               + one.live_odds.table_limit, 1, places=8)
        self.assertIs(estimates.exactly_best(rows), ten)

    def test_best_is_the_exactly_best_only_if_no_unsolved_candidate_may_beat_it(self):
        solved = ChartTest.ROWS[:3]                  # the exactly best: 5, 81.12 %
        below = Row(0.5, 78.0, unsolved_states=67514)                # up to 78.80 %
        reaching = Row(0.5, 80.5, unsolved_states=67514)             # up to 81.27 %
        unestimated = Row(2, 0.0, estimated=False, unsolved_states=30000000)
        cases = [(solved, 0.1, (5, None)),
                 (solved + [below], 0.1, (5, None)),
                 (solved + [reaching], 0.1,
                  (0.1, "the exact odds of 0.5, whose 95 % interval reaches 81.12 %, have too "
                        "many states to solve here")),
                 (solved + [unestimated, reaching], 0.5,
                  (0.5, "the exact odds of 2, 0.5, whose 95 % interval reaches 81.12 %, have "
                        "too many states to solve here")),
                 ([below, reaching], 0.5, (0.5, "no candidate has exact odds"))]
        for rows, pick, expected in cases:
            with self.subTest(rows=[row.base_unit for row in rows]):
                best_row = estimates.exactly_best(rows)
                self.assertEqual(estimates.best_choice(rows, best_row, pick), expected)
        self.assertEqual(below.interval[1] < 81.12 < reaching.interval[1], True)



# The whole table and pictures from a Tarnix_Odds that has every function
# the host asks for: the live odds faked from the simulator's, with a
# distribution of two final balances and a Table Limit at base unit 2.
WIRED = """
    import contextlib, io, sys, types
    from collections import namedtuple
    from pathlib import Path
    import launcher, Tarnix, Tarnix_Odds
    from clock import ScaledClock
    from estimates import Echo
    from virtual_table import Casino, VirtualTable

    Live = namedtuple("Live", "won lost tied table_limit mean_spins mean_final_balance states "
                              "error_bound final_balances mean_final_balance_if_missed "
                              "worst_balance")

    def live_odds(base_unit, balance, goal, max_loss, table_max, *, max_states, distribution):
        r = Tarnix_Odds.exact_odds(base_unit, balance, goal, max_loss, max_states=max_states)
        limit = 0.003 if base_unit == 2 else 0.0
        missed = 1 - r.goal_reached
        low = balance - max_loss + 1
        pairs = [(low, missed), (balance + goal, r.goal_reached)] if distribution else None
        return Live(r.goal_reached - limit, r.stopped_below_floor, r.undecided, limit,
                    r.mean_spins, r.mean_final_balance, r.states, r.error_bound, pairs,
                    low if distribution and missed else None, low if distribution else None)

    odds = types.SimpleNamespace(exact_odds=Tarnix_Odds.exact_odds, live_odds=live_odds,
                                 ceiling=Tarnix_Odds.ceiling, bold_play=Tarnix_Odds.bold_play)
    o = types.SimpleNamespace(base_unit=1, balance=300, goal=30, max_loss=300, seed=3,
                              table_max=500)
    table = VirtualTable(ScaledClock(0), 3, bankroll=300)
    folder = Path(sys.argv[1])
    said = io.StringIO()
    with contextlib.redirect_stdout(said):
        best, chart, pictures, played = launcher.print_estimates(
            Tarnix, odds, Casino(), table, o, Echo(), folder / "ID-odds.svg")
    print(said.getvalue())
"""


class WiredTest(unittest.TestCase):
    def test_every_column_and_picture_from_odds_that_have_them_all(self):
        folder = support.host_folder()
        self.addCleanup(folder.__exit__, None, None, None)
        folder.write("wired.py", WIRED)
        done = subprocess.run([sys.executable, "wired.py", str(folder.path)], cwd=folder.path,
                              env=dict(os.environ, PYTHONPATH=str(folder.path),
                                       PYTHONDONTWRITEBYTECODE="1"),
                              capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        chances = {line.split()[0]: line for line in lines
                   if re.match(r"^ +[\d.]+ +\d+\.\d\d % ", line)}
        self.assertEqual(list(chances), ["0.1", "0.5", "1", "2", "5", "10", "25", "100", "500"])
        # Won with the table maximum, and Table Limit only where it can happen.
        self.assertRegex(chances["2"], r"^ +2 +\d+\.\d\d % +0\.30 % +\d+\.\d\d % ")
        self.assertRegex(chances["1"], r"^ +1 +\d+\.\d\d % {15,}\d+\.\d\d % ")
        self.assertNotIn("live_odds is not in this build", done.stdout)
        caption = next(line for line in lines if line.startswith("  what a session is worth"))
        self.assertIn("from the odds of the session at this table", caption)
        worth = [line.split() for line in lines if re.match(r"^ +[\d.]+ +[+-]\d+\.\d\d ", line)]
        one = next(row for row in worth if row[0] == "1")
        self.assertEqual(one[-2:], ["1.00", "1"])           # if missed, worst: balance 1
        self.assertTrue(any(line.startswith("  best plan of one bet a spin at this table: at most")
                            for line in lines))
        balances = ET.parse(folder.path / "ID-balances.svg").getroot()
        bars = [e for e in balances.iter(f"{SVG}rect") if e.get("class") == "bar"]
        self.assertEqual(len(bars), 2)
        risk = ET.parse(folder.path / "ID-risk.svg").getroot()
        legend = [e.text for e in risk.iter(f"{SVG}text") if e.get("class") == "legend"]
        self.assertEqual(legend[0], "blue: Tarnix at base unit 1, at this table")


if __name__ == "__main__":
    unittest.main()
