"""Tarnix_Simulator against the Python model: the same outcome (or the same
exception) and the same generator state afterwards, over a table of
settings, scripted draws and replacements of the generator."""

import decimal
import fractions
import json
import random
import types
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
import tarnix_model as model  # noqa: E402
from doubles import (  # noqa: E402
    OPERATIONS, Exhausted, ScriptedRandom, Traced, keep_namespace, outcome)

F = fractions.Fraction
D = decimal.Decimal
NAN = float("nan")
INF = float("inf")


# ---------------------------------------------------------------- harness

def seeded(call, seed):
    """The outcome of `call` played from `seed`, and the generator's state
    afterwards."""
    random.seed(seed)
    result = outcome(call)
    return result, random.getstate()


def traced_subclass(base, log):
    """A subclass of `base` (int or float) that logs as Traced does: the
    module must take it through the interpreter's operations, not as the
    plain number it also is."""

    class TracedNumber(base):
        def __repr__(self):
            return f"traced {base(self)!r}"

    def logged(name, operation):
        def method(self, *operands):
            plain = [base(o) if isinstance(o, TracedNumber) else o for o in operands]
            log.append((name, base(self), *plain))
            result = operation(base(self), *plain)
            return TracedNumber(result) if type(result) is base else result
        return method

    for name, operation in OPERATIONS.items():
        setattr(TracedNumber, f"__{name}__", logged(name, operation))
    return TracedNumber


# ---------------------------------------------------------------- settings

def with_each_position(base, values):
    for position in range(4):
        for value in values:
            settings = list(base)
            settings[position] = value
            yield tuple(settings)


