"""Starts the host: lists the strategy on the page, prints the estimates for
every base unit the table offers, and plays one live session at the virtual
table with the live graph, then checks the table's money against the
session's.

    python3 launcher.py [options]        (see --help)

It is a script of its own so that Rotelmo stays a module: the strategy's
`import Rotelmo` must find the very module this host runs with.
"""

import datetime
import importlib
import os
import random
import signal
import sys
import time
from argparse import ArgumentTypeError
from dataclasses import dataclass
from pathlib import Path

import Live_Graph
import Rotelmo
import files
import history
from clock import ScaledClock
import balance_chart
import figure
import odds_chart
import odds_table
import risk_chart
import plot
import estimates
from chips import money, native
from estimates import SESSIONS, Echo, estimate_rows, label
from money_check import check_money, stop_reason
from settings import (CURRENCY, DEFAULT_SENDER, OPTION_NAMES, SENDER_VARIABLE, UsageError,
                      amount, check, parse_arguments)
from store import StoreError
from virtual_table import Casino, SessionStuck, VirtualTable

HOST_FOLDER = Path(__file__).resolve().parent
PAGE = HOST_FOLDER / "index.html"
ENTRY = '<option value="Tarnix">Tarnix</option>'
VERSION = "version1"
STRATEGY = "Tarnix"

# A session that has placed nothing for this many windows (some 4.5
# minutes at the table) is stuck: a session bets in every window but the
# rare one it comes too late for.
MAX_IDLE_WINDOWS = 10

# The settings a replay reads from its record, by column.
REPLAYED = {"base_unit": "base_unit", "balance": "initial_balance", "goal": "goal",
            "max_loss": "max_loss", "table_max": "table_max"}


class Terminated(KeyboardInterrupt):
    """A request to end (SIGTERM, as at a logout or a shutdown), handled as
    Ctrl-C is: a session under way is kept as "Interrupted"."""


def terminate(signum, frame):
    raise Terminated


def stop_signal(interrupt):
    """How an interruption is said, and the exit status it ends with."""
    return ("terminated", 143) if isinstance(interrupt, Terminated) else ("interrupted", 130)


class HostFailure(Exception):
    """An expected failure of the run: one line on standard error."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def shown(o, path):
    """A data file's path as the player reads it: from the folder the
    command ran in, where it lies inside."""
    return files.shown(path, getattr(o, "working_dir", None))


def spins_text(count):
    return f"{count} spin" if count == 1 else f"{count} spins"


def list_strategy(verbose):
    """Imports the installer, which lists the strategy on the page once."""
    importlib.import_module("Add_strategy_Tarnix")
    listed = PAGE.read_text().count(ENTRY)
    if listed != 1:
        raise HostFailure(f"{PAGE.name} lists Tarnix {listed} times, not once")
    if verbose:
        print(f"page: {PAGE.name} lists Tarnix")


@dataclass
class Survey:
    """The candidates as the estimates found them: a row each, and the search's pick."""
    rows: list
    pick: object
    pick_percentage: float
    searched: float            # seconds of the search
    worked: float              # seconds of the rows

    def row_of(self, base_unit):
        return next((row for row in self.rows if row.base_unit == base_unit), None)


def survey(tarnix, odds, casino, table, o, echo):
    """The search, then a row per candidate on the same seed (each row's
    estimate is the very one the search made), naming each as it starts."""
    candidates = Rotelmo.get_base_units(casino, table, CURRENCY)
    print(f"estimates: {SESSIONS} simulated sessions per base unit, and the exact odds, for "
          f"balance {o.balance}, goal {o.goal}, loss limit {o.max_loss}")
    started = time.monotonic()
    random.seed(o.seed)
    with echo.once():
        pick, pick_percentage = tarnix.Tarnix_Optimal_Base_Unit(
            casino, table, CURRENCY, o.balance, o.goal, o.max_loss)
    searched = time.monotonic() - started
    print("  working on base unit", end="", flush=True)
    started = time.monotonic()
    try:
        with echo.holding():
            rows = estimate_rows(tarnix, candidates, o.balance, o.goal, o.max_loss, o.seed,
                                 echo, on_row=said_slow, odds=odds, on_start=said_start)
    finally:
        print()
    echo.release()
    return Survey(rows, pick, pick_percentage, searched, time.monotonic() - started)


