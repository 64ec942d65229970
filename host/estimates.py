"""The estimates a player decides from: for every base unit the table
offers, the strategy's success percentage from its 10000 simulated
sessions, Wilson's 95 % interval for it, and why a candidate scores 0."""

import contextlib
import io
import math
import random
import re
import time
from dataclasses import dataclass

from chips import money

SESSIONS = 10000          # per estimate, as the strategy plays them
Z95 = 1.959963984540054   # the normal quantile of 97.5 %
# The states the exact odds of one candidate may take here.  Measured on
# this 2-core machine: 0.1 at balance 1000, goal 100, loss limit 1000 has
# 822 981 states, 1.6 s; at the settings' limits the largest solved are
# 5 with balance 10^9, goal 1000, loss limit 10^5 (982 050, 3.0 s) and 10
# with goal and loss limit 10^5 (971 250, 4.7 s); 6.1 million took 92 s.
EXACT_STATES = 1_000_000
TOO_MANY_STATES = re.compile(r"this setting has (\d+) session states")


def wilson_interval(successes, trials, z=Z95):
    """Wilson's score interval for a proportion, as (low, high) fractions."""
    if trials <= 0:
        raise ValueError("an interval needs at least one trial")
    if not 0 <= successes <= trials:
        raise ValueError(f"{successes} successes out of {trials} trials")
    p = successes / trials
    z2 = z * z
    denominator = 1 + z2 / trials
    centre = (p + z2 / (2 * trials)) / denominator
    half = z / denominator * math.sqrt(p * (1 - p) / trials + z2 / (4 * trials * trials))
    # At 0 and at every trial the bound is exact; keep rounding from crossing it.
    return max(0.0, centre - half) if successes else 0.0, \
        min(1.0, centre + half) if successes < trials else 1.0


def successes(percentage, sessions=SESSIONS):
    """The count of sessions behind a percentage of `sessions`."""
    return round(percentage * sessions / 100)


def infeasible(base_unit, balance, goal, max_loss):
    """Why the search scores a candidate 0 without estimating it, or None:
    the base unit itself over a limit, tested in the search's order."""
    for limit, what in ((goal, "the goal"), (balance, "the balance"),
                        (max_loss, "the loss limit")):
        if not base_unit <= limit:
            return f"not estimated: over {what} {label(limit)}"
    return None


def why_no_start(base_unit, max_loss, table_max, currency):
    """Why a live session places no bet at all, or None: its first stake,
    29 base units, over the loss limit, or the base unit itself over the
    table's maximum on a straight-up number."""
    def amount(value):
        return f"{label(value)} {currency}"

    stake = round(29 * base_unit, 2)
    if money(stake) > money(round(max_loss, 2)):
        return (f"the first stake, 29 base units ({amount(stake)}), is over the loss limit "
                f"{amount(round(max_loss, 2))}")
    if money(base_unit) > money(table_max):
        return f"the base unit {amount(base_unit)} is over the table maximum {amount(table_max)}"
    return None


def why_no_success(base_unit, max_loss):
    """Why an estimated candidate scored 0: its first stake, 29 base units,
    is over the loss limit, so no session places a bet; or only chance."""
    stake = round(29 * base_unit, 2)
    if money(stake) > money(round(max_loss, 2)):
        return f"first stake {label(stake)} over the loss limit {label(max_loss)}: no session starts"
    return "no simulated session reached the goal"


@dataclass
class Row:
    base_unit: object
    percentage: float
    why_zero: str | None = None      # for a candidate that cannot score
    estimated: bool = True
    seconds: float = 0.0             # of the estimate
    total_seconds: float = 0.0       # with the exact odds
    exact: object = None             # Tarnix_Odds.exact_odds's result
    exact_error: str | None = None   # why there is none
    unsolved_states: int | None = None  # too many for the exact odds here
    initial_balance: object = 0
    offered: bool = True             # by the table; else played all the same

    @property
    def exact_percentage(self):
        return None if self.exact is None else 100 * self.exact.goal_reached

    @property
    def expected_profit(self):
        return None if self.exact is None else \
            self.exact.mean_final_balance - round(self.initial_balance, 2)

    @property
    def exact_outside(self):
        """The exact chance lies outside the estimate's 95 % interval."""
        if self.exact is None or self.interval is None:
            return False
        low, high = self.interval
        return not low <= self.exact_percentage <= high

    @property
    def interval(self):
        """The 95 % interval in percent, or None when not estimated."""
        if not self.estimated:
            return None
        low, high = wilson_interval(successes(self.percentage), SESSIONS)
        return 100 * low, 100 * high