SETTINGS = {
    "integer": [
        (1, 100, 7, 29), (1, 300, 30, 100), (1, 500, 50, 200), (2, 1000, 100, 600),
        (5, 200, 50, 100), (3, 87, 10, 87), (1, 10000, 1000, 5000), (1, 100, 7, 28),
        (1, 100, 7, 0), (1, 100, 7, -10), (1, 100, 0, 29), (1, 100, -5, 29),
        (1, -50, 20, 400), (-1, 100, 7, 29), (7, 30, 100, 1000), (1, 0, 1, 29),
    ],
    "huge integer": [
        (10**20, 10**25, 10**22, 10**23), (10**20, 10**25, 10**21, 29 * 10**20),
        (2**64 + 1, 2**80, 2**70, 2**75), (1, 10**30, 100, 10**29),
        (3**50, 10**40, 10**26, 10**27), (-(10**20), 10**25, 10**22, 10**23),
        (2**58, 2**62, 2**60, 2**62), (2**58 + 3, 10**18, 2**59, 10**18),
        (2**53 + 1, 2**62 + 1, 2**55, 2**62), (1, 2**53 + 1, 7, 29), (1, 2**63 - 1, 7, 2**62),
    ],
    "float": [
        (0.125, 200, 50, 100), (0.1, 100, 10, 50), (0.3, 100, 10, 50),
        (2.675, 500, 100, 300), (0.01, 10, 1, 5), (0.05, 10.005, 1.115, 5.555),
        (0.015, 20, 2, 10), (1 / 3, 100, 10, 50), (0.07, 30, 3, 15),
        (1.005, 200, 20, 100), (12.5, 1000.125, 100.375, 500.625),
        (1.0, 100.0, 7.0, 29.0), (0.5, 100.0, 7.5, 29.0), (2.5e-2, 1.0, 0.5, 1.0),
        (1e20, 1e25, 1e22, 1e23), (3.3e15, 1e18, 1e17, 1e18), (0.125, 1e15, 50, 1e3), (1.5, 2.0**53, 100, 1e6),
        (0.1, 0.3, 0.1, 0.2), (0.3, 2.0**46 + 0.25, 100, 1e4), (0.125, 3.5e13, 50, 1e3),
        (1.1, -(2.0**45), 100, 1e5), (0.07, 2.0**44 - 1, 20, 200),
    ],
    "mixed int and float": [
        (1, 100.5, 7, 29), (0.5, 100, 7.25, 29), (1, 100.004, 7.004, 28.996),
        (1, 99.996, 7, 29.004), (2, 1000.0, 100, 600), (0.25, 100, 10, 50),
    ],
    "bool": [
        (True, 100, 7, 29), (1, 100, True, 29), (True, True, True, True),
        (2, 100, 7, True), (True, 100.5, 7, 29.0),
    ],
    "fraction": [
        (F(1, 8), 200, 50, 100), (F(1, 3), 100, 10, 50), (1, F(201, 2), F(15, 2), 29),
        (F(1, 8), 200.0, 50, 100), (F(2675, 1000), F(500), 100, 300),
    ],
    "decimal": [
        (D("0.125"), 200, 50, 100), (D("2.675"), D("500.005"), D("100"), D("300")),
        (1, D("100.005"), 7, 29), (D("0.1"), 100, 10, 50), (D("1E+20"), 10**25, 10**22, 10**23),
    ],
    "zero base unit": [
        (0, 100, 7, 29), (0.0, 100, 7, 29), (-0.0, 100, 7, 29), (False, 100, 7, 29),
        (F(0), 100, 7, 29), (D(0), 100, 7, 29), (D("-0.00"), 100, 7, 29),
        (0, 100, 0, 29), (0, 100, 7, -1), (0, 100, 7, 0), (0, 100, NAN, 29),
        (0, NAN, 7, 29), (0, 100, 7, NAN), (0, 100, INF, 29), (0, 100, 7, INF),
        (0.0, 100, 0.004, 29),
    ],
    "not finite": [
        *with_each_position((1, 100, 7, 29), (NAN, INF, -INF)),
        *with_each_position((0.5, 100.0, 7.5, 29.0), (NAN, INF, -INF)),
    ],
    # Balances counted in hundredths: across the last counted magnitude in
    # the middle of a session, negative stakes, returns far from any
    # hundredth, an int base unit with float limits, many levels.
    "counted hundredths": [
        (0.5, 2814749767100.25, 100, 100), (0.37, 2814749767000.0, 30.0, 2000.0),
        (-0.1, 100, 10, 50), (-0.125, 100.5, 10, 50), (0.001234, 10, 1, 5),
        (0.0123456, 50, 5, 20), (1, 100.5, 10.25, 50.75), (0.01, 1e6, 10, 9e5),
    ],
    "goal and loss edges": [
        (1, 100, 0.004, 29), (1, 100, 0.005, 29), (1, 100, 0.006, 29), (1, 100, -0.0, 29),
        (1, 100, 7, 28.994), (1, 100, 7, 28.995), (1, 100, 7, 28.996), (0.01, 1, 0.01, 0.29),
        (0.01, 1, 0.01, 0.28), (1, 100.005, 7, 29), (1, 100.015, 7, 29),
    ],
}

RAISING = [
    ("a", 100, 7, 29), ("", 100, 0, 29), (None, 100, 7, 29), ([1], 100, 7, 29),
    (1, "100", 7, 29), (1, None, 7, 29), (1, 100, "7", 29), (1, 100, 7, None),
    (1, "x", None, None), (1, 100, None, "x"), (D(1), 100.0, 7, 29), (1, 100.0, D(7), 29),
    (D("NaN"), 100, 7, 29), (1, D("NaN"), 7, 29), (1, D("Infinity"), 7, 29),
    (1, 100, D("sNaN"), 29), (1j, 100, 7, 29), (1, 1j, 7, 29), (F(1, 8), D(100), 7, 29),
    (1, 100, 7, "29"),
]

SEEDS = range(12)


