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
from layout import LAYOUT_UNITS

SESSIONS = 10000          # per estimate, as the strategy plays them
Z95 = 1.959963984540054   # the normal quantile of 97.5 %
# The states the exact odds of one setting may take here: the module's
# own budget, so that every candidate is solved at the settings the host
# accepts (README, "The host").
EXACT_STATES = 20_000_000
CEILING_STATES = 1_000_000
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

    stake = round(LAYOUT_UNITS * base_unit, 2)
    if money(stake) > money(round(max_loss, 2)):
        return (f"the first stake, {LAYOUT_UNITS} base units ({amount(stake)}), is over the "
                f"loss limit {amount(round(max_loss, 2))}")
    if money(base_unit) > money(table_max):
        return f"the base unit {amount(base_unit)} is over the table maximum {amount(table_max)}"
    return None


def why_no_success(base_unit, max_loss):
    """Why an estimated candidate scored 0: its first stake, 29 base units,
    is over the loss limit, so no session places a bet; or only chance."""
    stake = round(LAYOUT_UNITS * base_unit, 2)
    if money(stake) > money(round(max_loss, 2)):
        return f"first stake {label(stake)} over the loss limit {label(max_loss)}: no session starts"
    return "no simulated session reached the goal"


@dataclass
class Refused:
    """Why the odds of a setting are not known here: the odds' own message,
    and the count of states where there are too many to solve here."""
    text: str
    states: int | None = None

    def __str__(self):
        if self.states is not None:
            return f"too many states to solve here ({self.states})"
        return self.text


MISSING = "not in this build of Tarnix_Odds"


class Odds:
    """The exact odds the host asks Tarnix_Odds for, at one table: each
    within the host's budget of states, a refusal kept as a Refused.  A
    function the module does not have is refused the same way, so that the
    table shows its column empty and says why."""

    def __init__(self, module, table_max=None, chip=None, max_states=None):
        self.module, self.table_max, self.chip = module, table_max, chip
        self.budget = {} if max_states is None else {"max_states": max_states}
        # The ceiling counts balances, at most CEILING_STATES of them.
        self.ceiling_budget = ({} if max_states is None
                               else {"max_states": min(max_states, CEILING_STATES)})

    def _ask(self, name, *arguments, budget=True, **options):
        function = getattr(self.module, name, None)
        if function is None:
            return Refused(f"{name}: {MISSING}")
        try:
            if budget is True:
                budget = self.budget
            return function(*arguments, **(budget or {}), **options)
        except ValueError as refused:
            return refusal(refused)

    def simulator(self, base_unit, balance, goal, max_loss):
        """What one Tarnix_Simulator session comes to."""
        return self._ask("exact_odds", base_unit, balance, goal, max_loss)

    def live(self, base_unit, balance, goal, max_loss, distribution="balances"):
        """What one live session at this table comes to, the table's maximum
        included; with the distribution of its final balance (not of its
        spins, which the host does not show)."""
        return self._ask("live_odds", base_unit, balance, goal, max_loss, self.table_max,
                         distribution=distribution)

    def ceiling(self, balance, goal, max_loss):
        """The best any plan of one bet a spin can do at this table."""
        return self._ask("ceiling", balance, goal, max_loss, self.chip, self.table_max,
                         budget=self.ceiling_budget)

    def bold_play(self, balance, goal, max_loss):
        """Bold play on an even chance at this table."""
        return self._ask("bold_play", balance, goal, max_loss, self.chip, self.table_max,
                         budget=False)


def refusal(error):
    """A ValueError of Tarnix_Odds as a Refused: the count of states from the
    error itself where it carries one, else from its message."""
    text = str(error)
    states = getattr(error, "states", None)
    if states is None:
        too_many = TOO_MANY_STATES.search(text)
        states = int(too_many[1]) if too_many else None
    return Refused(text.split("(): ", 1)[-1], states)


def known(result):
    """The odds, or None where they were refused."""
    return None if isinstance(result, Refused) else result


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
    live: object = None              # Tarnix_Odds.live_odds's result, or a Refused

    @property
    def exact_percentage(self):
        return None if self.exact is None else 100 * self.exact.goal_reached

    @property
    def live_odds(self):
        """The live session's odds, or None."""
        return known(self.live)

    @property
    def at_table(self):
        """Whether the choice of a base unit goes by the odds of the session
        at this table: wherever this build of Tarnix_Odds has them.  The
        simulator's session knows no table maximum, so its chance can be far
        above what the table lets a player reach."""
        return self.live is not None and not (isinstance(self.live, Refused)
                                              and MISSING in self.live.text)

    @property
    def chance(self):
        """The exact chance of reaching the goal the choice goes by, or None."""
        if self.at_table:
            live = self.live_odds
            return None if live is None else live.won
        return None if self.exact is None else self.exact.goal_reached

    @property
    def too_many_states(self):
        """The states of the odds the choice goes by, where they are too many
        to solve here; else None."""
        if self.at_table:
            return self.live.states if isinstance(self.live, Refused) else None
        return self.unsolved_states

    @property
    def worth(self):
        """The odds the table of what a session is worth reads: the live
        session's, else the simulator's."""
        return self.live_odds or self.exact

    @property
    def expected_profit(self):
        odds = self.worth
        return None if odds is None else odds.mean_final_balance - round(self.initial_balance, 2)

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
                  odds=None, on_start=None):
    """A row per candidate, in the host's order, from the generator seeded
    with `seed` (None: as it stands): the same draws the search makes after
    the same seed.  With `odds` (an Odds), each row gets the simulator's
    exact odds and the live session's too (which draw nothing)."""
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
        if odds is not None:
            exact = odds.simulator(candidate, balance, goal, max_loss)
            if isinstance(exact, Refused):
                row.unsolved_states = exact.states
                row.exact_error = None if exact.states is not None else exact.text
            else:
                row.exact = exact
            # The distribution of the final balance comes with the odds at
            # little more than their cost, so every candidate has it.
            row.live = odds.live(candidate, balance, goal, max_loss)
        row.total_seconds = time.monotonic() - started
        rows.append(row)
        if on_row:
            on_row(row)
    return rows


