"""The modules under stress: deep nesting and small stacks end as the
interpreter ends them, every name not in the module namespace comes from
the interpreter's built-ins, what may run interpreter code counts for the
simulator's rebinding, and profilers and tracers see every draw."""

import builtins as builtins_module
import contextlib
import decimal
import fractions
import io
import json
import random
import sys
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
import tarnix_model as model  # noqa: E402
from doubles import C, CENTER, CUR, TO, T, V, SessionTest, keep_namespace, outcome  # noqa: E402


def quietly(call):
    with contextlib.redirect_stdout(io.StringIO()):
        return outcome(call)


# ------------------------------------------------- nesting and small stacks

# Each way an entry point can be entered again from inside itself, through
# interpreter code or through C callables alone (functools.partial, which
# no Python frame's recursion limit would stop).  The child reports what
# `run()` returned or the name of what it raised; a crash leaves no report.
NESTING = r"""
import functools, json, os, sys, threading
import Rotelmo, Tarnix

{case}

sys.stdout = open(os.devnull, "w")
try:
    result = run()
except BaseException as error:
    result = type(error).__name__
sys.stdout = sys.__stdout__
print(json.dumps(result))
"""

NESTING_CASES = {
    "simulator through __round__": """
class Deep(float):
    def __round__(self, n=None):
        return Tarnix.Tarnix_Simulator(1, Deep(100.0), 7, 29)
run = lambda: Tarnix.Tarnix_Simulator(1, Deep(100.0), 7, 29)
""",
    "percentage through __round__": """
class Deep(float):
    def __round__(self, n=None):
        return Tarnix.Tarnix_Percentage(1, Deep(100.0), 7, 29)
run = lambda: Tarnix.Tarnix_Percentage(1, Deep(100.0), 7, 29)
""",
    "simulator through a C callable": """
class Deep(float):
    pass
deep = Deep(100.0)
Deep.__round__ = functools.partial(Tarnix.Tarnix_Simulator, 1, deep, 7)
run = lambda: Tarnix.Tarnix_Simulator(1, deep, 7, 29)
""",
    # get_base_units(casino, table, currency) is the search on (1, 2, 3) with
    # those three as its limits, and so on
    "search through the host": """
Rotelmo.get_base_units = functools.partial(Tarnix.Tarnix_Optimal_Base_Unit, 1, 2, 3)
run = lambda: Tarnix.Tarnix_Optimal_Base_Unit(1, 2, 3, 100, 7, 29)
""",
    # max_bets(casino, table) is the live session with those two as its
    # last arguments
    "live session through the host": """
Rotelmo.max_bets = functools.partial(Tarnix.Tarnix_Strategy, 1, 2, 3, 1, 100, 7, 29, 0, "")
run = lambda: Tarnix.Tarnix_Strategy(1, 2, 3, 1, 100, 7, 29, 0, "", 1, False)
""",
}

SMALL_STACK = """
def run():
    threading.stack_size(40 * 1024)
    results = []
    thread = threading.Thread(
        target=lambda: results.append(Tarnix.Tarnix_Simulator(1, 500, 100, 300)))
    thread.start()
    thread.join()
    return results
"""


class Nesting(unittest.TestCase):
    def run_case(self, case):
        with support.ModuleFolder("Tarnix") as folder:
            folder.write("Rotelmo.py", "")
            folder.write("Live_Graph.py", "")
            run = folder.run(NESTING.format(case=case))
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        return json.loads(run.stdout.splitlines()[-1])

    def test_deep_nesting_raises_recursion_error(self):
        for name, case in NESTING_CASES.items():
            with self.subTest(name):
                self.assertEqual(self.run_case(case), "RecursionError")

    def test_a_session_on_a_small_stack(self):
        # Whatever the session's outcome, the thread finished it.
        results = self.run_case(SMALL_STACK)
        self.assertEqual(len(results), 1)
        self.assertIn(results[0], ("yes", "no", None))

    def test_calls_give_back_their_level_of_nesting(self):
        # A structure as deep as the interpreter's nesting lets repr() print
        # before many calls is printed after them, and one level deeper is
        # not, whether the calls returned, raised in their work or did not
        # bind.
        def deepest_printable():
            low, high = 1, 1 << 20
            while low + 1 < high:
                middle = (low + high) // 2
                nested = []
                for _ in range(middle):
                    nested = [nested]
                try:
                    repr(nested)
                    low = middle
                except RecursionError:
                    high = middle
            return low

        before = deepest_printable()
        for _ in range(2000):
            Tarnix.Tarnix_Simulator(1, 100, 7, 29)
            with self.assertRaises(TypeError):
                Tarnix.Tarnix_Simulator(1, 100, 7, "29")
            with self.assertRaises(TypeError):
                Tarnix.Tarnix_Simulator(1, 100, 7, 29, goal=7)
        self.assertEqual(deepest_printable(), before)

    def test_nesting_within_the_limit(self):
        # A number type that plays a whole session in its rounding: the
        # inner session draws first, at the outer one's rounding.
        class Nested(float):
            def __round__(self, n=None):
                Tarnix.Tarnix_Simulator(1, 100, 7, 29)
                return round(float(self), n)

        class Model(float):
            def __round__(self, n=None):
                model.simulator(1, 100, 7, 29)
                return round(float(self), n)

        for seed in range(5):
            with self.subTest(seed=seed):
                random.seed(seed)
                expected = outcome(lambda: model.simulator(1, Model(100.0), 7, 29))
                expected_state = random.getstate()
                random.seed(seed)
                self.assertEqual(outcome(lambda: Tarnix.Tarnix_Simulator(
                    1, Nested(100.0), 7, 29)), expected)
                self.assertEqual(random.getstate(), expected_state)


