"""What the stand-in host keeps: durations, series, records, the report as
an .eml file, and what its sound functions say."""

import csv
import datetime
import io
import sys
import tempfile
import unittest
from contextlib import redirect_stdout
from unittest import mock
from email import policy
from email.parser import BytesParser
from pathlib import Path

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import Rotelmo  # noqa: E402
from clock import ScaledClock  # noqa: E402
from store import Store, StoreError, unique_id  # noqa: E402
from virtual_table import Casino, VirtualTable  # noqa: E402

REPORT = ("virtual", "table", "player@example.org", "Won", "EUR", 0.5, 1000, 1100.5,
          100, "0:15:28", "Tarnix")


class StoreFolder(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)
        saved = Rotelmo.store
        self.addCleanup(setattr, Rotelmo, "store", saved)
        Rotelmo.store = Store(self.folder / "data")


class FormatTimeTest(unittest.TestCase):
    def test_whole_seconds_as_hours_minutes_seconds(self):
        for seconds, text in ((0, "0:00:00"), (59, "0:00:59"), (60, "0:01:00"),
                              (3599, "0:59:59"), (3600, "1:00:00"), (36061, "10:01:01"),
                              (59.9, "0:00:59")):
            with self.subTest(seconds=seconds):
                self.assertEqual(Rotelmo.format_time(seconds), text)
        with self.assertRaises(ValueError):
            Rotelmo.format_time(-1)


HOST_COLUMNS = [7, 1000, 500, 2, "goal reached", "2026-03-05T12:00:00+01:00"]


class SavesTest(StoreFolder):
    def hand_over(self, session_id, spins, balances, record):
        """A session's end as the strategy hands it over."""
        Rotelmo.store.begin(session_id, lambda kept: HOST_COLUMNS + [session_id])
        Rotelmo.save_balance(spins)
        Rotelmo.save_balance(balances)
        Rotelmo.save_data(record)
        Rotelmo.send_email(*REPORT, from_addr="tarnix@reports.example")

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
                                   "session_id"])
        self.assertEqual(rows[1], ["05/03/2026", "Virtual Casino", "Tarnix", "1", "100", "7",
                                   "107.5", "Won", "0:01:04", "7", "1000", "500", "2",
                                   "goal reached", "2026-03-05T12:00:00+01:00", "20260305-120000"])
        self.assertEqual(len(rows), 3)

        store = Store(self.folder / "data")     # read back by a later run
        first = store.load_record("20260305-120000")
        self.assertEqual(first["final_balance"], "107.5")
        self.assertEqual(first["stop_reason"], "goal reached")
        self.assertEqual(store.load_record("20260305-120000-2")["result"], "Tied")
        self.assertIsNone(store.load_record("20260305-115959"))
        self.assertEqual(store.load_series("20260305-120000"),
                         {"spins": spins, "balances": balances})
        self.assertEqual(store.load_series("20260305-120000-2"),
                         {"spins": [0, 0], "balances": [100, 100]})
        # The id names the report, and a later session of the same second gets its own.
        self.assertEqual(Rotelmo.store.latest("report").name, "20260305-120000-2-Tarnix-Won.eml")
        started = datetime.datetime(2026, 3, 5, 12, 0, 0)
        self.assertEqual(unique_id(started, store.taken_ids()), "20260305-120000-3")
        self.assertEqual(unique_id(started, set()), "20260305-120000")

    def test_a_record_of_the_wrong_length_is_refused(self):
        with self.assertRaises(ValueError):
            Rotelmo.save_data(["05/03/2026"] * 8)

    def test_nothing_is_kept_before_the_report(self):
        Rotelmo.store.begin("20260305-120000", lambda kept: HOST_COLUMNS + ["20260305-120000"])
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
        # ... and as it is written, after the series and the record were.
        with mock.patch.object(Store, "_write_new", side_effect=KeyboardInterrupt):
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
        self.assertEqual([row["session_id"] for row in rows], ["", "20260305-120000"])
        self.assertEqual(rows[0]["final_balance"], "1101")
        self.assertEqual(rows[0]["wheel_seed"], "")
        (data / "sessions.csv").write_text("when,what\n1,2\n")
        with self.assertRaises(StoreError):
            self.hand_over("20260305-120100", [0, 0, 1], [100, 100, 107.5], record)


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
