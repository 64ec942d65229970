"""Tarnix_Strategy against a recording host: whole dialogues of live
sessions, call by call, from scripted spins; the outcomes with their record
and report; the balance curve and the live graph; failures of every kind of
host call; and the references the session leaves behind."""

import os
import sys
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
from doubles import (  # noqa: E402
    C, CENTER, CUR, SENDER, TO, T, V, SessionTest, Token, Traced)
from recording_host import (  # noqa: E402
    Log, RecordingGraph, RecordingHost, ScriptExhausted, fixed_datetime)


DATE = "05/03/2026"
PAUSE = ("sleep", 0.05)
GRAPH_NAMES = {"LiveGraph", "update_graph", "keep_alive", "run"}
END_NAMES = ["format_time", "save_balance", "save_data", "send_email", "run"]


# ------------------------------------------------------- expected dialogue

def start(light=0):
    """Set-up and start wait, `light` rounds of the table not being ready."""
    calls = [("time",), ("max_bets", C, T)]
    if light:
        calls += [("is_light", C, T), ("mute", C, T), ("speak_message",), ("sleep", 7),
                  ("speak_message",)]
        calls += [("is_light", C, T)] * (light - 1)
    return calls + [("is_light", C, T)]


def chips(kind, amount, combination, balance, ib):
    calls = [("find_best_combination", C, T, CUR, amount, V)]
    for chip, n in combination.items():
        calls.append(("click_at_base_unit", C, T, CUR, chip, balance, ib, V))
        if kind == "straight-ups":
            for _ in range(n):
                for number in (0, 12, 19):
                    calls += [("click_on_number", C, T, number), PAUSE]
        elif kind == "six lines":
            for index in (1, 11):
                calls += [("click_on_six", C, T, index), PAUSE] * n
        else:
            for a, b in ((7, 11), (14, 18), (20, 24), (25, 29)):
                calls += [("click_on_square", C, T, a, b), PAUSE] * n
    return calls


def layout(balance, ib=100, amounts=(1, 5, 4), combination=lambda amount: {amount: 1}):
    """A layout placement, one chip per amount unless said otherwise;
    `balance` is the balance after the stake was taken."""
    calls = []
    for kind, amount in zip(("straight-ups", "six lines", "corners"), amounts):
        calls += chips(kind, amount, combination(amount), balance, ib)
    return calls


def repeat(ib=100):
    return [("click_at_repeat", C, T, ib, "version2"), PAUSE]


def double(ib=100):
    return [("click_at_double", C, T, ib, "version2"), PAUSE]


def quadruple(ib=100):
    return repeat(ib) + double(ib) + double(ib)


def betting(placement):
    return [("can_I_bet", C, T)] + placement


READING = [("bet_time_closed", C, T), ("sleep", 0.2), ("can_I_bet", C, T),
           ("result_check", C, T, 1)]


def end(spins, balances, outcome, *, ib=100, goal=50, base_unit=1, seconds=59):
    total = f"{seconds} s"
    return [("time",), ("format_time", seconds),
            ("save_balance", spins), ("save_balance", balances),
            ("save_data", [DATE, C, "Tarnix", base_unit, ib, goal, balances[-1], outcome, total]),
            ("send_email", C, T, TO, outcome, CUR, base_unit, ib, balances[-1], goal, total,
             "Tarnix", {"from_addr": SENDER})]


def dialogue(placements, finish, light=0):
    """Start, then per spin its betting step and reading, then `finish`."""
    calls = start(light)
    for placement in placements:
        calls += betting(placement) + READING
    return calls + finish


def typed(values):
    return [(type(v), v) for v in values]


# ------------------------------------------------------------- harness

# ------------------------------------------------------------ placement

