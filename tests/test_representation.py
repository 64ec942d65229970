"""The representation a setting's sessions run on, chosen in one place for
the simulator, the exact odds and the testing module: 64-bit integers for
four ints that fit, counted hundredths where every rounded setting is
counted and the base unit's stakes can be tabled, doubles where the
settings round as doubles, and interpreter objects for everything else."""

import unittest

import support

support.add_module_dir_to_path()

import _tarnix_testing  # noqa: E402


class Int(int):
    pass


class Float(float):
    pass


# settings (base_unit, initial_balance, goal, max_loss), whether round is
# the built-in, the representation
CASES = [
    ((1, 100, 7, 29), True, "integers"),
    ((True, 100, 7, 29), True, "integers"),              # a bool is an int
    ((0, 100, 7, 29), True, "integers"),                 # a base unit of 0 too
    ((-1, 100, 7, 29), True, "integers"),
    ((1, 2**62, 7, 29), True, "integers"),
    ((1, 2**63 - 1, 0, 0), True, "integers"),            # the limits still fit
    ((1, 2**63 - 1, 1, 0), True, "objects"),             # the target does not fit
    ((1, 2**63, 7, 29), True, "objects"),                # beyond 64 bits
    ((2**62,) * 4, True, "objects"),
    ((1, 100.0, 7, 29), True, "hundredths"),             # one float among ints
    ((0.125, 200, 50, 100), True, "hundredths"),
    ((1, 100.004, 7.004, 28.996), True, "hundredths"),
    ((0.0, 100, 7, 29), True, "doubles"),                # no stake to table
    ((float("nan"), 100, 7, 29), True, "doubles"),
    ((0.1, 10**13, 10, 50), True, "doubles"),            # past the counted bound
    ((1.5, 1e300, 7, 29), True, "doubles"),
    ((0.1, 2**53, 1, 1), True, "objects"),               # an int no double holds
    ((Int(1), 100, 7, 29), True, "objects"),             # subclasses run code
    ((1, Float(100), 7, 29), True, "objects"),
    ((1, 100, 7, "29"), True, "objects"),
    ((1, 100, 7, 29), False, "objects"),                 # a round of the caller's
    ((0.1, 100, 10, 50), False, "objects"),
]


class ChosenRepresentation(unittest.TestCase):
    def test_table(self):
        for settings, builtin_round, expected in CASES:
            with self.subTest(settings=settings, builtin_round=builtin_round):
                self.assertEqual(_tarnix_testing.representation(*settings, builtin_round),
                                 expected)

    def test_the_automaton_is_built_on_the_same_choice(self):
        # Whole numbers or hundredths as chosen; no table on doubles or
        # objects.
        for settings, units in [((1, 100, 7, 29), "whole"), ((True, 100, 7, 29), "whole"),
                                ((1, 100.0, 7, 29), "hundredths"),
                                ((0.125, 200, 50, 100), "hundredths"),
                                ((0.1, 10**13, 10, 50), None), ((Int(1), 100, 7, 29), None),
                                ((1, 2**63, 7, 29), None)]:
            with self.subTest(settings=settings):
                table = _tarnix_testing.automaton(*settings)
                self.assertEqual(table and table["units"], units)


if __name__ == "__main__":
    unittest.main()
