"""Tarnix_Odds.exact_odds: hand-checked sessions, the Python model's class
sequences enumerated spin by spin, seeded estimates of the simulator, the
refusals, and the namespaces of both modules."""

import contextlib
import decimal
import fractions
import functools
import io
import math
import os
import random
import re
import subprocess
import sys
import textwrap
import threading
import unittest

import enumeration
import interrupts
import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402
import Tarnix_Odds  # noqa: E402
import _tarnix_testing  # noqa: E402
import tarnix_model as model  # noqa: E402

F = fractions.Fraction
FIELDS = ("goal_reached", "stopped_below_floor", "undecided", "mean_spins",
          "mean_final_balance", "states", "error_bound")


def level_one_walk(start, target, stake, hit, six, miss):
    """A session that a miss ends at once: from each balance, a straight-up
    or corner number moves it by `hit`, a six-line number by `six`, until
    it reaches `target`; a miss ends it with `miss`.  Exact fractions of
    (yes, no, None, spins, final balance) by balance, from the top down."""
    table = {}
    for balance in range(target - 1, start - 1, -1):
        row = [F(0)] * 5
        row[3] = F(1)
        after_miss = balance - stake
        row[{"no": 1, None: 2}[miss]] += F(6, 37)
        row[4] += F(6, 37) * after_miss
        for change, numbers in ((hit, 19), (six, 12)):
            after = balance + change
            p = F(numbers, 37)
            if after >= target:
                row[0] += p
                row[4] += p * after
            else:
                for k in range(5):
                    row[k] += p * table[after][k]
        table[balance] = row
    return table[start]


def enumerated(base_unit, initial_balance, goal, max_loss, left=1e-13, longest=5000):
    """The model's session, every class sequence at once: the probability of
    each progression state after each spin, with the model's own rules and
    its session's tests.  Returns (yes, no, None, spins, final balance) and
    the probability of sessions still going when it stopped."""
    initial_balance = round(initial_balance, 2)
    floor = initial_balance - round(max_loss, 2)
    target = initial_balance + round(goal, 2)

    def goes_on(p):
        return (p.balance - model.level_stake(base_unit, p.level) >= floor
                and p.balance < target)

    def verdict(p):
        if p.balance >= target:
            return 0
        if p.bet_amount is None or p.balance - p.bet_amount < floor:
            return 1
        return 2

    result = [0.0] * 5

    def ended(p, spin, mass):
        result[verdict(p)] += mass
        result[3] += mass * spin
        result[4] += mass * p.balance

    remaining = enumeration.spin_by_spin(model.Progression(round(initial_balance, 2)),
                                         lambda p: (p, goes_on(p)),
                                         functools.partial(enumeration.simulated_spin, base_unit),
                                         ended, left, longest)
    return result, remaining


def simulator_outcome(call):
    try:
        call()
    except Exception as error:
        return type(error), str(error)
    return None


