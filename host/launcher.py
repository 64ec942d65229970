"""Starts the host: lists the strategy on the page, prints the estimates for
the settings, and plays one live session at the virtual table with the live
graph, then checks the table's money against the session's.

    python3 launcher.py [options]        (see --help)

It is a script of its own so that Rotelmo stays a module: the strategy's
`import Rotelmo` must find the very module this host runs with.
"""

import importlib
import random
import sys
import time
from pathlib import Path

import Live_Graph
import Rotelmo
from clock import ScaledClock
from money_check import check_money
from settings import parse_arguments
from virtual_table import Casino, VirtualTable

HOST_FOLDER = Path(__file__).resolve().parent
PAGE = HOST_FOLDER / "index.html"
ENTRY = '<option value="Tarnix">Tarnix</option>'
CURRENCY, VERSION = "EUR", "version1"


def list_strategy():
    """Imports the installer, which lists the strategy on the page once."""
    importlib.import_module("Add_strategy_Tarnix")
    listed = PAGE.read_text().count(ENTRY)
    if listed != 1:
        raise HostFailure(f"{PAGE.name} lists Tarnix {listed} times, not once")
    print(f"page: {PAGE.name} lists Tarnix")


class HostFailure(Exception):
    """An expected failure of the run: one line on standard error."""

    def __init__(self, message, status=1):
        super().__init__(message)
        self.status = status


def print_estimates(tarnix, casino, table, o):
    started = time.monotonic()
    percentage = tarnix.Tarnix_Percentage(o.base_unit, o.balance, o.goal, o.max_loss)
    print(f"success percentage: {percentage:.2f} % for base unit {o.base_unit} "
          f"({time.monotonic() - started:.1f} s)")
    started = time.monotonic()
    best, best_percentage = tarnix.Tarnix_Optimal_Base_Unit(
        casino, table, CURRENCY, o.balance, o.goal, o.max_loss)
    print(f"best base unit: {best} with {best_percentage:.2f} % among "
          f"{Rotelmo.get_base_units(casino, table, CURRENCY)} "
          f"({time.monotonic() - started:.1f} s)")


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


def play_session(tarnix, casino, table, o):
    """One live session with the strategy on the table's clock."""
    real_time = tarnix.time
    tarnix.time = table.clock
    try:
        tarnix.Tarnix_Strategy(casino, table, CURRENCY, o.base_unit, o.balance, o.goal,
                               o.max_loss, None, o.recipient, VERSION, True)
    finally:
        tarnix.time = real_time


def report(table, o, graph):
    record = Rotelmo.store.records[-1]
    print(f"outcome: {record[7]}, final balance {record[6]} from {record[4]} "
          f"after {len(table.rounds)} spin(s), {record[8]} at the table")
    check = check_money(table, o.base_unit, o.balance, record[6], Rotelmo.store.series[-1])
    print(f"money check: {check.summary()}")
    store = Rotelmo.store
    print(f"record: {store.latest('record')}")
    print(f"series: {store.latest('series')} (the last two lines: spins, then balances)")
    print(f"report: {store.latest('report')}")
    shown = "shown in the window 'Live Stats', and " if graph and graph.window else ""
    print(f"graph: {shown}saved as {graph.svg_path if graph else None}")
    return check


def run(argv, state):
    o = parse_arguments(argv)
    if o.check_settings:
        return 0
    sys.stdout.reconfigure(line_buffering=True)     # progress shows as it comes, also in a pipe
    Live_Graph.use_window = not o.no_window
    if o.seed is None:
        o.seed = random.SystemRandom().randrange(10**9)
    if o.base_unit == "best":
        o.base_unit = 1     # until the estimates pick it

    list_strategy()
    import Tarnix

    casino = Casino()
    clock = ScaledClock(o.time_scale)
    table = VirtualTable(clock, o.seed, max_straight_up=o.table_max,
                         bankroll=round(o.balance, 2), on_spin=Progress())
    print_estimates(Tarnix, casino, table, o)

    print(f"session: base unit {o.base_unit}, balance {o.balance}, goal {o.goal}, "
          f"loss limit {o.max_loss}, table maximum {o.table_max}, wheel seed {o.seed}, "
          f"time scale {o.time_scale}")
    graphs_before = len(Live_Graph.graphs)
    Rotelmo.begin_session()
    state.table = table
    play_session(Tarnix, casino, table, o)
    graph = Live_Graph.graphs[-1] if len(Live_Graph.graphs) > graphs_before else None
    return 0 if report(table, o, graph).ok else 1


class RunState:
    """What the top-level handler reports on: the table of the session."""
    table = None

    def spins(self):
        return len(self.table.numbers) if self.table else 0


def main(argv=None):
    """Every expected failure ends as one line on standard error."""
    state = RunState()
    try:
        return run(argv, state)
    except KeyboardInterrupt:
        return _fail(f"interrupted after {state.spins()} spins", 130)
    except HostFailure as failure:
        return _fail(str(failure), failure.status)
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        return _fail(f"{where}{error.strerror or error}", 1)


def _fail(message, status):
    print(f"run-host: {message}", file=sys.stderr, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
