"""Tarnix_Percentage and Tarnix_Optimal_Base_Unit: against the Python model
under the same seed, and with the simulator or the host replaced in the
module namespace."""

import contextlib
import decimal
import io
import json
import random
import unittest

import support

support.add_module_dir_to_path()

import Rotelmo  # noqa: E402  (the tests' stand-in, which Tarnix imported)
import Tarnix  # noqa: E402
import tarnix_model as model  # noqa: E402
from doubles import ScriptedRandom, keep_namespace, outcome  # noqa: E402

D = decimal.Decimal
WAIT_PROBABILITY = "Please wait while calculating the probability ...\n"
WAIT_OPTIMAL = "Please wait while calculating the optimal base unit ...\n"


def printed(call):
    """The outcome of `call` and what it wrote to standard output."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = outcome(call)
    return result, out.getvalue()


def seeded_and_printed(call, seed):
    random.seed(seed)
    result = printed(call)
    return result, random.getstate()


class Replacement:
    """A simulator to bind as `Tarnix.Tarnix_Simulator`: records every call
    and answers `answer(call_number)` (counting from 1)."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answer(len(self.calls))


class AlwaysEqual:
    def __eq__(self, other):
        return True


class YesText(str):
    pass


class Boom(Exception):
    pass


def boom(call_number):
    raise Boom(f"session {call_number}")


# ------------------------------------------------------------ percentage

class PercentageAgainstModel(unittest.TestCase):

    SETTINGS = [
        (1, 100, 7, 29), (1, 300, 30, 100), (0.1, 100, 10, 50), (0.125, 200, 50, 100),
        (1, 100.004, 7.004, 28.996), (2.675, 500, 100, 300), (0.3, 100, 10, 50),
        (D("0.5"), 100, 10, 50), (10**20, 10**25, 10**21, 10**22),
        (1, 100.5, 10.25, 50.75), (0.5, 2814749767100.25, 100, 100),
    ]
    # Settings whose sessions end before any draw.
    DRAWLESS = [
        (1, 100, 0, 29), (1, 100, -1, 29), (1, 100, 0.004, 29), (0, 100, 7, 29),
        (0.0, 100, 7, 29), (1, 100, 7, 28), (1, 100, 7, 28.994), (1, float("nan"), 7, 29),
        (float("inf"), 100, 7, 29), (True, True, True, True),
    ]
    RAISING = [("a", 100, 7, 29), (1, "x", 7, 29), (None, 100, 7, 29), (D(1), 100.0, 7, 29)]

    def assert_same(self, settings, seed):
        got = seeded_and_printed(lambda: Tarnix.Tarnix_Percentage(*settings), seed)
        want = seeded_and_printed(lambda: model.percentage(*settings), seed)
        self.assertEqual(got[0], want[0])
        self.assertTrue(got[1] == want[1],
                        "the generator was advanced differently from the model")
        self.assertEqual(got[0][1], WAIT_PROBABILITY)

    def test_estimates(self):
        for settings in self.SETTINGS:
            with self.subTest(settings=settings):
                self.assert_same(settings, 2024)

    def test_sessions_without_draws(self):
        for settings in self.DRAWLESS:
            with self.subTest(settings=settings):
                random.seed(8)
                before = random.getstate()
                self.assert_same(settings, 8)
                self.assertEqual(random.getstate(), before)

    def test_settings_that_raise_after_the_line(self):
        for settings in self.RAISING:
            with self.subTest(settings=settings):
                self.assert_same(settings, 8)

    def test_the_simulator_through_a_python_wrapper(self):
        # The general path (a callable bound in the namespace) and the module's
        # own simulator must give the same estimate from the same seed.
        keep_namespace(self, Tarnix)
        native = Tarnix.Tarnix_Simulator
        for settings in ((0.125, 200, 50, 100), (1, 300, 30, 100)):
            with self.subTest(settings=settings):
                direct = seeded_and_printed(lambda: Tarnix.Tarnix_Percentage(*settings), 77)
                Tarnix.Tarnix_Simulator = lambda *a: native(*a)
                wrapped = seeded_and_printed(lambda: Tarnix.Tarnix_Percentage(*settings), 77)
                Tarnix.Tarnix_Simulator = native
                self.assertEqual(direct[0], wrapped[0])
                self.assertTrue(direct[1] == wrapped[1])


