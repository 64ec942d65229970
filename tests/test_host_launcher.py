"""The stand-in host's launcher run end to end in a fresh interpreter: the
page gains the strategy once, the estimates and one live session run, and
the record, series, report and graph land in the host's folder."""

import os
import subprocess
import sys
import tempfile
import unittest
from email import policy
from email.parser import BytesParser
from pathlib import Path

from test_host_session import host_folder

ANCHOR = '<option value="Quillmere">Quillmere</option> '
ENTRY = " " * 48 + '<option value="Tarnix">Tarnix</option>'


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.folder = host_folder()
        self.addCleanup(self.folder.__exit__, None, None, None)
        elsewhere = tempfile.TemporaryDirectory()
        self.addCleanup(elsewhere.cleanup)
        self.elsewhere = elsewhere.name

    def launch(self, *options):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "TARNIX_REPORT_SENDER", "PYTHONPATH")}
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return subprocess.run([sys.executable, str(self.folder.path / "launcher.py"), *options],
                              cwd=self.elsewhere, env=env, capture_output=True, text=True,
                              timeout=600)

    def lines(self, done, prefix):
        return [line[len(prefix):] for line in done.stdout.splitlines() if line.startswith(prefix)]

    def test_a_whole_run_of_the_host(self):
        done = self.launch("--time-scale", "0", "--seed", "3")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        out = done.stdout
        self.assertEqual(out.splitlines()[0], "page: index.html lists Tarnix")
        self.assertNotIn("twice", out)
        self.assertEqual(out.count("[Rotelmo] speaking: "), 1)
        for line in ("Please wait while calculating the probability ...",
                     "Please wait while calculating the optimal base unit ..."):
            self.assertEqual(out.count(line + "\n"), 1)
        self.assertRegex(out, r"success percentage: \d+\.\d\d % for base unit 1 ")
        self.assertRegex(out, r"best base unit: [\d.]+ with \d+\.\d\d % among \[0\.1, 0\.5, 1, ")
        outcome, = self.lines(done, "outcome: ")
        self.assertRegex(outcome, r"^(Won|Lost|Tied|Table Limit), final balance ")
        check, = self.lines(done, "money check: ")
        self.assertTrue(check.endswith("difference 0 (zero, as expected)"), check)

        page = (self.folder.path / "index.html").read_text().splitlines()
        anchor = next(i for i, line in enumerate(page) if ANCHOR in line)
        self.assertEqual(page[anchor + 1], ENTRY)
        self.assertEqual(sum("Tarnix" in line for line in page), 1)

        where = {name: Path(self.lines(done, name + ": ")[0].split(" (")[0].split("saved as ")[-1])
                 for name in ("record", "series", "report", "graph")}
        for name, path in where.items():
            with self.subTest(name):
                self.assertTrue(path.is_file(), path)
                self.assertEqual(path.parent.parent, self.folder.path)
        report = BytesParser(policy=policy.default).parsebytes(where["report"].read_bytes())
        self.assertEqual(report["Subject"], f"Tarnix session at Virtual Casino: "
                                            f"{outcome.split(',')[0]}")
        self.assertEqual(report["To"], "player@example.org")
        self.assertTrue(report["From"])             # the strategy's own sender
        self.assertIn("<svg", where["graph"].read_text())

        again = self.launch("--time-scale", "0", "--seed", "4", "--base-unit", "0.5")
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        # A second process imports the installer again; the page keeps one entry.
        self.assertIn("page: index.html lists Tarnix\n", again.stdout)
        self.assertEqual((self.folder.path / "index.html").read_text().count(ENTRY.strip()), 1)
        self.assertEqual(len(where["record"].read_text().splitlines()), 3)   # header, 2 sessions
        self.assertEqual(len(where["series"].read_text().splitlines()), 4)

    def test_help_names_every_option(self):
        done = self.launch("--help")
        self.assertEqual(done.returncode, 0)
        for option in ("--base-unit", "--balance", "--goal", "--max-loss", "--seed",
                       "--time-scale", "--table-max", "--no-window"):
            self.assertIn(option, done.stdout)

    def test_rotelmo_run_as_a_script_points_to_the_launcher(self):
        done = subprocess.run([sys.executable, str(self.folder.path / "Rotelmo.py")],
                              capture_output=True, text=True, cwd=self.elsewhere)
        self.assertEqual(done.returncode, 1)
        self.assertIn("launcher.py", done.stderr)


if __name__ == "__main__":
    unittest.main()