class SameAsModel(unittest.TestCase):

    def assert_same(self, settings, seed):
        module = seeded(lambda: Tarnix.Tarnix_Simulator(*settings), seed)
        expected = seeded(lambda: model.simulator(*settings), seed)
        self.assertEqual(module[0], expected[0])
        self.assertTrue(module[1] == expected[1],
                        "the generator was advanced differently from the model")

    def test_table_of_settings(self):
        for group, table in SETTINGS.items():
            for settings in table:
                for seed in SEEDS:
                    with self.subTest(group=group, settings=settings, seed=seed):
                        self.assert_same(settings, seed)

    def test_settings_that_raise(self):
        for settings in RAISING:
            with self.subTest(settings=settings):
                self.assert_same(settings, 5)

    def test_keywords_bind_as_positions(self):
        random.seed(3)
        positional = [Tarnix.Tarnix_Simulator(0.125, 200, 50, 100) for _ in range(50)]
        random.seed(3)
        by_keyword = [Tarnix.Tarnix_Simulator(max_loss=100, goal=50, initial_balance=200,
                                              base_unit=0.125) for _ in range(50)]
        self.assertEqual(by_keyword, positional)


class NativeNumbersAsTheInterpreterComputes(unittest.TestCase):
    """Exact ints and floats may take native arithmetic; subclasses that
    change nothing must take the interpreter's, with the same results.  Many
    sessions per setting make this a fine-grained check of the native
    bookkeeping of balances."""

    class PlainFloat(float):
        pass

    class PlainInt(int):
        pass

    def settings(self):
        generator = random.Random(3)
        for _ in range(30):
            b = generator.choice([0.01, 0.05, 0.1, 0.125, 0.3, 0.07, 1 / 3, 2.675, 0.015,
                                  1.1, 0.25, 5, 1, 3.3, 0.99, 12.345])
            ib = generator.choice([100, 100.5, 1000.125, 10.005, 2.675, 1e6 + 0.015, 5e12,
                                   3.3e12 + 0.07, 1.7e13, generator.uniform(10, 1e5)])
            goal = generator.choice([1, 0.01, 0.5, 7.005, 10, 29 * b, generator.uniform(0, 50)])
            ml = generator.choice([29 * b, 116 * b, ib, ib * 0.9, generator.uniform(0, 1e4), 1e13])
            yield (b, ib, goal, ml), generator.randrange(10**6)

    def test_same_sessions(self):
        def plain(v):
            return self.PlainFloat(v) if type(v) is float else self.PlainInt(v)

        for settings, seed in self.settings():
            with self.subTest(settings=settings, seed=seed):
                runs = []
                for values in (settings, tuple(map(plain, settings))):
                    random.seed(seed)
                    runs.append(([Tarnix.Tarnix_Simulator(*values) for _ in range(300)],
                                 random.getstate()))
                self.assertEqual(runs[0][0], runs[1][0])
                self.assertTrue(runs[0][1] == runs[1][1], "generator states differ")


# ---------------------------------------------------------------- scripted

class WorkedSessions(unittest.TestCase):
    """Sessions worked out by hand, on scripted numbers, for the module and
    the model alike: (settings, numbers, outcome, numbers drawn)."""

    CASES = [
        ((1, 100, 7, 29), [12], "yes", 1),
        ((1, 100, 7, 29), [7], "yes", 1),
        ((1, 100, 7, 29), [1, 19], "yes", 2),      # 101 goes on, then 108
        ((1, 100, 7, 29), [9], "no", 1),           # 71 - 116 stops, 71 - 29 < 71
        ((1, 100, 7, 29), [1, 9], "no", 2),
        ((1, 300, 30, 100), [9], None, 1),         # 271 - 116 < 200 <= 271 - 29
        ((1, 100, 0, 29), [], "yes", 0),
        ((1, 100, -3, 29), [], "yes", 0),
        ((1, 100, 0.004, 29), [], "yes", 0),       # the goal rounds to 0.0
        ((1, 100, 7, 28.994), [], "no", 0),        # the first stake never fits
        ((1, 100, 7, 28), [], "no", 0),
        ((1, 100.004, 7.004, 28.996), [12], "yes", 1),  # rounded to 100.0, 7.0, 29.0
        ((0, 100, 7, 29), [], None, 0),
        ((0.0, 100, 7, 29), [], None, 0),
        ((False, 100, 7, 29), [], None, 0),
        ((F(0), 100, 7, 29), [], None, 0),
        ((D(0), 100, 7, 29), [], None, 0),
        ((0, 100, 0, 29), [], "yes", 0),
        ((0, 100, 7, -1), [], "no", 0),
        ((0.125, 100, 0.88, 10), [12], "yes", 1),   # 100 - 3.62 + 4.5 = 100.88
    ]

    def play(self, simulate, settings, numbers):
        script = ScriptedRandom(numbers)
        return outcome(lambda: simulate(script, settings)), len(script.calls)

    def test_module_and_model(self):
        def module(script, settings):
            Tarnix.random = script
            return Tarnix.Tarnix_Simulator(*settings)

        def reference(script, settings):
            return model.simulator(*settings, rng=script)

        keep_namespace(self, Tarnix)
        for settings, numbers, expected, drawn in self.CASES:
            for name, simulate in (("module", module), ("model", reference)):
                with self.subTest(name, settings=settings, numbers=numbers):
                    result, calls = self.play(simulate, settings, numbers)
                    self.assertEqual(result, ("returned", type(expected), expected))
                    self.assertEqual(calls, drawn)