def said_start(candidate):
    print(f" {label(candidate)}", end="", flush=True)


def said_slow(row):
    if row.total_seconds >= 1:
        print(f" ({row.total_seconds:.0f} s)", end="", flush=True)


def played_row(tarnix, odds, found, played, o, echo):
    """The row of the base unit played: the table's own, or one of its own
    for a base unit the table does not offer."""
    row = found.row_of(played)
    if row is None:
        row, = estimate_rows(tarnix, [played], o.balance, o.goal, o.max_loss, None, echo,
                             odds=odds)
        row.offered = False
    return row


def print_table(found, best_row, played, cycle):
    """The chances of every candidate, then what a session is worth."""
    def mark(row):
        if not row.offered:
            return "<- played (not offered by the table)"
        marks = [text for text, holds in (("exactly best", row is best_row),
                                          ("search's pick", row.base_unit == found.pick),
                                          ("played", row is played)) if holds]
        return "<- " + ", ".join(marks) if marks else ""

    shown = found.rows + ([] if played.offered else [played])
    print(odds_table.CHANCES)
    for row in shown:
        print(odds_table.chance_row(row, mark(row)))
    for line in odds_table.missing_lines(shown):
        print(line)
    for line in odds_table.worth_caption(shown, CURRENCY, cycle):
        print(line)
    print(odds_table.WORTH)
    for row in shown:
        print(odds_table.worth_row(row, cycle))
    for line in odds_table.spread_lines(shown):
        print(line)


def print_choice(found, best_row, best, why_not_exact, o):
    """The exactly best beside the search's pick, and what 'best' plays."""
    picked = found.row_of(found.pick)
    print(odds_table.picks_line(best_row, picked, found.pick_percentage,
                                estimates.unsolved(found.rows)))
    if o.base_unit == "best" and why_not_exact and best_row is not None:
        print(f"  --base-unit best plays {label(best)}, the best of the estimates "
              f"(Tarnix_Optimal_Base_Unit's pick), not the exactly best {label(best_row.base_unit)}: "
              f"{why_not_exact}")
    if picked.percentage != found.pick_percentage:
        print(f"  the search gave {found.pick_percentage:.2f} % for {label(found.pick)} on the "
              f"same seed")


def print_plans(odds, o):
    """What any plan of one bet a spin could reach here, and bold play."""
    print(odds_table.ceiling_line(odds.ceiling(o.balance, o.goal, o.max_loss), CURRENCY,
                                 odds.chip))
    print(odds_table.bold_play_line(odds.bold_play(o.balance, o.goal, o.max_loss), CURRENCY))


def save_chart(found, played, best_row, o, path):
    """The chart of the candidates as an SVG file; returns its layout for
    the window, chart(width, height, measure)."""
    charted = found.rows + ([] if played.offered else [played])

    def chart(width=800, height=320, measure=plot.estimated_width):
        return odds_chart.layout(charted, o.balance, o.goal, o.max_loss,
                                 best_row.base_unit if best_row else None,
                                 width, height, measure, played=played.base_unit)

    path.parent.mkdir(parents=True, exist_ok=True)
    files.replace(path, odds_chart.svg(chart()))
    print(f"chart: saved as {shown(o, path)}")
    return chart


def table_odds(odds_module, table, o, max_states):
    """The exact odds at this table: its maximum and smallest chip."""
    return estimates.Odds(odds_module, o.table_max, native(table.chips.smallest), max_states)


def cycle_of(table):
    """The seconds from one spin to the next at the table."""
    return table.timing.window + table.timing.spin


def save_pictures(odds, played, o, stem):
    """The two pictures of the base unit played, as SVG files beside the
    chart (`stem`-balances.svg, `stem`-risk.svg); returns their layouts for
    the window, each picture(width, height)."""
    def balances(width=480, height=385):
        return balance_chart.for_row(played, o.balance, o.goal, o.max_loss, CURRENCY, width,
                                     height)

    curve = estimates.risk_curve(odds, played.base_unit, o.balance, o.goal, o.max_loss)

    def risk(width=480, height=385):
        return risk_chart.layout(curve, o.balance, o.max_loss, played.base_unit, CURRENCY,
                                 live=played.live_odds is not None, width=width, height=height)

    saved = []
    for name, picture in (("balances", balances), ("risk", risk)):
        path = files.replace(stem.with_name(f"{stem.name}-{name}.svg"), figure.svg(picture()))
        saved.append(path)
    saved = [shown(o, path) for path in saved]
    print(f"pictures of base unit {label(played.base_unit)}: final balance saved as "
          f"{saved[0]}, risk curve as {saved[1]}")
    return [balances, risk]


