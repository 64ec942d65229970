"""The estimates a player decides from: for every base unit the table
offers, the strategy's success percentage from its 10000 simulated
sessions, Wilson's 95 % interval for it, and why a candidate scores 0."""

import contextlib
import io
import math
import random
import time
from dataclasses import dataclass

from chips import money

SESSIONS = 10000          # per estimate, as the strategy plays them
Z95 = 1.959963984540054   # the normal quantile of 97.5 %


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
    seconds: float = 0.0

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
    def once(self):
        captured = io.StringIO()
        try:
            with contextlib.redirect_stdout(captured):
                yield
        finally:
            for line in captured.getvalue().splitlines():
                if line not in self.said:
                    self.said.add(line)
                    print(line)


def estimate_rows(tarnix, candidates, balance, goal, max_loss, seed, echo, on_row=None):
    """A row per candidate, in the host's order, from the generator seeded
    with `seed` (None: as it stands): the same draws the search makes after
    the same seed."""
    if seed is not None:
        random.seed(seed)
    rows = []
    for candidate in candidates:
        why = infeasible(candidate, balance, goal, max_loss)
        if why:
            row = Row(candidate, 0.0, why, estimated=False)
        else:
            started = time.monotonic()
            with echo.once():
                percentage = tarnix.Tarnix_Percentage(candidate, balance, goal, max_loss)
            why = why_no_success(candidate, max_loss) if percentage == 0 else None
            row = Row(candidate, percentage, why, seconds=time.monotonic() - started)
        rows.append(row)
        if on_row:
            on_row(row)
    return rows


def label(value):
    return f"{value:g}" if isinstance(value, float) else str(value)


HEADER = f"  {'base unit':>9}  {'success':>8}  {'95% interval':>17}"


def format_row(row, mark=""):
    base = f"  {label(row.base_unit):>9}  {row.percentage:>6.2f} %"
    if row.interval is None:
        text = f"{base}  {'':>17}  {row.why_zero}"
    else:
        low, high = row.interval
        text = f"{base}  {low:>6.2f} - {high:>6.2f} %"
        if row.why_zero:
            text += f"  {row.why_zero}"
    return text + (f"  {mark}" if mark else "")
