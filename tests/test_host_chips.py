"""Chips of the stand-in host: the decomposition of an amount and the
candidate base units."""

import io
import sys
import unittest
from contextlib import redirect_stdout
from decimal import Decimal

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import Rotelmo  # noqa: E402
from chips import ChipSet, money, total  # noqa: E402
from clock import ScaledClock  # noqa: E402
from virtual_table import DEFAULT_CHIPS, Casino, VirtualTable  # noqa: E402


def table(**options):
    return VirtualTable(ScaledClock(0, start=0), seed=1, **options)


class DecompositionTest(unittest.TestCase):
    def test_amounts_into_the_tables_chips(self):
        cases = [  # amount, chips, made when the chips cannot make the amount
            (1, {1: 1}, None), (5, {5: 1}, None), (4, {2: 2}, None), (29, {25: 1, 2: 2}, None),
            (0.4, {0.1: 4}, None), (2.9, {2: 1, 0.5: 1, 0.1: 4}, None),
            (1234.5, {500: 2, 100: 2, 25: 1, 5: 1, 2: 2, 0.5: 1}, None),
            (464, {100: 4, 25: 2, 10: 1, 2: 2}, None),
            (0.62, {0.5: 1, 0.1: 1}, "0.6"), (0.12, {0.1: 1}, "0.1"),
            (0.07, {0.1: 1}, "0.1"),
            (0.15, {0.1: 1}, "0.1"),      # halfway: the lower, never more than asked
            (0.05, {}, "0"), (0, {}, None),
        ]
        for amount, chips, made in cases:
            with self.subTest(amount=amount):
                t = table()
                result = Rotelmo.find_best_combination(Casino(), t, "EUR", amount, "version1")
                self.assertEqual(result, chips)
                self.assertEqual(list(result), sorted(result, reverse=True))
                for chip, count in result.items():
                    self.assertIs(type(count), int)
                    self.assertIs(type(chip), int if float(chip).is_integer() else float)
                shortfalls = [(money(amount), Decimal(made))] if made is not None else []
                self.assertEqual(t.shortfalls, shortfalls)

    def test_every_amount_is_made_exactly_with_the_fewest_chips(self):
        chips = ChipSet(DEFAULT_CHIPS)
        tenths = [int(c * 10) for c in chips.values]
        fewest = [0] + [None] * 5000
        for amount in range(1, len(fewest)):
            fewest[amount] = 1 + min(fewest[amount - c] for c in tenths if c <= amount)
        for amount in range(len(fewest)):
            counts = chips.decompose(Decimal(amount) / 10)
            self.assertEqual(total(counts), Decimal(amount) / 10)
            self.assertEqual(sum(counts.values()), fewest[amount], amount)

    def test_a_chip_set_whose_chips_are_not_multiples_of_the_smallest_is_refused(self):
        for chips in ((0.25, 1, 0.1), (), (0, 1)):
            with self.subTest(chips=chips), self.assertRaises(ValueError):
                ChipSet(chips)


class BaseUnitTest(unittest.TestCase):
    def test_candidates_are_the_chips_up_to_the_straight_up_maximum(self):
        for maximum, expected in ((500, list(DEFAULT_CHIPS)), (10, [0.1, 0.5, 1, 2, 5, 10]),
                                  (0.5, [0.1, 0.5])):
            with self.subTest(maximum=maximum):
                self.assertEqual(Rotelmo.get_base_units(Casino(), table(max_straight_up=maximum),
                                                        "EUR"), expected)

    def test_host_functions_play_only_at_a_virtual_table(self):
        with self.assertRaises(TypeError), redirect_stdout(io.StringIO()):
            Rotelmo.mute(Casino(), "table 7")


if __name__ == "__main__":
    unittest.main()