class HandCheckedTest(unittest.TestCase):

    def test_sessions_a_miss_ends(self):
        # (1, 100, 7, 29): loss floor 71, target 107; the first stake leaves
        # 71, a straight-up or corner number gives 107 and "yes", a six-line
        # number 101 and one more spin; a miss raises the level to 2, whose
        # 116 does not fit: "no", as 71 - 29 lies below 71.
        # (1, 300, 30, 100): floor 200, target 330; a miss leaves 271 or more,
        # where 116 does not fit but 29 would: None.
        cases = [
            ((1, 100, 7, 29), level_one_walk(100, 107, 29, 7, 1, "no")),
            ((1, 300, 30, 100), level_one_walk(300, 330, 29, 7, 1, None)),
            ((2, 600, 60, 200), level_one_walk(600, 660, 58, 14, 2, None)),
        ]
        for settings, expected in cases:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.exact_odds(*settings)
                for field, value in zip(FIELDS, expected):
                    self.assertAlmostEqual(getattr(odds, field), float(value), delta=1e-12,
                                           msg=field)
                self.assertLessEqual(odds.error_bound, 1e-9)

    def test_first_spins_by_hand(self):
        # (1, 100, 7, 29): "no" takes a miss after k six-line numbers, for k
        # from 0 to 6 (the seventh reaches 107); everything else is "yes".
        odds = Tarnix_Odds.exact_odds(1, 100, 7, 29)
        no = 6 / 37 * sum((12 / 37) ** k for k in range(7))
        self.assertAlmostEqual(odds.stopped_below_floor, no, delta=1e-15)
        self.assertAlmostEqual(odds.goal_reached, 1 - no, delta=1e-15)
        self.assertEqual(odds.undecided, 0.0)

    def test_sessions_that_end_before_a_spin(self):
        # settings, (yes, no, None), final balance
        cases = [
            ((1, 100, 0, 29), (1, 0, 0), 100),
            ((1, 100, -5, 29), (1, 0, 0), 100),
            ((1, 100, 0.004, 29), (1, 0, 0), 100),       # the goal rounds to 0.0
            ((1, 100, 7, 28), (0, 1, 0), 100),           # 29 does not fit above 72
            ((0.5, 100.5, 7, 14.49), (0, 1, 0), 100.5),  # 14.5 does not fit
            ((0, 100, 0, 29), (1, 0, 0), 100),           # a base unit of 0, but no spin
            ((0.0, 100, 5, -1), (0, 1, 0), 100),
            # A base unit of 0 for a session that would start: the simulator
            # returns None at once.
            ((0, 100, 7, 29), (0, 0, 1), 100),
            ((0.0, 100, 7.5, 29), (0, 0, 1), 100),
            ((0.0, 100.5, 7, 29.25), (0, 0, 1), 100.5),
        ]
        for settings, probabilities, final in cases:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.exact_odds(*settings)
                self.assertEqual(tuple(odds)[:3], probabilities)
                self.assertEqual((odds.mean_spins, odds.mean_final_balance, odds.states,
                                  odds.error_bound), (0.0, final, 0, 0.0))


class ResultTypeTest(unittest.TestCase):

    def test_structured_sequence(self):
        odds = Tarnix_Odds.exact_odds(base_unit=1, initial_balance=300, goal=30, max_loss=100)
        self.assertIsInstance(odds, Tarnix_Odds.exact_odds_result)
        self.assertIsInstance(odds, tuple)
        self.assertEqual(len(odds), 7)
        self.assertEqual(tuple(odds), tuple(getattr(odds, f) for f in FIELDS))
        self.assertIsInstance(odds.states, int)
        self.assertGreater(odds.states, 0)
        self.assertAlmostEqual(sum(odds[:3]), 1.0, delta=1e-12)
        self.assertEqual(Tarnix_Odds.exact_odds(1, 300, 30, 100), odds)

    def test_binding(self):
        for call in [lambda: Tarnix_Odds.exact_odds(1, 300, 30),
                     lambda: Tarnix_Odds.exact_odds(1, 300, 30, 100, 5),
                     lambda: Tarnix_Odds.exact_odds(1, 300, 30, max_loss=100, size=2),
                     lambda: Tarnix_Odds.exact_odds(1, 300, 30, 100, goal=30)]:
            with self.assertRaises(TypeError):
                call()


class EnumerationTest(unittest.TestCase):
    """Probability by probability against every class sequence of the model,
    on settings whose sessions are short enough to enumerate."""

    SETTINGS = [
        (1, 100, 7, 29),
        (1, 300, 30, 100),
        (5, 500, 100, 300),
        (1, 200, 20, 150),        # excursions to level 2
        (1, 400, 15, 400),        # up to level 3, and ninth six-line hits
        (2, 250, 10, 250),
        (0.1, 20, 1, 10),
        (0.125, 40, 3, 30),       # a halfway stake: 3.62, and 14.5 fresh
        (2.675, 300, 20, 250),
        (0.3, 30.5, 2.25, 20.75),
        (1, 100.5, 7.25, 60),     # an int base unit with float limits
    ]

    def test_against_the_model(self):
        for settings in self.SETTINGS:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.exact_odds(*settings)
                expected, left = enumerated(*settings)
                self.assertLess(left, 1e-9)
                for field, value in zip(FIELDS[:3], expected[:3]):
                    self.assertAlmostEqual(getattr(odds, field), value,
                                           delta=left + odds.error_bound + 1e-12, msg=field)
                self.assertAlmostEqual(odds.mean_spins, expected[3],
                                       delta=1e-9 * max(1, expected[3]))
                self.assertAlmostEqual(odds.mean_final_balance, expected[4],
                                       delta=1e-9 * max(1, abs(expected[4])))
                self.assertLessEqual(odds.error_bound, 1e-9)


