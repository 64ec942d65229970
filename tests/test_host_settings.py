"""The launcher's settings: what it refuses, with the one line each gets and
exit status 2, before any module is imported or any session played."""

import contextlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

import launcher  # noqa: E402
import settings  # noqa: E402
import store  # noqa: E402

PREFIX = "run-host: error: "
SUFFIX = " (see --help)\n"

REFUSED = [  # arguments, environment, message
    (["--base-unit", "0"], {}, "--base-unit must be above 0, not 0"),
    (["--base-unit", "-1"], {}, "--base-unit must be above 0, not -1"),
    (["--base-unit", "0.001"], {}, "--base-unit 0.001 is below the table's smallest chip 0.1"),
    (["--base-unit", "0.09"], {}, "--base-unit 0.09 is below the table's smallest chip 0.1"),
    (["--base-unit", "nan"], {}, "argument --base-unit: 'nan' is not a finite number"),
    (["--base-unit", "worst"], {}, "argument --base-unit: 'worst' is not a number"),
    (["--base-unit", "1e6"], {}, "--base-unit 1000000 is over the limit 10^5"),
    (["--balance", "-100"], {}, "--balance -100: it must be above 0"),
    (["--balance", "0"], {}, "--balance 0: it must be above 0"),
    (["--balance", "-0.0"], {}, "--balance -0.0: it must be above 0"),
    (["--balance", "inf"], {}, "argument --balance: 'inf' is not a finite number"),
    (["--balance=-Infinity"], {}, "argument --balance: '-Infinity' is not a finite number"),
    (["--balance", "1e308"], {},
     "--balance 1e+308 is over the limit 10^9 (the estimates would run for minutes)"),
    (["--balance", "1000000001"], {},
     "--balance 1000000001 is over the limit 10^9 (the estimates would run for minutes)"),
    (["--goal", "-5"], {}, "--goal -5: there is nothing to play for"),
    (["--goal", "0"], {}, "--goal 0: there is nothing to play for"),
    (["--goal", "2001"], {},
     "--goal 2001 is over the limit 2000 (the exact odds of the table would take over 10 s)"),
    (["--max-loss", "0"], {}, "--max-loss 0: it must be above 0"),
    # The session plays these rounded to hundredths.
    (["--goal", "0.001"], {}, "--goal 0.001 (0 once rounded to hundredths): there is "
                              "nothing to play for"),
    (["--max-loss", "0.004"], {}, "--max-loss 0.004 (0 once rounded to hundredths): it must "
                                  "be above 0"),
    (["--balance", "0.004", "--max-loss", "0.004"], {},
     "--balance 0.004 (0 once rounded to hundredths): it must be above 0"),
    (["--max-loss", "NaN"], {}, "argument --max-loss: 'NaN' is not a finite number"),
    (["--max-loss", "2e5"], {},
     "--max-loss 200000 is over the limit 2000 (the exact odds of the table would take over "
     "10 s)"),
    (["--table-max", "0"], {}, "--table-max 0 is below the table's smallest chip 0.1"),
    (["--table-max", "0.05"], {}, "--table-max 0.05 is below the table's smallest chip 0.1"),
    (["--table-max", "1e10"], {}, "--table-max 10000000000 is over the limit 10^9"),
    (["--time-scale", "-1"], {}, "--time-scale must be from 0 to 10, not -1.0"),
    (["--time-scale", "inf"], {}, "argument --time-scale: 'inf' is not a finite number"),
    (["--seed", "x"], {}, "argument --seed: invalid int value: 'x'"),
    (["--seed", "-1"], {}, "--seed must be 0 or more, not -1: the wheel would play --seed 1's "
                           "numbers"),
    (["--recipient", "a\nb@example.org"], {},
     "--recipient 'a\\nb@example.org' holds a line feed"),
    (["--recipient", "nobody"], {}, "--recipient 'nobody' is not one e-mail address"),
    ([], {"TARNIX_REPORT_SENDER": "tarnix@reports.example\n"},
     "TARNIX_REPORT_SENDER='tarnix@reports.example\\n' holds a line feed"),
    ([], {"TARNIX_REPORT_SENDER": "tarnix@r\u00e9ports.example"},
     "TARNIX_REPORT_SENDER='tarnix@r\u00e9ports.example' has a domain that is not ASCII "
     "(write it in its xn-- form)"),
    ([], {"TARNIX_REPORT_SENDER": "a@b, c@d"},
     "TARNIX_REPORT_SENDER='a@b, c@d' is not one e-mail address"),
    ([], {"TARNIX_REPORT_SENDER": "tab\there@example.org"},
     "TARNIX_REPORT_SENDER='tab\\there@example.org' holds a control character"),
    (["--bet", "1"], {}, "unrecognized arguments: --bet 1"),
    (["--his"], {}, "unrecognized arguments: --his"),
    (["--no-win"], {}, "unrecognized arguments: --no-win"),
    (["--recipient", "j\u00f6rg@example.org"], {},
     "--recipient 'j\u00f6rg@example.org' has a part before the @ that is not ASCII"),
    ([], {"TARNIX_REPORT_SENDER": "j\u00f6rg@example.org"},
     "TARNIX_REPORT_SENDER='j\u00f6rg@example.org' has a part before the @ that is not ASCII"),
    # The table stakes only money its account holds: the loss floor is 0 or above.
    (["--balance", "500"], {}, "--max-loss 1000 is over the balance 500: the table cannot "
                               "stake money the account does not hold"),
    (["--max-loss", "2000"], {}, "--max-loss 2000 is over the balance 1000: the table cannot "
                                 "stake money the account does not hold"),
    (["--goal", "2000", "--max-loss", "1999"], {},
     "--max-loss 1999 is over the balance 1000: the table cannot stake money the account "
     "does not hold"),
    (["--balance", "999.994", "--max-loss", "999.996"], {},    # 999.99 against 1000, rounded
     "--max-loss 999.996 is over the balance 999.994: the table cannot stake money the "
     "account does not hold"),
    (["--replay", ""], {}, "argument --replay: an empty session id names no session"),
    (["--replay", "20260305-120000", "--seed", "1"], {},
     "--seed with --replay: a replay plays the recorded wheel"),
    (["--replay", "20260305-120000", "--base-unit", "best"], {},
     "--base-unit best with --replay: a replay plays one base unit, give it as a number"),
    (["--data-dir", ""], {}, "argument --data-dir: an empty name names no folder"),
]

