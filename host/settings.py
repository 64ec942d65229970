"""The launcher's settings: its options, and the checks that refuse a
setting before anything runs, each with a one-line message naming it."""

import argparse
import email.utils
import math
import os
import sys
from pathlib import Path

from chips import ChipSet, money, native
from estimates import EXACT_STATES
from store import Store
from virtual_table import DEFAULT_CHIPS

CURRENCY = "EUR"         # of the virtual table
SENDER_VARIABLE = "TARNIX_REPORT_SENDER"
DEFAULT_SENDER = "tarnix-reports@localhost"

# The limits, and why: at a goal and a loss limit of 2000 the host solves
# the exact odds of every candidate of its table within 10 s in all (the
# states grow with goal plus loss limit over the base unit); the balance
# alone does not lengthen sessions until amounts no longer fit hundredths
# on 64 bits (README, "The host").
LIMITS = {"balance": 10**9, "goal": 2000, "max_loss": 2000, "base_unit": 10**5,
          "table_max": 10**9}
OVER_THE_LIMIT = {"balance": "the estimates would run for minutes",
                  "goal": "the exact odds of the table would take over 10 s",
                  "max_loss": "the exact odds of the table would take over 10 s"}
MAX_TIME_SCALE = 10

# The settings of a session, with their defaults.  A replay takes them from
# its record; any given beside --replay make it a what-if.
SESSION_DEFAULTS = {"base_unit": "best", "balance": 1000, "goal": 100, "max_loss": 1000,
                    "table_max": 500}
OPTION_NAMES = {"base_unit": "--base-unit", "balance": "--balance", "goal": "--goal",
                "max_loss": "--max-loss", "table_max": "--table-max", "seed": "--seed"}


# The README says the same in its first screen.
WHAT_TARNIX_BETS = (
    "What Tarnix bets.  On every spin 29 units on 31 of the 37 numbers: one unit "
    "straight up on each of 0, 12 and 19, five units on each of the six lines 1-6 and "
    "31-36, and four on each of the corners 7-8-10-11, 14-15-17-18, 20-21-23-24 and "
    "25-26-28-29; only 9, 13, 16, 22, 27 and 30 lose it all.  A unit is the base unit "
    "at level 1 and four times as much at each level above (the first stake is 29 base "
    "units: 2900 at base unit 100).  A straight-up or corner number wins 7 units and "
    "takes the level down by one; a six-line number wins 1 unit and the same stake is "
    "placed again, the ninth since the last straight-up or corner hit also taking the "
    "level down; any other number loses the 29 units and takes the level up by one.  "
    "The session stops when its balance reaches the starting balance plus the goal, when "
    "the next stake would take it below the loss floor (the starting balance less the "
    "loss limit), or when a unit of its level is over the table maximum on a straight-up "
    "number.")


class Paragraphs(argparse.HelpFormatter):
    """Wraps the description as the default does, paragraph by paragraph."""

    def _fill_text(self, text, width, indent):
        return "\n\n".join(super(Paragraphs, self)._fill_text(part, width, indent)
                            for part in text.split("\n\n"))


class UsageError(Exception):
    """A setting that is refused; exit status 2."""


class Parser(argparse.ArgumentParser):
    """Errors as one line: the program, the error, where to look."""

    def error(self, message):
        self.exit(2, f"{self.prog}: error: {message} (see --help)\n")


def finite(text):
    """A finite number, as a float."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def amount(text):
    """An amount as the host's settings hold it: int when whole, else float."""
    value = finite(text)
    return int(value) if value.is_integer() and "." not in text else value


def base_unit(text):
    return text if text == "best" else amount(text)


def session_id(text):
    if not text:
        raise argparse.ArgumentTypeError("an empty session id names no session")
    return text


def folder(text):
    if not text:
        raise argparse.ArgumentTypeError("an empty name names no folder")
    return text


def shown(value):
    """A setting as a message shows it: huge ones in short."""
    return f"{value:.6g}" if abs(value) >= 10**15 else str(value)


def _limit(name):
    return _limit_of(LIMITS[name])


def _limit_of(value):
    if value < 10**4:
        return str(value)
    return f"{value:.0e}".replace("e+0", "e").replace("1e", "10^")


