"""Where the host keeps a player's sessions: in a data folder of its own
(outside the build), the records in sessions.csv, the series in
series.jsonl, the reports in reports/ and the graphs in graphs/, each
session's under its id.

A session hands over its series (two, or three with the stakes of one the
host stopped) and its record first and its report
last; the host keeps them all together, when the report comes, or none of
them.  Saving is a small transaction under the store's lock: everything
the session adds is first written whole to a journal file in .pending/,
then applied to the files, then the journal is removed.  A run killed
after the journal was written is finished by the next one that takes the
lock; one killed before leaves nothing.  A file that cannot be written
takes back what was applied before it.

Several hosts may share a data folder: session ids are handed out under
the lock and listed in session-ids.txt, so two runs of one second get ids
of their own.
"""

import base64
import collections
import contextlib
import csv
import datetime
import fcntl
import io
import json
import os
import signal
import tempfile
from pathlib import Path

import files

# The strategy's record, then what the host adds.
STRATEGY_FIELDS = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal",
                   "final_balance", "result", "duration")
HOST_FIELDS = ("wheel_seed", "max_loss", "table_max", "spins", "stop_reason", "started",
               "session_id", "replay_of", "what_if", "profit", "predicted_chance",
               "expected_profit", "money_check")
RECORD_FIELDS = STRATEGY_FIELDS + HOST_FIELDS
SERIES_NAMES = ("spins", "balances", "stakes")

Record = collections.namedtuple("Record", RECORD_FIELDS)

# A CSV line ends as the csv module ends it.
RECORD_LINE_END = "\r\n"


class StoreError(Exception):
    """What could not be kept or read, and what that left."""


def unique_id(started, taken):
    """The session id: its start time to the second, made unique."""
    return next(name for name in files.numbered(started.strftime("%Y%m%d-%H%M%S"))
                if name not in taken)


def _record_of(row, where):
    """A row of text values under the current header as a Record."""
    if len(row) > len(RECORD_FIELDS):
        raise StoreError(f"{where} has {len(row)} fields, a session record "
                         f"{len(RECORD_FIELDS)}")
    return Record(*row, *[""] * (len(RECORD_FIELDS) - len(row)))