class PercentageWithReplacedSimulator(unittest.TestCase):

    def setUp(self):
        keep_namespace(self, Tarnix)

    def estimate(self, answer, settings=(5, 200, 50, 100)):
        Tarnix.Tarnix_Simulator = replacement = Replacement(answer)
        result, out = printed(lambda: Tarnix.Tarnix_Percentage(*settings))
        return result, out, replacement.calls

    def test_counts_only_what_equals_yes(self):
        fresh_yes = "".join(["y", "es"])   # equal to "yes", not the same object
        cases = [
            (lambda n: "yes", 100.0), (lambda n: "no", 0.0), (lambda n: None, 0.0),
            (lambda n: "Yes", 0.0), (lambda n: "yes ", 0.0), (lambda n: "YES", 0.0),
            (lambda n: b"yes", 0.0), (lambda n: fresh_yes, 100.0),
            (lambda n: YesText("yes"), 100.0), (lambda n: AlwaysEqual(), 100.0),
            (lambda n: "yes" if n == 4321 else "no", 0.01),
            (lambda n: "yes" if n % 2 else None, 50.0),
            (lambda n: "yes" if n % 3 == 0 else "no", 33.33),
            (lambda n: "yes" if n > 1 else "no", 99.99),
        ]
        for answer, expected in cases:
            with self.subTest(expected=expected, first_answer=repr(answer(1))):
                result, out, calls = self.estimate(answer)
                self.assertEqual(result, outcome(lambda: expected))
                self.assertEqual(out, WAIT_PROBABILITY)
                self.assertEqual(len(calls), 10000)

    def test_called_with_the_four_values_in_order(self):
        values = (D("5"), 200.5, 50, 100)
        for call in (lambda: Tarnix.Tarnix_Percentage(*values),
                     lambda: Tarnix.Tarnix_Percentage(base_unit=values[0], max_loss=values[3],
                                                       goal=values[2],
                                                       initial_balance=values[1])):
            Tarnix.Tarnix_Simulator = replacement = Replacement(lambda n: "no")
            with contextlib.redirect_stdout(io.StringIO()):
                call()
            self.assertEqual(len(replacement.calls), 10000)
            self.assertTrue(all(kwargs == {} and len(args) == 4
                                and all(a is v for a, v in zip(args, values))
                                for args, kwargs in replacement.calls))

    def test_a_raising_simulator_leaves_only_the_line(self):
        for fail_at in (1, 5000, 10000):
            with self.subTest(fail_at=fail_at):
                result, out, calls = self.estimate(
                    lambda n: boom(n) if n == fail_at else "yes")
                self.assertEqual(result, ("raised", Boom, f"session {fail_at}"))
                self.assertEqual(out, WAIT_PROBABILITY)
                self.assertEqual(len(calls), fail_at)

    def test_the_simulator_is_looked_up_for_every_session(self):
        def switch(n):
            if n == 5000:
                Tarnix.Tarnix_Simulator = Replacement(lambda m: "yes")
            return "no"

        result, _, calls = self.estimate(switch)
        self.assertEqual(result, outcome(lambda: 50.0))
        self.assertEqual(len(calls), 5000)

    def test_the_module_simulator_gives_way_to_a_replacement(self):
        # The module's own simulator plays the first sessions; the 100th
        # draw binds a replacement, which must answer every later session.
        script = ScriptedRandom([9] * 100)     # one miss ends each session
        real_randint = script.randint

        def randint(a, b):
            if len(script.calls) == 99:
                Tarnix.Tarnix_Simulator = Replacement(lambda n: "yes")
            return real_randint(a, b)

        script.randint = randint
        Tarnix.random = script
        result, out = printed(lambda: Tarnix.Tarnix_Percentage(1, 100, 7, 29))
        self.assertEqual(result, outcome(lambda: 99.0))
        self.assertEqual(len(script.calls), 100)

    def test_a_rebinding_from_number_code_counts_from_the_next_session(self):
        # The base unit's own arithmetic is interpreter code: what it binds in
        # the middle of the first session must answer every later one.
        replacement = Replacement(lambda n: "yes")

        class Rebinding(int):
            def __rmul__(self, other):
                Tarnix.Tarnix_Simulator = replacement
                return int(other) * int(self)

        random.seed(5)
        first = model.simulator(1, 100, 7, 29)
        random.seed(5)
        result, out = printed(lambda: Tarnix.Tarnix_Percentage(Rebinding(1), 100, 7, 29))
        self.assertEqual(len(replacement.calls), 9999)
        self.assertEqual(result, outcome(lambda: (9999 + (first == "yes")) * 100 / 10000))

    def test_removed_simulator(self):
        del Tarnix.Tarnix_Simulator
        result, out = printed(lambda: Tarnix.Tarnix_Percentage(1, 100, 7, 29))
        self.assertEqual(result[:2], ("raised", NameError))
        self.assertIn("Tarnix_Simulator", result[2])
        self.assertEqual(out, WAIT_PROBABILITY)