class PlacementTest(SessionTest):
    def test_first_placement_by_chips_of_the_host(self):
        # 1 as {1: 1}, 5 as {5: 1}, 4 as {2: 2}: 3 + 2 + 8 clicks, each
        # followed by a pause, and the whole 29 taken.
        decomposition = {1: {1: 1}, 5: {5: 1}, 4: {2: 2}}
        log = self.play([12], goal=7, chips=decomposition.get)
        first_placement = [
            ("can_I_bet", C, T),
            ("find_best_combination", C, T, CUR, 1, V),
            ("click_at_base_unit", C, T, CUR, 1, 71, 100, V),
            ("click_on_number", C, T, 0), PAUSE,
            ("click_on_number", C, T, 12), PAUSE,
            ("click_on_number", C, T, 19), PAUSE,
            ("find_best_combination", C, T, CUR, 5, V),
            ("click_at_base_unit", C, T, CUR, 5, 71, 100, V),
            ("click_on_six", C, T, 1), PAUSE,
            ("click_on_six", C, T, 11), PAUSE,
            ("find_best_combination", C, T, CUR, 4, V),
            ("click_at_base_unit", C, T, CUR, 2, 71, 100, V),
            ("click_on_square", C, T, 7, 11), PAUSE,
            ("click_on_square", C, T, 7, 11), PAUSE,
            ("click_on_square", C, T, 14, 18), PAUSE,
            ("click_on_square", C, T, 14, 18), PAUSE,
            ("click_on_square", C, T, 20, 24), PAUSE,
            ("click_on_square", C, T, 20, 24), PAUSE,
            ("click_on_square", C, T, 25, 29), PAUSE,
            ("click_on_square", C, T, 25, 29), PAUSE,
        ]
        # The straight-up hit pays 36 on the 71 left: 107 reaches the goal.
        expected = (start() + first_placement + READING
                    + end([0, 1], [100, 107], "Won", goal=7))
        self.assertDialogue(log, expected)

    def test_decompositions_that_place_little_or_nothing(self):
        # An entry of no chips selects its chip and clicks nothing; an empty
        # decomposition places nothing at all; the stake is taken in full.
        cases = [
            ("zero-chip entry", {1: {1: 0}, 5: {5: 1}, 4: {4: 1}}),
            ("empty decomposition", {1: {1: 1}, 5: {}, 4: {4: 1}}),
            ("all empty", {1: {}, 5: {}, 4: {}}),
            ("two entries", {1: {1: 1}, 5: {2: 2, 1: 1}, 4: {4: 0, 1: 4}}),
        ]
        for name, decomposition in cases:
            with self.subTest(name):
                log = self.play([12], goal=7, chips=decomposition.get)
                expected = dialogue([layout(71, combination=decomposition.get)],
                                    end([0, 1], [100, 107], "Won", goal=7))
                self.assertDialogue(log, expected)

    def test_stake_and_clicks_spin_after_spin(self):
        # (settings, spins, placements, curve, outcome); amounts in units of 1.
        cases = [
            ("six-line hits at level 1 are repeated",
             dict(goal=2), [1, 36], [layout(71), repeat()],
             [100, 101, 102], "Won"),
            ("a miss is repeated and doubled twice, a hit above level 1 "
             "laid out afresh and doubled, up to the table's maximum",
             dict(initial_balance=2000, goal=1000, max_loss=2000, max_bets=[16]),
             [9, 9, 12, 9, 9],
             [layout(1971, 2000), quadruple(2000), quadruple(2000),
              layout(1851, 2000) + double(2000) * 2, quadruple(2000)],
             [2000, 1971, 1855, 1967, 1851, 1387], "Table Limit"),
            ("back at level 1 after a miss, the layout goes down chip by chip",
             dict(initial_balance=1000, goal=6, max_loss=1000), [9, 12, 12],
             [layout(971, 1000), quadruple(1000), layout(970, 1000)],
             [1000, 971, 999, 1006], "Won"),
            ("the ninth six-line hit at level 2 brings the level down to 1: the "
             "next bet is laid out, and a miss after it stays within a maximum of 4",
             dict(initial_balance=1000, goal=13, max_loss=1000, max_bets=[4]),
             [9] + [1] * 9 + [9, 12, 12],
             [layout(971, 1000), quadruple(1000)] + [repeat(1000)] * 8
             + [layout(978, 1000), quadruple(1000), layout(977, 1000)],
             [1000, 971, 975, 979, 983, 987, 991, 995, 999, 1003, 1007, 978, 1006, 1013],
             "Won"),
        ]
        for name, settings, spins, placements, curve, outcome in cases:
            with self.subTest(name):
                ib = settings.get("initial_balance", 100)
                goal = settings.get("goal", 50)
                log = self.play(spins, **settings)
                expected = dialogue(placements, end(list(range(len(curve))), curve, outcome,
                                                    ib=ib, goal=goal))
                self.assertDialogue(log, expected)

    def test_stake_check_ends_the_loop_without_a_click(self):
        # Level 3 after two misses: 500 − 464 is below the floor of 100.  The
        # betting step has recorded (2, 500), and the end records it again.
        log = self.play([9, 9], initial_balance=645, goal=1000, max_loss=545)
        expected = (dialogue([layout(616, 645), quadruple(645)], [])
                    + [("can_I_bet", C, T)]
                    + end([0, 1, 2, 2], [645, 616, 500, 500], "Lost", ib=645, goal=1000))
        self.assertDialogue(log, expected)

    def test_chip_counts_and_decompositions_the_session_cannot_use(self):
        cases = [
            ("no items", lambda amount: None, AttributeError, "items",
             "find_best_combination"),
            ("fractional count", lambda amount: {amount: 1.5}, TypeError,
             "cannot be interpreted as an integer", "click_at_base_unit"),
            ("entry of one value", lambda amount: FakeItems([(amount,)]), ValueError,
             r"not enough values to unpack \(expected 2, got 1\)", "find_best_combination"),
            ("entry of three values", lambda amount: FakeItems([(amount, 1, 2)]), ValueError,
             r"too many values to unpack \(expected 2\)", "find_best_combination"),
            ("entry that is no pair", lambda amount: FakeItems([amount]), TypeError,
             "cannot unpack non-iterable int object", "find_best_combination"),
        ]
        for name, decomposition, error, message, last in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(error, message):
                    self.play([12], chips=decomposition)
                self.assertEqual(self.log.names()[-1], last)
                self.assertEqual(self.log.names().count("find_best_combination"), 1)

    def test_entries_as_lists_unpack_like_pairs(self):
        items = lambda amount: FakeItems([[amount, 1]])  # noqa: E731
        log = self.play([12], goal=7, chips=items)
        self.assertDialogue(log, dialogue([layout(71)], end([0, 1], [100, 107], "Won", goal=7)))