def print_estimates(tarnix, odds_module, casino, table, o, echo, chart_path,
                    max_states=estimates.EXACT_STATES):
    """The table of candidates, the exactly best beside the search's pick,
    and their chart and pictures; returns the base unit 'best' plays, the
    chart, the pictures and the row of the base unit played."""
    odds = table_odds(odds_module, table, o, max_states)
    found = survey(tarnix, odds, casino, table, o, echo)
    best_row = estimates.exactly_best(found.rows)
    best, why_not_exact = estimates.best_choice(found.rows, best_row, found.pick)
    played = played_row(tarnix, odds, found, best if o.base_unit == "best" else o.base_unit,
                        o, echo)
    print_table(found, best_row, played, cycle_of(table))
    print_plans(odds, o)
    print_choice(found, best_row, best, why_not_exact, o)
    print(odds_table.footnote(found.rows, found.searched, found.worked))
    chart = save_chart(found, played, best_row, o, chart_path)
    stem = chart_path.with_name(chart_path.name.removesuffix("-odds.svg"))
    return best, chart, save_pictures(odds, played, o, stem), played


class Progress:
    """A line every few real seconds while the session plays."""

    def __init__(self, every=2.0):
        self.every, self.last = every, time.monotonic()

    def __call__(self, table, played):
        now = time.monotonic()
        if now - self.last >= self.every:
            self.last = now
            print(f"  ... spin {played.spin + 1}: {played.number}, table account "
                  f"{table.account}, {Rotelmo.format_time(table.clock.elapsed())} at the table")


def predicted(row):
    """(predicted chance of the goal, expected profit) of the base unit
    played, from its row of the table of candidates: the live session's
    exact odds, else the simulator's, else the estimate and no expected
    profit."""
    odds = row.worth
    if odds is None:
        return f"{row.percentage / 100:.4f}", ""
    return f"{estimates.odds_goal(odds):.6f}", f"{row.expected_profit:.2f}"


