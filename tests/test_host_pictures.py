"""The pictures of the base unit played: the distribution of its final
balance and its risk curve, the loss limits that curve is drawn at, and
the shapes both are laid out as, written as SVG and drawn on a canvas
alike (the real window is test_host_window's)."""

import math
import sys
import types
import unittest
import xml.etree.ElementTree as ET
from collections import namedtuple

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import balance_chart  # noqa: E402
import estimates  # noqa: E402
import figure  # noqa: E402
import plot  # noqa: E402
import risk_chart  # noqa: E402
from estimates import Refused, RiskPoint, Row  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
Live = namedtuple("Live", "won lost tied table_limit mean_spins mean_final_balance "
                          "final_balances worst_balance", defaults=(None, None))
Ceiling = namedtuple("Ceiling", "lower upper first_bet first_stake mean_spins mean_loss")


def of_class(svg, cls, tag=None):
    return [e for e in svg.iter(tag and SVG + tag) if e.get("class") == cls]


class FigureTest(unittest.TestCase):
    def test_the_file_and_the_canvas_get_the_same_shapes(self):
        f = figure.Figure(200, 100, "heading")
        f.line(0, 0, 10, 10, "a", dash=(4, 4))
        f.polyline([(0, 0), (5, 5), (9, 1)], "b", stroke="red", width=2)
        f.rect(1, 2, 11, 22, "c", fill="#eee")
        f.circle(5, 5, 3, "d", fill="blue")
        f.polygon([(0, 0), (4, 0), (2, 3)], "e", fill="green")
        f.text(50, 50, "a < b & c", "f", anchor="w", bold=True)
        f.text(10, 50, "turned", "g", turned=True)
        svg = ET.fromstring(figure.svg(f))
        self.assertEqual(svg.find(f"{SVG}title").text, "heading")
        kinds = {"a": "line", "b": "polyline", "c": "rect", "d": "circle", "e": "polygon",
                 "f": "text", "g": "text"}
        for cls, kind in kinds.items():
            element, = of_class(svg, cls)
            self.assertEqual(element.tag, SVG + kind)
        rect, = of_class(svg, "c")
        self.assertEqual([float(rect.get(k)) for k in ("x", "y", "width", "height")],
                         [1, 2, 10, 20])
        text, = of_class(svg, "f")
        self.assertEqual((text.text, text.get("font-weight"), float(text.get("y")) > 50),
                         ("a < b & c", "bold", True))       # the baseline below the middle
        self.assertIn("rotate(-90", of_class(svg, "g")[0].get("transform"))
        canvas = support.RecordingCanvas()
        figure.draw(canvas, f)
        drawn = {options["tags"]: kind for kind, _, options in canvas.items}
        self.assertEqual(drawn, {"a": "line", "b": "line", "c": "rectangle", "d": "oval",
                                 "e": "polygon", "f": "text", "g": "text"})
        oval = next(coords for kind, coords, _ in canvas.items if kind == "oval")
        self.assertEqual(oval, (2, 2, 8, 8))
        angles = [options["angle"] for kind, _, options in canvas.items if kind == "text"]
        self.assertEqual(angles, [0, 90])