class RelaxationFallbackTest(unittest.TestCase):
    """The solver relaxed otherwise than in production: relaxed by 1.3 its
    sweeps diverge on these settings, and it must start again with plain
    ones and come to what plain sweeps come to."""

    SETTINGS = [
        (1, 2000, 200, 1000),
        (0.5, 1000, 100, 1000),
        (0.25, 300, 30, 200),
        (0.25, 300.5, 30.25, 200.75),
    ]

    def test_diverging_and_plain_sweeps_agree_with_production(self):
        for settings in self.SETTINGS:
            produced = Tarnix_Odds.exact_odds(*settings)
            runs = {}
            for relaxation in (1.3, 1.0):
                with self.subTest(settings=settings, relaxation=relaxation):
                    # A budget of slot updates many times what these take:
                    # diverging without an end, it raises soon.
                    run = _tarnix_testing.relaxed_odds(*settings, relaxation, 1e9)
                    runs[relaxation] = run
                    self.assertIs(run["restarted"], relaxation != 1.0)
                    self.assertLessEqual(run["error_bound"], 1e-9)
                    self.assertGreater(run["sweeps"], 0)
                    for key, field in zip(("yes", "no", "none"), FIELDS[:3]):
                        self.assertAlmostEqual(
                            run[key], getattr(produced, field),
                            delta=run["error_bound"] + produced.error_bound, msg=key)
            with self.subTest(settings=settings):
                # From nothing again, the diverging run's plain sweeps are the
                # plain run's: the same numbers, after its own sweeps.
                diverged, plain = runs[1.3], runs[1.0]
                for key in ("yes", "no", "none", "error_bound"):
                    self.assertEqual(diverged[key], plain[key], msg=key)
                self.assertGreater(diverged["sweeps"], plain["sweeps"])


class SimulatorAgreementTest(unittest.TestCase):
    """The exact chance against the mean of many seeded estimates, and the
    exact mean spins against seeded sessions of the model: within 4
    standard errors, from fixed seeds."""

    ESTIMATES = 12

    SETTINGS = [
        (1, 300, 30, 100),
        (5, 500, 100, 300),
        (0.1, 100, 10, 50),
        (0.3, 100.5, 10.25, 50.75),
        (1, 2000, 200, 1000),
    ]

    def test_goal_reached_against_the_estimates(self):
        for settings in self.SETTINGS:
            with self.subTest(settings=settings):
                p = Tarnix_Odds.exact_odds(*settings).goal_reached
                estimates = []
                for seed in range(self.ESTIMATES):
                    random.seed(1000 + seed)
                    with contextlib.redirect_stdout(io.StringIO()):
                        estimates.append(Tarnix.Tarnix_Percentage(*settings) / 100)
                mean = sum(estimates) / len(estimates)
                error = math.sqrt(p * (1 - p) / (model.REPETITION * len(estimates)))
                self.assertLess(abs(mean - p), 4 * error, (mean, p))

    def test_mean_spins_against_the_model(self):
        sessions = 4000
        for settings in self.SETTINGS[:3]:
            with self.subTest(settings=settings):
                odds = Tarnix_Odds.exact_odds(*settings)
                rng = random.Random(77)
                played = [model.play_session(*settings, rng=rng)[1] for _ in range(sessions)]
                mean = sum(played) / sessions
                variance = sum((s - mean) ** 2 for s in played) / (sessions - 1)
                self.assertLess(abs(mean - odds.mean_spins), 4 * math.sqrt(variance / sessions),
                                (mean, odds.mean_spins))