def build_parser():
    # No abbreviated options: ./run-host reads --help, --history and
    # --verbose by their full names, and a --his it did not see built the
    # modules first.
    parser = Parser(
        prog="run-host", allow_abbrev=False,
        description="Lists the Tarnix strategy on the host's page, prints for every base unit "
                    "the table offers its exact chance of reaching the goal at this table, the "
                    "simulator's and an estimate from 10000 simulated sessions, what a session "
                    "is worth, and the best any plan of one bet a spin could do; then plays "
                    "one live session at a virtual single-zero table and checks the table's "
                    "money against the session's balance.\n\n" + WHAT_TARNIX_BETS,
        formatter_class=Paragraphs,
        epilog="Each session gets an id (its start time); its record (sessions.csv), its "
               "series (series.jsonl: the spins and the balances, and for a session the host "
               "stopped or the player interrupted a third, the stakes the table took), its "
               "graph (graphs/ID.svg) and its report "
               "(reports/ID-....eml) go to the data folder. With a display the graph is also "
               "shown in a window, and the host ends when the window is closed (--no-window "
               "skips it). Limits, so that the exact odds of every candidate of the table are "
               "solved within 10 s in all and the estimates within seconds: balance and table "
               f"maximum at most {_limit('balance')}, goal and loss "
               f"limit at most {_limit('goal')}, base unit at most {_limit('base_unit')}. "
               "Exit status: 0 done; 1 the money check found a difference that no rule "
               "explains, or a file could not be written; 2 a setting is refused; 3 the host "
               "stopped a stuck session; 130 interrupted by Ctrl-C, 143 terminated by "
               "SIGTERM (either way a session under way is kept as \"Interrupted\").")
    parser.add_argument("--base-unit", type=base_unit, default=None,
                        help="stake of one straight-up bet at level 1, or 'best' (the "
                             "default) for the candidate of the best exact chance (the best "
                             "estimate where one with too many states to solve might be "
                             "better)")
    parser.add_argument("--balance", type=amount, default=None,
                        help="starting balance (default 1000)")
    parser.add_argument("--goal", type=amount, default=None,
                        help="profit at which the session is won (default 100)")
    parser.add_argument("--max-loss", type=amount, default=None,
                        help="loss limit of the session, at most the balance: the table "
                             "stakes only money the account holds (default 1000)")
    parser.add_argument("--seed", type=int, default=None,
                        help="seed (0 or more) of the table's wheel and of the estimates' random numbers, "
                             "so that the whole run repeats (default: a fresh seed, printed)")
    parser.add_argument("--time-scale", type=finite, default=0.01,
                        help="real seconds per second at the table: 1 plays in real time, "
                             "0 at once (default 0.01: a spin of 27 s takes about 0.3 s)")
    parser.add_argument("--table-max", type=amount, default=None,
                        help="table maximum on one straight-up number (default 500)")
    parser.add_argument("--recipient", default="player@example.org",
                        help="address the session report goes to")
    parser.add_argument("--data-dir", type=folder, default=None,
                        help="folder of the records, series, graphs and reports, a relative "
                             "one from the folder the command runs in (./run-host: data/ at "
                             "the project's root, which git ignores; else data/ beside the "
                             "host's page)")
    parser.add_argument("--replay", metavar="ID", type=session_id, default=None,
                        help="play the recorded session ID again, from its record, and say "
                             "whether it ended the same; with --base-unit, --balance, --goal, "
                             "--max-loss or --table-max, a what-if: the same wheel with those "
                             "settings changed")
    parser.add_argument("--history", action="store_true",
                        help="print a summary of the kept sessions (goals reached against "
                             "their predicted chances, profit against the expected) and stop")
    parser.add_argument("--no-window", action="store_true",
                        help="draw no window even with a display: the graph goes to an SVG file")
    parser.add_argument("--verbose", action="store_true",
                        help="also print what the host itself does (the page, the sound, "
                             "where the files go)")
    parser.add_argument("--check-settings", action="store_true", help=argparse.SUPPRESS)
    # The folder the player ran the command in, for a relative --data-dir;
    # ./run-host runs the launcher from another.
    parser.add_argument("--working-dir", default=None, help=argparse.SUPPRESS)
    return parser


def address_problem(address):
    """Why `address` cannot head a report, or None."""
    if any(c in address for c in "\r\n"):
        return "holds a line feed"
    if any(ord(c) < 32 or ord(c) == 127 for c in address):
        return "holds a control character"
    addresses = email.utils.getaddresses([address])
    if len(addresses) != 1 or "@" not in addresses[0][1]:
        return "is not one e-mail address"
    local, _, domain = addresses[0][1].rpartition("@")
    if not local or not domain:
        return "is not one e-mail address"
    if not domain.isascii():
        return "has a domain that is not ASCII (write it in its xn-- form)"
    if not local.isascii():
        # A From: or To: header cannot carry it without SMTPUTF8.
        return "has a part before the @ that is not ASCII"
    return None


