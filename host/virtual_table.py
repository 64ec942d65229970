"""A virtual single-zero roulette table: the wheel, the betting-window
cycle, the chips on the layout, the payouts and the player's money.

The cycle, in the table's virtual seconds (clock.py): the table's first
moments ("light", before it takes bets), then windows one after another;
each window takes bets, closes with "no more bets", and its spin's number
shows when the next window opens.  Reading the screen takes a moment
(`Timing.read`), so a host that polls still lets the table's time pass.

The account is the player's money at the table, moved only by chips placed
(taken when they land on the layout) and by payouts: it is the figure the
session's own balance is checked against.
"""

import random
from dataclasses import dataclass
from decimal import Decimal

from chips import ChipSet, money, native
from layout import MAXIMUM_FACTOR, ODDS, covered, describe

DEFAULT_CHIPS = (0.1, 0.5, 1, 2, 5, 10, 25, 100, 500)


@dataclass(frozen=True)
class Timing:
    light: float = 10.0      # the table's first moments: no window yet
    window: float = 15.0     # a betting window
    spin: float = 12.0       # from "no more bets" to the number and the next window
    last_call: float = 3.0   # a window with less left is let go: bets would not fit
    read: float = 0.1        # one look at the screen


@dataclass
class Round:
    """A spin on which chips lay on the table."""
    spin: int                  # the table's spin index, from 0
    bets: dict                 # position -> Decimal amount
    staked: Decimal
    number: int | None = None
    paid: Decimal = Decimal(0)


@dataclass
class Refusal:
    spin: int
    action: str
    reason: str
    amount: Decimal = Decimal(0)


class SessionStuck(Exception):
    """The host ends a session that places no bet for many windows in a row."""

    def __init__(self, windows):
        super().__init__(f"no bet was placed for {windows} betting windows in a row")
        self.windows = windows


@dataclass(frozen=True)
class Casino:
    name: str = "Virtual Casino"

    def __str__(self):
        return self.name