class FakeItems:
    def __init__(self, entries):
        self.entries = entries

    def items(self):
        return iter(self.entries)


# -------------------------------------------------------------- outcomes

class OutcomeTest(SessionTest):
    def test_sessions_that_end_before_any_bet(self):
        # No can_I_bet at all: the loop's first test fails.
        cases = [
            ("goal 0 is won at once", dict(goal=0), "Won"),
            ("a goal that rounds to 0", dict(goal=0.004), "Won"),
            ("a goal below 0", dict(goal=-5), "Won"),
            ("the first stake does not fit the loss limit", dict(max_loss=28), "Tied"),
            ("the base unit exceeds the table's maximum", dict(max_bets=[0.5]), "Tied"),
        ]
        for name, settings, outcome in cases:
            with self.subTest(name):
                goal = settings.get("goal", 50)
                log = self.play(**settings)
                self.assertDialogue(log, start() + end([0], [100], outcome,
                                                       goal=round(goal, 2)))

    def test_record_and_report_hold_the_rounded_settings(self):
        # Three thousandths above a whole number: the session starts from
        # the whole number, as a float, and so does its curve.
        log = self.play(initial_balance=100.003, goal=0.001, max_loss=20.006, base_unit=1)
        record = log.calls[-2][1]
        self.assertEqual(typed(record[4:7]), typed([100.0, 0.0, 100.0]))
        self.assertEqual(typed(log.calls[-3][1]), typed([100.0]))
        self.assertEqual(typed(log.calls[-1][4:5] + log.calls[-1][7:10]),
                         typed(("Won", 100.0, 100.0, 0.0)))

    def test_date_and_duration(self):
        cases = [
            ((1000.0, 1059.9), 59),
            ((0, 0.99), 0),
            ((5, 125), 120),
        ]
        for times, seconds in cases:
            with self.subTest(times=times):
                log = self.play(goal=0, times=times)
                self.assertEqual(log.calls[-5], ("format_time", seconds))
                self.assertEqual(type(log.raw[-5][1][0]), int)
        Tarnix.datetime = fixed_datetime(1999, 12, 31)
        log = self.play(goal=0)
        self.assertEqual(log.calls[-2][1][0], "31/12/1999")

    def test_sender_is_read_for_every_report(self):
        self.play(goal=0)
        self.assertEqual(self.log.calls[-1][-1], {"from_addr": SENDER})
        os.environ["TARNIX_REPORT_SENDER"] = "someone@example.invalid"
        self.play(goal=0)
        self.assertEqual(self.log.calls[-1][-1], {"from_addr": "someone@example.invalid"})
        del os.environ["TARNIX_REPORT_SENDER"]
        self.play(goal=0)
        self.assertEqual(self.log.calls[-1][-1], {"from_addr": "tarnix-reports@localhost"})

    def test_stopped_by_the_table_maximum(self):
        # A maximum of 3 stops the session at level 2, after a miss at level
        # 1: 35 above the start is "Table Limit", exactly at the start "Tied".
        cases = [
            ([12] * 9 + [1, 9], 135, "Table Limit"),
            ([12] * 4 + [1, 9], 100, "Tied"),
        ]
        for spins, balance, outcome in cases:
            with self.subTest(outcome):
                log = self.play(spins, max_bets=[3], goal=100)
                self.assertEqual(log.calls[-1][4], outcome)
                self.assertEqual(log.calls[-3][1][-1], balance)
                self.assertEqual(log.calls[-4][1], list(range(len(spins) + 1)))