class RefusalTest(unittest.TestCase):

    def test_types_the_rules_cannot_compute_with(self):
        # The same exception as the simulator's arithmetic raises.
        cases = [("a", 100, 7, 29), (1, "100", 7, 29), (None, 100, 7, 29),
                 (1, 100, [7], 29), (1, 100, 7, None), ([1], 100, 7, 29)]
        for settings in cases:
            with self.subTest(settings=settings):
                expected = simulator_outcome(lambda: Tarnix.Tarnix_Simulator(*settings))
                self.assertIsNotNone(expected)
                self.assertEqual(simulator_outcome(lambda: Tarnix_Odds.exact_odds(*settings)),
                                 expected)

    def test_numbers_computed_only_as_objects(self):
        class Whole(int):
            pass

        cases = [(fractions.Fraction(1, 2), 100, 7, 29), (1, decimal.Decimal("100"), 7, 29),
                 (Whole(1), 100, 7, 29), (1, 100, 7, True + 28.5j)]
        for settings in cases[:3]:
            with self.subTest(settings=settings):
                with self.assertRaisesRegex(TypeError, "ints and floats only"):
                    Tarnix_Odds.exact_odds(*settings)

    def test_the_callers_built_ins_are_not_the_modules(self):
        # A function of a module rounds with the interpreter's `round`,
        # whoever calls it and whatever built-ins the caller has.
        def stand_in(*args):
            raise AssertionError("the caller's round was called")

        for builtins in ({}, {"round": stand_in}):
            with self.subTest(builtins=builtins):
                with self.assertRaisesRegex(TypeError, "ints and floats only"):
                    eval("O.exact_odds(F(1, 2), 100, 7, 29)",
                         {"O": Tarnix_Odds, "F": fractions.Fraction, "__builtins__": builtins})

    def test_settings_without_an_exact_answer(self):
        # settings, what the message says
        cases = [
            ((-1, 100, 7, 29), "negative base unit"),
            ((1, 10**20, 7, 29), "beyond what 64-bit integers"),
            ((1.0, 1e300, 7, 29), "beyond what 64-bit integers"),
            ((0.0625, 50, 5, 30), "depends on the balance"),   # 30 × 0.0625 = 1.875
            ((0.01, 200000, 20000, 200000),
             r"has \d+ session states \(\d+ MB to solve them\), more than the 20000000 states"),
        ]
        for settings, message in cases:
            with self.subTest(settings=settings):
                with self.assertRaisesRegex(ValueError, message):
                    Tarnix_Odds.exact_odds(*settings)


def exact_odds(base_unit, initial_balance, goal, max_loss, *, max_states=20_000_000,
               distribution=False):
    """The entry point's signature in Python: its TypeErrors are the ones
    the module's binding must give."""