class VirtualTable:
    def __init__(self, clock, seed, *, chips=DEFAULT_CHIPS, max_straight_up=500,
                 bankroll=0, timing=Timing(), name="Virtual table (single zero)",
                 on_spin=None, max_idle_windows=None):
        self.clock = clock
        self.wheel = random.Random(seed)     # the table's own, never the process-wide one
        self.chips = ChipSet(chips)
        self.max_straight_up = money(max_straight_up)
        self.bankroll = self.account = money(bankroll)
        self.timing = timing
        self.name = name
        self.on_spin = on_spin
        self.max_idle_windows = max_idle_windows   # None: the table never gives up
        self.idle_windows = 0      # windows in a row that closed with nothing on them
        self.first_window = clock.time() + timing.light
        self.numbers = []          # every spin's number, in order
        self.reads = {}            # spin index -> times its number was read
        self.rounds = []           # spins with chips on them
        self.refusals = []
        self.shortfalls = []       # (asked, made) where the chips could not make an amount
        self._window = 0           # the window in play, and its spin
        self._closed = False       # its bets are closed and its spin is running
        self._bets = {}
        self._previous = {}        # the chips of the latest round, for repeat
        self._chip = None
        self._acted = False        # anything done in the open window

    def __str__(self):
        return self.name

    # The cycle

    def _opens(self, window):
        return self.first_window + window * (self.timing.window + self.timing.spin)

    def _closes(self, window):
        return self._opens(window) + self.timing.window

    def _advance(self):
        now = self.clock.time()
        while True:
            if not self._closed and now >= self._closes(self._window):
                self._close_window()
            elif self._closed and now >= self._opens(self._window + 1):
                self._finish_spin()
            else:
                return

    def _close_window(self):
        self._closed = True
        if self._bets:
            staked = sum(self._bets.values(), Decimal(0))
            self.rounds.append(Round(self._window, self._bets, staked))
            self._previous = dict(self._bets)
            self._bets = {}
            self.idle_windows = 0
        else:
            self.idle_windows += 1
            if self.max_idle_windows is not None and self.idle_windows >= self.max_idle_windows:
                raise SessionStuck(self.idle_windows)

    def _finish_spin(self):
        number = self.wheel.randrange(37)
        self.numbers.append(number)
        played = self.rounds[-1] if self.rounds and self.rounds[-1].spin == self._window else None
        if played:
            played.number = number
            played.paid = sum((amount * (ODDS[position[0]] + 1)
                               for position, amount in played.bets.items()
                               if number in covered(position)), Decimal(0))
            self.account += played.paid
        self._window += 1
        self._closed = False
        self._acted = False
        if played and self.on_spin:
            self.on_spin(self, played)

    def _is_open(self):
        self._advance()
        return not self._closed and self.clock.time() >= self._opens(self._window)

    def _look(self):
        self.clock.sleep(self.timing.read)
        self._advance()

    def _wait_for_next_window(self):
        self._advance()
        before_first = not self._closed and self.clock.time() < self._opens(self._window)
        self.clock.sleep_until(self._opens(self._window if before_first else self._window + 1))
        self._advance()

    # What the host reads off the screen

    def is_light(self):
        self._look()
        return self.clock.time() < self.first_window

    def can_i_bet(self):
        """True in an open window where nothing has been done yet; waits for
        the next window while the wheel spins.  False, at once, in a window
        already bet on: its number is still to come."""
        self._look()
        if self._is_open():
            if self._acted:
                return False
            if self._closes(self._window) - self.clock.time() >= self.timing.last_call:
                return True
        self._wait_for_next_window()
        return True

    def bet_time_closed(self):
        """Waits for the open window to close; true once bets are closed
        (false before the first window: none has closed yet)."""
        self._look()
        if self._is_open():
            self.clock.sleep_until(self._closes(self._window))
            self._advance()
        return self._closed or bool(self.numbers)

    def result_check(self):
        """The latest spin's number (None before the first spin)."""
        self._look()
        if not self.numbers:
            return None
        spin = len(self.numbers) - 1
        self.reads[spin] = self.reads.get(spin, 0) + 1
        return self.numbers[-1]

    def max_bets(self):
        """Maxima of straight-up, corner and six line, in that order."""
        return tuple(native(self.max_straight_up * MAXIMUM_FACTOR[kind])
                     for kind in ("straight", "corner", "six line"))

    # Chips

    def chip_values(self):
        return [native(chip) for chip in self.chips.values]

    def decompose(self, amount):
        counts = self.chips.decompose(amount)
        made = sum((chip * n for chip, n in counts.items()), Decimal(0))
        if made != money(amount):
            self.shortfalls.append((money(amount), made))
        return {native(chip): n for chip, n in counts.items()}

    def select_chip(self, value):
        if value not in self.chips:
            return self._refuse("chip", f"the table has no chip of {value!r}")
        self._chip = money(value)
        self._acted = self._acted or self._is_open()
        return True

    def place(self, position):
        action = describe(position)
        if not self._is_open():
            return self._refuse(action, "the betting window is closed", self._chip)
        if self._chip is None:
            return self._refuse(action, "no chip is selected")
        return self._put({position: self._bets.get(position, Decimal(0)) + self._chip}, action)

    def repeat(self):
        if not self._is_open():
            return self._refuse("repeat", "the betting window is closed")
        if not self._previous:
            return self._refuse("repeat", "no earlier round to repeat")
        if self._bets:
            return self._refuse("repeat", "chips are already on the table")
        return self._put(dict(self._previous), "repeat")

    def double(self):
        if not self._is_open():
            return self._refuse("double", "the betting window is closed")
        if not self._bets:
            return self._refuse("double", "no chips on the table to double")
        return self._put({p: 2 * amount for p, amount in self._bets.items()}, "double")

    def _put(self, new_bets, action):
        """Sets positions to new amounts, all or none: within the maxima and
        the money in the account."""
        added = sum(new_bets.values(), Decimal(0)) - sum(
            (self._bets.get(p, Decimal(0)) for p in new_bets), Decimal(0))
        for position, amount in new_bets.items():
            limit = self.max_straight_up * MAXIMUM_FACTOR[position[0]]
            if amount > limit:
                return self._refuse(action, f"{describe(position)} would exceed the table maximum {limit}", added)
        if added > self.account:
            return self._refuse(action, "not enough money in the account", added)
        self._bets.update(new_bets)
        self.account -= added
        self._acted = True
        return True

    def _refuse(self, action, reason, amount=None):
        self.refusals.append(Refusal(self._window, action, reason, amount or Decimal(0)))
        return False

    # The table's record of the play

    def chips_on_table(self):
        return dict(self._bets)

    def stakes(self):
        """Every stake the account gave, a spin each in order: the rounds,
        then the chips on the table in an open window."""
        on_table = sum(self._bets.values(), Decimal(0))
        return [r.staked for r in self.rounds] + ([on_table] if on_table else [])

    def at_stake(self):
        """What the account gave for spins whose number has not come: the
        chips in an open window, or those of the spin under way."""
        return sum(self.stakes()[sum(r.number is not None for r in self.rounds):], Decimal(0))

    def cycle_faults(self):
        """Departures from one read per spin bet on, and none for others."""
        faults = []
        played = {r.spin for r in self.rounds}
        for r in self.rounds:
            if r.number is not None and self.reads.get(r.spin, 0) != 1:
                faults.append(f"spin {r.spin + 1}: its number was read {self.reads.get(r.spin, 0)} times")
        for spin, times in sorted(self.reads.items()):
            if spin not in played:
                faults.append(f"spin {spin + 1}: its number was read though nothing was bet on it")
        return faults