def exactly_best(rows):
    """The first row of the highest exact chance the choice goes by, or None
    without any."""
    solved = [row for row in rows if row.chance is not None]
    return max(solved, key=lambda row: row.chance) if solved else None


def unsolved(rows):
    """The rows whose exact odds (those the choice goes by) have too many
    states to solve here."""
    return [row for row in rows if row.too_many_states is not None]


def may_be_better(rows, best_row):
    """The unsolved rows that might beat the exactly best of the solved:
    their 95 % interval reaches its exact chance (or there is none).  The
    estimates are of the simulator's session, which the table's maximum
    can only stop sooner, so this errs on the side of doubt."""
    return [row for row in unsolved(rows)
            if best_row is None or row.interval is None
            or row.interval[1] >= 100 * best_row.chance]


def labels(rows):
    return ", ".join(label(row.base_unit) for row in rows)


def best_choice(rows, best_row, pick):
    """The base unit 'best' plays, and why it is not the exactly best (or
    None): without exact odds of every candidate that might beat it, the
    search's pick, the best of the estimates."""
    if best_row is None:
        return pick, "no candidate has exact odds"
    doubtful = may_be_better(rows, best_row)
    if doubtful:
        return pick, (f"the exact odds of {labels(doubtful)}, whose 95 % interval reaches "
                      f"{100 * best_row.chance:.2f} %, have too many states to solve here")
    return best_row.base_unit, None


def label(value):
    return f"{value:g}" if isinstance(value, float) else str(value)


@dataclass
class RiskPoint:
    """The odds at one loss limit: the session at this table with the base
    unit played, and the best any plan of one bet a spin could do."""
    max_loss: object
    tarnix: object            # live odds (or the simulator's), or a Refused
    ceiling: object           # Odds.ceiling's result, or a Refused

    def profit(self, balance):
        odds = known(self.tarnix)
        return None if odds is None else odds.mean_final_balance - round(balance, 2)

    def chance(self):
        odds = known(self.tarnix)
        return None if odds is None else odds_goal(odds)


def odds_goal(odds):
    """The chance of reaching the goal, from live or simulator odds."""
    return odds.won if hasattr(odds, "won") else odds.goal_reached


def loss_limits(base_unit, balance, max_loss, count=12):
    """The loss limits a risk curve is drawn at: evenly from the first stake
    (or, where it is over the whole balance, from a small part of it) up to
    the whole balance, and on both sides of each limit at which one more
    level of the progression can be staked (where the chance jumps), with
    the loss limit played among them."""
    whole = all(isinstance(v, int) for v in (base_unit, balance, max_loss))
    step = 1 if whole else 0.01

    def amount(value):
        return int(round(value)) if whole else round(float(value), 2)

    first = round(LAYOUT_UNITS * base_unit, 2)
    top = max(round(balance, 2), round(max_loss, 2))
    # Where no session can start, the ceiling's curve still shows what the
    # same money could have done.
    low = first if first <= top else top / count
    limits = {amount(max_loss)}
    limits |= {amount(low + (top - low) * i / (count - 1)) for i in range(count)}
    level_stake, staked = first, 0
    while staked + level_stake <= top:
        staked += level_stake
        limits |= {amount(staked), amount(staked - step)}
        level_stake *= 4
    return sorted(limit for limit in limits if limit > 0)


def risk_curve(odds, base_unit, balance, goal, max_loss, count=12):
    """The risk curve of a base unit: its odds and the ceiling's at each of
    `loss_limits`."""
    points = []
    for limit in loss_limits(base_unit, balance, max_loss, count):
        tarnix = odds.live(base_unit, balance, goal, limit, distribution=False)
        if isinstance(tarnix, Refused) and MISSING in tarnix.text:
            tarnix = odds.simulator(base_unit, balance, goal, limit)
        points.append(RiskPoint(limit, tarnix, odds.ceiling(balance, goal, limit)))
    return points