ACCEPTED = [  # arguments, environment
    (["--base-unit", "0.1", "--balance", "3", "--goal", "0.01", "--max-loss", "2.9"], {}),
    (["--base-unit", "best"], {}),
    (["--base-unit", "3448", "--balance", "1e9", "--goal", "2000", "--max-loss", "2000",
      "--table-max", "1e9"], {}),
    (["--balance", "500", "--max-loss", "500"], {}),            # a loss floor of 0
    (["--base-unit", "50", "--balance", "1450", "--max-loss", "1450", "--goal", "1"], {}),
    # No session can start with these; the run says so before the session.
    (["--base-unit", "100"], {}),
    (["--max-loss", "2.89"], {}),
    (["--table-max", "0.1", "--time-scale", "0"], {}),
    ([], {"TARNIX_REPORT_SENDER": "Tarnix <tarnix@xn--rports-bva.example>"}),
]


class RefusedSettingsTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)
        self.data = ["--data-dir", str(self.folder / "data")]

    def launch(self, argv, environ):
        """launcher.main on `argv`: its status, standard output and error."""
        out, err = io.StringIO(), io.StringIO()
        saved = dict(settings.os.environ)
        self.addCleanup(lambda: (settings.os.environ.clear(), settings.os.environ.update(saved)))
        settings.os.environ.pop("TARNIX_REPORT_SENDER", None)
        settings.os.environ.update(environ)
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            with self.assertRaises(SystemExit) as exit:
                launcher.main(argv)
        return exit.exception.code, out.getvalue(), err.getvalue()

    def test_each_refused_setting_gets_one_line_and_status_2(self):
        for argv, environ, message in REFUSED:
            with self.subTest(argv=argv, environ=environ):
                status, out, err = self.launch(argv, environ)
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, PREFIX + message + SUFFIX)
        # The checks come before anything of a run: no module was imported.
        self.assertNotIn("Tarnix", sys.modules)
        self.assertNotIn("Add_strategy_Tarnix", sys.modules)

    def test_settings_at_their_limits_are_accepted(self):
        for argv, environ in ACCEPTED:
            with self.subTest(argv=argv, environ=environ):
                o = settings.parse_arguments(argv + self.data, environ=environ)
                settings.check(o, environ=environ)      # raises nothing

    def test_amounts_keep_the_type_they_were_written_as(self):
        cases = [("1", 1), ("1.0", 1.0), ("1e3", 1000), ("0.5", 0.5), ("2.5e-1", 0.25)]
        for text, value in cases:
            with self.subTest(text=text):
                got = settings.amount(text)
                self.assertEqual((type(got), got), (type(value), value))

    def test_a_base_unit_not_given_is_the_best(self):
        o = settings.parse_arguments(self.data, environ={})
        self.assertEqual((o.base_unit, o.given), ("best", set()))
        o = settings.parse_arguments(["--goal", "50", "--base-unit", "2"] + self.data,
                                     environ={})
        self.assertEqual((o.base_unit, o.goal, o.max_loss, o.given),
                         (2, 50, 1000, {"goal", "base_unit"}))

    def test_a_relative_data_folder_is_taken_from_the_folder_the_command_ran_in(self):
        (self.folder / "here").mkdir()
        cases = [  # --data-dir, the folder the command ran in, the data folder
            ("kept", str(self.folder / "here"), self.folder / "here" / "kept"),
            ("../kept", str(self.folder / "here"), self.folder / "here" / ".." / "kept"),
            (str(self.folder / "abs"), "/", self.folder / "abs"),
        ]
        for data_dir, ran_in, expected in cases:
            with self.subTest(data_dir=data_dir):
                o = settings.parse_arguments(["--data-dir", data_dir, "--working-dir", ran_in],
                                             environ={})
                self.assertEqual(o.store.data_folder, expected)
                self.assertTrue(expected.is_dir())

    def refuse_folder(self, data_folder, message, cwd=None):
        status, out, err = self.launch(["--data-dir", str(data_folder)], {})
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, PREFIX + message + SUFFIX)

    def test_a_data_folder_that_cannot_keep_sessions_is_refused_before_anything_runs(self):
        a_file = self.folder / "a-file"
        a_file.write_text("not a folder")
        self.refuse_folder(a_file, f"{a_file} is a file, not a folder")
        lost = self.folder / "no-such-folder" / "data"
        self.refuse_folder(lost, f"{lost}: its parent folder {lost.parent} does not exist")
        self.assertFalse(lost.parent.exists())
        self.assertNotIn("Tarnix", sys.modules)

    def test_a_name_the_store_writes_under_taken_by_another_kind_is_refused(self):
        data = self.folder / "data"
        cases = [  # the name, what takes it, the message after the path
            ("sessions.csv", "folder", " is a folder, not a file"),
            ("series.jsonl", "folder", " is a folder, not a file"),
            ("session-ids.txt", "folder", " is a folder, not a file"),
            ("series.jsonl", "dangling link",
             " is a link: the store writes its files only in place"),
            ("sessions.csv", "link", " is a link: the store writes its files only in place"),
            ("reports", "file", " is a file, not a folder"),
            ("graphs", "file", " is a file, not a folder"),
            ("checks", "file", " is a file, not a folder"),
            (".pending", "file", " is a file, not a folder"),
            ("graphs", "dangling link", " is something else, not a folder"),
        ]
        for name, kind, message in cases:
            with self.subTest(name=name, kind=kind):
                shutil.rmtree(data, ignore_errors=True)
                data.mkdir()
                path = data / name
                if kind == "folder":
                    path.mkdir()
                elif kind == "file":
                    path.write_text("in the way")
                elif kind == "link":
                    (self.folder / "elsewhere.csv").write_text("")
                    path.symlink_to(self.folder / "elsewhere.csv")
                else:
                    path.symlink_to(self.folder / "nowhere")
                self.refuse_folder(data, f"{path}{message}")
        self.assertNotIn("Tarnix", sys.modules)

    def test_kept_files_that_cannot_be_written_are_refused_before_anything_runs(self):
        data = self.folder / "data"
        data.mkdir()
        for name in ("sessions.csv", "series.jsonl", "session-ids.txt"):
            with self.subTest(name=name):
                path = data / name
                path.write_bytes(b"")
                if os.geteuid() != 0:
                    path.chmod(0o444)
                    expected = "Permission denied"
                elif shutil.which("chattr") and subprocess.run(
                        ["chattr", "+i", path], capture_output=True).returncode == 0:
                    # Root writes whatever the permissions say; not a file
                    # marked immutable.
                    self.addCleanup(subprocess.run, ["chattr", "-i", path])
                    expected = "Operation not permitted"
                else:
                    self.skipTest("no way here to make a file that cannot be written")
                self.refuse_folder(data, f"{path}: cannot write it: {expected}")
                if os.geteuid() == 0:
                    subprocess.run(["chattr", "-i", path], capture_output=True)
                path.chmod(0o644)
                path.unlink()

    def test_records_that_do_not_read_are_refused_before_anything_runs(self):
        data = self.folder / "data"
        data.mkdir()
        records = data / "sessions.csv"
        header = b"date,casino,strategy,base_unit\r\n"
        cases = [  # the records file, the message after its name
            (b"when,what\r\n1,2\r\n", " has other columns than a session record: when, what"),
            (header + b"05/03/2026,Virtual Casino,Tarnix,1\r\n05/03/2026,Caf\xe9,Tarnix,1\r\n",
             ", line 3: byte 0xe9 is not UTF-8 text"),
            (header + b"05/03/2026,Virtual Casino," + b"x" * 200000 + b",1\r\n",
             ", line 2: field larger than field limit (131072)"),
        ]
        for content, message in cases:
            with self.subTest(message=message):
                records.write_bytes(content)
                self.refuse_folder(data, f"{records}{message}")
                self.assertEqual(records.read_bytes(), content)

    def test_a_data_folder_without_write_permission_is_refused(self):
        data = self.folder / "data"
        data.mkdir()
        script = (f"import sys; sys.path.insert(0, {str(support.HOST_DIR)!r}); import launcher; "
                  f"sys.exit(launcher.main(['--data-dir', {str(data)!r}, '--check-settings']))")
        if os.geteuid() != 0:
            data.chmod(0o500)
            self.addCleanup(data.chmod, 0o700)
            command = [sys.executable, "-c", script]
            expected = "Permission denied"
        elif shutil.which("unshare") and subprocess.run(
                ["unshare", "-rm", "true"], capture_output=True).returncode == 0:
            # Root writes wherever the permissions say no: a folder mounted
            # read-only refuses it all the same.
            command = ["unshare", "-rm", "sh", "-c",
                       f'mount --bind "$0" "$0" && mount -o remount,ro,bind "$0" "$0" && '
                       f'exec "$1" -c "$2"', str(data), sys.executable, script]
            expected = "Read-only file system"
        else:
            self.skipTest("no way here to make a folder that cannot be written")
        done = subprocess.run(command, capture_output=True, text=True, timeout=120,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual((done.returncode, done.stdout), (2, ""), done.stderr)
        self.assertEqual(done.stderr, f"{PREFIX}{data}: cannot write there: {expected}{SUFFIX}")

    def test_help_names_every_series_a_session_keeps(self):
        text = " ".join(settings.build_parser().format_help().split())
        self.assertNotIn("two series", text)
        # A session that ended by its rules keeps two; one the host stopped
        # or the player interrupted also keeps the stakes (store.SERIES_NAMES).
        said = re.search(r"series \(series\.jsonl: the (\w+) and the (\w+), and for a session "
                         r"the host stopped or the player interrupted a third, the (\w+) the "
                         r"table took\)", text)
        self.assertIsNotNone(said, text)
        self.assertEqual(said.groups(), store.SERIES_NAMES)

    def test_help_names_the_limits_the_check_holds_to(self):
        # Each limit the help names is where the check starts refusing.
        text = " ".join(settings.build_parser().format_help().split())
        stated = re.search(r"balance and table maximum at most (\S+), goal and loss limit at "
                           r"most (\d+), base unit at most (\S+)\.", text)
        self.assertIsNotNone(stated, text)
        limit = int(stated[2])
        at_limit = ["--balance", str(limit), "--goal", str(limit), "--max-loss", str(limit)]
        settings.parse_arguments(at_limit + self.data, environ={})     # accepted
        for option in ("--goal", "--max-loss"):
            with self.subTest(option=option):
                over = at_limit + [option, str(limit + 1), "--balance", str(limit + 1)]
                err = io.StringIO()
                with contextlib.redirect_stderr(err), self.assertRaises(SystemExit):
                    settings.parse_arguments(over + self.data, environ={})
                self.assertIn(f"{option} {limit + 1} is over the limit {limit} ", err.getvalue())
        self.assertNotIn("--check-settings", text)


if __name__ == "__main__":
    unittest.main()
