"""Test doubles and fixtures that several test files share: outcomes of a
call in comparable form, a namespace put back after a test, a scripted
`random`, a number that logs what is done with it, the host's opaque
objects, and the base of live-session tests with the recording host bound
into Tarnix."""

import decimal
import fractions
import operator
import os
import struct
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
from recording_host import (  # noqa: E402
    Clock, GraphModule, Log, RecordingGraph, RecordingHost, fixed_datetime)

F = fractions.Fraction
D = decimal.Decimal


# ------------------------------------------------------------ estimates

def outcome(call):
    """What `call()` returned, or the type and text of what it raised, in a
    form where -0.0, NaN and the number type all count."""
    try:
        value = call()
    except Exception as error:
        return "raised", type(error), str(error)
    if isinstance(value, float):
        return "returned", float, struct.pack("<d", value)
    return "returned", type(value), value


_MISSING = object()


def keep_namespace(test, obj):
    """Puts back every attribute of `obj` as it is now when `test` ends."""
    saved = dict(vars(obj))

    def restore():
        for name in [n for n in vars(obj) if n not in saved]:
            delattr(obj, name)
        for name, value in saved.items():
            if vars(obj).get(name, _MISSING) is not value:
                setattr(obj, name, value)

    test.addCleanup(restore)


class Exhausted(Exception):
    """A scripted generator ran out of numbers."""


class ScriptedRandom:
    """Stands in for the module `random`: its `randint` hands out the given
    numbers in order and records the arguments of every call."""

    def __init__(self, numbers):
        self.numbers = list(numbers)
        self.calls = []

    def randint(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if len(self.calls) > len(self.numbers):
            raise Exhausted(f"no number left after {len(self.numbers)} draws")
        return self.numbers[len(self.calls) - 1]


OPERATIONS = {
    "add": operator.add, "radd": lambda a, b: b + a,
    "sub": operator.sub, "rsub": lambda a, b: b - a,
    "mul": operator.mul, "rmul": lambda a, b: b * a,
    "lt": operator.lt, "le": operator.le, "gt": operator.gt, "ge": operator.ge,
    "round": round,
}


class Traced:
    """A number that writes every arithmetic operation, comparison and
    rounding done on it to a shared log, so that the order of the
    operations and their operands can be compared.  Equality is not logged:
    only the check for a zero base unit uses it, and where that check sits
    is not part of the rules."""

    def __init__(self, value, log):
        self.value = value
        self.log = log

    def __repr__(self):
        return f"Traced({self.value!r})"

    def __eq__(self, other):
        return self.value == (other.value if isinstance(other, Traced) else other)

    __hash__ = None


def _traced_operation(name, operation):
    def method(self, *operands):
        plain = [o.value if isinstance(o, Traced) else o for o in operands]
        self.log.append((name, self.value, *plain))
        result = operation(self.value, *plain)
        if isinstance(result, (int, float, F, D)) and not isinstance(result, bool):
            return Traced(result, self.log)
        return result
    return method


for _name, _operation in OPERATIONS.items():
    setattr(Traced, f"__{_name}__", _traced_operation(_name, _operation))


# --------------------------------------------------------- live sessions

class Token:
    """One of the host's opaque objects, named for readable diffs."""

    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return self.name


C, T, CUR = Token("casino"), Token("table"), Token("currency")
TO, V, CENTER = Token("to_addr"), Token("version"), Token("center")
SENDER = "live-tests@example.invalid"


class SessionTest(unittest.TestCase):
    def setUp(self):
        names = ("Rotelmo", "Live_Graph", "time", "datetime")
        saved = {name: getattr(Tarnix, name) for name in names}
        self.addCleanup(lambda: [setattr(Tarnix, n, v) for n, v in saved.items()])
        Tarnix.datetime = fixed_datetime(2026, 3, 5)
        previous = os.environ.get("TARNIX_REPORT_SENDER")
        os.environ["TARNIX_REPORT_SENDER"] = SENDER
        self.addCleanup(self.restore_sender, previous)

    @staticmethod
    def restore_sender(previous):
        if previous is None:
            os.environ.pop("TARNIX_REPORT_SENDER", None)
        else:
            os.environ["TARNIX_REPORT_SENDER"] = previous

    def bind(self, spins=(), *, times=(1000.0, 1059.9), graph=None, graph_fail=None,
             clock_fail=None, **host):
        self.log = Log()
        Tarnix.Rotelmo = self.host = RecordingHost(self.log, spins, **host)
        self.graph = graph or RecordingGraph(self.log, fail=graph_fail)
        Tarnix.Live_Graph = GraphModule(self.log, self.graph, fail=graph_fail)
        Tarnix.time = Clock(self.log, times, fail=clock_fail)
        return self.log

    def play(self, spins=(), *, base_unit=1, initial_balance=100, goal=50, max_loss=100,
             live=False, **options):
        log = self.bind(spins, **options)
        result = Tarnix.Tarnix_Strategy(C, T, CUR, base_unit, initial_balance, goal, max_loss,
                                        CENTER, TO, V, live)
        self.assertIsNone(result)
        return log

    def assertDialogue(self, log, expected):
        # First the first difference, readably; then the whole.
        for i, (got, want) in enumerate(zip(log.calls, expected)):
            self.assertEqual(got, want, f"call {i}")
        self.assertEqual(log.calls, expected)

    def raw(self, name):
        return [args for n, args, _ in self.log.raw if n == name]