# A signal handler is the one place where interpreter code may run in the
# middle of a native estimate: it must find the generator where the draws so
# far have brought it, and what it rebinds must count from then on.  Signals
# are process-wide, hence a fresh interpreter.
SIGNAL_RUN = r"""
import contextlib, io, json, random, signal, sys
sys.path.insert(0, {tests!r})
import Tarnix, _tarnix_testing

class AlwaysStraightUp:
    calls = 0
    def randint(self, a, b):
        AlwaysStraightUp.calls += 1
        return 12

seen = {{}}
running = False

def handler(signum, frame):
    seen["during"] = running
    seen["state"] = random.getstate()
    {action}

signal.signal(signal.SIGALRM, handler)
random.seed(1)
result = None
with contextlib.redirect_stdout(io.StringIO()):
    running = True
    # Raised while blocked, the alarm is delivered once the estimate has
    # been called, and the handler runs at the estimate's first look at
    # signals: one of its checkpoints, since the waiting line's print, which
    # would look first, is len here.
    Tarnix.print = len
    signal.pthread_sigmask(signal.SIG_BLOCK, {{signal.SIGALRM}})
    signal.raise_signal(signal.SIGALRM)
    try:
        result = _tarnix_testing.call_unblocking(
            signal.SIGALRM, Tarnix.Tarnix_Percentage, 0.5, 10000, 500, 5000)
    except KeyboardInterrupt:
        result = "interrupted"
    running = False
end = random.getstate()

# The state the handler saw must lie a whole number of draws after the seed.
# A draw of randint(0, 36) takes 6-bit words until one is below 37, one word
# of the generator each; the full state is compared only where the word
# count fits the handler's position in the block.
random.seed(1)
target = seen.get("state")
position = target[1][-1] % 624 if target else None
words = 0
draws = None
for i in range(3_000_000):
    if words % 624 == position and random.getstate() == target:
        draws = i
        break
    words += 1
    while random.getrandbits(6) >= 37:
        words += 1
print(json.dumps({{"result": result, "during": seen.get("during"),
                  "unchanged_since": end == seen.get("state"), "draws": draws,
                  "scripted": AlwaysStraightUp.calls, "end": end}}))
"""