# Sequences that walk through every rule: each class at level 1 and above,
# nine and more six-line hits at levels 1, 2 and 3, runs of misses.
SCRIPTS = [
    [9, 9, 9, 0, 12, 19, 9, 1, 1, 7, 30, 31],
    [9, 9] + [1] * 9 + [2, 9, 3, 0, 9, 36] + [12] * 3,
    [9] + [1] * 8 + [9, 31, 9, 9, 32, 9, 33, 29, 25, 24],
    [1] * 12 + [9, 1, 12, 9, 9, 9, 9, 14, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 8],
    [9, 9, 9] + [5] * 8 + [13, 4, 19, 16, 22, 27, 30, 0, 0, 0, 0],
    [37, -1, 2**70, 12, 9, 12],   # numbers outside the wheel are misses
    [9] * 70 + [0] * 80 + [1] * 30,   # stakes far beyond 64 bits, then back
]


class ScriptedDraws(unittest.TestCase):

    def setUp(self):
        keep_namespace(self, Tarnix)

    SETTINGS = [(1, 100000, 3000, 90000), (0.125, 5000, 200, 4000), (1, 100, 7, 29),
                (F(1, 8), 5000, 200, 4000), (0.3, 1000.25, 50.5, 900.75),
                (1, 100, 7, INF), (0.5, 100, 7, INF), (2**40, 2**62, 2**50, 2**62 - 1),
                (1e11, 1.75e13, 5e11, 5e12), (3, 2**61, 2**40, 2**62)]

    def test_each_spin_draws_randint_0_36(self):
        for settings in self.SETTINGS:
            for numbers in SCRIPTS:
                with self.subTest(settings=settings, numbers=numbers):
                    Tarnix.random = script = ScriptedRandom(numbers)
                    got = outcome(lambda: Tarnix.Tarnix_Simulator(*settings))
                    reference = ScriptedRandom(numbers)
                    want = outcome(lambda: model.simulator(*settings, rng=reference))
                    self.assertEqual(got, want)
                    self.assertEqual(script.calls, reference.calls)
                    self.assertTrue(all(c == ((0, 36), {}) for c in script.calls))

    def test_every_operation_in_the_order_the_rules_write_it(self):
        # The log of a traced session shows each stake, return and test with
        # its operands, so a stake carried over or recomputed, a product
        # formed in another order or a floor computed once all show up.
        values = [(1, 100000, 3000, 90000), (0.125, 5000, 200, 4000),
                  (F(1, 8), 5000, 200, 4000)]
        for plain in values:
            for numbers in SCRIPTS:
                with self.subTest(settings=plain, numbers=numbers):
                    module_log, model_log = [], []
                    Tarnix.random = ScriptedRandom(numbers)
                    got = outcome(lambda: Tarnix.Tarnix_Simulator(
                        *(Traced(v, module_log) for v in plain)))
                    want = outcome(lambda: model.simulator(
                        *(Traced(v, model_log) for v in plain), rng=ScriptedRandom(numbers)))
                    self.assertEqual(got, want)
                    self.assertEqual(module_log, model_log)

    def test_subclasses_of_int_and_float_go_through_their_own_operations(self):
        for base, plain in ((int, (1, 100000, 3000, 90000)),
                            (float, (0.125, 5000.0, 200.0, 4000.0))):
            for traced_positions in ((0,), (1, 2, 3), (0, 1, 2, 3)):
                for numbers in SCRIPTS[:3]:
                    with self.subTest(base=base, traced=traced_positions, numbers=numbers):
                        logs = []
                        for simulate in (Tarnix.Tarnix_Simulator, model.simulator):
                            log = []
                            cls = traced_subclass(base, log)
                            values = [cls(v) if i in traced_positions else v
                                      for i, v in enumerate(plain)]
                            Tarnix.random = script = ScriptedRandom(numbers)
                            if simulate is model.simulator:
                                result = outcome(lambda: simulate(*values, rng=script))
                            else:
                                result = outcome(lambda: simulate(*values))
                            logs.append((result, log, len(script.calls)))
                        self.assertEqual(logs[0], logs[1])

    def test_number_code_that_draws_between_spins(self):
        # Any number's own code may use the process-wide generator; its draws
        # then interleave with the spins' as the interpreter would run them.
        for seed in range(4):
            with self.subTest(seed=seed):
                runs = []
                for simulate in (Tarnix.Tarnix_Simulator, model.simulator):
                    drawn = []

                    class Drawing(float):
                        def __rmul__(self, other):
                            drawn.append(random.getrandbits(8))
                            return Drawing(float(other) * float(self))

                    runs.append((seeded(lambda: simulate(Drawing(0.125), 200, 50, 100), seed),
                                 drawn))
                self.assertEqual(runs[0][0][0], runs[1][0][0])
                self.assertTrue(runs[0][0][1] == runs[1][0][1], "generator states differ")
                self.assertEqual(runs[0][1], runs[1][1])
                self.assertTrue(runs[0][1])

    def test_random_is_looked_up_at_every_spin(self):
        second = ScriptedRandom([12])
        first = ScriptedRandom([1])
        real_randint = first.randint

        def randint_then_rebind(*args):
            Tarnix.random = second
            return real_randint(*args)

        first.randint = randint_then_rebind
        Tarnix.random = first
        # 100 + 1 after the six line, then the straight-up from `second`.
        self.assertEqual(Tarnix.Tarnix_Simulator(1, 100, 7, 29), "yes")
        self.assertEqual((len(first.calls), len(second.calls)), (1, 1))

    def test_randint_attribute_is_looked_up_at_every_spin(self):
        calls = []
        holder = types.SimpleNamespace()

        def six_line(a, b):
            calls.append("six_line")
            holder.randint = straight_up
            return 1

        def straight_up(a, b):
            calls.append("straight_up")
            return 12

        holder.randint = six_line
        Tarnix.random = holder
        self.assertEqual(Tarnix.Tarnix_Simulator(1, 100, 7, 29), "yes")
        self.assertEqual(calls, ["six_line", "straight_up"])

    def test_error_from_randint_propagates(self):
        for numbers in ([], [1, 1, 9], [9, 9, 9, 9]):
            with self.subTest(numbers=numbers):
                Tarnix.random = script = ScriptedRandom(numbers)
                with self.assertRaises(Exhausted):
                    Tarnix.Tarnix_Simulator(1, 100000, 3000, 90000)
                self.assertEqual(len(script.calls), len(numbers) + 1)

    def test_float_stakes_overflow_as_the_interpreter_does(self):
        # 512 misses in a row with no loss limit: the level stake of a float
        # base unit then needs 4 ** 512 as a float.
        numbers = [9] * 600
        Tarnix.random = script = ScriptedRandom(numbers)
        got = outcome(lambda: Tarnix.Tarnix_Simulator(0.5, 100, 7, INF))
        reference = ScriptedRandom(numbers)
        want = outcome(lambda: model.simulator(0.5, 100, 7, INF, rng=reference))
        self.assertEqual(want[:2], ("raised", OverflowError))
        self.assertEqual(got, want)
        self.assertEqual(len(script.calls), len(reference.calls))

    def test_integer_stakes_grow_without_bound(self):
        numbers = [9] * 1500
        Tarnix.random = script = ScriptedRandom(numbers)
        got = outcome(lambda: Tarnix.Tarnix_Simulator(1, 100, 7, INF))
        self.assertEqual(got, ("raised", Exhausted, "no number left after 1500 draws"))
        self.assertEqual(len(script.calls), 1501)