# ------------------------------------- rebinding in sessions without draws

class RebindingWithoutDraws(unittest.TestCase):
    def setUp(self):
        keep_namespace(self, Tarnix)
        self.own = Tarnix.Tarnix_Simulator

    def test_rebinding_in_sessions_that_draw_nothing(self):
        # Rounding is interpreter code: what it binds counts from the next
        # session on, though no session ever draws.  The first session is
        # the module's own; the replacement answers the other 9999.
        def rebinding(answer):
            calls = []

            def replacement(*args):
                calls.append(args)
                return answer

            class Rebinding(float):
                def __round__(self, n=None):
                    Tarnix.Tarnix_Simulator = replacement
                    return round(float(self), n)
            return Rebinding, calls

        class Removing(float):
            def __round__(self, n=None):
                vars(Tarnix).pop("Tarnix_Simulator", None)
                return round(float(self), n)

        # goal 0: "yes" at once; a first stake of 29 within a loss limit of
        # 10 does not fit: "no" at once
        for name, limits, answer, expected in [
                ("goal 0", (0, 50), "no", 0.01),
                ("first stake does not fit", (7, 10), "yes", 99.99)]:
            with self.subTest(name):
                Tarnix.Tarnix_Simulator = self.own
                number, calls = rebinding(answer)
                result = quietly(lambda: Tarnix.Tarnix_Percentage(1, number(100.0), *limits))
                self.assertEqual(result, outcome(lambda: expected))
                self.assertEqual(len(calls), 9999)
            with self.subTest(name + ", removed"):
                Tarnix.Tarnix_Simulator = self.own
                result = quietly(lambda: Tarnix.Tarnix_Percentage(1, Removing(100.0), *limits))
                self.assertEqual(result[:2], ("raised", NameError))


# ------------------------------------------------ the interpreter's built-ins

class Decoy:
    """Stands in for a built-in in the caller's namespace; must never be
    called."""

    def __init__(self, name, calls):
        self.name, self.calls = name, calls

    def __call__(self, *args, **kwargs):
        self.calls.append(self.name)
        return 0


DECOYED = ("round", "print", "open", "range", "max", "len", "getattr", "__import__")


class CallersBuiltins(unittest.TestCase):
    """An entry point called from a frame with built-ins of its own sees the
    interpreter's: the same results, output and draws as from a plain
    frame, and the caller's stand-ins are never called."""

    def setUp(self):
        keep_namespace(self, Tarnix)
        self.decoy_calls = []

    def frames(self):
        decoys = {name: Decoy(name, self.decoy_calls) for name in DECOYED}
        return {"no built-ins": {}, "stand-ins": decoys}

    def from_frame(self, builtins, function, args):
        namespace = {"T": Tarnix, "args": args, "__builtins__": builtins}
        return lambda: eval(f"T.{function}(*args)", namespace)

    def seeded_output(self, call):
        random.seed(6)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = outcome(call)
        return result, out.getvalue(), random.getstate()

    def test_estimates(self):
        Tarnix.Rotelmo = type("Host", (), {"get_base_units": staticmethod(
            lambda casino, table, currency: [0.5, 1, 400])})
        cases = [
            ("Tarnix_Simulator", (1, 100, 7, 29)),
            ("Tarnix_Simulator", (0.5, 100, 10, 50)),
            ("Tarnix_Simulator", (decimal.Decimal("0.5"), 100, 10, 50)),
            ("Tarnix_Percentage", (1, 300, 30, 100)),
            ("Tarnix_Percentage", (fractions.Fraction(1, 2), 100, 10, 50)),
            ("Tarnix_Optimal_Base_Unit", ("casino", "table", "currency", 300, 30, 100)),
        ]
        for function, args in cases:
            expected = self.seeded_output(lambda: getattr(Tarnix, function)(*args))
            for frame, builtins in self.frames().items():
                with self.subTest(function, args=args, frame=frame):
                    got = self.seeded_output(self.from_frame(builtins, function, args))
                    self.assertEqual(got, expected)
                    self.assertEqual(self.decoy_calls, [])


class PlainDatetime:
    """A `datetime` whose dates format in Python: the C `strftime` imports
    `time` through whatever frame calls it, which is not the module's to
    choose."""

    @staticmethod
    def now():
        return PlainDatetime()

    def date(self):
        return self

    def strftime(self, format):
        return "05/03/2026"