class SignalsDuringAnEstimate(unittest.TestCase):

    def run_with(self, action, unchanged_since=True):
        with support.ModuleFolder("Tarnix", "_tarnix_testing") as folder:
            run = folder.run(SIGNAL_RUN.format(tests=str(support.TESTS_DIR), action=action))
        self.assertEqual(run.returncode, 0, run.stderr)
        report = json.loads(run.stdout.splitlines()[-1])
        self.assertTrue(report["during"], f"the handler ran outside the estimate: {report}")
        self.assertIsNotNone(report["draws"], "the handler saw a state off the draws' path")
        self.assertGreater(report["draws"], 0, "the handler ran before the estimate drew")
        if unchanged_since:
            self.assertTrue(report["unchanged_since"], report)
        return report

    def test_handler_rebinding_random(self):
        report = self.run_with("Tarnix.random = AlwaysStraightUp()")
        self.assertGreater(report["scripted"], 0)
        self.assertIsInstance(report["result"], float)

    def test_handler_rebinding_the_simulator(self):
        # The session the handler interrupted ends natively; every later one
        # is the replacement's ("yes" each), and none draws.  Against the
        # model: which session drew the handler's draw, the outcomes up to
        # it, and the state after it.
        report = self.run_with(
            "Tarnix.Tarnix_Simulator = lambda *a: "
            "setattr(AlwaysStraightUp, 'calls', AlwaysStraightUp.calls + 1) or 'yes'",
            unchanged_since=False)
        rng = random.Random(1)
        drawn = yes = sessions = 0
        while drawn <= report["draws"]:
            result, spins = model.play_session(0.5, 10000, 500, 5000, rng)
            drawn += spins
            yes += result == "yes"
            sessions += 1
        self.assertEqual(report["scripted"], 10000 - sessions)
        self.assertEqual(report["result"], (yes + 10000 - sessions) * 100 / 10000)
        self.assertEqual(report["end"], json.loads(json.dumps(rng.getstate())))

    def test_handler_interrupting(self):
        report = self.run_with("raise KeyboardInterrupt")
        self.assertEqual(report["result"], "interrupted")
        self.assertEqual(report["scripted"], 0)


# ------------------------------------------------------------ search

