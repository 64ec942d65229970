"""Direct simulator calls keep the look that found the standard generator and
the built-in round while nothing it read has changed: every change made
between two calls, after a call that drew natively, is followed by the next
call, result and generator state as the model gives them."""

import builtins
import random
import types
import unittest

import support

support.add_module_dir_to_path()

import Tarnix  # noqa: E402  (needs the path above)
import tarnix_model as model  # noqa: E402
from doubles import keep_namespace, outcome  # noqa: E402

SETTINGS = ((1, 100, 7, 29), (1, 300, 30, 100), (0.5, 100, 5, 20))


class Counting:
    """A stand-in that counts its calls and does what `function` does."""

    def __init__(self, function):
        self.function = function
        self.calls = 0

    def __call__(self, *args):
        self.calls += 1
        return self.function(*args)


def rebind_random(test, counting):
    keep_namespace(test, Tarnix)
    Tarnix.random = types.SimpleNamespace(randint=counting)


def rebind_randint(test, counting):
    keep_namespace(test, random)
    random.randint = counting


def instance_randrange(test, counting):
    test.addCleanup(lambda: vars(random._inst).pop("randrange", None))
    random._inst.randrange = counting


def instance_dict_replaced(test, counting):
    saved = random._inst.__dict__
    test.addCleanup(lambda: setattr(random._inst, "__dict__", saved))
    random._inst.__dict__ = {"randrange": counting}


def module_round(test, counting):
    keep_namespace(test, Tarnix)
    Tarnix.round = counting


def builtin_round(test, counting):
    keep_namespace(test, builtins)
    builtins.round = counting


CHANGES = {
    "Tarnix.random rebound": (rebind_random, "randint"),
    "random.randint rebound": (rebind_randint, "randint"),
    "randrange set on the generator": (instance_randrange, "randrange"),
    "the generator's dictionary replaced": (instance_dict_replaced, "randrange"),
    "round set in Tarnix": (module_round, "round"),
    "the built-in round replaced": (builtin_round, "round"),
}


class ChangesBetweenCalls(unittest.TestCase):
    def same_as_model(self, settings):
        random.seed(11)
        expected = outcome(lambda: model.simulator(*settings))
        expected_state = random.getstate()
        random.seed(11)
        result = outcome(lambda: Tarnix.Tarnix_Simulator(*settings))
        self.assertEqual(result, expected)
        self.assertEqual(random.getstate(), expected_state)

    def test_each_change_is_followed(self):
        for name, (change, kind) in CHANGES.items():
            for settings in SETTINGS:
                with self.subTest(name, settings=settings):
                    # Twice: the second call is made on the kept look.
                    self.same_as_model(settings)
                    self.same_as_model(settings)
                    real = {"randint": random._inst.randint,
                            "randrange": random._inst.randrange,
                            "round": builtins.round}[kind]
                    counting = Counting(real)
                    cleanup = unittest.TestCase()
                    change(cleanup, counting)
                    try:
                        random.seed(11)
                        Tarnix.Tarnix_Simulator(*settings)
                        self.assertGreater(counting.calls, 0)
                        self.same_as_model(settings)
                    finally:
                        cleanup.doCleanups()
                    # Put back: native again, and still the model's.
                    self.same_as_model(settings)
                    self.same_as_model(settings)


if __name__ == "__main__":
    unittest.main()
