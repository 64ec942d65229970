"""Where the host keeps what a session hands it: series and session records
appended to files of a data folder, reports written to an outbox folder."""

import csv
import datetime
import json
from pathlib import Path

RECORD_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                 "final_balance", "result", "duration")


class Store:
    def __init__(self, data_folder, outbox_folder):
        self.data_folder = Path(data_folder)
        self.outbox_folder = Path(outbox_folder)
        self.written = []          # (what, path), in the order written
        self.series = []           # every series saved, as handed over
        self.records = []

    @property
    def series_file(self):
        return self.data_folder / "series.jsonl"

    @property
    def records_file(self):
        return self.data_folder / "sessions.csv"

    def save_series(self, values):
        """One JSON line per series: when, and the values."""
        self.series.append(values)
        line = {"saved": _now(), "values": list(values)}
        self.data_folder.mkdir(parents=True, exist_ok=True)
        with self.series_file.open("a", encoding="utf-8") as out:
            out.write(json.dumps(line, default=str) + "\n")
        self.written.append(("series", self.series_file))

    def save_record(self, record):
        record = list(record)
        if len(record) != len(RECORD_FIELDS):
            raise ValueError(f"a session record has {len(RECORD_FIELDS)} items, not {len(record)}")
        self.records.append(record)
        self.data_folder.mkdir(parents=True, exist_ok=True)
        new = not self.records_file.exists()
        with self.records_file.open("a", encoding="utf-8", newline="") as out:
            writer = csv.writer(out)
            if new:
                writer.writerow(RECORD_FIELDS)
            writer.writerow([str(item) for item in record])
        self.written.append(("record", self.records_file))

    def save_report(self, message, name):
        """Writes the message as `name`.eml (name made unique) in the outbox."""
        self.outbox_folder.mkdir(parents=True, exist_ok=True)
        stem = "".join(c if c.isalnum() or c in "-_" else "_" for c in name)
        for attempt in range(1, 1000):
            path = self.outbox_folder / (stem + (f"-{attempt}" if attempt > 1 else "") + ".eml")
            try:
                with path.open("xb") as out:
                    out.write(message.as_bytes())
            except FileExistsError:
                continue
            self.written.append(("report", path))
            return path
        raise FileExistsError(f"no free file name for {stem}.eml in {self.outbox_folder}")

    def latest(self, what):
        paths = [path for kind, path in self.written if kind == what]
        return paths[-1] if paths else None


def _now():
    return datetime.datetime.now().isoformat(timespec="seconds")