# --------------------------------------------------------- main loop, graph

class MainLoopTest(SessionTest):
    def test_start_wait(self):
        for light in (0, 1, 3):
            with self.subTest(light=light):
                log = self.play(goal=0, light=light)
                self.assertDialogue(log, start(light) + end([0], [100], "Won", goal=0))

    def test_start_wait_comes_before_the_graph(self):
        log = self.play(goal=0, light=2, live=True)
        self.assertDialogue(log, start(2) + self.opening()
                            + [("update_graph", "Tarnix", [0], [100], 0), ("keep_alive",)]
                            + end([0], [100], "Won", goal=0) + [("run",)])

    def test_pass_table(self):
        # One pass per row from the host's three answers; then a betting step
        # shows where the pass left the curve and how it places the next
        # bets; then the script has no more windows.
        rows = [
            # top can_I_bet, bet_time_closed, can_I_bet after the pause;
            # the next step's curve and placement
            (False, False, None, [0], [100], layout(71)),
            (True, False, None, [0, 0], [100, 71], repeat()),
            (False, True, False, [0], [100], layout(71)),
            (False, True, True, [1], [136], layout(107)),
            (True, True, True, [0, 1], [100, 107], repeat()),
            (True, True, False, [0, 0], [100, 71], repeat()),
        ]
        for top, closed, after, spins, balances, next_placement in rows:
            with self.subTest(top=top, closed=closed, after=after):
                can = [top] + ([after] if closed else []) + [True]
                with self.assertRaises(ScriptExhausted):
                    self.play(live=True, answers={"can_I_bet": can, "bet_time_closed": [closed],
                                                  "result_check": [12]})
                expected = start() + self.opening() + [("can_I_bet", C, T)]
                if top:
                    expected += [("update_graph", "Tarnix", [0], [100], 29),
                                 ("keep_alive",)] + layout(71)
                expected += [("bet_time_closed", C, T)]
                if closed:
                    expected += [("sleep", 0.2), ("can_I_bet", C, T)]
                    if after:
                        expected += [("result_check", C, T, 1)]
                expected += [("can_I_bet", C, T),
                             ("update_graph", "Tarnix", spins, balances, 29), ("keep_alive",)]
                expected += next_placement + [("bet_time_closed", C, T)]
                self.assertDialogue(self.log, expected)

    @staticmethod
    def opening(ib=100):
        return [("LiveGraph", "Live Stats", "Tarnix", "assets/Rotelmo_logo.ico", ib),
                ("update_graph", "Tarnix", [0], [ib], 0), ("keep_alive",)]

    def test_numbers_read_from_the_table(self):
        # What result_check answers decides the class by equality; the next
        # betting step shows the balance and the level stake it led to.
        cases = [
            (None, 971, 116, quadruple(1000)),
            (37, 971, 116, quadruple(1000)),
            (-1, 971, 116, quadruple(1000)),
            ("12", 971, 116, quadruple(1000)),
            (12.0, 1007, 29, repeat(1000)),
            (True, 1001, 29, repeat(1000)),
            (29, 1007, 29, repeat(1000)),
            (36, 1001, 29, repeat(1000)),
            (30, 971, 116, quadruple(1000)),
        ]
        for number, balance, stake, placement in cases:
            with self.subTest(number=number):
                with self.assertRaises(ScriptExhausted):
                    self.play([number], initial_balance=1000, goal=1000, max_loss=1000,
                              live=True)
                second_step = ([("can_I_bet", C, T),
                                ("update_graph", "Tarnix", [0, 1], [1000, balance], stake),
                                ("keep_alive",)]
                               + placement + [("bet_time_closed", C, T)])
                self.assertEqual(self.log.calls[-len(second_step):], second_step)

    def test_number_that_cannot_be_compared(self):
        class Hostile:
            def __eq__(self, other):
                raise ArithmeticError("no comparing")

        with self.assertRaises(ArithmeticError):
            self.play([Hostile()])
        self.assertEqual(self.log.names()[-1], "result_check")

    def test_live_graph_over_a_session(self):
        log = self.play([9, 12, 12], initial_balance=1000, goal=6, max_loss=1000, live=True)
        curve = [1000, 971, 999, 1006]

        def step(points, stake):
            return [("can_I_bet", C, T),
                    ("update_graph", "Tarnix", list(range(points)), curve[:points], stake),
                    ("keep_alive",)]

        expected = (start() + self.opening(1000)
                    + step(1, 29) + layout(971, 1000) + READING
                    + step(2, 116) + quadruple(1000) + READING
                    + step(3, 29) + layout(970, 1000) + READING
                    + [("update_graph", "Tarnix", [0, 1, 2, 3], curve, 0), ("keep_alive",)]
                    + end([0, 1, 2, 3], curve, "Won", ib=1000, goal=6) + [("run",)])
        self.assertDialogue(log, expected)
        # The first update draws fresh lists; every later one, and the saves,
        # get the session's own two lists.
        updates = self.raw("update_graph")
        spins, balances = (args[0] for args in self.raw("save_balance"))
        self.assertIsNot(updates[0][1], spins)
        self.assertIsNot(updates[0][2], balances)
        for args in updates[1:]:
            self.assertIs(args[1], spins)
            self.assertIs(args[2], balances)
        self.assertIs(self.raw("save_data")[0][0][7], log.raw[-2][1][3])

    def test_no_graph_call_without_live_stats(self):
        for live in (False, 0, "", None):
            with self.subTest(live=live):
                log = self.play([9, 12, 12], initial_balance=1000, goal=6, max_loss=1000,
                                live=live)
                self.assertFalse(GRAPH_NAMES & set(log.names()))
                self.assertEqual(log.calls[-1][4], "Won")