class BalanceChartTest(unittest.TestCase):
    # balance, probability: a heavy loss, a small loss, a tie, a win, one too rare to draw.
    DISTRIBUTION = [(0, 2e-10), (40, 1e-6), (500, 1e-4), (1000, 0.0999), (1100, 0.9)]

    def chart(self, distribution=DISTRIBUTION, worst=40, **options):
        mean = sum(b * p for b, p in distribution)
        return balance_chart.layout(distribution, 1000, 1100, 0, mean, worst, 1, "EUR",
                                    **options), mean

    def test_each_balance_is_a_bar_as_high_as_its_probability_on_the_log_scale(self):
        chart, _ = self.chart()
        bars = chart.of_class("bar")
        self.assertEqual(len(bars), 4)                  # 2e-10 is below the scale
        frame_bottom = bars[0].coords[3]
        frame_top = min(shape.coords[1] for shape in chart.of_class("grid"))
        height = frame_bottom - frame_top
        for bar, (_, probability) in zip(bars, self.DISTRIBUTION[1:]):
            with self.subTest(probability=probability):
                drawn = (frame_bottom - bar.coords[1]) / height
                self.assertAlmostEqual(drawn, (math.log10(probability) + 9) / 9, places=6)
        self.assertEqual([bar.fill for bar in bars],
                         [plot.LOST, plot.LOST, balance_chart.BETWEEN, plot.WON])
        xs = [bar.coords[0] for bar in bars]
        self.assertEqual(xs, sorted(xs))

    def test_the_limits_and_the_mean_are_lines_where_they_fall_and_the_figures_are_said(self):
        chart, mean = self.chart()
        lefts = {bar.fill: bar.coords[0] for bar in chart.of_class("bar")}
        goal, = chart.of_class("goal")
        start, = chart.of_class("start")
        self.assertAlmostEqual(goal.coords[0], lefts[plot.WON], delta=balance_chart.BAR)
        self.assertAlmostEqual(start.coords[0], lefts[balance_chart.BETWEEN],
                               delta=balance_chart.BAR)
        mean_line, = chart.of_class("mean")
        self.assertTrue(start.coords[0] < mean_line.coords[0] < goal.coords[0])
        self.assertEqual(chart.of_class("floor"), [])   # 0 lies left of the worst balance, 40
        texts = [shape.text for shape in chart.of_class("figures")]
        self.assertEqual(texts, [
            "green: the goal reached, 90.00 %; red: below the start",
            f"blue line: the expected final balance, {plot.label(round(mean, 2))} EUR",
            "worst balance with a probability above 1e-9: 40 EUR",
            "gray: short of the goal, not below the start"])
        # Without a balance between the start and the goal, no word of gray.
        chart, _ = self.chart([(40, 0.1), (1100, 0.9)])
        self.assertEqual(len(chart.of_class("figures")), 3)

    def test_many_balances_share_a_bar_and_their_mass_adds_up(self):
        # 10000 balances 0.1 apart, as a base unit of 0.1 gives them.
        distribution = [(round(i * 0.1, 1), 1e-5) for i in range(10000)] + [(1100, 0.9)]
        chart, _ = self.chart(distribution, worst=0)
        bars = chart.of_class("bar")
        frame = balance_chart.LEFT, chart.width - balance_chart.RIGHT
        self.assertLessEqual(len(bars), (frame[1] - frame[0]) / balance_chart.BAR + 1)
        bottom = bars[0].coords[3]
        top = min(shape.coords[1] for shape in chart.of_class("grid"))
        mass = sum(10 ** ((bottom - bar.coords[1]) / (bottom - top) * 9 - 9)
                   for bar in bars)
        self.assertAlmostEqual(mass, 1.0, places=6)

    def test_a_row_without_a_distribution_says_why(self):
        row = Row(1, 76.0, live=Refused("live_odds: " + estimates.MISSING))
        chart = balance_chart.for_row(row, 1000, 100, 1000, "EUR")
        notes = chart.of_class("note")
        self.assertEqual(" ".join(note.text for note in notes),
                         "not known here: live_odds: not in this build of Tarnix_Odds")
        # However long the reason, each line fits the picture.
        row.live = Live(0.9, 0.1, 0, 0, 5, 1079.996)
        chart = balance_chart.for_row(row, 1000, 100, 1000, "EUR")
        notes = chart.of_class("note")
        self.assertGreater(len(notes), 1)
        self.assertEqual(" ".join(note.text for note in notes), "not known here: this build of "
                         "Tarnix_Odds gives no distribution of the final balance")
        for note in notes:
            self.assertLessEqual(plot.estimated_width(note.text), chart.width
                                 - balance_chart.LEFT - balance_chart.RIGHT)
        row = Row(1, 76.0, live=Live(0.9, 0.1, 0, 0, 5, 1079.996,
                                     final_balances=self.DISTRIBUTION, worst_balance=40),
                  initial_balance=1000)
        chart = balance_chart.for_row(row, 1000, 100, 1000, "EUR")
        self.assertEqual(len(chart.of_class("bar")), 4)