class Store:
    def __init__(self, data_folder):
        self.data_folder = Path(data_folder)
        self.written = []          # (what, path), in the order written
        self.series = []           # every series handed over, as handed over
        self.records = []          # every record kept, as a Record
        self.session_id = None
        self._finish = None
        self._pending_series = []
        self._pending_record = None

    @property
    def series_file(self):
        return self.data_folder / "series.jsonl"

    @property
    def records_file(self):
        return self.data_folder / "sessions.csv"

    @property
    def ids_file(self):
        return self.data_folder / "session-ids.txt"

    @property
    def reports_folder(self):
        return self.data_folder / "reports"

    @property
    def graphs_folder(self):
        return self.data_folder / "graphs"

    @property
    def checks_folder(self):
        return self.data_folder / "checks"

    @property
    def _journal_folder(self):
        return self.data_folder / ".pending"

    # Before a run

    def problem(self):
        """Why this folder cannot keep sessions, or None.  Creates the
        folder (not its parent) and tries a file in it."""
        folder = self.data_folder
        if folder.exists() and not folder.is_dir():
            return f"{folder} is a file, not a folder"
        if not folder.exists():
            if not folder.parent.is_dir():
                return f"{folder}: its parent folder {folder.parent} does not exist"
            try:
                folder.mkdir()
            except OSError as error:
                return f"{folder}: cannot make the folder: {error.strerror or error}"
        try:
            with tempfile.TemporaryFile(dir=folder):
                pass
        except OSError as error:
            return f"{folder}: cannot write there: {error.strerror or error}"
        in_the_way = self._in_the_way()
        if in_the_way:
            return in_the_way
        try:
            with self.locked():
                self.load_records()
        except StoreError as error:
            return str(error)
        except OSError as error:
            return f"{error.filename or folder}: {error.strerror or error}"
        return None

    def _in_the_way(self):
        """Why one of the names the store writes under is taken by something
        it cannot write to, or None: found after the session, it would be
        found too late to keep it."""
        for folder in (self.reports_folder, self.graphs_folder, self.checks_folder,
                       self._journal_folder):
            if (folder.exists() or folder.is_symlink()) and not folder.is_dir():
                what = "a file" if folder.is_file() else "something else"
                return f"{folder} is {what}, not a folder"
        for path in (self.records_file, self.series_file, self.ids_file):
            if path.is_symlink():
                return f"{path} is a link: the store writes its files only in place"
            if path.exists() and not path.is_file():
                what = "a folder" if path.is_dir() else "something else"
                return f"{path} is {what}, not a file"
            if path.exists():
                try:
                    # Opened for appending, and closed with nothing written.
                    os.close(os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NOFOLLOW))
                except OSError as error:
                    return f"{path}: cannot write it: {error.strerror or error}"
        return None

    @contextlib.contextmanager
    def locked(self):
        """Holds the store's lock, after finishing a save an earlier run left
        half done; other hosts on this folder wait."""
        self.data_folder.mkdir(exist_ok=True)
        descriptor = os.open(self.data_folder / ".lock",
                             os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX)
            self._finish_journals()
            yield
        finally:
            os.close(descriptor)

    def reserve_id(self, started):
        """A session id of its own for a session started at `started`."""
        with self.locked():
            session_id = unique_id(started, self.taken_ids())
            self._append_line(self.ids_file, session_id + "\n")
        return session_id

    def taken_ids(self):
        ids = {record.session_id for record in self.load_records()}
        if self.ids_file.exists():
            ids |= set(self.ids_file.read_text(encoding="utf-8", errors="replace").split())
        if self.graphs_folder.is_dir():
            ids |= {path.stem for path in self.graphs_folder.glob("*.svg")}
        return ids

    # What a session hands over

    def begin(self, session_id, finish=None):
        """A new session: what it hands over is kept under `session_id`.
        `finish(record, series)`, called with the strategy's record (a dict)
        before anything is written, returns the host's columns (a dict)."""
        self.session_id = session_id
        self._finish = finish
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
        values = dict(zip(STRATEGY_FIELDS, self._pending_record))
        if self._finish:
            values.update(self._finish(dict(values), list(self._pending_series)))
        values["session_id"] = self.session_id or ""
        record = Record(**{field: values.get(field, "") for field in RECORD_FIELDS})
        # A Ctrl-C now would come between the files of one session: it
        # waits until they are kept, and until the store knows it, since
        # it is raised as the signal is let through again.
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
        try:
            with self.locked():
                path = self._keep(record, message.as_bytes(), name)
            self.records.append(record)
            self._pending_series, self._pending_record = [], None
            self.written += [("series", self.series_file), ("record", self.records_file),
                             ("report", path)]
        except OSError as error:
            raise StoreError(f"cannot write {error.filename or self.data_folder}: "
                             f"{error.strerror or error}; the session's record, series and "
                             f"report were not kept") from error
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        return path

    def _keep(self, record, report, name):
        """Journals the session's additions, applies them, and removes the
        journal; on a failure takes them back.  Runs under the lock."""
        self.reports_folder.mkdir(exist_ok=True)
        self._journal_folder.mkdir(exist_ok=True)
        stem = "".join(c if c.isalnum() or c in "-_" else "_" for c in name)
        report_name = next(candidate + ".eml" for candidate in files.numbered(stem)
                           if not (self.reports_folder / (candidate + ".eml")).exists())
        journal = {
            "session": record.session_id,
            "appends": [self._planned_append(self.series_file, self._series_text(), "\n"),
                        self._planned_append(self.records_file, self._record_text(record),
                                             RECORD_LINE_END, header=True)],
            "report": {"path": f"reports/{report_name}",
                       "data": base64.b64encode(report).decode("ascii")},
        }
        journal_file = files.write_new(self._journal_folder, record.session_id or "session",
                                       ".json", json.dumps(journal))
        try:
            self._apply(journal)
        except BaseException:
            self._take_back(journal)
            journal_file.unlink()
            raise
        journal_file.unlink()
        return self.reports_folder / report_name

    def _planned_append(self, path, text, line_end, header=False):
        """An append of `text` to `path` as the journal holds it: the size the
        file had (-1: none), and the text with a line end before it if the
        file's last line has none, so that the two do not run together."""
        if not path.exists():
            size = -1
        else:
            if header:
                self._upgrade_header()
            size = path.stat().st_size
        if size > 0:
            with path.open("rb") as existing:
                existing.seek(-1, os.SEEK_END)
                if existing.read(1) != b"\n":
                    text = line_end + text
        elif header:
            out = io.StringIO()
            csv.writer(out).writerow(RECORD_FIELDS)
            text = out.getvalue() + text
        return {"path": path.name, "size": size, "text": text}

    def _apply(self, journal):
        files.replace(self.data_folder / journal["report"]["path"],
                      base64.b64decode(journal["report"]["data"]))
        for append in journal["appends"]:
            path = self.data_folder / append["path"]
            try:
                descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW, 0o666)
                with os.fdopen(descriptor, "wb") as out:
                    out.truncate(max(append["size"], 0))
                    out.seek(0, os.SEEK_END)
                    out.write(append["text"].encode("utf-8"))
                    out.flush()
                    os.fsync(out.fileno())
            except OSError as error:
                raise files.named(error, path)

    def _take_back(self, journal):
        for append in journal["appends"]:
            path = self.data_folder / append["path"]
            # A file the failure never reached is left alone: it may be one
            # that cannot be written at all.
            with contextlib.suppress(FileNotFoundError):
                if append["size"] < 0:
                    path.unlink()
                elif path.stat().st_size != append["size"]:
                    os.truncate(path, append["size"])
        (self.data_folder / journal["report"]["path"]).unlink(missing_ok=True)

    def _finish_journals(self):
        """Applies the journals of saves a killed run left half done, and
        removes the temporary files such a run left: under the lock no
        other run is writing one."""
        for folder in (self._journal_folder, self.reports_folder):
            for temporary in folder.glob(".*.tmp") if folder.is_dir() else ():
                temporary.unlink(missing_ok=True)
        if not self._journal_folder.is_dir():
            return
        for journal_file in sorted(self._journal_folder.glob("*.json")):
            try:
                journal = json.loads(journal_file.read_text(encoding="utf-8"))
                self._apply(journal)
            except (ValueError, KeyError, TypeError) as damaged:
                raise StoreError(f"{journal_file}: a half-done save that cannot be read: "
                                 f"{damaged}") from None
            journal_file.unlink()

    def _series_text(self):
        saved = _now()
        lines = []
        for index, values in enumerate(self._pending_series):
            what = SERIES_NAMES[index] if index < len(SERIES_NAMES) else f"series {index + 1}"
            lines.append(json.dumps({"session": self.session_id, "what": what, "saved": saved,
                                     "values": values}, default=str) + "\n")
        return "".join(lines)

    @staticmethod
    def _record_text(record):
        out = io.StringIO()
        csv.writer(out).writerow([str(item) for item in record])
        return out.getvalue()

    def _upgrade_header(self):
        """A records file of fewer columns (an earlier host's) gains the new
        ones, empty; it is rewritten whole into a file of its own that then
        takes its name."""
        header, rows = self._read_rows()
        if header is None or header == RECORD_FIELDS:
            return
        out = io.StringIO()
        writer = csv.writer(out)
        writer.writerow(RECORD_FIELDS)
        for row in rows:
            writer.writerow(row + [""] * (len(RECORD_FIELDS) - len(row)))
        files.replace(self.records_file, out.getvalue())

    def _append_line(self, path, line):
        with path.open("ab") as out:
            if out.tell() > 0:
                with path.open("rb") as existing:
                    existing.seek(-1, os.SEEK_END)
                    if existing.read(1) != b"\n":
                        line = "\n" + line
            out.write(line.encode("utf-8"))

    def latest(self, what):
        paths = [path for kind, path in self.written if kind == what]
        return paths[-1] if paths else None

    # Reading back

    def _read_rows(self):
        """(header, rows) of the records file, (None, []) without one;
        StoreError, in one line, for a file that does not read as records."""
        if not self.records_file.exists():
            return None, []
        data = self.records_file.read_bytes()
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as error:
            line = data.count(b"\n", 0, error.start) + 1
            raise StoreError(f"{self.records_file}, line {line}: byte "
                             f"{data[error.start]:#04x} is not UTF-8 text") from None
        reader = csv.reader(io.StringIO(text, newline=""))
        try:
            rows = list(reader)
        except csv.Error as error:
            raise StoreError(f"{self.records_file}, line {reader.line_num}: {error}") from None
        if not rows:
            return None, []
        header = tuple(rows[0])
        if header != RECORD_FIELDS[:len(header)]:
            raise StoreError(f"{self.records_file} has other columns than a session record: "
                             f"{', '.join(header)[:200]}")
        return header, rows[1:]

    def load_records(self):
        """Every kept record, as a Record of text values."""
        _, rows = self._read_rows()
        return [_record_of(row, f"{self.records_file}, line {number}")
                for number, row in enumerate(rows, 2) if row]

    def load_record(self, session_id):
        found = [record for record in self.load_records() if record.session_id == session_id]
        return found[-1] if found else None

    def load_series(self, session_id):
        """The series kept for a session: {what: values}.  A line that does
        not read (an earlier host's, cut short) is passed over."""
        series = {}
        if self.series_file.exists():
            with self.series_file.open(encoding="utf-8", errors="replace") as lines:
                for line in lines:
                    try:
                        item = json.loads(line)
                    except ValueError:
                        continue
                    if isinstance(item, dict) and item.get("session") == session_id:
                        series[item.get("what")] = item.get("values")
        return series


def _now():
    return datetime.datetime.now().astimezone().isoformat(timespec="seconds")
