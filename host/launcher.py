"""Starts the host: lists the strategy on the page, prints the estimates for
the settings, and plays one live session at the virtual table with the live
graph, then checks the table's money against the session's.

    python3 launcher.py [options]        (see --help)

It is a script of its own so that Rotelmo stays a module: the strategy's
`import Rotelmo` must find the very module this host runs with.
"""

import argparse
import importlib
import sys
import time
from pathlib import Path

import Live_Graph
import Rotelmo
from clock import ScaledClock
from money_check import check_money
from virtual_table import Casino, VirtualTable

HOST_FOLDER = Path(__file__).resolve().parent
PAGE = HOST_FOLDER / "index.html"
ENTRY = '<option value="Tarnix">Tarnix</option>'
CURRENCY, VERSION = "EUR", "version1"


def amount(text):
    """An amount as the host's settings hold it: int when whole, else float."""
    value = float(text)
    return int(value) if value.is_integer() and "." not in text else value


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="run-host",
        description="Lists the Tarnix strategy on the host's page, prints its success "
                    "percentage and best base unit for the settings, then plays one live "
                    "session at a virtual single-zero table and checks the table's money "
                    "against the session's balance.",
        epilog="The session's record (sessions.csv), its two series (series.jsonl) and the "
               "graph (an SVG file) go to the folder data/ beside the host's page, the report "
               "(an .eml file) to outbox/; with a display the graph is also shown in a window, "
               "and the host ends when it is closed. Exit status 1: the money check found a "
               "difference that no rule explains.")
    parser.add_argument("--base-unit", type=amount, default=1,
                        help="stake of one straight-up bet at level 1 (default 1)")
    parser.add_argument("--balance", type=amount, default=1000,
                        help="starting balance (default 1000)")
    parser.add_argument("--goal", type=amount, default=100,
                        help="profit at which the session is won (default 100)")
    parser.add_argument("--max-loss", type=amount, default=1000,
                        help="loss limit of the session (default 1000)")
    parser.add_argument("--seed", type=int, default=7,
                        help="seed of the table's wheel (default 7)")
    parser.add_argument("--time-scale", type=float, default=0.01,
                        help="real seconds per second at the table: 1 plays in real time, "
                             "0 at once (default 0.01: a spin of 27 s takes about 0.3 s)")
    parser.add_argument("--table-max", type=amount, default=500,
                        help="table maximum on one straight-up number (default 500)")
    parser.add_argument("--recipient", default="player@example.org",
                        help="address the session report goes to")
    parser.add_argument("--no-window", action="store_true",
                        help="draw no window even with a display: the graph goes to an SVG file")
    options = parser.parse_args(argv)
    if options.time_scale < 0:
        parser.error("--time-scale cannot be negative")
    return options


def list_strategy():
    """Imports the installer, twice: the page lists the strategy once, also
    when an earlier run listed it already."""
    installer = importlib.import_module("Add_strategy_Tarnix")
    # A second import in the same process must not edit the page again.
    del sys.modules["Add_strategy_Tarnix"]
    again = importlib.import_module("Add_strategy_Tarnix")
    listed = PAGE.read_text().count(ENTRY)
    same = "the same module" if again is installer else "A DIFFERENT MODULE"
    print(f"page: imported Add_strategy_Tarnix twice ({same}); {PAGE.name} lists Tarnix "
          f"{listed} time(s)")
    return listed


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


def main(argv=None):
    o = parse_arguments(argv)
    sys.stdout.reconfigure(line_buffering=True)     # progress shows as it comes, also in a pipe
    Live_Graph.use_window = not o.no_window

    if list_strategy() != 1:
        print("page: the strategy should be listed exactly once")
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
    play_session(Tarnix, casino, table, o)
    graph = Live_Graph.graphs[-1] if len(Live_Graph.graphs) > graphs_before else None
    return 0 if report(table, o, graph).ok else 1


if __name__ == "__main__":
    sys.exit(main())