def check(o, chips=DEFAULT_CHIPS, environ=os.environ):
    """Raises UsageError for the first setting that cannot be played."""
    smallest = native(ChipSet(chips).smallest)
    positive = {"balance": "--balance", "goal": "--goal", "max_loss": "--max-loss"}
    if o.base_unit != "best":
        if o.base_unit <= 0:
            raise UsageError(f"--base-unit must be above 0, not {o.base_unit}")
        if money(o.base_unit) < money(smallest):
            raise UsageError(f"--base-unit {o.base_unit} is below the table's smallest chip "
                             f"{smallest}")
        if o.base_unit > LIMITS["base_unit"]:
            raise UsageError(f"--base-unit {shown(o.base_unit)} is over the limit {_limit('base_unit')}")
    for name, option in positive.items():
        value = getattr(o, name)
        # The session rounds these to hundredths: 0.004 plays as 0.
        if round(value, 2) <= 0:
            what = "there is nothing to play for" if name == "goal" else "it must be above 0"
            rounded = "" if value <= 0 else " (0 once rounded to hundredths)"
            raise UsageError(f"{option} {value}{rounded}: {what}")
        if value > LIMITS[name]:
            raise UsageError(f"{option} {shown(value)} is over the limit {_limit(name)} "
                             f"({OVER_THE_LIMIT[name]})")
    if money(o.table_max) < money(smallest):
        raise UsageError(f"--table-max {o.table_max} is below the table's smallest chip "
                         f"{smallest}")
    if o.table_max > LIMITS["table_max"]:
        raise UsageError(f"--table-max {shown(o.table_max)} is over the limit {_limit('table_max')}")
    if round(o.balance, 2) - round(o.max_loss, 2) < 0:
        raise UsageError(f"--max-loss {shown(o.max_loss)} is over the balance {shown(o.balance)}: "
                         f"the table cannot stake money the account does not hold")
    if o.seed is not None and o.seed < 0:
        # random.seed takes an int's absolute value: -1 would play 1's wheel.
        raise UsageError(f"--seed must be 0 or more, not {o.seed}: the wheel would play "
                         f"--seed {-o.seed}'s numbers")
    if not 0 <= o.time_scale <= MAX_TIME_SCALE:
        raise UsageError(f"--time-scale must be from 0 to {MAX_TIME_SCALE}, not {o.time_scale}")
    problem = address_problem(o.recipient)
    if problem:
        raise UsageError(f"--recipient {o.recipient!r} {problem}")
    sender = environ.get(SENDER_VARIABLE)
    if sender is not None:
        problem = address_problem(sender)
        if problem:
            raise UsageError(f"{SENDER_VARIABLE}={sender!r} {problem}")


def with_defaults(o):
    """`o` with every session setting it was not given at its default, and
    `o.given`: the names of those it was given."""
    o.given = {name for name in OPTION_NAMES if getattr(o, name) is not None}
    for name, default in SESSION_DEFAULTS.items():
        if getattr(o, name) is None:
            setattr(o, name, default)
    return o


def data_folder(o, default):
    """The data folder: --data-dir, a relative one from the folder the
    command ran in; else `default`."""
    if o.data_dir is None:
        return Path(default)
    return Path(o.working_dir or os.getcwd()) / Path(o.data_dir).expanduser()


def check_replay(o):
    """What may come with --replay: session settings (a what-if), not a seed."""
    if "seed" in o.given:
        raise UsageError("--seed with --replay: a replay plays the recorded wheel")
    if o.base_unit == "best" and "base_unit" in o.given:
        raise UsageError("--base-unit best with --replay: a replay plays one base unit, "
                         "give it as a number")
    if o.history:
        raise UsageError("--history with --replay: the summary plays nothing")


def parse_arguments(argv=None, environ=os.environ, default_data=None):
    """The options, checked, with `o.store`: the store of the data folder;
    a refused one exits with status 2 and one line.  The settings of a
    replay are checked once its record is read (replayed_settings)."""
    parser = build_parser()
    o = with_defaults(parser.parse_args(argv))
    try:
        if o.replay is not None:
            check_replay(o)
        else:
            check(o, environ=environ)
        o.store = Store(data_folder(o, default_data or Path(__file__).resolve().parent / "data"))
        problem = o.store.problem()
        if problem:
            raise UsageError(problem)
    except UsageError as refused:
        parser.error(str(refused))
    return o


if __name__ == "__main__":
    sys.exit("Start the host with launcher.py.")
