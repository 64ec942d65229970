"""Rotelmo, the host application, as a strategy sees it: reading the table,
clicking on it, chips, time, storage and the report.  Here the table is the
virtual one of virtual_table.py; `table` is that table's object.

Start the host with launcher.py: run as a script, this module would be
`__main__`, and a strategy's `import Rotelmo` would load a second copy.
"""

import sys
from datetime import datetime
from pathlib import Path

from report import build_report
from store import Store
from layout import corner, six_line, straight_up
from virtual_table import VirtualTable

HOST_FOLDER = Path(__file__).resolve().parent

# The strategy's calls carry no context: the host names the store of the
# session it plays, and whether to say what it does, in begin_session.
store = Store(HOST_FOLDER / "data")
_verbose = True

MESSAGE = "The table is getting ready. Betting starts with the next open window."


def _table(table):
    if not isinstance(table, VirtualTable):
        raise TypeError(f"Rotelmo plays at a VirtualTable, not at {type(table).__name__}")
    return table


# Reading the table

def max_bets(casino, table):
    return _table(table).max_bets()


def is_light(casino, table):
    return _table(table).is_light()


def can_I_bet(casino, table):
    return _table(table).can_i_bet()


def bet_time_closed(casino, table):
    return _table(table).bet_time_closed()


def result_check(casino, table, mode):
    return _table(table).result_check()


# Sound

def mute(casino, table):
    table = _table(table)
    if _verbose:
        print(f"[Rotelmo] muting the sound of {table}")


_spoken = set()


def begin_session(session_store=None, verbose=None):
    """A new session: what it hands over goes to `session_store` (else to
    the store as it stands), and its messages are spoken afresh."""
    global store, _verbose
    if session_store is not None:
        store = session_store
    if verbose is not None:
        _verbose = verbose
    _spoken.clear()


def speak_message():
    # A strategy repeats the message while the table gets ready; the host
    # says each message once a session.
    if MESSAGE not in _spoken:
        _spoken.add(MESSAGE)
        if _verbose:
            print(f'[Rotelmo] speaking: "{MESSAGE}"')


# Chips and clicks

def find_best_combination(casino, table, currency, amount, version):
    return _table(table).decompose(amount)


def get_base_units(casino, table, currency):
    """The table's chips up to its straight-up maximum."""
    table = _table(table)
    return [chip for chip in table.chip_values() if chip <= table.max_bets()[0]]


def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
    _table(table).select_chip(chip)


def click_on_number(casino, table, number):
    _table(table).place(straight_up(number))


def click_on_six(casino, table, index):
    _table(table).place(six_line(index))


def click_on_square(casino, table, lowest, highest):
    _table(table).place(corner(lowest, highest))


def click_at_repeat(casino, table, initial_balance, version):
    _table(table).repeat()


def click_at_double(casino, table, initial_balance, version):
    _table(table).double()


# Time, storage and the report

def format_time(seconds):
    """Whole seconds as H:MM:SS."""
    seconds = int(seconds)
    if seconds < 0:
        raise ValueError("a duration cannot be negative")
    hours, rest = divmod(seconds, 3600)
    minutes, seconds = divmod(rest, 60)
    return f"{hours}:{minutes:02d}:{seconds:02d}"


def save_balance(values):
    store.save_series(values)


def save_data(record):
    store.save_record(record)


def send_email(casino, table, to_addr, result, currency, base_unit, initial_balance,
               balance, goal, total_time, strategy, *, from_addr):
    message = build_report(casino, table, to_addr, result, currency, base_unit,
                           initial_balance, balance, goal, total_time, strategy, from_addr)
    session = store.session_id or f"{datetime.now():%Y%m%d-%H%M%S}"
    store.save_report(message, f"{session}-{strategy}-{result}")


if __name__ == "__main__":
    sys.exit("Start the host with launcher.py; Rotelmo.py is the module strategies import.")