class LiveSessionBuiltins(SessionTest):
    """The live session from a frame with built-ins of its own: the same
    dialogue and the same lines as from a plain frame."""

    def session(self, builtins, spins):
        log = self.bind(spins)
        Tarnix.datetime = PlainDatetime
        args = (C, T, CUR, 1, 100, 7, 100, CENTER, TO, V, True)
        namespace = {"T": Tarnix, "args": args, "__builtins__": builtins}
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            result = outcome(lambda: eval("T.Tarnix_Strategy(*args)", namespace))
        return result, log.calls, out.getvalue()

    def test_sessions(self):
        calls = []
        decoys = {name: Decoy(name, calls) for name in DECOYED}
        for spins in ([12], [30, 12], [30, 30, 1, 12]):
            expected = self.session(vars(builtins_module), spins)
            for frame, builtins in (("no built-ins", {}), ("stand-ins", decoys)):
                with self.subTest(spins=spins, frame=frame):
                    self.assertEqual(self.session(builtins, spins), expected)
                    self.assertEqual(calls, [])


# ----------------------------------------- profilers, tracers and monitors

RANDINT_CODE = random.Random.randint.__code__


class Watchers:
    """Ways of watching calls, each a context manager that counts the calls
    of the standard randint it sees."""

    def __init__(self):
        self.calls = 0

    def seen(self, code):
        if code is RANDINT_CODE:
            self.calls += 1

    @contextlib.contextmanager
    def profile(self):
        def profiler(frame, event, arg):
            if event == "call":
                self.seen(frame.f_code)
        sys.setprofile(profiler)
        try:
            yield
        finally:
            sys.setprofile(None)

    @contextlib.contextmanager
    def trace(self):
        def tracer(frame, event, arg):
            if event == "call":
                self.seen(frame.f_code)
            return None
        sys.settrace(tracer)
        try:
            yield
        finally:
            sys.settrace(None)

    @contextlib.contextmanager
    def monitor(self):
        mon = sys.monitoring
        tool = mon.PROFILER_ID
        mon.use_tool_id(tool, "hardening test")
        try:
            mon.register_callback(tool, mon.events.PY_START,
                                  lambda code, offset: self.seen(code))
            mon.set_events(tool, mon.events.PY_START)
            yield
        finally:
            mon.set_events(tool, 0)
            mon.register_callback(tool, mon.events.PY_START, None)
            mon.free_tool_id(tool)


class WatchedDraws(unittest.TestCase):
    SETTINGS = [(1, 100, 7, 29), (1, 300, 30, 100), (0.5, 100, 10, 50), (5, 500, 100, 300)]

    def test_every_draw_is_a_call_the_watcher_sees(self):
        for kind in ("profile", "trace", "monitor"):
            for settings in self.SETTINGS:
                with self.subTest(kind=kind, settings=settings):
                    random.seed(3)
                    expected, spins = model.play_session(*settings)
                    expected_state = random.getstate()
                    watchers = Watchers()
                    random.seed(3)
                    with getattr(watchers, kind)():
                        result = Tarnix.Tarnix_Simulator(*settings)
                    self.assertEqual(result, expected)
                    self.assertEqual(random.getstate(), expected_state)
                    self.assertEqual(watchers.calls, spins)

    def test_an_estimate_under_a_profiler(self):
        settings = (1, 100, 7, 29)
        random.seed(8)
        expected, spins = model.estimate_with_spins(*settings)
        expected_state = random.getstate()
        watchers = Watchers()
        random.seed(8)
        with watchers.profile():
            result = quietly(lambda: Tarnix.Tarnix_Percentage(*settings))
        self.assertEqual(result, outcome(lambda: expected))
        self.assertEqual(random.getstate(), expected_state)
        self.assertEqual(watchers.calls, spins)


@contextlib.contextmanager
def changed(function, **attributes):
    saved = {name: getattr(function, name) for name in attributes}
    for name, value in attributes.items():
        setattr(function, name, value)
    try:
        yield
    finally:
        for name, value in saved.items():
            setattr(function, name, value)


class ChangedInPlace(unittest.TestCase):
    """The functions behind randint changed in place: what they now do is
    what the draws give."""

    def test_changed_functions(self):
        R = random.Random
        cases = [
            ("randint's code", R.randint, {"__code__": (lambda self, a, b: 12).__code__}),
            ("randrange's code", R.randrange,
             {"__code__": (lambda self, start, stop=None, step=1: 0).__code__}),
            ("randrange's defaults", R.randrange, {"__defaults__": (None, 2)}),
            ("_randbelow's code", R._randbelow, {"__code__": (lambda self, n: n // 2).__code__}),
        ]
        for name, function, attributes in cases:
            for settings in ((1, 100, 7, 29), (1, 300, 30, 100)):
                with self.subTest(name, settings=settings):
                    with changed(function, **attributes):
                        random.seed(4)
                        expected = outcome(lambda: model.simulator(*settings))
                        expected_state = random.getstate()
                        random.seed(4)
                        result = outcome(lambda: Tarnix.Tarnix_Simulator(*settings))
                        state = random.getstate()
                    self.assertEqual(result, expected)
                    self.assertEqual(state, expected_state)


if __name__ == "__main__":
    unittest.main()