class GeneratorBinding(unittest.TestCase):
    """Whatever is bound as `random` in the module is what draws."""

    def setUp(self):
        keep_namespace(self, Tarnix)

    class Plain(random.Random):
        pass

    class FromFloats(random.Random):
        # Overriding random() alone makes randint draw through floats.
        def random(self):
            return super().random()

    def test_generator_of_another_class(self):
        for cls in (self.Plain, self.FromFloats, random.Random):
            for settings in ((1, 300, 30, 100), (0.125, 200, 50, 100)):
                with self.subTest(cls=cls.__name__, settings=settings):
                    random.seed(11)
                    before = random.getstate()
                    Tarnix.random = generator = cls(4)
                    got = [Tarnix.Tarnix_Simulator(*settings) for _ in range(200)]
                    self.assertEqual(random.getstate(), before,
                                     "the process-wide generator was used")
                    reference = cls(4)
                    want = [model.simulator(*settings, rng=reference) for _ in range(200)]
                    self.assertEqual(got, want)
                    self.assertEqual(generator.getstate(), reference.getstate())

    def test_object_without_randint(self):
        Tarnix.random = object()
        got = outcome(lambda: Tarnix.Tarnix_Simulator(1, 100, 7, 29))
        want = outcome(lambda: model.simulator(1, 100, 7, 29, rng=object()))
        self.assertEqual(got, want)

    def test_removed_name(self):
        del Tarnix.random
        with self.assertRaisesRegex(NameError, "'random'"):
            Tarnix.Tarnix_Simulator(1, 100, 7, 29)
        # No spin, no lookup.
        self.assertEqual(Tarnix.Tarnix_Simulator(1, 100, 0, 29), "yes")
        self.assertEqual(Tarnix.Tarnix_Simulator(1, 100, 7, 28), "no")

    def test_removed_name_falls_back_to_builtins(self):
        import builtins
        keep_namespace(self, builtins)
        del Tarnix.random
        builtins.random = script = ScriptedRandom([12])
        self.assertEqual(Tarnix.Tarnix_Simulator(1, 100, 7, 29), "yes")
        self.assertEqual(len(script.calls), 1)