class Session:
    """One live session as the host runs it: its id and settings, what it
    adds to the record, and the lines it prints at the end."""

    currency = CURRENCY          # the graph shows amounts in it
    chart = None                 # the odds chart the window shows below the curve
    pictures = ()                # and the pictures of the base unit played, beside them

    def __init__(self, o, store, table, casino, session_id, started, marks):
        self.o, self.store, self.table, self.casino = o, store, table, casino
        self.started = started
        self.id = session_id
        self.marks = marks               # replay_of, what_if, predicted_chance, expected_profit
        self.target = round(o.balance, 2) + round(o.goal, 2)
        self.floor = round(o.balance, 2) - round(o.max_loss, 2)
        self.graphs_folder = store.graphs_folder
        self.window = not o.no_window
        self.stopped = None              # why the host ended it, when it did
        self.stuck = None                # SessionStuck, when the host stopped it
        self.check = None                # the money check, once the session is over
        self.record = None               # the record as kept

    def spins(self):
        return sum(r.number is not None for r in self.table.rounds)

    def numbers(self):
        return [r.number for r in self.table.rounds if r.number is not None]

    def finish(self, record, series):
        """The host's columns of the record the strategy hands over; prints
        the outcome and the money check first, before anything is kept."""
        o = self.o
        result, final = record["result"], record["final_balance"]
        reason = self.stopped or stop_reason(result, o.base_unit, o.balance, o.max_loss,
                                             o.table_max, self.numbers())
        said = [f"outcome: {result}, final balance {final} from {record['initial_balance']} "
                f"after {spins_text(self.spins())}, {record['duration']} at the table ({reason})"]
        if result == "Interrupted":
            verdict = "not checked: interrupted"
        else:
            balances = series[1] if len(series) > 1 else None
            self.check = check_money(self.table, o.base_unit, o.balance, final, balances)
            said.append(f"money check: {self.check.summary()}")
            verdict = ("ok" if not self.check.difference else "differs, allowed by the rules") \
                if self.check.ok else f"failed ({len(self.check.faults)} cases)"
        try:
            for line in said:
                print(line)
        except OSError:
            # A reader that went away (| head) must not cost the session
            # its record: the next line, once it is kept, fails the run.
            pass
        try:
            profit = money(final) - money(record["initial_balance"])
        except TypeError:
            profit = ""
        return dict(self.marks, wheel_seed=o.seed, max_loss=o.max_loss, table_max=o.table_max,
                    spins=self.spins(), stop_reason=reason,
                    started=self.started.isoformat(timespec="seconds"),
                    profit=profit, money_check=verdict)

    def why_no_spin(self):
        """Why the session, over, played no spin (for its graph)."""
        if self.stuck is not None:
            return f"the host stopped it: {self.stuck}"
        return estimates.why_no_start(self.o.base_unit, self.o.max_loss, self.o.table_max,
                                      CURRENCY)

    @property
    def kept(self):
        return any(record.session_id == self.id for record in self.store.records)

    def outcome(self):
        """(result, final balance) once the record is kept, else None."""
        kept = [record for record in self.store.records if record.session_id == self.id]
        return (kept[-1].result, kept[-1].final_balance) if kept else None

    def over(self, graph=None):
        """Where the session went, printed once it is kept."""
        if self.record is not None:
            return
        self.record = next(record for record in reversed(self.store.records)
                           if record.session_id == self.id)
        if self.check is not None and not self.check.ok:
            self.store.checks_folder.mkdir(exist_ok=True)
            path = files.replace(self.store.checks_folder / f"{self.id}-money-check.txt",
                                 "".join(f"{kind}: {fault}\n" for kind, fault
                                         in zip(self.check.kinds, self.check.faults)))
            print(f"money check: the whole list of {len(self.check.faults)} case(s) in "
                  f"{self.shown(path)}")
        print(f"session {self.id}: record in {self.shown(self.store.latest('record'))}, series "
              f"in {self.shown(self.store.latest('series'))}, report "
              f"{self.shown(self.store.latest('report'))}")
        if graph is not None:
            window = "shown in the window 'Live Stats' and " if graph.window else ""
            print(f"graph: {window}saved as {self.shown(graph.svg_path)}")

    def shown(self, path):
        """A data file's path as the player reads it."""
        return str(path) if path is None else shown(self.o, path)

    def stop(self, result, why, graph, clock):
        """Ends a session the host stopped (stuck, or interrupted) as its
        strategy would: series, record and report, the graph's curve as it
        last showed it, and the table's account as the final balance."""
        o = self.o
        # The chips of a spin under way are no longer on the table, but
        # the account gave them all the same.
        staked = self.table.at_stake()
        self.stopped = why + (f", {native(staked)} {CURRENCY} staked on the coming spin"
                              if staked else "")
        self.store.begin(self.id, self.finish)
        spins = list(graph.spins) if graph else [0]
        balances = list(graph.balances) if graph else [round(o.balance, 2)]
        final = native(self.table.account)
        if money(balances[-1]) != self.table.account:
            spins.append(self.spins())
            balances.append(final)
        duration = Rotelmo.format_time(int(clock.elapsed()))
        Rotelmo.save_balance(spins)
        Rotelmo.save_balance(balances)
        # And what the strategy does not hand over: every stake the table took.
        Rotelmo.save_balance([native(stake) for stake in self.table.stakes()])
        Rotelmo.save_data([datetime.datetime.now().strftime("%d/%m/%Y"), self.casino, STRATEGY,
                           o.base_unit, round(o.balance, 2), round(o.goal, 2), final,
                           result, duration])
        Rotelmo.send_email(self.casino, self.table, o.recipient, result, CURRENCY,
                           o.base_unit, round(o.balance, 2), final, round(o.goal, 2),
                           duration, STRATEGY,
                           from_addr=os.environ.get(SENDER_VARIABLE, DEFAULT_SENDER))


