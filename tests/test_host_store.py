"""What the stand-in host keeps: durations, series, records, the report as
an .eml file, and what its sound functions say."""

import csv
import datetime
import io
import itertools
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest
from contextlib import redirect_stdout
from unittest import mock
from email import policy
from email.parser import BytesParser
from pathlib import Path

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import Rotelmo  # noqa: E402
import files  # noqa: E402
import history  # noqa: E402
from clock import ScaledClock  # noqa: E402
import store  # noqa: E402
from store import RECORD_FIELDS, Store, StoreError, unique_id  # noqa: E402
from virtual_table import Casino, VirtualTable  # noqa: E402

REPORT = ("virtual", "table", "player@example.org", "Won", "EUR", 0.5, 1000, 1100.5,
          100, "0:15:28", "Tarnix")


class ShownPathTest(unittest.TestCase):
    def test_a_data_file_inside_the_folder_of_the_command_is_named_from_there(self):
        with tempfile.TemporaryDirectory() as where:
            folder = Path(where)
            (folder / "run" / "data").mkdir(parents=True)
            (folder / "run" / "link").symlink_to(folder / "run" / "data")
            inside = folder / "run" / "data" / "graphs" / "ID.svg"
            self.assertEqual(files.shown(inside, folder / "run"), "data/graphs/ID.svg")
            self.assertEqual(files.shown(folder / "run" / "link" / "x.csv", folder / "run"),
                             "link/x.csv")
            # Outside it, or out of it by "..", the path as it is.
            outside = folder / "elsewhere" / "sessions.csv"
            self.assertEqual(files.shown(outside, folder / "run"), str(outside))
            up = folder / "run" / ".." / "elsewhere" / "sessions.csv"
            self.assertEqual(files.shown(up, folder / "run"), str(up))
            # Without a folder, from the current one.
            self.assertEqual(files.shown(Path.cwd() / "data" / "x.csv"), "data/x.csv")


class StoreFolder(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)
        self.addCleanup(Rotelmo.begin_session, Rotelmo.store)
        Rotelmo.begin_session(Store(self.folder / "data"))

    def hand_over(self, session_id, spins, balances, record):
        """A session's end as the strategy hands it over."""
        Rotelmo.store.begin(session_id, lambda kept, series: HOST_COLUMNS)
        Rotelmo.save_balance(spins)
        Rotelmo.save_balance(balances)
        Rotelmo.save_data(record)
        Rotelmo.send_email(*REPORT, from_addr="tarnix@reports.example")


class FormatTimeTest(unittest.TestCase):
    def test_whole_seconds_as_hours_minutes_seconds(self):
        for seconds, text in ((0, "0:00:00"), (59, "0:00:59"), (60, "0:01:00"),
                              (3599, "0:59:59"), (3600, "1:00:00"), (36061, "10:01:01"),
                              (59.9, "0:00:59")):
            with self.subTest(seconds=seconds):
                self.assertEqual(Rotelmo.format_time(seconds), text)
        with self.assertRaises(ValueError):
            Rotelmo.format_time(-1)


HOST_COLUMNS = dict(wheel_seed=7, max_loss=1000, table_max=500, spins=2,
                    stop_reason="goal reached", started="2026-03-05T12:00:00+01:00")
RECORD = ["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"]


