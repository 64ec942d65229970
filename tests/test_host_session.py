"""Whole live sessions of the built strategy at the stand-in host's virtual
table, the time scaled to zero, each ending with the money check: the
table's account against the session's final balance."""

import json
import sys
import unittest
from decimal import Decimal

import support

sys.path.insert(0, str(support.HOST_DIR))

from layout import LAYOUT_UNITS, TARNIX_LAYOUT, describe  # noqa: E402


PLAY = """
    import contextlib, io, json
    import Live_Graph, Rotelmo, Tarnix
    from clock import ScaledClock
    from money_check import check_money, replay
    from layout import describe
    from virtual_table import Casino, Timing, VirtualTable

    Live_Graph.use_window = False
    for case in json.loads({cases!r}):
        clock = ScaledClock(0)
        table = VirtualTable(clock, case["seed"], bankroll=round(case["balance"], 2),
                             max_straight_up=case["table_max"], timing=Timing(**case["timing"]))
        Tarnix.time = clock
        Rotelmo.begin_session()
        said = io.StringIO()
        with contextlib.redirect_stdout(said):
            Tarnix.Tarnix_Strategy(Casino(), table, "EUR", case["base_unit"], case["balance"],
                                   case["goal"], case["max_loss"], None, "player@example.org",
                                   "version1", True)
        record = Rotelmo.store.records[-1]
        check = check_money(table, case["base_unit"], case["balance"], record.final_balance,
                            Rotelmo.store.series[-1])
        print(json.dumps(dict(
            case, outcome=record.result, final=record.final_balance, spins=len(table.rounds),
            difference=str(check.difference), ok=check.ok, causes=check.causes,
            faults=check.faults, said=said.getvalue().splitlines(),
            drops=sum(s.drop for s in replay(case["base_unit"], case["balance"],
                                             [r.number for r in table.rounds])),
            svg=str(Live_Graph.graphs[-1].svg_path),
            first_bets=dict((describe(position), str(amount))
                            for position, amount in table.rounds[0].bets.items())
            if table.rounds else dict())))
"""


def case(seed, base_unit=1, balance=1000, goal=100, max_loss=1000, table_max=500, **timing):
    return dict(seed=seed, base_unit=base_unit, balance=balance, goal=goal, max_loss=max_loss,
                table_max=table_max, timing=timing)


class SessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = support.host_folder()

    @classmethod
    def tearDownClass(cls):
        cls.folder.__exit__(None, None, None)

    def play(self, *cases):
        done = self.folder.run(PLAY.format(cases=json.dumps(cases)), timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def assertBalanced(self, session):
        self.assertTrue(session["ok"], session)
        self.assertEqual(Decimal(session["difference"]), 0, session)
        self.assertEqual(session["causes"], [], session)

    def test_integer_and_float_base_units_balance_to_zero(self):
        cases = [case(seed, base_unit) for base_unit in (1, 2, 5) for seed in range(4)]
        cases += [case(seed, base_unit, goal=30, max_loss=500)
                  for base_unit in (0.5, 2.5, 0.1, 0.3) for seed in range(3)]
        sessions = self.play(*cases)
        for session in sessions:
            with self.subTest(seed=session["seed"], base_unit=session["base_unit"]):
                self.assertBalanced(session)
                self.assertIn(session["outcome"], ("Won", "Lost"))
                self.assertGreater(session["spins"], 0)
        self.assertIn("Won", [s["outcome"] for s in sessions])
        self.assertIn("Lost", [s["outcome"] for s in sessions])

    def test_the_table_maximum_ends_sessions_that_reach_it(self):
        # A straight-up maximum of 10 stops the progression before level 3.
        sessions = self.play(*[case(seed, balance=100000, goal=300, max_loss=100000,
                                    table_max=10) for seed in range(6)])
        for session in sessions:
            with self.subTest(seed=session["seed"]):
                self.assertBalanced(session)
                self.assertIn(session["outcome"], ("Table Limit", "Won"))
        self.assertIn("Table Limit", [s["outcome"] for s in sessions])

    def test_the_ninth_six_line_hit_above_level_2_is_the_only_rule_that_parts_them(self):
        sessions = self.play(*[case(seed, balance=100000, goal=500, max_loss=100000,
                                    table_max=100000) for seed in range(50, 62)])
        parted = [s for s in sessions if s["drops"]]
        self.assertTrue(parted, "no session of these seeds had the drop; choose others")
        for session in sessions:
            with self.subTest(seed=session["seed"]):
                self.assertTrue(session["ok"], session)
                if Decimal(session["difference"]) == 0:
                    self.assertEqual(session["causes"], [])
                else:
                    self.assertTrue(session["drops"])
                    self.assertEqual(len(session["causes"]), 1)
                    self.assertIn("a ninth six-line hit", session["causes"][0])
                    self.assertGreater(Decimal(session["difference"]), 0)  # paid on larger chips
        self.assertTrue(any(Decimal(s["difference"]) for s in parted))

    def test_the_strategy_lays_out_the_bets_the_host_knows_as_its_layout(self):
        # The host's one table of the strategy's bets (layout.py) is what the
        # strategy places: the money check and the estimates count on it.
        self.assertEqual(LAYOUT_UNITS, 29)
        for session in self.play(case(1, 1), case(1, 5), case(2, 2)):
            with self.subTest(base_unit=session["base_unit"]):
                self.assertEqual(session["first_bets"],
                                 {describe(position): str(units * session["base_unit"])
                                  for position, units in TARNIX_LAYOUT})

    def test_amounts_the_chips_cannot_make_up_are_named(self):
        cases = [case(seed, base_unit, goal=20, max_loss=300) for base_unit in (0.15, 0.125)
                 for seed in range(2)]
        for session in self.play(*cases):
            with self.subTest(seed=session["seed"], base_unit=session["base_unit"]):
                self.assertTrue(session["ok"], session)
                self.assertNotEqual(Decimal(session["difference"]), 0)
                self.assertIn("the chips cannot make 0.1", " ".join(session["causes"]))
                rounding = any("each rounded" in c for c in session["causes"])
                self.assertEqual(rounding, session["base_unit"] == 0.125)

    def test_chips_that_miss_a_short_window_fail_the_check(self):
        # 13 clicks of 0.05 s do not fit a window of 0.3 s.
        session, = self.play(case(1, window=0.3, last_call=0.1))
        self.assertFalse(session["ok"])
        self.assertTrue(any("refused, the betting window is closed" in f
                            for f in session["faults"]), session["faults"])

    def test_a_session_waits_out_the_tables_first_moments_and_draws_its_graph(self):
        session, = self.play(case(2))
        self.assertEqual(session["said"][0], "[Rotelmo] muting the sound of "
                                             "Virtual table (single zero)")
        # The strategy speaks the message twice; the host says it once.
        self.assertEqual(len(session["said"]), 2, session["said"])
        self.assertTrue(session["said"][1].startswith("[Rotelmo] speaking: "))
        self.assertTrue(session["svg"].endswith(".svg"))
        self.assertTrue(session["svg"].startswith(str(self.folder.path)))


if __name__ == "__main__":
    unittest.main()