# ------------------------------------------------------------- floats

class FloatBaseUnitTest(SessionTest):
    def test_one_eighth_through_misses_and_hits(self):
        # 29/8 is 3.625, exactly halfway: the level-1 stake is 3.62.  Level 2
        # reached by a miss stakes round(4 × 3.62) = 14.48 while the graph
        # shows the level stake 14.5; reached by a hit at level 3 it stakes
        # 14.5.  Amounts per position: round(1/8) 0.12, round(5/8) 0.62, 0.5.
        amounts = (0.12, 0.62, 0.5)
        log = self.play([9, 9, 12, 12, 12], base_unit=0.125, goal=0.3, max_loss=100,
                        live=True)
        curve = [100, 96.38, 81.9, 95.98, 99.48, 100.36]
        placements = [
            (29 * 0.125, layout(96.38, amounts=amounts)),
            (14.5, quadruple()),
            (58.0, quadruple()),
            (14.5, layout(81.48, amounts=amounts) + double() * 2),
            (3.62, layout(95.86, amounts=amounts)),
        ]
        expected = start() + MainLoopTest.opening()
        for i, (shown, placement) in enumerate(placements):
            expected += [("can_I_bet", C, T),
                         ("update_graph", "Tarnix", list(range(i + 1)), curve[:i + 1],
                          round(shown, 2)),
                         ("keep_alive",)] + placement + READING
        finish = end(list(range(6)), curve, "Won", goal=0.3, base_unit=0.125)
        expected += ([("update_graph", "Tarnix", list(range(6)), curve, 0), ("keep_alive",)]
                     + finish + [("run",)])
        self.assertDialogue(log, expected)
        self.assertEqual(typed(log.calls[-4][1]), typed(curve))
        stakes = [c[4] for c in log.calls if c[0] == "update_graph"]
        self.assertEqual(typed(stakes), typed([0, 3.62, 14.5, 58.0, 14.5, 3.62, 0]))