class Host:
    """Stands in for `Rotelmo` in the search: hands out `candidates` and
    records how it was asked."""

    def __init__(self, candidates):
        self.candidates = candidates
        self.calls = []

    def get_base_units(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if isinstance(self.candidates, Exception):
            raise self.candidates
        return self.candidates


class Scorer(Replacement):
    """A simulator that answers "yes" on every `k`-th session of a base unit,
    `k` looked up by the base unit's value (None: never)."""

    def __init__(self, every):
        self.every = every
        self.calls = []
        self.sessions = {}

    def __call__(self, base_unit, *rest):
        self.calls.append((base_unit, *rest))
        key = getattr(base_unit, "value", base_unit)
        n = self.sessions[key] = self.sessions.get(key, 0) + 1
        k = self.every.get(key)
        if k == "boom":
            raise Boom(f"estimate of {key!r}")
        return "yes" if k and n % k == 0 else "no"


class LoggedCandidate:
    """A candidate that logs each comparison with a limit."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __le__(self, other):
        self.log.append((self.value, other))
        return self.value <= other


CASINO, TABLE, CURRENCY = object(), object(), "EUR"


class SearchWithReplacedSimulator(unittest.TestCase):

    def setUp(self):
        keep_namespace(self, Tarnix)

    def search(self, candidates, limits, every):
        Tarnix.Rotelmo = host = Host(candidates)
        Tarnix.Tarnix_Simulator = scorer = Scorer(every)
        result, out = printed(lambda: Tarnix.Tarnix_Optimal_Base_Unit(
            CASINO, TABLE, CURRENCY, *limits))
        return result, out, host, scorer

    def expected(self, candidates, limits, every):
        scorer = Scorer(every)
        result, _ = printed(lambda: model.optimal_base_unit(
            candidates, *limits, simulate=scorer))
        return result, scorer

    # candidates, (initial_balance, goal, max_loss), yes every k-th session
    CASES = {
        "one feasible": ([2.5], (100, 10, 50), {2.5: 4}),
        "one infeasible": ([500], (100, 10, 50), {500: 1}),
        "equal to the goal": ([10], (100, 10, 50), {10: 2}),
        "equal to the balance": ([100], (100, 200, 150), {100: 2}),
        "equal to the loss limit": ([50], (100, 80, 50), {50: 2}),
        "above the goal only": ([11], (100, 10, 50), {11: 1}),
        "above the balance only": ([101], (100, 200, 150), {101: 1}),
        "above the loss limit only": ([51], (100, 80, 50), {51: 1}),
        "best in the middle": ([1, 2, 3], (100, 10, 50), {1: 4, 2: 2, 3: 4}),
        "ties go to the first": ([1, 2, 3], (100, 10, 50), {1: 5, 2: 2, 3: 2}),
        "all infeasible": ([200, 300], (100, 10, 50), {200: 1, 300: 1}),
        "infeasible first, the rest never win": ([200, 1, 2], (100, 10, 50), {}),
        "infeasible beats nothing": ([1, 200], (100, 10, 50), {}),
        "a tuple": ((4, 3, 8), (100, 10, 50), {4: 8, 3: 3, 8: 3}),
        "float limits": ([0.5, 1.25], (99.5, 1.25, 0.75), {0.5: 3, 1.25: 1}),
        "zero and negative": ([0, -1], (100, 10, 50), {0: 2, -1: 2}),
        "mixed winners": ([5, 6, 7, 8, 9, 10, 12], (100, 10, 50),
                          {5: 7, 6: 5, 7: 5, 9: 1, 12: 1}),
    }

    def test_against_the_model(self):
        for name, (candidates, limits, every) in self.CASES.items():
            with self.subTest(name):
                result, out, host, scorer = self.search(candidates, limits, every)
                want, model_scorer = self.expected(candidates, limits, every)
                self.assertEqual(result, want)
                self.assertEqual(scorer.calls, model_scorer.calls)
                self.assertEqual(out, WAIT_OPTIMAL)
                self.assertEqual(host.calls, [((CASINO, TABLE, CURRENCY), {})])
                self.assertIs(host.calls[0][0][0], CASINO)
                self.assertIs(host.calls[0][0][1], TABLE)

    def test_returns_the_hosts_own_element(self):
        first, second = float("2.5"), float("2.5")
        for candidates, expected in (([first, second], first), ([2.0, 2], 2.0),
                                     ([2, 2.0], 2), ((second, first), second)):
            with self.subTest(candidates=candidates):
                Tarnix.Rotelmo = Host(candidates)
                Tarnix.Tarnix_Simulator = Scorer({2.5: 2, 2: 2})
                with contextlib.redirect_stdout(io.StringIO()):
                    chosen, percentage = Tarnix.Tarnix_Optimal_Base_Unit(
                        CASINO, TABLE, CURRENCY, 100, 10, 50)
                self.assertIs(chosen, expected)
                self.assertEqual(outcome(lambda: percentage), outcome(lambda: 50.0))

    def test_infeasible_candidates_are_not_simulated(self):
        result, out, host, scorer = self.search([200, 300, 11], (100, 10, 50), {})
        self.assertEqual(result, ("returned", tuple, (200, 0.0)))
        self.assertIs(type(result[2][1]), float)
        self.assertEqual(scorer.calls, [])

    def test_feasibility_tests_in_order_stopping_at_the_first_failure(self):
        values = [5, 200, 60, 100, 150, 50]
        limits = (100, 150, 50)
        module_log, model_log = [], []
        self.search([LoggedCandidate(v, module_log) for v in values], limits, {})
        self.expected([LoggedCandidate(v, model_log) for v in values], limits, {})
        self.assertEqual(module_log, model_log)

    def test_failures(self):
        # Each case makes its candidates afresh: module and model get one each.
        cases = {
            "empty list": (lambda: [], {}),
            "empty tuple": (lambda: (), {}),
            "a set": (lambda: {1, 2}, {1: 2, 2: 3}),
            "a generator": (lambda: (c for c in (1, 2)), {1: 2, 2: 3}),
            "a dict": (lambda: {1: "a", 2: "b"}, {1: 2, 2: 3}),
            "a text": (lambda: [1, "a"], {}),
            "an estimate raises": (lambda: [1, 2, 3], {2: "boom"}),
        }
        for name, (candidates, every) in cases.items():
            with self.subTest(name):
                result, out, host, scorer = self.search(candidates(), (100, 10, 50), every)
                want, model_scorer = self.expected(candidates(), (100, 10, 50), every)
                self.assertEqual(result[0], "raised")
                self.assertEqual(result, want)
                self.assertEqual(out, WAIT_OPTIMAL)
                self.assertEqual(len(scorer.calls), len(model_scorer.calls))

    def test_candidates_that_change_during_the_search(self):
        # The loop walks the host's own list as it stands at each step.
        def growing():
            candidates = [1, 2]
            every = {1: 4, 2: 2, 3: 1}

            class Growing(Scorer):
                def __call__(self, base_unit, *rest):
                    if base_unit == 1 and not self.calls:
                        candidates.append(3)
                    return super().__call__(base_unit, *rest)

            return candidates, Growing(every)

        def shrinking():
            candidates = [1, 2, 3]

            class Shrinking(Scorer):
                def __call__(self, base_unit, *rest):
                    if base_unit == 1 and not self.calls:
                        del candidates[1:]
                    return super().__call__(base_unit, *rest)

            return candidates, Shrinking({1: 4, 2: 1, 3: 1})

        for name, make in (("growing", growing), ("shrinking", shrinking)):
            with self.subTest(name):
                candidates, scorer = make()
                Tarnix.Rotelmo = Host(candidates)
                Tarnix.Tarnix_Simulator = scorer
                got = printed(lambda: Tarnix.Tarnix_Optimal_Base_Unit(
                    CASINO, TABLE, CURRENCY, 100, 10, 50))
                candidates, model_scorer = make()
                want = printed(lambda: model.optimal_base_unit(
                    candidates, 100, 10, 50, simulate=model_scorer))
                self.assertEqual(got, want)
                self.assertEqual(scorer.calls, model_scorer.calls)

    def test_host_failure_comes_after_the_line(self):
        result, out, host, scorer = self.search(Boom("no table"), (100, 10, 50), {})
        self.assertEqual(result, ("raised", Boom, "no table"))
        self.assertEqual(out, WAIT_OPTIMAL)

    def test_removed_host(self):
        del Tarnix.Rotelmo
        result, out = printed(lambda: Tarnix.Tarnix_Optimal_Base_Unit(
            CASINO, TABLE, CURRENCY, 100, 10, 50))
        self.assertEqual(result[:2], ("raised", NameError))
        self.assertIn("Rotelmo", result[2])
        self.assertEqual(out, WAIT_OPTIMAL)

    def test_keywords(self):
        Tarnix.Rotelmo = host = Host([1, 2])
        Tarnix.Tarnix_Simulator = Scorer({2: 2})
        with contextlib.redirect_stdout(io.StringIO()):
            result = Tarnix.Tarnix_Optimal_Base_Unit(
                max_loss=50, goal=10, initial_balance=100, currency=CURRENCY,
                table=TABLE, casino=CASINO)
        self.assertEqual(result, (2, 50.0))
        self.assertEqual(host.calls, [((CASINO, TABLE, CURRENCY), {})])


class SearchAgainstModel(unittest.TestCase):
    """The module's own simulator under the search, through the tests'
    stand-in `Rotelmo`."""

    def setUp(self):
        keep_namespace(self, Tarnix)
        keep_namespace(self, Rotelmo)
        Tarnix.Rotelmo = Rotelmo

    def test_against_the_model(self):
        cases = [
            ([0.5, 1, 2, 1000], (300, 30, 100)),
            ([0, 1], (300, 30, 100)),
            ((100, 4, 3, 500), (300, 30, 100)),   # 4 passes the test, its first stake does not fit
        ]
        for candidates, limits in cases:
            with self.subTest(candidates=candidates, limits=limits):
                Rotelmo.base_units = candidates
                got = seeded_and_printed(lambda: Tarnix.Tarnix_Optimal_Base_Unit(
                    CASINO, TABLE, CURRENCY, *limits), 99)
                want = seeded_and_printed(
                    lambda: model.optimal_base_unit(candidates, *limits), 99)
                self.assertEqual(got[0], want[0])
                self.assertTrue(got[1] == want[1],
                                "the generator was advanced differently from the model")
                self.assertEqual(got[0][1], WAIT_OPTIMAL)

    def test_nothing_feasible_draws_nothing(self):
        Rotelmo.base_units = [400, 50]
        random.seed(3)
        before = random.getstate()
        result, out = printed(lambda: Tarnix.Tarnix_Optimal_Base_Unit(
            CASINO, TABLE, CURRENCY, 300, 30, 100))
        self.assertEqual(result, ("returned", tuple, (400, 0.0)))
        self.assertEqual(random.getstate(), before)
        self.assertEqual(out, WAIT_OPTIMAL)


if __name__ == "__main__":
    unittest.main()
