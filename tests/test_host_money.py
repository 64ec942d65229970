"""The stand-in host's money check: the rules replayed on the numbers spun,
and what explains a difference between the table and the session."""

import sys
import unittest
from decimal import Decimal
from types import SimpleNamespace

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

from chips import ChipSet, money  # noqa: E402
from money_check import check_money, layout_causes, replay, stop_reason  # noqa: E402
from virtual_table import DEFAULT_CHIPS, Refusal, Round  # noqa: E402

SIX, MISS, STRAIGHT, CORNER = 31, 9, 12, 7
# Eight six-line hits at level 1, two misses, the ninth six-line hit at
# level 3: the level drops to 2 while the chips stay at level 3.
DROP = [SIX] * 8 + [MISS, MISS, SIX]


def credit(number, base_unit, level):
    if number in (0, 12, 19) or number in (7, 8, 10, 11, 14, 15, 17, 18, 20, 21, 23, 24, 25,
                                           26, 28, 29):
        return money((36 * base_unit) * 4 ** (level - 1))
    if 1 <= number <= 6 or 31 <= number <= 36:
        return money((30 * base_unit) * 4 ** (level - 1))
    return Decimal(0)


def table_after(numbers, base_unit=1, initial_balance=1000, chip_levels=None):
    """A table that took the rules' stakes and paid on chips of the given
    levels (by default the rules' own levels)."""
    spins = replay(base_unit, initial_balance, numbers)
    levels = chip_levels or [spin.level for spin in spins]
    rounds = [Round(i, {}, money(spin.stake), number, credit(number, base_unit, level))
              for i, (spin, number, level) in enumerate(zip(spins, numbers, levels))]
    bankroll = money(round(initial_balance, 2))
    return SimpleNamespace(
        rounds=rounds, bankroll=bankroll, refusals=[], chips=ChipSet(DEFAULT_CHIPS),
        account=bankroll + sum((r.paid - r.staked for r in rounds), Decimal(0)),
        cycle_faults=lambda: [])


class ReplayTest(unittest.TestCase):
    def test_stakes_and_balances_follow_the_rules(self):
        cases = [  # base unit, starting balance, numbers, stakes, balances after each spin
            (1, 500, [MISS, CORNER], [29, 116], [471, 499]),
            (1, 500, [MISS, SIX, SIX], [29, 116, 116], [471, 475, 479]),
            (1, 1000, [MISS, MISS, MISS], [29, 116, 464], [971, 855, 391]),
            (1, 1000, [STRAIGHT, SIX], [29, 29], [1007, 1008]),
            (0.125, 1000, [MISS, MISS], [3.62, 14.48], [996.38, 981.9]),
            # After a hit at level 3 the stake is the level stake, not 4 x 3.62.
            (0.125, 1000, [MISS, MISS, STRAIGHT, STRAIGHT], [3.62, 14.48, 57.92, 14.5],
             [996.38, 981.9, 995.98, 999.48]),
            (1, 1000.004, [SIX], [29], [1001.0]),
        ]
        for base_unit, balance, numbers, stakes, balances in cases:
            with self.subTest(base_unit=base_unit, numbers=numbers):
                spins = replay(base_unit, balance, numbers)
                self.assertEqual([s.stake for s in spins], stakes)
                self.assertEqual([s.after for s in spins], balances)
                self.assertEqual([s.before for s in spins][1:], balances[:-1])

    def test_the_ninth_six_line_hit_parts_stake_and_level_until_the_next_hit(self):
        spins = replay(1, 100000, DROP + [SIX, MISS, CORNER, SIX])
        self.assertEqual([s.level for s in spins][8:], [1, 2, 3, 2, 2, 3, 2])
        self.assertEqual([s.stake for s in spins][8:], [29, 116, 464, 464, 464, 1856, 116])
        self.assertEqual([s.drop for s in spins].index(True), 10)
        self.assertEqual([s.parted for s in spins][10:], [False, True, True, True, False])

    def test_a_ninth_six_line_hit_at_level_2_parts_nothing(self):
        spins = replay(1, 100000, [SIX] * 8 + [MISS, SIX, SIX])
        self.assertFalse(any(s.drop or s.parted for s in spins))
        self.assertEqual(spins[-1].stake, 29)