# ---------------------------------------------------------- failures

class FailureTest(SessionTest):
    # The session [9, 12, 12] from 1000 with a goal of 6: layout, repeat and
    # two doublings, layout again, then won; live, with one round of wait.
    CASES = [
        ("max_bets", 1), ("is_light", 1), ("mute", 1), ("speak_message", 2),
        ("LiveGraph", 1), ("update_graph", 1), ("keep_alive", 2), ("can_I_bet", 3),
        ("find_best_combination", 2), ("click_at_base_unit", 3), ("click_on_number", 1),
        ("click_on_six", 2), ("click_on_square", 5), ("bet_time_closed", 1),
        ("result_check", 2), ("click_at_repeat", 1), ("click_at_double", 2),
        ("time", 1), ("sleep", 1), ("sleep", 2), ("update_graph", 5), ("keep_alive", 5),
        ("time", 2), ("format_time", 1), ("save_balance", 1), ("save_balance", 2),
        ("save_data", 1), ("send_email", 1), ("run", 1),
    ]
    GRAPH = {"LiveGraph", "update_graph", "keep_alive", "run"}
    CLOCK = {"time", "sleep"}

    def play_failing(self, **options):
        self.play([9, 12, 12], initial_balance=1000, goal=6, max_loss=1000, live=True,
                  light=1, **options)

    def test_every_kind_of_host_call_failing(self):
        # The dialogue of a failing session is the completed one cut right
        # after the failing call: nothing after it, so nothing of the end.
        self.play_failing()
        completed = list(self.log.calls)
        self.assertEqual(completed[-2][4], "Won")
        for name, k in self.CASES:
            with self.subTest(name=name, call=k):
                at = [i for i, call in enumerate(completed) if call[0] == name][k - 1]
                error = LookupError(f"{name} failed")
                fail = {name: (k, error)}
                if name in self.GRAPH:
                    options = dict(graph_fail=fail)
                elif name in self.CLOCK:
                    options = dict(clock_fail=fail)
                else:
                    options = dict(fail=fail)
                with self.assertRaises(LookupError) as caught:
                    self.play_failing(**options)
                self.assertIs(caught.exception, error)
                self.assertEqual(self.log.calls, completed[:at + 1])

    def test_arithmetic_on_the_settings(self):
        cases = [
            ("text base unit", dict(base_unit="1"), TypeError, ["time"]),
            ("text balance", dict(initial_balance="100"), TypeError, ["time"]),
            ("text loss limit", dict(max_loss="100"), TypeError, ["time"]),
            ("empty table maximum", dict(max_bets=[]), IndexError, ["time", "max_bets"]),
        ]
        for name, settings, error, calls in cases:
            with self.subTest(name):
                with self.assertRaises(error):
                    self.play(**settings)
                self.assertEqual(self.log.names(), calls)

    def test_live_stats_that_has_no_truth(self):
        class NoTruth:
            def __bool__(self):
                raise RuntimeError("neither")

        with self.assertRaises(RuntimeError):
            self.play(goal=0, live=NoTruth())
        self.assertEqual(self.log.names(), ["time", "max_bets", "is_light"])