def play_session(tarnix, casino, table, o):
    """One live session with the strategy on the table's clock."""
    real_time = tarnix.time
    tarnix.time = table.clock
    try:
        tarnix.Tarnix_Strategy(casino, table, CURRENCY, o.base_unit, o.balance, o.goal,
                               o.max_loss, None, o.recipient, VERSION, True)
    finally:
        tarnix.time = real_time


def replayed_settings(o):
    """Reads the recorded session `o.replay` into `o`: its settings and
    wheel seed, with those given beside --replay in their place (a what-if),
    checked as any others.  Returns (the record, the changed settings)."""
    store = o.store
    record = store.load_record(o.replay)
    if record is None:
        raise HostFailure(f"--replay: no session {o.replay} in "
                          f"{shown(o, store.records_file)}", 2)
    if not record.wheel_seed:
        raise HostFailure(f"--replay: session {o.replay} was recorded without its wheel seed", 2)
    changed = {}
    try:
        for name, column in REPLAYED.items():
            recorded = amount(getattr(record, column))
            if name in o.given and getattr(o, name) != recorded:
                changed[name] = (recorded, getattr(o, name))
            else:
                setattr(o, name, recorded)
        o.seed = int(record.wheel_seed)
    except (ValueError, TypeError, ArgumentTypeError) as damaged:
        raise HostFailure(f"--replay: the record of session {o.replay} does not read as "
                          f"settings: {damaged}", 2) from None
    try:
        check(o)
    except UsageError as refused:
        what = "the what-if's settings" if changed else "its recorded settings"
        raise HostFailure(f"--replay {o.replay}: {what} cannot be played: {refused}", 2) \
            from None
    return record, changed


def what_if_text(changed):
    return ", ".join(f"{OPTION_NAMES[name]} {label(now)} instead of {label(then)}"
                     for name, (then, now) in changed.items())


def recorded_spins(text):
    """The spins column of a kept record in words, as it reads."""
    return spins_text(int(text)) if text.isdigit() else f"{text or 'no'} spins"


def compare_replay(recorded, record, changed):
    """Prints how the replay ended beside the recorded session; False when a
    replay (not a what-if) of a session that ended by its rules ended
    otherwise."""
    now = (record.result, str(record.final_balance), spins_text(record.spins),
           record.stop_reason)
    then = (recorded.result, recorded.final_balance, recorded_spins(recorded.spins),
            recorded.stop_reason)
    text = "{0}, final balance {1} after {2} ({3})"
    if changed:
        print(f"what-if of {recorded.session_id} ({what_if_text(changed)}): "
              f"{text.format(*now)}; the recorded session: {text.format(*then)}")
        return True
    if recorded.result in ("Interrupted", "Stopped"):
        # Nothing on the wheel says where the recorded one was cut short.
        print(f"replay of {recorded.session_id}: the recorded session was cut short "
              f"({recorded.stop_reason}) after {then[2]}; played to its end: "
              f"{text.format(*now)}")
        return True
    if now == then:
        print(f"replay of {recorded.session_id}: ended the same: {text.format(*now)}")
        return True
    print(f"replay of {recorded.session_id}: ended DIFFERENTLY: recorded "
          f"{text.format(*then)}, now {text.format(*now)}")
    return False