class Echo:
    """Prints each distinct line the strategy prints, once a run."""

    def __init__(self):
        self.said = set()

    @contextlib.contextmanager
    def holding(self):
        """Holds the lines back, for after a line in progress: release()."""
        self.held = []
        try:
            yield
        finally:
            self.kept, self.held = self.held, None

    def release(self):
        for line in self.kept:
            print(line)
        self.kept = []

    kept = ()
    held = None

    @contextlib.contextmanager
    def once(self):
        captured = io.StringIO()
        try:
            with contextlib.redirect_stdout(captured):
                yield
        finally:
            for line in captured.getvalue().splitlines():
                if line not in self.said:
                    self.said.add(line)
                    if self.held is not None:
                        self.held.append(line)
                    else:
                        print(line)


def estimate_rows(tarnix, candidates, balance, goal, max_loss, seed, echo, on_row=None,
                  exact_odds=None, on_start=None):
    """A row per candidate, in the host's order, from the generator seeded
    with `seed` (None: as it stands): the same draws the search makes after
    the same seed.  With `exact_odds`, each row gets its exact odds too
    (which draw nothing)."""
    if seed is not None:
        random.seed(seed)
    rows = []
    for candidate in candidates:
        if on_start:
            on_start(candidate)
        started = time.monotonic()
        why = infeasible(candidate, balance, goal, max_loss)
        if why:
            row = Row(candidate, 0.0, why, estimated=False)
        else:
            with echo.once():
                percentage = tarnix.Tarnix_Percentage(candidate, balance, goal, max_loss)
            why = why_no_success(candidate, max_loss) if percentage == 0 else None
            row = Row(candidate, percentage, why, seconds=time.monotonic() - started)
        row.initial_balance = balance
        if exact_odds is not None:
            try:
                row.exact = exact_odds(candidate, balance, goal, max_loss)
            except ValueError as refused:
                too_many = TOO_MANY_STATES.search(str(refused))
                if too_many:
                    row.unsolved_states = int(too_many[1])
                else:
                    row.exact_error = str(refused).removeprefix("exact_odds(): ")
        row.total_seconds = time.monotonic() - started
        rows.append(row)
        if on_row:
            on_row(row)
    return rows


def label(value):
    return f"{value:g}" if isinstance(value, float) else str(value)


HEADER = (f"  {'base unit':>9}  {'exact':>8}  {'estimate':>8}  {'95% interval':>17}  "
          f"{'exp. profit':>11}  {'exp. spins':>10}")


def format_row(row, mark=""):
    """A row of the table: the exact chance, the estimate and its interval,
    the expected profit and spins, then what explains it and the marks."""
    if row.exact is None:
        exact, profit, spins = f"{'--':>8}", f"{'--':>11}", f"{'--':>10}"
    else:
        exact = f"{row.exact_percentage:>6.2f} %"
        profit = f"{row.expected_profit:>+11.2f}"
        spins = f"{row.exact.mean_spins:>10.1f}"
    if row.interval is None:
        interval = f"{'':>17}"
    else:
        low, high = row.interval
        interval = f"{low:>6.2f} - {high:>6.2f} %"
    text = (f"  {label(row.base_unit):>9}  {exact}  {row.percentage:>6.2f} %  {interval}  "
            f"{profit}  {spins}")
    notes = [note for note in (row.why_zero,
                               f"exact: {row.exact_error}" if row.exact_error else None,
                               f"exact: too many states to solve here ({row.unsolved_states})"
                               if row.unsolved_states is not None else None,
                               "exact outside the interval" if row.exact_outside else None,
                               mark) if note]
    return text + ("  " + "; ".join(notes) if notes else "")