class BudgetTest(unittest.TestCase):
    """max_states: a lower bound on the states one computation may take."""

    SETTINGS = [(1, 300, 30, 100), (0.1, 20, 1, 10), (2.675, 300, 20, 250), (5, 1000, 100, 1000)]

    def test_refused_below_the_count_and_the_same_within(self):
        for settings in self.SETTINGS:
            with self.subTest(settings=settings):
                full = Tarnix_Odds.exact_odds(*settings)
                n = full.states
                self.assertGreater(n, 1)
                for within in (n, n + 1, 20_000_000):
                    self.assertEqual(Tarnix_Odds.exact_odds(*settings, max_states=within), full)
                for below in (n - 1, 1):
                    # The refusal names the count and the budget, and
                    # carries the count as data.
                    with self.assertRaisesRegex(
                            ValueError,
                            rf"^exact_odds\(\): this setting has {n} session states \(\d+ MB to "
                            rf"solve them\), more than the {below} states or \d+ MB") as refused:
                        Tarnix_Odds.exact_odds(*settings, max_states=below)
                    self.assertEqual(refused.exception.states, n)

    def test_decided_before_a_spin_needs_no_states(self):
        for settings in [(1, 100, 0, 29), (100, 1000, 100, 1000), (0, 100, 0, 29)]:
            with self.subTest(settings=settings):
                full = Tarnix_Odds.exact_odds(*settings)
                self.assertEqual(full.states, 0)
                self.assertEqual(Tarnix_Odds.exact_odds(*settings, max_states=1), full)

    def test_refused_before_memory_is_taken(self):
        # Some millions of states, refused by max_states before the solver
        # allocates their vectors: the peak memory hardly grows.
        with support.ModuleFolder("Tarnix_Odds") as folder:
            child = folder.run("""
                import resource, Tarnix_Odds
                before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                try:
                    Tarnix_Odds.exact_odds(1, 10**9, 1000, 100000, max_states=10**6)
                except ValueError as refused:
                    print(refused.states)
                    print(refused)
                after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                print((after - before) // 1024)
            """, timeout=60)
        self.assertEqual(child.returncode, 0, child.stderr)
        states, message, grown = child.stdout.splitlines()
        self.assertGreater(int(states), 10**6)
        megabytes = re.search(rf"has {states} session states \((\d+) MB .*more than the "
                              rf"1000000 states", message)
        self.assertIsNotNone(megabytes, message)
        # The peak memory grew by less than half of what solving takes.
        self.assertLess(int(grown), int(megabytes[1]) // 2)

    def test_refused_beyond_the_memory_it_may_take(self):
        # The same chain with less memory than its solver needs, and with
        # enough: the refusal names its count and the budget.
        settings = (0.1, 100, 10, 50)
        full = _tarnix_testing.watched_odds(*settings)
        with self.assertRaisesRegex(ValueError, rf"has {full['states']} session states \(0 MB "
                                                r"to solve them\), more than the 20000000 "
                                                r"states or 0 MB") as refused:
            _tarnix_testing.watched_odds(*settings, 1e-9, 1000.0)
        self.assertEqual(refused.exception.states, full["states"])
        self.assertEqual(_tarnix_testing.watched_odds(*settings, 1e-9, 1e9), full)

    def test_other_refusals_carry_no_count(self):
        for settings in [(1, 10**20, 7, 29), (-1, 100, 7, 29), (0.0625, 50, 5, 30)]:
            with self.subTest(settings=settings):
                with self.assertRaises(ValueError) as refused:
                    Tarnix_Odds.exact_odds(*settings)
                self.assertIsNone(refused.exception.states)

    def test_bad_values(self):
        cases = [(0, ValueError, "must be from 1 to 20000000, not 0"),
                 (-5, ValueError, "must be from 1 to 20000000, not -5"),
                 (20_000_001, ValueError, "must be from 1 to 20000000, not 20000001"),
                 (10**30, ValueError, "must be from 1 to 20000000, not 1000000000000000000000000000000"),
                 (1.5, TypeError, "must be an int, not float"),
                 (1e6, TypeError, "must be an int, not float"),
                 ("100", TypeError, "must be an int, not str"),
                 (True, TypeError, "must be an int, not bool"),
                 (None, TypeError, "must be an int, not NoneType")]
        for value, error, message in cases:
            with self.subTest(value=value):
                with self.assertRaisesRegex(error, r"^exact_odds\(\): max_states " + message):
                    Tarnix_Odds.exact_odds(1, 300, 30, 100, max_states=value)

    def test_binding_as_a_python_function_binds(self):
        calls = [((1, 300, 30, 100, 5), {}),
                 ((1, 300, 30, 100, 5), {"max_states": 10}),
                 ((1, 300, 30, 100, 5, 6), {"max_states": 10}),
                 ((1, 300, 30), {"max_states": 10}),
                 ((), {"max_states": 10}),
                 ((1, 300, 30, 100), {"max_states": 10, "size": 2}),
                 ((1, 300, 30, 100), {"max_loss": 100}),
                 ((1, 300, 30, 100, 5), {"goal": 30, "max_states": 10}),
                 ((1,), {"max_states": 10, "size": 2})]
        for args, kwargs in calls:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaises(TypeError) as python:
                    exact_odds(*args, **kwargs)
                with self.assertRaises(TypeError) as module:
                    Tarnix_Odds.exact_odds(*args, **kwargs)
                self.assertEqual(str(module.exception), str(python.exception))
        by_keyword = Tarnix_Odds.exact_odds(max_states=10**6, max_loss=100, goal=30,
                                            initial_balance=300, base_unit=1)
        self.assertEqual(by_keyword, Tarnix_Odds.exact_odds(1, 300, 30, 100))

    def test_signature(self):
        import inspect
        self.assertEqual(str(inspect.signature(Tarnix_Odds.exact_odds)),
                         str(inspect.signature(exact_odds)).replace("20_000_000", "20000000"))


# The module's solve with its work followed, on some ten million states:
# far longer than the processor time before the signal.
WATCHED_SOLVE = """
work = lambda: _tarnix_testing.watched_odds(0.02, 1000, 300, 3000)
progress = _tarnix_testing.odds_progress
report = lambda noted: noted
print("ready", flush=True)
"""

PLAIN_CHILD = textwrap.dedent("""
    import Tarnix_Odds
    print("started", flush=True)
    try:
        # Some seconds of solving over about two million states.
        Tarnix_Odds.exact_odds(1, 60000, 6000, 30000)
        print("finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
""")


class InterruptTest(unittest.TestCase):

    def test_ctrl_c_stops_the_solver_within_one_interval(self):
        # The first look at signals after the SIGINT notes the work done;
        # the next look raises.  Between the two the solver did at most one
        # interval of state updates and the piece under way (at most a
        # pass over the chain's slots).
        with support.ModuleFolder("_tarnix_testing") as folder:
            report = interrupts.run(folder, WATCHED_SOLVE, "ready", work=0.3)
        self.assertEqual(report["ended"], "interrupted", report)
        (noted, slots), (end, _) = report["noted"], report["end"]
        self.assertGreater(noted, 0, report)
        self.assertGreater(end, noted, report)
        self.assertLessEqual(end - noted, _tarnix_testing.odds_check_interval + 2 * slots,
                             report)

    def test_ctrl_c_stops_exact_odds(self):
        with support.ModuleFolder("Tarnix_Odds") as folder:
            out, err, _ = folder.interrupt(PLAIN_CHILD, "started", 1.0)
        self.assertEqual([line for line in out.splitlines() if line != "started"],
                         ["interrupted"], (out, err))


class LockTest(unittest.TestCase):

    def test_other_threads_run_while_it_solves(self):
        # While a solve runs on a thread, this one sees its work between
        # nothing and the whole: it held the interpreter's lock meanwhile.
        settings = (1, 10000, 1000, 5000)
        done = {}
        solver = threading.Thread(
            target=lambda: done.update(_tarnix_testing.watched_odds(*settings)))
        seen = set()
        solver.start()
        while solver.is_alive():
            seen.add(_tarnix_testing.odds_progress()[0])
        solver.join()
        total = _tarnix_testing.odds_progress()[0]
        self.assertTrue(any(0 < work < total for work in seen), (sorted(seen)[:5], total))
        # And it solved what the module solves.
        odds = Tarnix_Odds.exact_odds(*settings)
        self.assertEqual(done["states"], odds.states)
        self.assertAlmostEqual(done["yes"], odds.goal_reached,
                               delta=done["error_bound"] + odds.error_bound)


class SolverComparisonTest(unittest.TestCase):
    """The module's solver against the earlier sweeps (kept in the testing
    module) on the same chains: each probability within their two bounds."""

    SETTINGS = [
        (1, 100, 7, 29),
        (5, 500, 100, 300),
        (1, 400, 15, 400),
        (0.1, 100, 10, 50),
        (0.125, 200, 50, 100),      # halfway stakes
        (0.3, 100.5, 10.25, 50.75),
        (2.675, 500, 100, 300),
        (0.25, 300.5, 30.25, 200.75),
        (1, 2000, 200, 1000),
        (1, 10000, 1000, 5000),     # long sessions on whole numbers
        (0.5, 1000, 100, 1000),
        # Walks with almost no drift: the first level's stake is one
        # hundredth, a hit on the six lines leaves the balance where it is.
        (0.001, 100, 10, 50),
        (0.001, 20, 10, 10),
        (0.002, 300, 10, 20),
        # Slow cycles that the Galerkin levels do not speed up: the halved
        # ones come back.
        (0.003, 50, 2, 10),
    ]
    # The old sweeps' budget of slot updates: several times what the
    # settings above take, so that they answer, and a bound on the time
    # they may take if they do not.
    OLD_WORK = 1e9

    def test_probability_by_probability(self):
        for settings in self.SETTINGS:
            with self.subTest(settings=settings):
                new = Tarnix_Odds.exact_odds(*settings)
                old = _tarnix_testing.relaxed_odds(*settings, 1.15, self.OLD_WORK)
                self.assertLessEqual(max(new.error_bound, old["error_bound"]), 1e-9)
                for key, field in zip(("yes", "no", "none"), FIELDS[:3]):
                    self.assertAlmostEqual(getattr(new, field), old[key],
                                           delta=new.error_bound + old["error_bound"], msg=key)

    def test_walks_with_almost_no_drift_take_few_cycles(self):
        # Coarse chains that halve the moves come too far from these walks
        # to correct them (the cycles took 90 to 110 here, and at
        # (0.001, 100, 10, 50) they stopped coming closer at all).
        for settings in [(0.001, 20, 10, 10), (0.002, 300, 10, 20)]:
            with self.subTest(settings=settings):
                done = _tarnix_testing.watched_odds(*settings)
                self.assertLessEqual(done["error_bound"], 1e-9)
                self.assertLessEqual(done["cycles"], 20)

    def test_independent_of_the_processors(self):
        # One processor and all of them come to the same numbers, bit for
        # bit: the host's smallest base unit has several runs on every
        # level, the others two levels of one balance or more; the last
        # is solved on Galerkin levels.
        settings = [(0.1, 1000, 100, 1000), (0.5, 1000, 100, 1000), (0.25, 300.5, 30.25, 200.75),
                    (0.002, 300, 10, 20)]
        code = textwrap.dedent(f"""
            import os, sys
            os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
            sys.path.insert(0, {str(support.MODULE_DIR)!r})
            import Tarnix_Odds
            for settings in {settings!r}:
                print(repr(tuple(Tarnix_Odds.exact_odds(*settings))))
        """)
        alone = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               timeout=600, env=os.environ)
        self.assertEqual(alone.returncode, 0, alone.stderr)
        every = [repr(tuple(Tarnix_Odds.exact_odds(*s))) for s in settings]
        self.assertEqual(alone.stdout.splitlines(), every)

    def test_a_solve_that_cannot_reach_its_tolerance_gives_up(self):
        # No vector of doubles has a residual of 0 here: the cycles stop
        # coming closer and the solver refuses after a few of them.
        settings = (0.1, 100, 10, 50)
        states = Tarnix_Odds.exact_odds(*settings).states
        # The refusal names the function asked (here the testing module's).
        with self.assertRaisesRegex(ValueError, rf"^watched_odds\(\): the sessions of this "
                                                rf"setting cannot be solved exactly: "
                                                rf"after (\d+) cycles over {states} states the "
                                                r"results are still uncertain by .* and no "
                                                r"longer come closer") as refused:
            _tarnix_testing.watched_odds(*settings, 0.0)
        self.assertEqual(refused.exception.states, states)
        cycles = int(re.search(r"after (\d+) cycles", str(refused.exception))[1])
        self.assertLess(cycles, 40)


class NamespaceTest(unittest.TestCase):

    def test_tarnix_keeps_its_four_functions(self):
        names = sorted(n for n in vars(Tarnix) if not n.startswith("__"))
        self.assertEqual(names, ["Live_Graph", "Rotelmo", "Tarnix_Optimal_Base_Unit",
                                 "Tarnix_Percentage", "Tarnix_Simulator", "Tarnix_Strategy",
                                 "datetime", "random", "time"])

    def test_odds_namespace(self):
        names = sorted(n for n in vars(Tarnix_Odds) if not n.startswith("__"))
        self.assertEqual(names, ["bold_play", "bold_play_result", "ceiling", "ceiling_result",
                                 "exact_odds", "exact_odds_result", "live_odds",
                                 "live_odds_result"])
        self.assertEqual(Tarnix_Odds.exact_odds.__module__, "Tarnix_Odds")


if __name__ == "__main__":
    unittest.main()