# The standard module patched in place: done in a fresh interpreter, since
# the patches reach the whole process.
PATCHED_RUN = r"""
import json, random, struct, sys
sys.path.insert(0, {tests!r})
import Tarnix, tarnix_model as model

calls = []
{patch}

def outcome(call):
    try:
        return repr(call())
    except Exception as error:
        return repr((type(error).__name__, str(error)))

report = {{"mismatches": [], "calls": []}}
for settings in [(1, 100, 7, 29), (1, 300, 30, 100), (0.125, 200, 50, 100)]:
    for seed in range(4):
        runs = []
        for simulate in (Tarnix.Tarnix_Simulator, model.simulator):
            random.seed(seed)
            del calls[:]
            result = [outcome(lambda: simulate(*settings)) for _ in range(20)]
            runs.append((result, random.getstate(), len(calls)))
        report["calls"].append((runs[0][2], runs[1][2]))
        if runs[0] != runs[1]:
            report["mismatches"].append([repr(settings), seed, runs[0][0], runs[1][0]])
print(json.dumps(report))
"""

PATCHES = {
    "random.randint replaced": """
def randint(a, b):
    calls.append((a, b))
    return (a + b - _randint(a, b)) if len(calls) % 3 else _randint(a, b)
_randint = random.randint
random.randint = randint
""",
    "Random.randrange patched": """
_randrange = random.Random.randrange
def randrange(self, *args):
    calls.append(args)
    return (_randrange(self, *args) + 5) % 37
random.Random.randrange = randrange
""",
    "Random._randbelow patched": """
_randbelow = random.Random._randbelow
def below(self, n):
    calls.append(n)
    return n - 1 - _randbelow(self, n)
random.Random._randbelow = below
""",
    "getrandbits of the process-wide generator": """
_getrandbits = random._inst.getrandbits
def getrandbits(k):
    calls.append(k)
    return _getrandbits(k) ^ 1
random._inst.getrandbits = getrandbits
""",
}