class LossLimitsTest(unittest.TestCase):
    def test_even_steps_and_both_sides_of_every_level_that_fits(self):
        cases = [
            # Whole settings: the limits are whole; levels of 29, 116, 464 fit in 1000.
            ((1, 1000, 1000), {28, 29, 144, 145, 608, 609, 1000}, int),
            # Hundredths: 2.9, 11.6, 46.4, 185.6, 742.4 staked in turn.
            ((0.1, 1000, 1000), {2.89, 2.9, 14.49, 14.5, 60.89, 60.9, 246.49, 246.5,
                                 988.89, 988.9, 1000}, float),
            # The loss limit played is drawn even when it is not on the even steps.
            ((5, 1000, 333), {144, 145, 333, 1000}, int),
        ]
        for (base_unit, balance, max_loss), must, kind in cases:
            with self.subTest(base_unit=base_unit, max_loss=max_loss):
                limits = estimates.loss_limits(base_unit, balance, max_loss)
                self.assertTrue(must <= set(limits), sorted(must - set(limits)))
                self.assertEqual(limits, sorted(set(limits)))
                self.assertTrue(all(isinstance(v, kind) for v in limits), limits)
                self.assertGreaterEqual(min(limits), round(29 * base_unit, 2) - 0.01
                                        if kind is float else 29 * base_unit - 1)
                self.assertLessEqual(max(limits), max(balance, max_loss))
                self.assertGreaterEqual(len(limits), 12)
        # A first stake over the whole balance: the even steps from a twelfth of it,
        # where no session of the progression starts but the ceiling shows what
        # the same money could do.
        self.assertEqual(estimates.loss_limits(100, 1000, 1000),
                         [83, 167, 250, 333, 417, 500, 583, 667, 750, 833, 917, 1000])

    def test_the_curve_asks_the_live_odds_else_the_simulators_and_the_ceiling(self):
        asked = []

        def live_odds(base_unit, balance, goal, max_loss, table_max, *, max_states,
                      distribution):
            asked.append(("live", max_loss, distribution))
            return Live(0.5, 0.5, 0, 0, 3, balance - 1)

        def ceiling(balance, goal, max_loss, chip, table_max, *, max_states):
            asked.append(("ceiling", max_loss, chip, table_max))
            return Ceiling(0.6, 0.61, "straight up", 1, 2, 0.5)

        odds = estimates.Odds(types.SimpleNamespace(live_odds=live_odds, ceiling=ceiling),
                              table_max=500, chip=0.1, max_states=1000)
        curve = estimates.risk_curve(odds, 5, 1000, 100, 1000)
        limits = estimates.loss_limits(5, 1000, 1000)
        self.assertEqual([p.max_loss for p in curve], limits)
        self.assertEqual(asked[:2], [("live", limits[0], False),
                                     ("ceiling", limits[0], 0.1, 500)])
        self.assertEqual([(p.chance(), p.profit(1000)) for p in curve[:1]], [(0.5, -1)])

        def exact_odds(base_unit, balance, goal, max_loss):
            return types.SimpleNamespace(goal_reached=0.25, mean_final_balance=balance - 2)

        odds = estimates.Odds(types.SimpleNamespace(exact_odds=exact_odds), 500, 0.1)
        point = estimates.risk_curve(odds, 5, 1000, 100, 1000)[0]
        self.assertEqual((point.chance(), point.profit(1000)), (0.25, -2))
        self.assertEqual(str(point.ceiling), "ceiling: not in this build of Tarnix_Odds")


class RiskChartTest(unittest.TestCase):
    def points(self):
        curve = []
        for limit, won in ((29, 0.02), (145, 0.38), (500, 0.38), (609, 0.75), (1000, 0.76)):
            curve.append(RiskPoint(limit, Live(won, 1 - won, 0, 0, 9, 1000 - 60 * won),
                                   Ceiling(won + 0.05, won + 0.06, "dozen", 30, 3, 10 * won)))
        curve.insert(2, RiskPoint(300, Refused("too many", 2 * 10**7),
                                  Refused("too many", 2 * 10**7)))
        return curve

    def test_both_panels_draw_the_known_points_and_the_limit_played(self):
        chart = risk_chart.layout(self.points(), 1000, 609, 1, "EUR")
        svg = ET.fromstring(figure.svg(chart))
        chance, = of_class(svg, "chance-tarnix", "polyline")
        self.assertEqual(len(chance.get("points").split()), 5)     # 300 was refused
        self.assertEqual(len(of_class(svg, "chance-tarnix", "circle")), 5)
        self.assertEqual(len(of_class(svg, "profit-tarnix", "circle")), 5)
        bound, = of_class(svg, "chance-ceiling-bound")
        self.assertIsNotNone(bound.get("stroke-dasharray"))
        plan, = of_class(svg, "chance-ceiling")
        ys = {name: [float(p.split(",")[1])
                     for p in of_class(svg, name, "polyline")[0].get("points").split()]
              for name in ("chance-tarnix", "chance-ceiling", "chance-ceiling-bound")}
        for tarnix, found, upper in zip(*ys.values()):
            self.assertTrue(upper < found < tarnix)                 # higher is up
        played = of_class(svg, "played")
        self.assertEqual(len(played), 2)
        xs = [float(p.split(",")[0]) for p in chance.get("points").split()]
        self.assertAlmostEqual(float(played[0].get("x1")), xs[3], places=6)   # at 609
        figures, = of_class(svg, "played-figures")
        self.assertEqual(figures.text, "at the limit played: 75.00 %, -45 EUR")
        profit = [float(p.split(",")[1]) for p in of_class(svg, "profit-tarnix", "polyline")[0]
                  .get("points").split()]
        self.assertEqual(profit, sorted(profit))         # less profit, lower, as the risk grows
        self.assertTrue(min(profit) > max(ys["chance-tarnix"]))    # the lower panel
        legend = [e.text for e in of_class(svg, "legend")]
        self.assertEqual(legend[0], "blue: Tarnix at base unit 1, at this table")
        chart = risk_chart.layout(self.points(), 1000, 609, 1, live=False)
        self.assertEqual(chart.of_class("legend")[0].text,
                         "blue: Tarnix at base unit 1, by the simulator's rules")


if __name__ == "__main__":
    unittest.main()
