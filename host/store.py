"""Where the host keeps a player's sessions: in a data folder of its own
(outside the build), the records in sessions.csv, the series in
series.jsonl, the reports in reports/ and the graphs in graphs/, each
session's under its id.

A session hands over its two series and its record first and its report
last; the host keeps them all together, when the report is written, or
none of them: a session that fails or is interrupted before its report
leaves nothing behind, and a file that cannot be written takes back what
was written before it.
"""

import csv
import datetime
import io
import json
import os
from pathlib import Path

# The strategy's record, then what the host adds.
STRATEGY_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                   "final_balance", "result", "duration")
HOST_FIELDS = ("wheel_seed", "max_loss", "table_max", "spins", "stop_reason", "started",
               "session_id")
RECORD_FIELDS = STRATEGY_FIELDS + HOST_FIELDS
SERIES_NAMES = ("spins", "balances")


class StoreError(Exception):
    """What could not be kept, and what that left."""


def unique_id(started, taken):
    """The session id: its start time to the second, made unique."""
    stem = started.strftime("%Y%m%d-%H%M%S")
    number = 1
    while (stem if number == 1 else f"{stem}-{number}") in taken:
        number += 1
    return stem if number == 1 else f"{stem}-{number}"


class Store:
    def __init__(self, data_folder):
        self.data_folder = Path(data_folder)
        self.written = []          # (what, path), in the order written
        self.series = []           # every series handed over, as handed over
        self.records = []          # every record kept, with the host's columns
        self.session_id = None
        self._host_columns = None
        self._pending_series = []
        self._pending_record = None

    @property
    def series_file(self):
        return self.data_folder / "series.jsonl"

    @property
    def records_file(self):
        return self.data_folder / "sessions.csv"

    @property
    def reports_folder(self):
        return self.data_folder / "reports"

    @property
    def graphs_folder(self):
        return self.data_folder / "graphs"

    def taken_ids(self):
        ids = {row.get("session_id") for row in self.load_records()}
        if self.graphs_folder.is_dir():
            ids |= {path.stem for path in self.graphs_folder.glob("*.svg")}
        return ids

    def begin(self, session_id, host_columns):
        """A new session: what it hands over is kept under `session_id`;
        `host_columns(record)` gives the host's columns of its record."""
        self.session_id = session_id
        self._host_columns = host_columns
        self._pending_series = []
        self._pending_record = None

    def save_series(self, values):
        self.series.append(values)
        self._pending_series.append(list(values))

    def save_record(self, record):
        record = list(record)
        if len(record) != len(STRATEGY_FIELDS):
            raise ValueError(f"a session record has {len(STRATEGY_FIELDS)} items, "
                             f"not {len(record)}")
        self._pending_record = record

    def save_report(self, message, name):
        """Keeps the session's series, record and report, all or none;
        returns the report's path."""
        if self._pending_record is None:
            raise StoreError("a report came before the session's record")
        record = self._pending_record
        record = record + (list(self._host_columns(record)) if self._host_columns else
                           [""] * (len(HOST_FIELDS) - 1) + [self.session_id or ""])
        undo = []
        try:
            self._append(self.series_file, self._series_text(), undo)
            self._append(self.records_file, self._record_text(record), undo)
            path = self._write_new(self.reports_folder, name, ".eml", message.as_bytes(), undo)
        except BaseException as error:
            for step in reversed(undo):
                step()
            if isinstance(error, OSError):
                where = error.filename or self.data_folder
                raise StoreError(f"cannot write {where}: {error.strerror or error}; the "
                                 f"session's record, series and report were not kept") from error
            raise
        self.records.append(record)
        self._pending_series, self._pending_record = [], None
        self.written += [("series", self.series_file), ("record", self.records_file),
                         ("report", path)]
        return path

    def _series_text(self):
        saved = _now()
        lines = []
        for index, values in enumerate(self._pending_series):
            what = SERIES_NAMES[index] if index < len(SERIES_NAMES) else f"series {index + 1}"
            lines.append(json.dumps({"session": self.session_id, "what": what, "saved": saved,
                                     "values": values}, default=str) + "\n")
        return "".join(lines)

    def _record_text(self, record):
        out = io.StringIO()
        writer = csv.writer(out)
        if not self._upgrade_header():
            writer.writerow(RECORD_FIELDS)
        writer.writerow([str(item) for item in record])
        return out.getvalue()

    def _upgrade_header(self):
        """True when the records file exists with this header; a file of
        fewer columns (an earlier host's) gains the new ones, empty."""
        if not self.records_file.exists():
            return False
        with self.records_file.open(newline="", encoding="utf-8") as rows:
            rows = list(csv.reader(rows))
        if not rows:
            return False
        header = tuple(rows[0])
        if header == RECORD_FIELDS:
            return True
        if header != RECORD_FIELDS[:len(header)]:
            raise StoreError(f"{self.records_file} has other columns than a session record: "
                             f"{', '.join(header)}")
        out = io.StringIO()
        writer = csv.writer(out)
        writer.writerow(RECORD_FIELDS)
        for row in rows[1:]:
            writer.writerow(row + [""] * (len(RECORD_FIELDS) - len(row)))
        temporary = self.records_file.with_suffix(".csv.new")
        temporary.write_text(out.getvalue(), encoding="utf-8", newline="")
        os.replace(temporary, self.records_file)
        return True

    def _append(self, path, text, undo):
        """Appends `text` whole; `undo` gets the step that takes it back."""
        path.parent.mkdir(parents=True, exist_ok=True)
        existed = path.exists()
        size = path.stat().st_size if existed else 0

        def take_back():
            if existed:
                with path.open("r+b") as out:
                    out.truncate(size)
            else:
                path.unlink(missing_ok=True)

        undo.append(take_back)
        with path.open("a", encoding="utf-8", newline="") as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())

    def _write_new(self, folder, name, suffix, data, undo):
        """Writes `data` as folder/name+suffix, the name made unique."""
        folder.mkdir(parents=True, exist_ok=True)
        stem = "".join(c if c.isalnum() or c in "-_" else "_" for c in name)
        for attempt in range(1, 1000):
            path = folder / (stem + (f"-{attempt}" if attempt > 1 else "") + suffix)
            try:
                out = path.open("xb")
            except FileExistsError:
                continue
            undo.append(lambda: path.unlink(missing_ok=True))
            with out:
                out.write(data)
            return path
        raise FileExistsError(f"no free file name for {stem}{suffix} in {folder}")

    def latest(self, what):
        paths = [path for kind, path in self.written if kind == what]
        return paths[-1] if paths else None

    # Reading back

    def load_records(self):
        """Every kept record, as a dict by column name (text values)."""
        if not self.records_file.exists():
            return []
        with self.records_file.open(newline="", encoding="utf-8") as rows:
            return list(csv.DictReader(rows))

    def load_record(self, session_id):
        found = [row for row in self.load_records() if row.get("session_id") == session_id]
        return found[-1] if found else None

    def load_series(self, session_id):
        """The series kept for a session: {what: values}."""
        series = {}
        if self.series_file.exists():
            with self.series_file.open(encoding="utf-8") as lines:
                for line in lines:
                    item = json.loads(line)
                    if item.get("session") == session_id:
                        series[item["what"]] = item["values"]
        return series


def _now():
    return datetime.datetime.now().astimezone().isoformat(timespec="seconds")