class PatchedStandardModule(unittest.TestCase):

    def test_patched_random_is_honoured(self):
        with support.ModuleFolder("Tarnix") as folder:
            for name, patch in PATCHES.items():
                with self.subTest(name):
                    code = PATCHED_RUN.format(tests=str(support.TESTS_DIR), patch=patch)
                    run = folder.run(code)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    report = json.loads(run.stdout.splitlines()[-1])
                    self.assertEqual(report["mismatches"], [])
                    for module_calls, model_calls in report["calls"]:
                        self.assertGreater(model_calls, 0)
                        self.assertEqual(module_calls, model_calls)


# ---------------------------------------------------------------- the model

# The examples the rules work by hand: base unit, starting balance, the
# numbers drawn and the level to start at; the stakes placed, and the
# progression's state after the last spin (None where a row does not say).
WORKED_EXAMPLES = [
    ("misses multiply the stake by four",
     1, 10000, [9, 9, 9], 1, [29, 116, 464], None),
    ("a corner after a miss", 1, 500, [9, 7], 1, None, {"balance": 499, "level": 1, "count": 0}),
    ("a six line after a miss", 1, 500, [9, 1], 1, None, {"balance": 475, "level": 2, "count": 1}),
    ("the stake after a six line stays", 1, 500, [9, 1, 9], 1, [29, 116, 116], None),
    ("an eighth, a straight-up hit", 0.125, 100, [12], 1, [3.62], {"balance": 100.88}),
    ("an eighth, a miss", 0.125, 100, [9, 9], 1, [3.62, 14.48], None),
    ("an eighth, a hit at level 3", 0.125, 1000, [12, 9], 3, [58.0, 14.5], None),
    ("the ninth six-line hit above level 2",
     1, 100000, [9, 9] + [1] * 9 + [1, 9], 1, [29, 116] + [464] * 9 + [464, 464],
     {"level": 3, "count": 10}),
    ("nine six-line hits at level 1", 1, 1000, [1] * 9, 1, None, {"level": 1, "count": 9}),
    # From level 2 the ninth falls to 1, whose stake is recomputed.
    ("the ninth six-line hit at level 2",
     0.125, 1000, [9] + [1] * 9 + [2], 1, [3.62] + [14.48] * 9 + [3.62], None),
    ("hits at level 1 stay there", 0.125, 100, [0, 7, 1], 1, [3.62] * 3, {"level": 1, "count": 1}),
]


class ModelFollowsTheWorkedExamples(unittest.TestCase):
    """The reference itself, on the examples that the rules work by hand."""

    def test_worked_examples(self):
        for what, base_unit, balance, numbers, level, stakes, state in WORKED_EXAMPLES:
            with self.subTest(what):
                progression = model.Progression(balance)
                progression.level = level
                placed = []
                for number in numbers:
                    progression.stake_next_spin(base_unit)
                    placed.append(progression.bet_amount)
                    progression.apply_result(base_unit, number)
                if stakes is not None:
                    self.assertEqual(placed, stakes)
                for name, value in (state or {}).items():
                    self.assertEqual(getattr(progression, name), value, name)
                # Ints stay ints.
                if type(base_unit) is int and type(balance) is int:
                    self.assertTrue(all(type(x) is int for x in placed + [progression.balance]))

    def test_sessions(self):
        for settings, numbers, expected in [((1, 100, 7, 29), [9], ("no", 1)),
                                            ((1, 300, 30, 100), [9], (None, 1))]:
            with self.subTest(settings=settings):
                self.assertEqual(model.play_session(*settings, ScriptedRandom(numbers)), expected)


if __name__ == "__main__":
    unittest.main()
