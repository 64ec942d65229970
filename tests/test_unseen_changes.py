"""Changes to what `random.randint(0, 36)` does that touch none of the names
the simulator looks up: a global of the module `random` that the standard
functions read, the generator type's attribute look-up, and monitoring
events left set by a tool that was freed.  Each is made after calls that
drew natively (so that what they found is kept), and the calls that follow
give the model's results and leave its generator states, call for call."""

import contextlib
import operator
import random
import sys
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
import tarnix_model as model  # noqa: E402
from doubles import keep_namespace, outcome  # noqa: E402

SETTINGS = ((1, 100, 7, 29), (1, 300, 30, 100), (0.5, 100, 5, 20), (5, 500, 100, 300))
CALLS = 5
RANDINT_CODE = random.Random.randint.__code__


def every_draw_a_miss(x):
    # randrange(0, 37) becomes randrange(9, 10): 9, a miss, at every draw.
    return {0: 9, 37: 10}.get(operator.index(x), operator.index(x))


@contextlib.contextmanager
def global_replaced(test):
    keep_namespace(test, random)
    random._index = every_draw_a_miss
    yield


@contextlib.contextmanager
def global_removed(test):
    keep_namespace(test, random)
    del random._index
    yield


@contextlib.contextmanager
def attribute_lookup_overridden(test):
    def lookup(self, name):
        if name == "_randbelow":
            return lambda n: 9
        return object.__getattribute__(self, name)

    random.Random.__getattribute__ = lookup
    try:
        yield
    finally:
        del random.Random.__getattribute__


@contextlib.contextmanager
def attribute_lookup_overridden_then_other_change(test):
    # The class changes again after the override: a second change to the
    # type must be seen as well as the first.
    with attribute_lookup_overridden(test):
        Tarnix.Tarnix_Simulator(1, 100, 7, 29)
        random.Random.unrelated = 1
        try:
            yield
        finally:
            del random.Random.unrelated


def draw_at_randint_start(code, offset):
    if code is RANDINT_CODE:
        random.random()


@contextlib.contextmanager
def tool_freed(events, local):
    mon = sys.monitoring
    tool = mon.PROFILER_ID
    mon.use_tool_id(tool, "unseen changes test")
    mon.register_callback(tool, events, draw_at_randint_start)
    if local:
        mon.set_local_events(tool, RANDINT_CODE, events)
    else:
        mon.set_events(tool, events)
    # On 3.12 freeing the id leaves the events and the callback in force.
    mon.free_tool_id(tool)
    try:
        yield
    finally:
        mon.use_tool_id(tool, "unseen changes test")
        mon.set_events(tool, 0)
        mon.set_local_events(tool, RANDINT_CODE, 0)
        mon.register_callback(tool, events, None)
        mon.free_tool_id(tool)


CHANGES = {
    "random._index replaced": global_replaced,
    "random._index removed": global_removed,
    "Random.__getattribute__ overridden": attribute_lookup_overridden,
    "Random.__getattribute__ overridden, then the class changed again":
        attribute_lookup_overridden_then_other_change,
    "a freed tool's global PY_START": lambda test: tool_freed(sys.monitoring.events.PY_START,
                                                              local=False),
    "a freed tool's PY_START on randint's code":
        lambda test: tool_freed(sys.monitoring.events.PY_START, local=True),
}


def calls(simulate, settings):
    """Results and generator states of CALLS calls in a row."""
    random.seed(17)
    seen = []
    for _ in range(CALLS):
        seen.append((outcome(lambda: simulate(*settings)), random.getstate()))
    return seen


class UnseenChanges(unittest.TestCase):
    def same_as_model(self, settings):
        self.assertEqual(calls(Tarnix.Tarnix_Simulator, settings),
                         calls(model.simulator, settings))

    def test_direct_calls_follow_each_change(self):
        for name, change in CHANGES.items():
            for settings in SETTINGS:
                with self.subTest(name, settings=settings):
                    # Native draws first, so that their look is kept.
                    self.same_as_model(settings)
                    with change(self):
                        self.same_as_model(settings)
                    self.doCleanups()
                    # Put back: the standard generator again.
                    self.same_as_model(settings)

    def test_estimates_follow_each_change(self):
        settings = (1, 100, 7, 29)
        for name, change in CHANGES.items():
            with self.subTest(name):
                Tarnix.Tarnix_Simulator(*settings)
                with change(self):
                    random.seed(5)
                    expected = outcome(lambda: model.estimate(*settings))
                    expected_state = random.getstate()
                    random.seed(5)
                    with contextlib.redirect_stdout(None):
                        result = outcome(lambda: Tarnix.Tarnix_Percentage(*settings))
                    state = random.getstate()
                self.doCleanups()
                self.assertEqual(result, expected)
                self.assertEqual(state, expected_state)


if __name__ == "__main__":
    unittest.main()