def run(argv, state, table_options=None, max_states=estimates.EXACT_STATES):
    o = parse_arguments(argv, default_data=HOST_FOLDER / "data")
    store = o.store
    recorded, changed = replayed_settings(o) if o.replay else (None, {})
    if o.check_settings:
        return 0
    sys.stdout.reconfigure(line_buffering=True)     # progress shows as it comes, also in a pipe
    if o.history:
        history.print_summary(store, shown(o, store.records_file))
        return 0
    if changed:
        print(f"what-if of {o.replay}: its wheel seed {o.seed} and settings from "
              f"{shown(o, store.records_file)}, with {what_if_text(changed)}")
    elif recorded:
        print(f"replay of {o.replay}: its settings and wheel seed {o.seed} from "
              f"{shown(o, store.records_file)}")
    elif o.seed is None:
        o.seed = random.SystemRandom().randrange(10**9)
        print(f"seed: {o.seed}, drawn afresh for the wheel and the estimates "
              f"(--seed {o.seed} repeats this run)")
    else:
        print(f"seed: {o.seed}, from --seed: the wheel and the estimates' random numbers "
              f"repeat from run to run")

    list_strategy(o.verbose)
    import Tarnix
    import Tarnix_Odds

    echo = Echo()
    casino = Casino()
    clock = ScaledClock(o.time_scale)
    table = VirtualTable(clock, o.seed, max_straight_up=o.table_max,
                         bankroll=round(o.balance, 2),
                         max_idle_windows=MAX_IDLE_WINDOWS, **(table_options or {}))
    session_id = store.reserve_id(datetime.datetime.now())
    marks = dict(replay_of=o.replay or "", what_if=what_if_text(changed))
    chart, pictures = None, []
    if not recorded:
        best, chart, pictures, played = print_estimates(
            Tarnix, Tarnix_Odds, casino, table, o, echo,
            store.graphs_folder / f"{session_id}-odds.svg", max_states)
        if o.base_unit == "best":
            o.base_unit = best
        marks["predicted_chance"], marks["expected_profit"] = predicted(played)
        why = estimates.why_no_start(o.base_unit, o.max_loss, o.table_max, CURRENCY)
        if why:
            print(f"base unit {label(o.base_unit)}: no session can start: {why}")

    session = state.session = Session(o, store, table, casino, session_id,
                                      datetime.datetime.now().astimezone(), marks)
    session.chart, session.pictures = chart, pictures
    Rotelmo.begin_session(store, verbose=o.verbose)
    store.begin(session.id, session.finish)
    Live_Graph.begin_session(session)
    print(f"session {session.id}: base unit {o.base_unit}, balance {o.balance}, goal {o.goal}, "
          f"loss limit {o.max_loss}, table maximum {o.table_max}, wheel seed {o.seed}, "
          f"time scale {o.time_scale}")
    graphs_before = len(Live_Graph.graphs)

    def graph():
        return Live_Graph.graphs[-1] if len(Live_Graph.graphs) > graphs_before else None

    table.on_spin = Progress()          # from the session's start
    state.table = table
    try:
        play_session(Tarnix, casino, table, o)
    except SessionStuck as stuck:
        print(f"session: stopped by the host: {stuck}")
        session.stuck = stuck
        session.stop("Stopped", "stopped by the host", graph(), clock)
        if graph():
            graph().run()
    except KeyboardInterrupt as interrupt:
        if session.kept:            # while the window waited: the session is over
            raise
        said, status = stop_signal(interrupt)
        played = state.spins()
        session.stop("Interrupted", said, graph(), clock)
        if graph():
            graph().outcome = session.outcome()
            graph().svg_path = graph().save_svg()
        session.over(graph())
        raise HostFailure(f"{said} after {spins_text(played)}; session {session.id} "
                          f"kept as Interrupted", status) from None
    session.over(graph())
    status = 0 if session.check.ok else 1
    if recorded and not compare_replay(recorded, session.record, changed):
        status = 1
    return 3 if session.stopped else status


class RunState:
    """What the top-level handler reports on."""
    table = None
    session = None

    def spins(self):
        return sum(r.number is not None for r in self.table.rounds) if self.table else 0


def main(argv=None, table_options=None, max_states=estimates.EXACT_STATES):
    """Every expected failure ends as one line on standard error.
    `table_options`: the virtual table's chips and timing, when not its own;
    `max_states`: the most states the exact odds of one setting may take."""
    state = RunState()
    signal.signal(signal.SIGTERM, terminate)
    try:
        return run(argv, state, table_options, max_states)
    except KeyboardInterrupt as interrupt:
        said, status = stop_signal(interrupt)
        if state.table is None:
            # During the estimates: no session has begun.
            return _fail(f"{said} before the session began; nothing was played or kept",
                         status)
        # While the window waits the session is over and kept: say so.
        kept = state.session is not None and state.session.kept
        return _fail(f"{said} after {spins_text(state.spins())}"
                     + (f", with session {state.session.id} over and kept" if kept else ""),
                     status)
    except HostFailure as failure:
        return _fail(str(failure), failure.status)
    except StoreError as failure:
        return _fail(str(failure), 1)
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        return _fail(f"{where}{error.strerror or error}", 1)


def _fail(message, status):
    print(f"run-host: {message}", file=sys.stderr, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
