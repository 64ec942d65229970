"""The virtual table of the stand-in host: payouts, the betting-window
cycle, chips on the layout and what the table refuses."""

import random
import sys
import unittest
from decimal import Decimal

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

from clock import ScaledClock  # noqa: E402
from layout import corner, covered, six_line, straight_up  # noqa: E402
from virtual_table import SessionStuck, Timing, VirtualTable  # noqa: E402


class FixedWheel:
    """Spins the given numbers, in order."""

    def __init__(self, *numbers):
        self.numbers = list(numbers)

    def randrange(self, stop):
        return self.numbers.pop(0)


def open_table(*numbers, bankroll=1000, seed=1, **options):
    """A table at time 0, played at once, at its first open window."""
    table = VirtualTable(ScaledClock(0, start=0), seed, bankroll=bankroll, **options)
    if numbers:
        table.wheel = FixedWheel(*numbers)
    table.clock.sleep_until(table.first_window)
    return table


def spin(table):
    """Closes the window and waits for the number."""
    table.bet_time_closed()
    table.can_i_bet()


class PayoutTest(unittest.TestCase):
    def test_each_bet_kind_pays_its_odds_with_the_stake_back(self):
        cases = [  # position, number spun, paid for a chip of 2
            (straight_up(17), 17, 72), (straight_up(0), 0, 72), (straight_up(17), 18, 0),
            (corner(7, 11), 7, 18), (corner(7, 11), 8, 18), (corner(7, 11), 10, 18),
            (corner(7, 11), 11, 18), (corner(7, 11), 9, 0), (corner(25, 29), 26, 18),
            (six_line(1), 1, 12), (six_line(1), 6, 12), (six_line(1), 7, 0),
            (six_line(2), 4, 12), (six_line(2), 9, 12), (six_line(2), 3, 0),
            (six_line(11), 31, 12), (six_line(11), 36, 12), (six_line(11), 30, 0),
            (six_line(1), 0, 0),
        ]
        for position, number, paid in cases:
            with self.subTest(position=position, number=number):
                table = open_table(number)
                table.select_chip(2)
                table.place(position)
                self.assertEqual(table.account, 998)
                spin(table)
                self.assertEqual(table.rounds[-1].paid, paid)
                self.assertEqual(table.account, 998 + paid)

    def test_the_layout_of_nine_bets_on_one_spin(self):
        # Level-1 layout of base unit 1: 29 staked, only the corner wins.
        table = open_table(15)
        for chip, positions in ((1, [straight_up(n) for n in (0, 12, 19)]),
                                (5, [six_line(1), six_line(11)]),
                                (2, [corner(a, a + 4) for a in (7, 14, 20, 25)] * 2)):
            table.select_chip(chip)
            for position in positions:
                table.place(position)
        spin(table)
        self.assertEqual(table.rounds[-1].staked, 29)
        self.assertEqual(table.rounds[-1].paid, 36)
        self.assertEqual(table.account, 1007)

    def test_corners_and_six_lines_cover_their_numbers(self):
        self.assertEqual(covered(corner(14, 18)), {14, 15, 17, 18})
        self.assertEqual(covered(six_line(11)), set(range(31, 37)))
        for bad in (lambda: corner(9, 13), lambda: corner(7, 10), lambda: six_line(12),
                    lambda: straight_up(37), lambda: straight_up(True)):
            with self.assertRaises(ValueError):
                bad()


class ChipsOnTheTableTest(unittest.TestCase):
    def test_repeat_puts_the_previous_rounds_chips_and_double_doubles_them(self):
        table = open_table(9, 9, 9)
        table.select_chip(1)
        table.place(straight_up(0))
        table.place(straight_up(0))
        table.select_chip(5)
        table.place(six_line(11))
        spin(table)
        table.repeat()
        self.assertEqual(table.chips_on_table(), {straight_up(0): 2, six_line(11): 5})
        table.double()
        table.double()
        self.assertEqual(table.chips_on_table(), {straight_up(0): 8, six_line(11): 20})
        spin(table)
        table.repeat()     # the previous round is the doubled one
        self.assertEqual(table.chips_on_table(), {straight_up(0): 8, six_line(11): 20})
        self.assertEqual(table.account, 1000 - 7 - 28 - 28)
        self.assertEqual(table.refusals, [])

    def test_what_the_table_refuses_leaves_the_account_alone(self):
        def closed(table):
            table.select_chip(1)
            table.bet_time_closed()
            table.place(straight_up(3))

        def unknown_chip(table):
            table.select_chip(3)
            table.place(straight_up(3))       # no chip was ever selected

        def over_maximum(table):
            table.select_chip(10)
            table.place(straight_up(3))
            table.place(straight_up(3))       # 20 on one number, maximum 10
            table.double()

        def no_money(table):
            table.select_chip(25)
            for index in range(1, 10):
                table.place(six_line(index))  # 200 in the account: 8 chips

        def repeat_first(table):
            table.repeat()

        def repeat_onto_chips(table):
            table.select_chip(1)
            table.place(straight_up(1))
            spin(table)
            table.place(straight_up(2))
            table.repeat()

        def double_nothing(table):
            table.double()

        cases = [  # action, refusals, account after
            (closed, ["the betting window is closed"], 200),
            (unknown_chip, ["the table has no chip of 3", "no chip is selected"], 200),
            (over_maximum, ["straight-up 3 would exceed the table maximum 10"] * 2, 190),
            (no_money, ["not enough money in the account"], 0),
            (repeat_first, ["no earlier round to repeat"], 200),
            (repeat_onto_chips, ["chips are already on the table"], 198),
            (double_nothing, ["no chips on the table to double"], 200),
        ]
        for action, reasons, account in cases:
            with self.subTest(action.__name__):
                table = open_table(36, 36, bankroll=200, max_straight_up=10)
                action(table)
                self.assertEqual([r.reason for r in table.refusals], reasons)
                self.assertEqual(table.account, account)

    def test_max_bets_starts_with_the_straight_up_maximum(self):
        table = open_table(max_straight_up=25)
        self.assertEqual(table.max_bets()[0], 25)
        table = open_table(max_straight_up=2.5)
        self.assertEqual(table.max_bets()[0], 2.5)