class CheckTest(unittest.TestCase):
    def test_a_table_that_took_and_paid_the_rules_amounts_checks_zero(self):
        numbers = [MISS, SIX, CORNER, 0, MISS, MISS, 19, 4]
        table = table_after(numbers)
        final = replay(1, 1000, numbers)[-1].after
        check = check_money(table, 1, 1000, final)
        self.assertEqual((check.ok, check.difference, check.causes), (True, 0, []))
        self.assertTrue(check.summary().endswith("difference 0 (zero, as expected)"))

    def test_larger_chips_after_the_drop_are_allowed_and_named(self):
        numbers = DROP + [SIX, MISS, CORNER, SIX]
        spins = replay(1, 100000, numbers)
        chip_levels = [s.level + (1 if s.parted else 0) for s in spins]
        table = table_after(numbers, 1, 100000, chip_levels)
        check = check_money(table, 1, 100000, spins[-1].after)
        self.assertTrue(check.ok, check.faults)
        self.assertEqual(check.difference, 120 * 3 + 576 * 3)   # the six-line and corner hits
        self.assertEqual(len(check.causes), 1)
        self.assertIn("at spin 11 ", check.causes[0])
        self.assertIn("on 2 spin(s)", check.causes[0])

    def test_what_no_rule_explains_is_a_fault(self):
        numbers = [MISS, SIX, CORNER, 0]
        final = replay(1, 1000, numbers)[-1].after

        def paid_one_less(table):
            table.rounds[2].paid -= 1
            table.account -= 1

        def refused(table):
            table.refusals.append(Refusal(3, "straight-up 0", "the betting window is closed"))

        def misread(table):
            table.cycle_faults = lambda: ["spin 2: its number was read 2 times"]

        def other_start(table):
            table.bankroll += 1

        cases = [
            (paid_one_less, final, None, "spin 3 (7): the table's chips moved +27, the rules +28"),
            (refused, final, None, "spin 4: straight-up 0 refused, the betting window is closed"),
            (misread, final, None, "spin 2: its number was read 2 times"),
            (other_start, final, None, "the table started with 1001, the session with 1000"),
            (None, final + 1, None, f"by the rules on the numbers read the final balance is {final}"),
            (None, final, [1000, 971, 975, 1004, 1010], "curve point 4 is 1004, by the rules 1003"),
            (None, final, [1000, 971, 975, 1003], "the curve has 4 points for 4 spins"),
        ]
        for change, session_final, curve, fault in cases:
            with self.subTest(fault):
                table = table_after(numbers)
                if change:
                    change(table)
                check = check_money(table, 1, 1000, session_final, curve)
                self.assertFalse(check.ok)
                self.assertIn(fault, check.faults)
                self.assertIn("NOT EXPLAINED", check.summary())

    def test_many_faults_are_counted_per_kind_and_the_first_few_shown(self):
        numbers = [MISS, SIX, CORNER, 0]
        final = replay(1, 1000, numbers)[-1].after
        table = table_after(numbers)
        table.refusals += [Refusal(i, "straight-up 0", "the betting window is closed")
                           for i in range(40)]
        table.rounds[2].paid -= 1
        table.account -= 1
        check = check_money(table, 1, 1000, final + 1)
        self.assertEqual(check.counts(), {"refused": 40, "final balance": 1, "payout": 1})
        self.assertEqual(len(check.kinds), len(check.faults))
        summary = check.summary()
        self.assertIn("NOT EXPLAINED: 42 case(s) (refused 40, final balance 1, payout 1): "
                      "spin 1: straight-up 0 refused, the betting window is closed; spin 2: ",
                      summary)
        self.assertTrue(summary.endswith("; and 39 more"), summary)
        self.assertLess(len(summary), 400)

    def test_why_a_session_stopped(self):
        cases = [  # result, numbers, table maximum, reason
            ("Won", [CORNER], 500, "goal reached"),
            ("Lost", [MISS, MISS], 500, "next stake over the loss floor"),
            ("Table Limit", [MISS], 500, "over the table maximum"),
            # Tied: the rules' next stake says which limit ended it.
            ("Tied", [MISS, MISS, MISS], 100000, "next stake over the loss floor"),
            ("Tied", [MISS, MISS], 10, "over the table maximum"),
        ]
        for result, numbers, table_max, reason in cases:
            with self.subTest(result=result, numbers=numbers):
                self.assertEqual(stop_reason(result, 1, 1000, 700, table_max, numbers), reason)

    def test_a_right_curve_passes(self):
        numbers = [MISS, SIX, CORNER, 0]
        final = replay(1, 1000, numbers)[-1].after
        self.assertEqual(final, 1010)
        for curve in ([1000, 971, 975, 1003, 1010], [1000, 971, 975, 1003, 1010, 1010]):
            with self.subTest(points=len(curve)):
                self.assertEqual(check_money(table_after(numbers), 1, 1000, final, curve).faults, [])


class LayoutTest(unittest.TestCase):
    def test_why_a_layouts_chips_would_not_make_up_its_stake(self):
        chips = ChipSet(DEFAULT_CHIPS)
        cases = [
            (1, []), (0.5, []), (2.5, []), (0.1, []), (0.3, []),
            (0.125, ["the amounts per position, each rounded, make 3.60 a layout while the "
                     "stake is 3.62", "the chips cannot make 0.12 per straight-up (they make 0.1)",
                     "the chips cannot make 0.62 per six line (they make 0.6)"]),
            (0.15, ["the chips cannot make 0.15 per straight-up (they make 0.1)",
                    "the chips cannot make 0.75 per six line (they make 0.7)"]),
            (0.01, ["the chips cannot make 0.01 per straight-up (they make 0)",
                    "the chips cannot make 0.05 per six line (they make 0)",
                    "the chips cannot make 0.04 per corner (they make 0)"]),
        ]
        for base_unit, causes in cases:
            with self.subTest(base_unit=base_unit):
                self.assertEqual(layout_causes(base_unit, chips), causes)


if __name__ == "__main__":
    unittest.main()