# -------------------------------------------------------- references

class ReferenceTest(SessionTest):
    def test_host_objects_hold_the_references_they_held(self):
        class Flag:
            def __bool__(self):
                return True

        objects = dict(casino=Token("c"), table=Token("t"), currency=Token("cur"),
                       center=Token("center"), to_addr=Token("to"), version=Token("v"),
                       base_unit=float(1), initial_balance=float(1000), goal=float(6),
                       max_loss=float(1000), liveStats=Flag())
        graph = RecordingGraph(Log())
        failure = {"click_on_square": (5, LookupError("no corner"))}
        for name, fail in (("completed", None), ("again", None), ("failing", failure)):
            with self.subTest(name):
                log = self.bind([9, 12, 12], graph=graph, fail=fail)
                graph.log = log
                before = {n: sys.getrefcount(obj) for n, obj in objects.items()}
                before["graph"] = sys.getrefcount(graph)
                try:
                    Tarnix.Tarnix_Strategy(**objects)
                except LookupError as error:
                    self.assertIsNotNone(fail)
                    # Its traceback holds the double's frame with its arguments.
                    error.__traceback__ = None
                else:
                    self.assertEqual(log.calls[-2][4], "Won")
                series = [args[0] for args in self.raw("save_balance")]
                log.clear()
                after = {n: sys.getrefcount(obj) for n, obj in objects.items()}
                after["graph"] = sys.getrefcount(graph)
                self.assertEqual(after, before)
                # The session's own lists went with it: only `series` holds them.
                self.assertEqual([sys.getrefcount(s) for s in series], [3] * len(series))
                del series


class EvaluationOrderTest(SessionTest):
    def test_each_test_forms_the_difference_before_the_floor(self):
        # With numbers that log their own operations, the continue test, the
        # stake check and the outcome each subtract the stake from the
        # balance before they form initial_balance - max_loss.
        trace = []
        for goal, spins in ((7, [12]), (50, [9, 9])):
            with self.subTest(goal=goal, spins=spins):
                trace.clear()
                self.play(spins, base_unit=Traced(1, trace), initial_balance=Traced(100, trace),
                          goal=Traced(goal, trace), max_loss=Traced(100, trace),
                          chips=lambda amount: {1: amount.value})
                subtractions = [entry[1:] for entry in trace if entry[0] == "sub"]
                floors = [i for i, operands in enumerate(subtractions) if operands == (100, 100)]
                self.assertTrue(floors)
                for i in floors:
                    self.assertGreater(i, 0)
                    self.assertNotEqual(subtractions[i - 1], (100, 100), subtractions)


class NameLookupTest(SessionTest):
    def test_the_host_module_is_looked_up_at_every_call(self):
        class Handing(RecordingHost):
            def _max_bets(self, casino, table):
                Tarnix.Rotelmo = self.successor
                return [1000]

        self.bind()
        first = Handing(Log())
        first.successor = RecordingHost(self.log)
        Tarnix.Rotelmo = first
        Tarnix.Tarnix_Strategy(C, T, CUR, 1, 100, 0, 100, CENTER, TO, V, False)
        self.assertEqual(first.log.names(), ["max_bets"])
        self.assertEqual(self.log.names(), ["time", "is_light", "time", "format_time",
                                            "save_balance", "save_balance", "save_data",
                                            "send_email"])

    def test_a_missing_name_fails_at_its_use(self):
        self.bind()
        del Tarnix.datetime
        with self.assertRaisesRegex(NameError, "datetime"):
            self.play(goal=0)
        self.assertEqual(self.log.names()[-1], "format_time")


if __name__ == "__main__":
    unittest.main()