class SavesTest(StoreFolder):
    def test_records_and_series_round_trip_with_the_hosts_columns(self):
        spins, balances = [0, 0, 1, 1], [100, 100, 107.5, 107.5]
        record = ["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"]
        self.hand_over("20260305-120000", spins, balances, record)
        self.hand_over("20260305-120000-2", [0, 0], [100, 100], record[:6] + [100, "Tied", "0:00:09"])
        with (self.folder / "data" / "sessions.csv").open(newline="") as rows:
            rows = list(csv.reader(rows))
        self.assertEqual(rows[0], ["date", "casino", "strategy", "base_unit", "initial_balance",
                                   "goal", "final_balance", "result", "duration", "wheel_seed",
                                   "max_loss", "table_max", "spins", "stop_reason", "started",
                                   "session_id", "replay_of", "what_if", "profit",
                                   "predicted_chance", "expected_profit", "money_check"])
        self.assertEqual(rows[1], ["05/03/2026", "Virtual Casino", "Tarnix", "1", "100", "7",
                                   "107.5", "Won", "0:01:04", "7", "1000", "500", "2",
                                   "goal reached", "2026-03-05T12:00:00+01:00", "20260305-120000",
                                   "", "", "", "", "", ""])
        self.assertEqual(len(rows), 3)

        later = Store(self.folder / "data")     # read back by a later run
        first = later.load_record("20260305-120000")
        self.assertEqual(first.final_balance, "107.5")
        self.assertEqual(first.stop_reason, "goal reached")
        self.assertEqual(later.load_record("20260305-120000-2").result, "Tied")
        self.assertIsNone(later.load_record("20260305-115959"))
        self.assertEqual(later.load_series("20260305-120000"),
                         {"spins": spins, "balances": balances})
        self.assertEqual(later.load_series("20260305-120000-2"),
                         {"spins": [0, 0], "balances": [100, 100]})
        # The id names the report, and a later session of the same second gets its own.
        self.assertEqual(Rotelmo.store.latest("report").name, "20260305-120000-2-Tarnix-Won.eml")
        started = datetime.datetime(2026, 3, 5, 12, 0, 0)
        self.assertEqual(unique_id(started, later.taken_ids()), "20260305-120000-3")
        self.assertEqual(unique_id(started, set()), "20260305-120000")

    def test_a_record_of_the_wrong_length_is_refused(self):
        with self.assertRaises(ValueError):
            Rotelmo.save_data(["05/03/2026"] * 8)

    def test_nothing_is_kept_before_the_report(self):
        Rotelmo.store.begin("20260305-120000", lambda kept, series: HOST_COLUMNS)
        Rotelmo.save_balance([0, 0])
        Rotelmo.save_balance([100, 100])
        Rotelmo.save_data(["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 100, "Tied", "0:00:09"])
        self.assertFalse((self.folder / "data").exists())     # interrupted here: nothing stays
        self.assertEqual(Rotelmo.store.records, [])

    def test_a_report_that_cannot_be_written_takes_back_the_record_and_series(self):
        record = ["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"]
        self.hand_over("20260305-120000", [0, 0, 1], [100, 100, 107.5], record)
        data = self.folder / "data"
        before = {name: (data / name).read_bytes() for name in ("sessions.csv", "series.jsonl")}
        reports = data / "reports"
        reports.rename(data / "kept")
        reports.write_text("")                     # no folder can be made for the report
        with self.assertRaises(StoreError) as failure:
            self.hand_over("20260305-120100", [0, 0], [100, 100], record)
        self.assertIn("were not kept", str(failure.exception))
        self.assertIn(str(reports), str(failure.exception))
        after = {name: (data / name).read_bytes() for name in ("sessions.csv", "series.jsonl")}
        self.assertEqual(after, before)
        self.assertEqual(len(Rotelmo.store.records), 1)

    def test_an_interruption_while_writing_takes_back_what_was_written(self):
        record = ["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"]
        self.hand_over("20260305-120000", [0, 0, 1], [100, 100, 107.5], record)
        data = self.folder / "data"
        before = sorted((p.name, p.read_bytes()) for p in data.rglob("*") if p.is_file())

        # Ctrl-C after the series and the record, as the report is formed.
        with mock.patch.object(Rotelmo, "build_report", side_effect=KeyboardInterrupt):
            with self.assertRaises(KeyboardInterrupt):
                self.hand_over("20260305-120100", [0, 0], [100, 100], record)
        # ... and as the files are written, after the journal was.
        with mock.patch.object(store.files, "replace", side_effect=KeyboardInterrupt):
            with self.assertRaises(KeyboardInterrupt):
                self.hand_over("20260305-120200", [0, 0], [100, 100], record)
        after = sorted((p.name, p.read_bytes()) for p in data.rglob("*") if p.is_file())
        self.assertEqual(after, before)

    def test_an_earlier_hosts_records_gain_the_new_columns_empty(self):
        data = self.folder / "data"
        data.mkdir()
        old = ("date,casino,strategy,base_unit,initial_balance,goal,final_balance,result,"
               "duration\r\n04/03/2026,Virtual Casino,Tarnix,1,1000,100,1101,Won,0:18:37\r\n")
        (data / "sessions.csv").write_bytes(old.encode())
        record = ["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"]
        self.hand_over("20260305-120000", [0, 0, 1], [100, 100, 107.5], record)
        rows = Store(data).load_records()
        self.assertEqual([row.session_id for row in rows], ["", "20260305-120000"])
        self.assertEqual(rows[0].final_balance, "1101")
        self.assertEqual(rows[0].wheel_seed, "")
        (data / "sessions.csv").write_text("when,what\n1,2\n")
        with self.assertRaises(StoreError):
            self.hand_over("20260305-120100", [0, 0, 1], [100, 100, 107.5], record)


# A session handed over in a fresh interpreter that kills itself (SIGKILL)
# at the n-th time a file reaches the disk: 1 the journal, 2 the report,
# 3 the series, 4 the record; 0 never.
KILLED = """
    import os, signal, sys
    sys.path.insert(0, {host!r})
    import Rotelmo
    from store import Store
    from virtual_table import Casino
    synced, kill_at = [0], {kill_at}
    real_fsync = os.fsync

    def fsync(descriptor):
        real_fsync(descriptor)
        synced[0] += 1
        if synced[0] == kill_at:
            os.kill(os.getpid(), signal.SIGKILL)

    os.fsync = fsync
    Rotelmo.store = Store({data!r})
    Rotelmo.store.begin({session!r}, lambda record, series: {{"spins": 1}})
    Rotelmo.save_balance([0, 1])
    Rotelmo.save_balance([100, 107])
    Rotelmo.save_data(["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107, "Won", "0:00:54"])
    Rotelmo.send_email("virtual", "table", "player@example.org", "Won", "EUR", 1, 100, 107, 7,
                       "0:00:54", "Tarnix", from_addr="tarnix@reports.example")
"""

# Session ids reserved by a fresh interpreter, all for one start time.
RESERVING = """
    import datetime, sys
    sys.path.insert(0, {host!r})
    from store import Store
    store = Store({data!r})
    for _ in range(5):
        print(store.reserve_id(datetime.datetime(2026, 3, 5, 12, 0, 0)))
"""


def fresh_interpreter(code, **values):
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code.format(
        host=str(support.HOST_DIR), **values))], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))


