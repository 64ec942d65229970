"""The four entry points as functions: their names, module and (absent)
documentation, and their own argument binding, whose every TypeError reads
as that of a Python `def` with the same parameters; and the guard where
the interpreter calls in, which lets no C++ exception through."""

import contextlib
import io
import unittest

import support

support.add_module_dir_to_path()

import _tarnix_testing as native  # noqa: E402  (needs the path above)
import Tarnix  # noqa: E402

SIGNATURES = {
    "Tarnix_Strategy": ("casino", "table", "currency", "base_unit", "initial_balance", "goal",
                        "max_loss", "center", "to_addr", "version", "liveStats"),
    "Tarnix_Simulator": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Tarnix_Percentage": ("base_unit", "initial_balance", "goal", "max_loss"),
    "Tarnix_Optimal_Base_Unit": ("casino", "table", "currency", "initial_balance", "goal",
                                 "max_loss"),
}


def python_def(name, parameters):
    """A plain Python function of the same name and parameters."""
    namespace = {}
    exec(f"def {name}({', '.join(parameters)}): pass", namespace)
    return namespace[name]


def binding_cases(parameters):
    """label, positional arguments, keyword arguments: calls that do not
    bind, each in a way of its own."""
    n = len(parameters)
    values = [object() for _ in parameters]
    by_keyword = dict(zip(parameters, values))
    return [
        ("nothing", (), {}),
        ("the last one missing", values[:-1], {}),
        ("the last two missing", values[:-2], {}),
        ("all but the first missing", values[:1], {}),
        ("the first missing, the rest by keyword", (), dict(list(by_keyword.items())[1:])),
        ("one too many", values + [None], {}),
        ("two too many", values + [None, None], {}),
        ("one too many and a keyword", values + [None], {parameters[-1]: None}),
        ("the first given twice", values, {parameters[0]: None}),
        ("the last given twice", values, {parameters[-1]: None}),
        ("an unknown keyword", values, {"stake": None}),
        ("an unknown keyword, one missing", values[:-1], {"stake": None}),
        ("an unknown keyword among known ones", (), dict(by_keyword, stake=None)),
        ("a keyword in the wrong case", values[:-1], {parameters[-1].upper(): None}),
        ("a keyword that is no text", values, {1: None}),
        ("too many and an unknown keyword", values + [None], {"stake": None}),
        ("twice and one missing", values[: n - 1], {parameters[0]: None}),
    ]


def raised(function, args, kwargs):
    """The type and text of what the call raised, and what it printed."""
    with contextlib.redirect_stdout(io.StringIO()) as out:
        try:
            function(*args, **kwargs)
        except Exception as error:
            return type(error), str(error), out.getvalue()
    raise AssertionError(f"{function.__name__} bound {args!r}, {kwargs!r}")


class EntryPointTest(unittest.TestCase):
    def test_functions_of_the_module(self):
        for name in SIGNATURES:
            with self.subTest(name):
                function = getattr(Tarnix, name)
                self.assertEqual((function.__name__, function.__module__, function.__doc__),
                                 (name, "Tarnix", None))
                self.assertIs(function.__self__, Tarnix)

    def test_binding_errors_read_as_a_def_s(self):
        for name, parameters in SIGNATURES.items():
            model = python_def(name, parameters)
            for label, args, kwargs in binding_cases(parameters):
                with self.subTest(name=name, case=label):
                    expected = raised(model, args, kwargs)
                    self.assertIs(expected[0], TypeError)
                    self.assertEqual(raised(getattr(Tarnix, name), args, kwargs), expected)


class GuardTest(unittest.TestCase):
    """An exception that is not the interpreter's ends the call, not the
    process."""

    def test_exceptions_reaching_the_guard(self):
        cases = [
            ("python", ValueError, "raised by the interpreter"),
            ("bad_alloc", MemoryError, ""),
            ("runtime_error", SystemError,
             "internal error of the extension module: a broken invariant"),
            ("int", SystemError,
             "internal error of the extension module: an unknown C++ exception"),
        ]
        for kind, error, text in cases:
            with self.subTest(kind):
                with self.assertRaises(error) as caught:
                    native.throw_through_guard(kind)
                self.assertEqual(str(caught.exception), text)


if __name__ == "__main__":
    unittest.main()
