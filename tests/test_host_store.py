"""What the stand-in host keeps: durations, series, records, the report as
an .eml file, and what its sound functions say."""

import csv
import io
import json
import sys
import tempfile
import unittest
from contextlib import redirect_stdout
from email import policy
from email.parser import BytesParser
from pathlib import Path

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import Rotelmo  # noqa: E402
from clock import ScaledClock  # noqa: E402
from store import Store  # noqa: E402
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
        Rotelmo.store = Store(self.folder / "data", self.folder / "outbox")


class FormatTimeTest(unittest.TestCase):
    def test_whole_seconds_as_hours_minutes_seconds(self):
        for seconds, text in ((0, "0:00:00"), (59, "0:00:59"), (60, "0:01:00"),
                              (3599, "0:59:59"), (3600, "1:00:00"), (36061, "10:01:01"),
                              (59.9, "0:00:59")):
            with self.subTest(seconds=seconds):
                self.assertEqual(Rotelmo.format_time(seconds), text)
        with self.assertRaises(ValueError):
            Rotelmo.format_time(-1)


class SavesTest(StoreFolder):
    def test_series_and_records_are_appended(self):
        spins, balances = [0, 1, 1], [100, 107.5, 107.5]
        Rotelmo.save_balance(spins)
        Rotelmo.save_balance(balances)
        record = ["05/03/2026", Casino(), "Tarnix", 1, 100, 7, 107.5, "Won", "0:01:04"]
        Rotelmo.save_data(record)
        Rotelmo.save_data(record)
        lines = (self.folder / "data" / "series.jsonl").read_text().splitlines()
        self.assertEqual([json.loads(line)["values"] for line in lines], [spins, balances])
        with (self.folder / "data" / "sessions.csv").open(newline="") as rows:
            rows = list(csv.reader(rows))
        self.assertEqual(rows[0][6], "final_balance")
        self.assertEqual(rows[1:], [["05/03/2026", "Virtual Casino", "Tarnix", "1", "100", "7",
                                     "107.5", "Won", "0:01:04"]] * 2)
        with self.assertRaises(ValueError):
            Rotelmo.save_data(record[:8])


class ReportTest(StoreFolder):
    def test_the_report_is_an_rfc_5322_message_with_the_sessions_figures(self):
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
            Rotelmo.send_email(*REPORT, from_addr="tarnix@reports.example")
        paths = [path for kind, path in Rotelmo.store.written if kind == "report"]
        self.assertEqual(len(set(paths)), 3)
        self.assertTrue(all(path.exists() for path in paths))

    def test_the_sender_is_required_by_keyword(self):
        for call in (lambda: Rotelmo.send_email(*REPORT),
                     lambda: Rotelmo.send_email(*REPORT, "tarnix@reports.example")):
            with self.assertRaises(TypeError):
                call()
        self.assertFalse((self.folder / "outbox").exists())


class SoundTest(unittest.TestCase):
    def test_mute_and_speak_say_what_they_do(self):
        table = VirtualTable(ScaledClock(0, start=0), seed=1)
        out = io.StringIO()
        with redirect_stdout(out):
            Rotelmo.mute(Casino(), table)
            Rotelmo.speak_message()
        self.assertEqual(out.getvalue().splitlines(), [
            "[Rotelmo] muting the sound of Virtual table (single zero)",
            f'[Rotelmo] speaking: "{Rotelmo.MESSAGE}"'])


if __name__ == "__main__":
    unittest.main()