class WindowCycleTest(unittest.TestCase):
    def test_light_for_the_first_moments_then_a_window(self):
        table = VirtualTable(ScaledClock(0, start=0), seed=1, timing=Timing(light=2, read=0.5))
        self.assertEqual([table.is_light() for _ in range(5)], [True, True, True, False, False])
        self.assertEqual(table.clock.time(), 2.5)      # every look took its moment
        early = VirtualTable(ScaledClock(0, start=0), seed=1, timing=Timing(light=2, read=0.5))
        self.assertIs(early.bet_time_closed(), False)  # no window has closed yet
        self.assertIs(table.can_i_bet(), True)

    def test_answers_in_each_phase(self):
        timing = Timing()
        table = open_table(5, 6, 7)
        opened = table.clock.time()
        self.assertIs(table.can_i_bet(), True)
        table.select_chip(1)
        table.place(straight_up(0))
        self.assertIs(table.can_i_bet(), False)         # bet on: no waiting
        self.assertLess(table.clock.time(), opened + 1)
        self.assertIs(table.bet_time_closed(), True)    # waits for "no more bets"
        self.assertEqual(table.clock.time(), opened + timing.window)
        self.assertIs(table.bet_time_closed(), True)    # closed: at once
        self.assertIs(table.can_i_bet(), True)          # waits for the next window
        self.assertEqual(table.clock.time(), opened + timing.window + timing.spin)
        self.assertEqual(table.result_check(), 5)
        self.assertIs(table.can_i_bet(), True)          # same window, not bet on yet
        # Too late in a window for the bets to fit: the next one is offered.
        table.clock.sleep_until(opened + 2 * timing.window + timing.spin - 1)
        self.assertIs(table.can_i_bet(), True)
        self.assertEqual(table.clock.time(), opened + 2 * (timing.window + timing.spin))
        self.assertEqual(table.numbers, [5, 6])

    def test_a_session_loop_places_once_per_window_and_reads_each_spin_once(self):
        # The passes of a live session's main loop, at level 1 with one chip.
        table = VirtualTable(ScaledClock(0, start=0), seed=11, bankroll=10 ** 6)
        while table.is_light():
            pass
        placed_in, read = [], []
        for _ in range(200):
            if table.can_i_bet():
                placed_in.append(len(table.numbers))
                table.select_chip(1)
                table.place(straight_up(19))
                table.clock.sleep(0.05)
            if table.bet_time_closed():
                table.clock.sleep(0.2)
                if table.can_i_bet():
                    read.append(table.result_check())
        self.assertEqual(len(set(placed_in)), len(placed_in))           # one per window
        self.assertEqual(placed_in, list(range(len(placed_in))))       # every window
        self.assertEqual(read, [r.number for r in table.rounds][:len(read)])
        self.assertEqual([r.spin for r in table.rounds], placed_in[:len(table.rounds)])
        self.assertEqual(table.cycle_faults(), [])
        self.assertEqual(len(read), 200)

    def test_reading_twice_or_for_a_spin_without_bets_is_recorded(self):
        table = open_table(1, 2, 3)
        table.select_chip(1)
        table.place(straight_up(1))
        spin(table)
        table.result_check()
        table.result_check()
        spin(table)
        table.result_check()
        self.assertEqual(table.cycle_faults(), [
            "spin 1: its number was read 2 times",
            "spin 2: its number was read though nothing was bet on it"])


class StuckSessionTest(unittest.TestCase):
    def test_the_table_gives_up_after_windows_in_a_row_with_no_bet(self):
        table = open_table(*range(37), max_idle_windows=3)
        for _ in range(2):                      # two windows go by empty
            spin(table)
        table.select_chip(1)
        table.place(straight_up(5))             # a bet starts the count again
        spin(table)
        spin(table)
        spin(table)
        with self.assertRaises(SessionStuck) as stuck:
            spin(table)
        self.assertEqual(str(stuck.exception),
                         "no bet was placed for 3 betting windows in a row")
        self.assertEqual(stuck.exception.windows, 3)

    def test_without_a_limit_the_table_waits(self):
        table = open_table(*([1] * 40))
        for _ in range(30):
            spin(table)
        self.assertEqual(table.idle_windows, 30)


class WheelTest(unittest.TestCase):
    def test_the_wheel_has_its_own_seeded_generator(self):
        def numbers(seed):
            table = open_table(seed=seed)
            for _ in range(300):
                spin(table)
            return table.numbers

        state = random.getstate()
        first = numbers(5)
        self.assertEqual(random.getstate(), state)     # the process-wide one untouched
        random.seed(12345)
        self.assertEqual(numbers(5), first)
        self.assertNotEqual(numbers(6), first)
        self.assertEqual(set(first), set(range(37)))   # single zero: 0 to 36

    def test_the_account_is_exact_with_float_chips(self):
        table = open_table(*[20] * 10)
        for _ in range(10):
            table.select_chip(0.1)
            table.place(corner(20, 24))
            spin(table)
        self.assertEqual(table.account, Decimal("1008"))


if __name__ == "__main__":
    unittest.main()