def can_mount():
    return shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "-rm", "true"], capture_output=True).returncode == 0


class KeptTogetherTest(StoreFolder):
    """A session's series, record and report are kept together or not at all."""

    def kept(self, data, session):
        later = Store(data)
        self.assertIsNone(later.problem())      # takes the lock: finishes a half-done save
        record = later.load_record(session)
        series = later.load_series(session)
        reports = sorted(p.name for p in (data / "reports").glob("*.eml")) \
            if (data / "reports").is_dir() else []
        return record, series, reports

    def test_a_kill_at_any_step_of_the_save_keeps_all_or_nothing(self):
        # Killed before the journal takes its name, nothing is kept; after,
        # the next run that takes the lock finishes the save.
        for kill_at, kept in ((1, False), (2, True), (3, True), (4, True), (0, True)):
            with self.subTest(kill_at=kill_at):
                data = self.folder / f"killed-{kill_at}"
                child = fresh_interpreter(KILLED, data=str(data), session="20260305-120000",
                                          kill_at=kill_at)
                child.communicate(timeout=60)
                self.assertEqual(child.returncode, -signal.SIGKILL if kill_at else 0)
                record, series, reports = self.kept(data, "20260305-120000")
                self.assertEqual(list((data / ".pending").iterdir()), [])
                if not kept:
                    self.assertEqual((record, series, reports), (None, {}, []))
                    self.assertFalse((data / "sessions.csv").exists())
                    continue
                self.assertEqual(record.result, "Won")
                self.assertEqual(series, {"spins": [0, 1], "balances": [100, 107]})
                self.assertEqual(reports, ["20260305-120000-Tarnix-Won.eml"])
                # Finished once, not twice.
                self.assertEqual(len(Store(data).load_records()), 1)
                self.assertEqual((data / "series.jsonl").read_text().count("\n"), 2)

    def test_a_records_file_that_cannot_be_written_keeps_nothing_and_names_it(self):
        data = self.folder / "data"
        record = ["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"]
        self.hand_over("20260305-120000", [0, 1], [100, 107.5], record)
        before = sorted((p.relative_to(data), p.read_bytes()) for p in data.rglob("*")
                        if p.is_file())
        records = data / "sessions.csv"
        code = textwrap.dedent(f"""
            import sys
            sys.path.insert(0, {str(support.HOST_DIR)!r})
            import Rotelmo
            from store import Store, StoreError
            Rotelmo.store = Store({str(data)!r})
            Rotelmo.store.begin("20260305-120100", lambda record, series: {{}})
            Rotelmo.save_balance([0])
            Rotelmo.save_balance([100])
            Rotelmo.save_data(["05/03/2026", "virtual", "Tarnix", 1, 100, 7, 100, "Tied", "0:00:09"])
            try:
                Rotelmo.send_email("virtual", "table", "player@example.org", "Tied", "EUR", 1,
                                   100, 100, 7, "0:00:09", "Tarnix", from_addr="t@example.org")
            except StoreError as failure:
                print(failure)
        """)
        if os.geteuid() != 0:
            records.chmod(0o444)
            command, expected = [sys.executable, "-c", code], "Permission denied"
        elif can_mount():
            # Root writes wherever the permissions say no; a read-only mount
            # of the file refuses it all the same.
            command = ["unshare", "-rm", "sh", "-c", 'mount --bind "$0" "$0" && '
                       'mount -o remount,ro,bind "$0" "$0" && exec "$1" -c "$2"',
                       str(records), sys.executable, code]
            expected = "Read-only file system"
        else:
            self.skipTest("no way here to make a file that cannot be written")
        done = subprocess.run(command, capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        records.chmod(0o644)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertEqual(done.stdout, f"cannot write {records}: {expected}; the session's "
                                      f"record, series and report were not kept\n")
        after = sorted((p.relative_to(data), p.read_bytes()) for p in data.rglob("*")
                       if p.is_file())
        self.assertEqual([name for name, _ in after if name.name != "session-ids.txt"],
                         [name for name, _ in before if name.name != "session-ids.txt"])
        self.assertEqual(dict(after), dict(before))

    @unittest.skipUnless(can_mount(), "no small file system can be mounted here")
    def test_a_full_disk_keeps_nothing_leaves_no_empty_file_and_names_the_file(self):
        # A file system of 64 KiB, filled up before the session hands over.
        code = textwrap.dedent(f"""
            import os, sys
            sys.path.insert(0, {str(support.HOST_DIR)!r})
            import Rotelmo
            from store import Store, StoreError
            data = sys.argv[1]
            Rotelmo.store = Store(data)
            assert Rotelmo.store.problem() is None
            with open(os.path.join(data, "filler"), "wb", buffering=0) as filler:
                try:
                    while True:
                        filler.write(b"x" * 512)
                except OSError:
                    pass
            def kept_files():
                return sorted(os.path.join(f, n) for f, _, names in os.walk(data) for n in names)

            before = kept_files()
            Rotelmo.store.begin("20260305-120000", lambda record, series: {{}})
            Rotelmo.save_balance(list(range(500)))
            Rotelmo.save_balance(list(range(500)))
            Rotelmo.save_data(["05/03/2026", "virtual", "Tarnix", 1, 100, 7, 100, "Tied", "0:00:09"])
            try:
                Rotelmo.send_email("virtual", "table", "player@example.org", "Tied", "EUR", 1,
                                   100, 100, 7, "0:00:09", "Tarnix", from_addr="t@example.org")
            except StoreError as failure:
                print(failure)
            empty = [os.path.join(f, n) for f, _, names in os.walk(data) for n in names
                     if os.path.getsize(os.path.join(f, n)) == 0 and n != ".lock"]
            print(kept_files() == before, empty, os.listdir(os.path.join(data, ".pending")) if os.path.isdir(os.path.join(data, ".pending")) else [])
        """)
        data = self.folder / "small"
        data.mkdir()
        done = subprocess.run(["unshare", "-rm", "sh", "-c",
                               'mount -t tmpfs -o size=64k tmpfs "$0" && exec "$1" -c "$2" "$0"',
                               str(data), sys.executable, code],
                              capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(done.stderr, "")
        failure, verdict = done.stdout.splitlines()
        self.assertRegex(failure, rf"^cannot write {re.escape(str(data))}/\S+: No space left on "
                                  rf"device; the session's record, series and report were not "
                                  rf"kept$")
        self.assertEqual(verdict, "True [] []")


class RecordsFileTest(StoreFolder):
    def hand_over_one(self, session_id, result="Won"):
        Rotelmo.store.begin(session_id, lambda kept, series: {"spins": 1})
        Rotelmo.save_balance([0, 1])
        Rotelmo.save_balance([100, 107.5])
        Rotelmo.save_data(RECORD[:7] + [result, RECORD[8]])
        Rotelmo.send_email(*REPORT, from_addr="tarnix@reports.example")

    def test_a_last_line_without_its_line_end_is_not_joined_to_the_next(self):
        self.hand_over_one("20260305-120000")
        data = self.folder / "data"
        for name in ("sessions.csv", "series.jsonl"):
            path = data / name
            path.write_bytes(path.read_bytes().rstrip(b"\r\n"))
        self.hand_over_one("20260305-120100", "Lost")
        later = Store(data)
        self.assertEqual([(r.session_id, r.result) for r in later.load_records()],
                         [("20260305-120000", "Won"), ("20260305-120100", "Lost")])
        for session in ("20260305-120000", "20260305-120100"):
            self.assertEqual(later.load_series(session), {"spins": [0, 1],
                                                          "balances": [100, 107.5]})

    def test_the_header_upgrade_never_writes_through_a_planted_link(self):
        data = self.folder / "data"
        data.mkdir()
        old = ("date,casino,strategy,base_unit,initial_balance,goal,final_balance,result,"
               "duration\r\n04/03/2026,Virtual Casino,Tarnix,1,1000,100,1101,Won,0:18:37\r\n")
        (data / "sessions.csv").write_text(old, newline="")
        victim = self.folder / "victim"
        victim.write_text("someone else's file")
        # The name an earlier host wrote its upgrade to, and any name of the
        # temporary files' pattern that can be guessed, point elsewhere.
        (data / "sessions.csv.new").symlink_to(victim)
        (data / ".sessions.csv.tmp").symlink_to(victim)
        self.hand_over_one("20260305-120000")
        self.assertEqual(victim.read_text(), "someone else's file")
        self.assertFalse((data / "sessions.csv").is_symlink())
        rows = Store(data).load_records()
        self.assertEqual([(r.session_id, r.final_balance) for r in rows],
                         [("", "1101"), ("20260305-120000", "107.5")])
        self.assertEqual(Store(data)._read_rows()[0], RECORD_FIELDS)

    def test_records_that_do_not_read_give_one_line(self):
        data = self.folder / "data"
        data.mkdir()
        path = data / "sessions.csv"
        header = ",".join(RECORD_FIELDS).encode() + b"\r\n"
        cases = [  # content, the message after the file's name
            (header + b"05/03/2026,Caf\xe9\r\n", ", line 2: byte 0xe9 is not UTF-8 text"),
            (header + b'a,"' + b"x" * 131073 + b'"\r\n',
             ", line 2: field larger than field limit (131072)"),
            (header + b"," * len(RECORD_FIELDS) + b"\r\n",
             f", line 2 has {len(RECORD_FIELDS) + 1} fields, a session record "
             f"{len(RECORD_FIELDS)}".encode().decode()),
            (b"when,what\r\n", " has other columns than a session record: when, what"),
        ]
        for content, message in cases:
            with self.subTest(message=message):
                path.write_bytes(content)
                with self.assertRaises(StoreError) as failure:
                    Store(data).load_records()
                self.assertEqual(str(failure.exception), f"{path}{message}")
                self.assertEqual(Store(data).problem(), f"{path}{message}")


class SessionIdTest(StoreFolder):
    def test_runs_of_one_second_get_ids_of_their_own_also_at_once(self):
        data = self.folder / "data"
        children = [fresh_interpreter(RESERVING, data=str(data)) for _ in range(4)]
        ids = []
        for child in children:
            out, err = child.communicate(timeout=60)
            self.assertEqual((child.returncode, err), (0, ""))
            ids += out.split()
        self.assertEqual(len(ids), 20)
        self.assertEqual(len(set(ids)), 20)
        self.assertEqual(set(ids), {"20260305-120000"} | {f"20260305-120000-{n}"
                                                          for n in range(2, 21)})
        # A later run of the same second takes none of them.
        self.assertEqual(Store(data).reserve_id(datetime.datetime(2026, 3, 5, 12, 0, 0)),
                         "20260305-120000-21")


class HistoryTest(unittest.TestCase):
    def test_the_surprise_is_the_chance_of_a_count_as_far_from_the_expected(self):
        # Against all 2^n outcomes of the sessions, counted one by one.
        for chances in ([0.5], [0.9, 0.8, 0.75], [0.1, 0.99, 0.5, 0.3], [0.8] * 6):
            expected = sum(chances)
            for reached in range(len(chances) + 1):
                with self.subTest(chances=chances, reached=reached):
                    by_outcome = 0.0
                    for outcome in itertools.product((0, 1), repeat=len(chances)):
                        if abs(sum(outcome) - expected) >= abs(reached - expected) - 1e-12:
                            by_outcome += math.prod(p if won else 1 - p
                                                    for p, won in zip(chances, outcome))
                    self.assertAlmostEqual(history.surprise(chances, reached),
                                           min(1.0, by_outcome), places=12)

    def test_the_summary_counts_finished_sessions_and_leaves_replays_out(self):
        def record(result, chance, profit, expected="", replay_of=""):
            values = dict.fromkeys(RECORD_FIELDS, "")
            values.update(result=result, predicted_chance=chance, profit=profit,
                          expected_profit=expected, replay_of=replay_of)
            return store.Record(**values)

        records = [record("Won", "0.8", "100", "-30"), record("Won", "0.8", "100", "-30"),
                   record("Lost", "0.8", "-1000", "-30"),
                   record("Won", "0.8", "100", replay_of="x"),          # a replay
                   record("Interrupted", "0.8", "-58"),                # never finished
                   record("Won", "", "100")]                          # an earlier host's
        lines = history.summary(records)
        self.assertEqual(lines[:2], ["history: 5 sessions (and 1 replay or what-if, not "
                                     "counted)", "  2 of them not compared: stopped, "
                                     "interrupted, or kept without a prediction"])
        twice = history.summary(records + [record("Lost", "0.8", "-10", replay_of="y")])
        self.assertEqual(twice[0], "history: 5 sessions (and 2 replays or what-ifs, not counted)")
        self.assertTrue(lines[2].startswith("  goals reached: 2 of 3, against 2.40 predicted "
                                            "(the sum of their chances); a difference this "
                                            "large or larger has a chance of "), lines[2])
        self.assertEqual(lines[3], "  profit: -800.00 in total, against an expected -90.00")
        self.assertEqual(history.summary([]), ["history: 0 sessions", "  no finished session "
                                               "with a predicted chance to compare"])
        # Ten sessions of 99 % that all lost are surprising.
        lost = history.summary([record("Lost", "0.99", "-10", "1")] * 10)
        self.assertTrue(lost[1].endswith(": surprising"), lost[1])


class ReportTest(StoreFolder):
    def test_the_report_is_an_rfc_5322_message_with_the_sessions_figures(self):
        Rotelmo.save_data(["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"])
        Rotelmo.send_email(*REPORT, from_addr="tarnix@reports.example")
        path = Rotelmo.store.latest("report")
        raw = path.read_bytes()
        self.assertEqual(path.suffix, ".eml")
        self.assertNotIn(b"\n", raw.replace(b"\r\n", b""))      # CRLF line ends only
        message = BytesParser(policy=policy.default).parsebytes(raw)
        self.assertEqual(message["From"], "tarnix@reports.example")
        self.assertEqual(message["To"], "player@example.org")
        self.assertEqual(message["Subject"], "Tarnix session at virtual: Won")
        self.assertTrue(message["Date"] and message["Message-ID"].endswith("@reports.example>"))
        self.assertEqual(message.get_content_type(), "text/plain")
        body = message.get_content()
        figures = dict(line.split(":", 1) for line in body.splitlines()[2:])
        self.assertEqual({name: value.strip() for name, value in figures.items()}, {
            "Strategy": "Tarnix", "Casino": "virtual", "Table": "table", "Outcome": "Won",
            "Base unit": "0.5 EUR", "Starting balance": "1000 EUR",
            "Final balance": "1100.5 EUR", "Profit": "+100.5 EUR", "Goal": "100 EUR",
            "Duration": "0:15:28"})

    def test_reports_of_one_second_get_files_of_their_own(self):
        for _ in range(3):
            Rotelmo.save_data(["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"])
            Rotelmo.send_email(*REPORT, from_addr="tarnix@reports.example")
        paths = [path for kind, path in Rotelmo.store.written if kind == "report"]
        self.assertEqual(len(set(paths)), 3)
        self.assertTrue(all(path.exists() for path in paths))

    def test_the_sender_is_required_by_keyword(self):
        for call in (lambda: Rotelmo.send_email(*REPORT),
                     lambda: Rotelmo.send_email(*REPORT, "tarnix@reports.example")):
            with self.assertRaises(TypeError):
                call()
        self.assertFalse((self.folder / "data").exists())


class SoundTest(unittest.TestCase):
    def test_mute_and_speak_say_what_they_do_and_the_message_once_a_session(self):
        table = VirtualTable(ScaledClock(0, start=0), seed=1)
        out = io.StringIO()
        with redirect_stdout(out):
            Rotelmo.begin_session()
            Rotelmo.mute(Casino(), table)
            Rotelmo.speak_message()
            Rotelmo.speak_message()
            Rotelmo.begin_session()
            Rotelmo.speak_message()
        speaking = f'[Rotelmo] speaking: "{Rotelmo.MESSAGE}"'
        self.assertEqual(out.getvalue().splitlines(), [
            "[Rotelmo] muting the sound of Virtual table (single zero)", speaking, speaking])


if __name__ == "__main__":
    unittest.main()
