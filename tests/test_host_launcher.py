"""The stand-in host's launcher run end to end in a fresh interpreter: the
page gains the strategy once, the table of estimates, one live session, and
the record, series, report and graph kept in the data folder under the
session's id; the replay of a kept session, Ctrl-C, a stuck session, a
money check that fails and a data folder that takes nothing."""

import csv
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest
from decimal import Decimal
from email import policy
from email.parser import BytesParser
from pathlib import Path

import support

sys.path.insert(0, str(support.PROJECT_DIR / "host"))

from store import Store  # noqa: E402
from virtual_table import DEFAULT_CHIPS  # noqa: E402

ANCHOR = '<option value="Quillmere">Quillmere</option> '
ENTRY = " " * 48 + '<option value="Tarnix">Tarnix</option>'
CANDIDATES = ["0.1", "0.5", "1", "2", "5", "10", "25", "100", "500"]
ROW = re.compile(r"^ +(?P<base>[\d.]+) +(?P<won>\d+\.\d\d %|--) +(?P<limit><0\.01 %|\d+\.\d\d %)?"
                 r" +(?P<exact>\d+\.\d\d) %  +(?P<pct>\d+\.\d\d) %  "
                 r"(?:(?P<low>[ \d.]{6}) - (?P<high>[ \d.]{6}) %| {17})(?:  (?P<rest>.*))?$")
WORTH = re.compile(r"^ +(?P<base>[\d.]+) +(?P<profit>[+-]\d+\.\d\d) +(?P<spins>\d+\.\d) +"
                   r"(?P<time>\d+:\d\d:\d\d)")
UNSOLVED = re.compile(r"^ +(?P<base>[\d.]+) +-- +(?:-- +)?(?P<pct>\d+\.\d\d) %  (?P<low>[ \d.]{6}) - "
                      r"(?P<high>[ \d.]{6}) %  simulator: too many states to solve here "
                      r"\((?P<states>\d+)\)(?:; (?P<rest>.*))?$")
# Small limits, so that the exact odds of base unit 0.1 take a fraction of
# a second.
SMALL = ("--balance", "300", "--goal", "30", "--max-loss", "300")
# Smaller still, for runs whose table of candidates the test does not read:
# their estimates take a fraction of a second also in the sanitizer build.
TINY = ("--balance", "30", "--goal", "3", "--max-loss", "30")

# The launcher at a table of other chips or timing, for sessions that
# cannot place their chips.
AT_TABLE = """
    import sys
    import launcher
    from virtual_table import Timing
    sys.exit(launcher.main(sys.argv[1:], table_options=dict(chips={chips!r},
                                                            timing=Timing(**{timing!r}))))
"""

# The launcher whose disk fills up while the session plays: just before the
# strategy hands over its report.
DISK_FILLS = """
    import os, sys
    import launcher, Rotelmo
    real_send_email = Rotelmo.send_email

    def send_email(*arguments, **keywords):
        with open(os.path.join(sys.argv[sys.argv.index("--data-dir") + 1], "filler"), "wb",
                  buffering=0) as filler:
            try:
                while True:
                    filler.write(b"x" * 512)
            except OSError:
                pass
        return real_send_email(*arguments, **keywords)

    Rotelmo.send_email = send_email
    sys.exit(launcher.main(sys.argv[1:]))
"""

# The launcher whose reports folder is taken by a file while the session
# plays, after the checks of the data folder.
REPORTS_TAKEN = """
    import os, sys
    import launcher, Rotelmo
    real_send_email = Rotelmo.send_email

    def send_email(*arguments, **keywords):
        folder = os.path.join(sys.argv[sys.argv.index("--data-dir") + 1], "reports")
        with open(folder, "w") as in_the_way:
            in_the_way.write("a file where the reports go")
        return real_send_email(*arguments, **keywords)

    Rotelmo.send_email = send_email
    sys.exit(launcher.main(sys.argv[1:]))
"""

# The launcher that gets a Ctrl-C while it keeps the session's files.
CTRL_C_WHILE_KEEPING = """
    import os, signal, sys
    import launcher, store
    real_keep = store.Store._keep

    def keep(self, *arguments):
        os.kill(os.getpid(), signal.SIGINT)
        return real_keep(self, *arguments)

    store.Store._keep = keep
    sys.exit(launcher.main(sys.argv[1:]))
"""

# The launcher that gets a Ctrl-C during the estimates.
CTRL_C_IN_THE_ESTIMATES = """
    import sys
    import launcher

    def estimate_rows(*arguments, **keywords):
        raise KeyboardInterrupt

    launcher.estimate_rows = estimate_rows
    sys.exit(launcher.main(sys.argv[1:]))
"""

# The launcher whose standard output is a pipe that its reader closes as
# the session begins, as "| head" would.
READER_GOES_AWAY = """
    import os, sys
    import launcher
    reader, writer = os.pipe()
    os.dup2(writer, 1)
    real_play_session = launcher.play_session

    def play_session(*arguments):
        os.close(reader)
        return real_play_session(*arguments)

    launcher.play_session = play_session
    sys.exit(launcher.main(sys.argv[1:]))
"""

# The launcher with a lower budget of states for the exact odds.
AT_BUDGET = """
    import sys
    import launcher
    sys.exit(launcher.main(sys.argv[1:], max_states={states}))
"""


# The launcher interrupted at a set moment of the second spin: its window
# closed and the wheel spinning, or its first chips just placed.
INTERRUPTED_AT = """
    import sys
    import launcher, virtual_table

    class Table(virtual_table.VirtualTable):
        def _close_window(self):
            super()._close_window()
            if {moment!r} == "spin under way" and len(self.rounds) == 2:
                raise KeyboardInterrupt

        def _put(self, new_bets, action):
            placed = super()._put(new_bets, action)
            if {moment!r} == "chips on the table" and len(self.rounds) == 1 and self._bets:
                raise KeyboardInterrupt
            return placed

    launcher.VirtualTable = Table
    sys.exit(launcher.main(sys.argv[1:]))
"""


def won(row):
    """The chance of "Won" at the table, of a row of the table of candidates."""
    return float(row["won"].split()[0])


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.folder = support.host_folder()
        self.addCleanup(self.folder.__exit__, None, None, None)
        elsewhere = tempfile.TemporaryDirectory()
        self.addCleanup(elsewhere.cleanup)
        self.elsewhere = Path(elsewhere.name)
        self.data = self.elsewhere / "history"

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "TARNIX_REPORT_SENDER", "PYTHONPATH")}
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return env

    def command(self, *options, table=None, states=None, code=None):
        if code is not None:
            head = [sys.executable, "-c", textwrap.dedent(code)]
        elif states is not None:
            head = [sys.executable, "-c", textwrap.dedent(AT_BUDGET.format(states=states))]
        elif table is None:
            head = [sys.executable, str(self.folder.path / "launcher.py")]
        else:
            code = AT_TABLE.format(chips=table.get("chips", DEFAULT_CHIPS),
                                   timing=table.get("timing", {}))
            head = [sys.executable, "-c", textwrap.dedent(code)]
        return head + ["--data-dir", str(self.data), *options]

    def launch(self, *options, table=None, states=None, code=None, wrapper=()):
        env = self.environment()
        env["PYTHONPATH"] = str(self.folder.path)
        return subprocess.run([*wrapper, *self.command(*options, table=table, states=states,
                                                       code=code)],
                              cwd=self.elsewhere,
                              env=env, capture_output=True, text=True, timeout=600)

    def lines(self, done, prefix):
        return [line[len(prefix):] for line in done.stdout.splitlines() if line.startswith(prefix)]

    def table_rows(self, done):
        return [ROW.match(line) for line in done.stdout.splitlines() if ROW.match(line)]

    def records(self):
        with (self.data / "sessions.csv").open(newline="") as rows:
            return list(csv.DictReader(rows))

    def assertNoTraceback(self, done):
        self.assertNotIn("Traceback", done.stdout + done.stderr)

    def test_a_whole_run_its_table_its_files_and_its_replay(self):
        done = self.launch("--time-scale", "0", "--seed", "3", "--base-unit", "1", "--verbose",
                           *SMALL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        out = done.stdout
        self.assertEqual(out.splitlines()[0], "seed: 3, from --seed: the wheel and the "
                                              "estimates' random numbers repeat from run to run")
        self.assertIn("page: index.html lists Tarnix\n", out)
        self.assertNotIn("twice", out)
        self.assertEqual(out.count("[Rotelmo] speaking: "), 1)
        for line in ("Please wait while calculating the probability ...",
                     "Please wait while calculating the optimal base unit ..."):
            self.assertEqual(out.count(line + "\n"), 1)

        rows = self.table_rows(done)
        self.assertEqual([row["base"] for row in rows], CANDIDATES)
        working, = self.lines(done, "  working on base unit ")
        self.assertEqual(re.sub(r" \(\d+ s\)", "", working).split(), CANDIDATES)
        outside = 0
        for row in rows:
            with self.subTest(base_unit=row["base"]):
                exact = float(row["exact"])
                self.assertTrue(0 <= exact <= 100)
                if row["low"] is None:          # the search does not estimate it
                    self.assertEqual(row["pct"], "0.00")
                    self.assertTrue(row["rest"].startswith("not estimated: over the goal 30"))
                    continue
                low, pct, high = float(row["low"]), float(row["pct"]), float(row["high"])
                if pct == 0:        # Wilson's bound for none of 10000: 0.038 %
                    self.assertEqual((low, high, exact), (0, 0.04, 0))
                    self.assertIn("no session starts", row["rest"])
                else:
                    self.assertTrue(low < pct < high and 0.3 < high - low < 2.0, row.group(0))
                    inside = low - 0.005 <= exact <= high + 0.005
                    outside += not inside
        self.assertLessEqual(outside, 2)        # of some six, each 5 % likely
        estimated = sum(row["low"] is not None for row in rows)
        self.assertIn(f"the simulator's exact chance lies inside {estimated - outside} of "
                      f"{estimated} estimates' 95% intervals", out)
        worth = [WORTH.match(line) for line in out.splitlines() if WORTH.match(line)]
        self.assertEqual([row["base"] for row in worth], CANDIDATES)
        for row in worth:
            self.assertLess(float(row["profit"]), 0.005)    # the house edge
        self.assertEqual(rows[-1]["rest"], "not estimated: over the goal 30")    # 500
        self.assertIn("first stake 725 over the loss limit 300: no session starts",
                      rows[6]["rest"])                                           # 25
        marked = {name: [row for row in rows if name in (row["rest"] or "")]
                  for name in ("exactly best", "search's pick", "played")}
        self.assertEqual([len(found) for found in marked.values()], [1, 1, 1])
        best, pick, played = (found[0] for found in marked.values())
        # The exactly best goes by "Won" at this table, beside the simulator's chance.
        self.assertEqual(won(best), max(won(row) for row in rows))
        self.assertEqual(float(pick["pct"]), max(float(row["pct"]) for row in rows))
        self.assertEqual(played["base"], "1")
        verdict = "the same" if best is pick else "they differ"
        self.assertEqual(self.lines(done, "  exactly best: "),
                         [f"{best['base']} with {won(best):.2f} % at this table; "
                          f"Tarnix_Optimal_Base_Unit picked {pick['base']} (estimate "
                          f"{pick['pct']} %, exact {pick['exact']} %, at this table "
                          f"{won(pick):.2f} %): {verdict}"])
        chart, = self.lines(done, "chart: saved as ")
        self.assertEqual(out.count("<circle class=\"exact\""), 0)
        # Data files inside the folder the command ran in are named from there.
        self.assertEqual(Path(chart).parent, Path("history/graphs"))
        self.assertEqual((self.elsewhere / chart).read_text().count('<circle class="exact"'), 9)

        outcome, = self.lines(done, "outcome: ")
        self.assertRegex(outcome, r"^(Won|Lost|Tied|Table Limit), final balance ")
        check, = self.lines(done, "money check: ")
        self.assertTrue(check.endswith("difference 0 (zero, as expected)"), check)
        page = (self.folder.path / "index.html").read_text().splitlines()
        anchor = next(i for i, line in enumerate(page) if ANCHOR in line)
        self.assertEqual(page[anchor + 1], ENTRY)
        self.assertEqual(sum("Tarnix" in line for line in page), 1)

        record, = self.records()
        session = record["session_id"]
        self.assertIn(f"session {session}: base unit 1, balance 300, goal 30", out)
        self.assertEqual(Path(chart).name, f"{session}-odds.svg")
        self.assertEqual((record["wheel_seed"], record["max_loss"], record["table_max"]),
                         ("3", "300", "500"))
        self.assertEqual(record["result"], outcome.split(",")[0])
        spins = int(record["spins"])
        self.assertIn(f"after {spins} spin{'s' if spins != 1 else ''}, ", outcome)
        # The columns a spreadsheet sums.
        self.assertEqual(Decimal(record["profit"]),
                         Decimal(record["final_balance"]) - Decimal(record["initial_balance"]))
        # The predicted chance is the live session's exact one, at the table's
        # maximum, where this build has it; else the simulator's.
        chance = played["won"] if played["won"] != "--" else played["exact"]
        self.assertAlmostEqual(100 * float(record["predicted_chance"]),
                               float(chance.rstrip(" %")), delta=0.005)
        played_worth, = [row for row in worth if row["base"] == played["base"]]
        self.assertAlmostEqual(float(record["expected_profit"]), float(played_worth["profit"]),
                               delta=0.005)
        self.assertEqual((record["money_check"], record["replay_of"], record["what_if"]),
                         ("ok", "", ""))
        self.assertTrue(outcome.endswith(f"({record['stop_reason']})"))
        reasons = {"Won": "goal reached", "Lost": "next stake over the loss floor"}
        self.assertEqual(record["stop_reason"], reasons[record["result"]])
        self.assertRegex(record["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")
        report = self.data / "reports" / f"{session}-Tarnix-{record['result']}.eml"
        graph = self.data / "graphs" / f"{session}.svg"
        self.assertIn(f"report {report.relative_to(self.elsewhere)}", out)
        self.assertIn(f"graph: saved as {graph.relative_to(self.elsewhere)}\n", out)
        message = BytesParser(policy=policy.default).parsebytes(report.read_bytes())
        self.assertEqual(message["Subject"], f"Tarnix session at Virtual Casino: "
                                             f"{record['result']}")
        self.assertEqual(message["To"], "player@example.org")
        self.assertIn("<svg", graph.read_text())
        series = (self.data / "series.jsonl").read_text()
        self.assertEqual(series.count(f'"session": "{session}"'), 2)
        self.assertFalse((self.folder.path / "data").exists())     # all in the data folder

        again = self.launch("--time-scale", "0", "--seed", "3", "--base-unit", "1", *SMALL)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        # The host's own chatter only with --verbose.
        for chatter in ("[Rotelmo] ", "page: "):
            self.assertNotIn(chatter, again.stdout)
        # The whole run repeats: the same table, the same session.
        self.assertEqual([row.group(0) for row in self.table_rows(again)],
                         [row.group(0) for row in rows])
        self.assertEqual(self.lines(again, "outcome: "), [outcome])
        self.assertEqual((self.folder.path / "index.html").read_text().count(ENTRY.strip()), 1)
        first, second = self.records()
        self.assertNotEqual(first["session_id"], second["session_id"])

        replay = self.launch("--time-scale", "0", "--replay", session)
        self.assertEqual(replay.returncode, 0, replay.stdout + replay.stderr)
        self.assertEqual(self.table_rows(replay), [])       # no estimates for a replay
        after = f"{spins} spin{'s' if spins != 1 else ''}"
        self.assertEqual(self.lines(replay, f"replay of {session}: ended the same: "),
                         [f"{record['result']}, final balance {record['final_balance']} after "
                          f"{after} ({record['stop_reason']})"])
        self.assertEqual(len(self.records()), 3)
        replayed = self.records()[2]
        # A replay names the session it replays, and has no prediction of its own.
        self.assertEqual((replayed["replay_of"], replayed["what_if"], replayed["result"],
                          replayed["predicted_chance"]), (session, "", record["result"], ""))

        # A what-if: the same wheel with a setting changed, marked as such.
        what_if = self.launch("--time-scale", "0", "--replay", session, "--goal", "20")
        self.assertEqual(what_if.returncode, 0, what_if.stdout + what_if.stderr)
        self.assertEqual(what_if.stdout.splitlines()[0],
                         f"what-if of {session}: its wheel seed 3 and settings from "
                         f"history/sessions.csv, with --goal 20 instead of 30")
        changed = self.records()[3]
        self.assertEqual((changed["replay_of"], changed["what_if"], changed["goal"],
                          changed["wheel_seed"], changed["base_unit"]),
                         (session, "--goal 20 instead of 30", "20", "3", "1"))
        verdict, = self.lines(what_if, f"what-if of {session} (--goal 20 instead of 30): ")
        self.assertTrue(verdict.endswith(f"; the recorded session: {record['result']}, final "
                                         f"balance {record['final_balance']} after {after} "
                                         f"({record['stop_reason']})"), verdict)

        # The summary counts the two sessions played, not the replays.
        summary = self.launch("--history")
        self.assertEqual(summary.returncode, 0, summary.stderr)
        kept = [r for r in self.records() if not r["replay_of"]]
        lines = summary.stdout.splitlines()
        self.assertEqual(lines[:2], ["history of history/sessions.csv:",
                                     "history: 2 sessions (and 2 replays or what-ifs, not "
                                     "counted)"])
        reached = sum(r["result"] == "Won" for r in kept)
        predicted = sum(float(r["predicted_chance"]) for r in kept)
        self.assertTrue(lines[2].startswith(f"  goals reached: {reached} of 2, against "
                                            f"{predicted:.2f} predicted"), lines[2])
        profit = sum(float(r["profit"]) for r in kept)
        expected = sum(float(r["expected_profit"]) for r in kept)
        self.assertEqual(lines[3], f"  profit: {profit:+.2f} in total, against an expected "
                                   f"{expected:+.2f}")

        with (self.data / "sessions.csv").open(newline="") as rows:
            kept = list(csv.reader(rows))
        kept[1][6] = "1"                                    # a record that ended otherwise
        with (self.data / "sessions.csv").open("w", newline="") as out:
            csv.writer(out).writerows(kept)
        differs = self.launch("--time-scale", "0", "--replay", session)
        self.assertEqual(differs.returncode, 1)
        self.assertIn(f"replay of {session}: ended DIFFERENTLY: recorded {record['result']}, "
                      f"final balance 1 after", differs.stdout)

        for base_unit, said in [
                # Settings that cannot be played.
                ("-5", f"--replay {session}: its recorded settings cannot be played: "
                       f"--base-unit must be above 0, not -5"),
                # A record that reads as nothing.
                ("one euro", f"--replay: the record of session {session} does not read as "
                             f"settings: 'one euro' is not a number")]:
            with self.subTest(base_unit=base_unit):
                kept[1][3] = base_unit
                with (self.data / "sessions.csv").open("w", newline="") as out:
                    csv.writer(out).writerows(kept)
                refused = self.launch("--replay", session)
                self.assertEqual((refused.returncode, refused.stdout), (2, ""))
                self.assertEqual(refused.stderr, f"run-host: {said}\n")

        missing = self.launch("--replay", "19990101-000000")
        self.assertEqual((missing.returncode, missing.stdout), (2, ""))
        self.assertEqual(missing.stderr, f"run-host: --replay: no session 19990101-000000 in "
                                         f"history/sessions.csv\n")

    def test_best_plays_the_exactly_best(self):
        done = self.launch("--time-scale", "0", "--seed", "5", "--base-unit", "best", *SMALL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        best, = [row for row in self.table_rows(done) if "exactly best" in (row["rest"] or "")]
        self.assertIn("played", best["rest"])
        self.assertIn(f"base unit {best['base']}, balance 300, goal 30,", done.stdout)
        self.assertEqual(self.records()[0]["base_unit"], best["base"])

    def test_candidates_over_the_states_budget_keep_their_estimates_and_best_says_so(self):
        # At balance 300, goal 30, loss limit 300: 0.1 has 187 938 states,
        # 0.5 has 14 450, every other candidate fewer than 10 000.
        done = self.launch("--time-scale", "0", "--seed", "5", "--base-unit", "best", *SMALL,
                           states=10000)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNoTraceback(done)
        lines = done.stdout.splitlines()
        unsolved = [UNSOLVED.match(line) for line in lines if UNSOLVED.match(line)]
        solved = self.table_rows(done)
        self.assertEqual([(row["base"], row["states"]) for row in unsolved],
                         [("0.1", "187938"), ("0.5", "14450")])
        self.assertEqual([row["base"] for row in unsolved + solved], CANDIDATES)
        for row in unsolved:
            low, pct, high = float(row["low"]), float(row["pct"]), float(row["high"])
            self.assertTrue(low < pct < high, row.group(0))
        best, = [row for row in solved if "exactly best" in (row["rest"] or "")]
        self.assertEqual(won(best), max(won(row) for row in solved))
        self.assertFalse(any("exactly best" in (row["rest"] or "") for row in unsolved))
        picks, = self.lines(done, "  exactly best")
        self.assertTrue(picks.startswith(" of the solved candidates (not 0.1, 0.5: too many "
                                         f"states to solve here): {best['base']} with "
                                         f"{won(best):.2f} % at this table; "
                                         f"Tarnix_Optimal_Base_Unit picked "), picks)
        pick = re.search(r"picked (\S+) ", picks)[1]
        # 'best' plays the exactly best unless an unsolved interval reaches it.
        reaching = [row["base"] for row in unsolved if float(row["high"]) >= won(best)]
        played = self.records()[0]["base_unit"]
        fallback = self.lines(done, "  --base-unit best plays ")
        if reaching:
            self.assertEqual(played, pick)
            self.assertEqual(fallback, [f"{pick}, the best of the estimates "
                                        f"(Tarnix_Optimal_Base_Unit's pick), not the exactly "
                                        f"best {best['base']}: the exact odds of "
                                        f"{', '.join(reaching)}, whose 95 % interval reaches "
                                        f"{won(best):.2f} %, have too many states to solve here"])
        else:
            self.assertEqual((played, fallback), (best["base"], []))

    def test_best_falls_back_to_the_estimates_when_the_best_cannot_be_solved(self):
        # Only 25, 100 and 500 are solved here (no session starts or goes on).
        done = self.launch("--time-scale", "0", "--seed", "5", "--base-unit", "best", *SMALL,
                           states=1)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        unsolved = [UNSOLVED.match(line)["base"] for line in done.stdout.splitlines()
                    if UNSOLVED.match(line)]
        self.assertEqual(unsolved, CANDIDATES[:6])
        picks, = self.lines(done, "  exactly best")
        pick = re.search(r"picked (\S+) ", picks)[1]
        self.assertIn(pick, unsolved)
        fallback, = self.lines(done, "  --base-unit best plays ")
        self.assertTrue(fallback.startswith(f"{pick}, the best of the estimates "
                                            "(Tarnix_Optimal_Base_Unit's pick), not the exactly "
                                            "best 25: the exact odds of "), fallback)
        self.assertEqual(self.records()[0]["base_unit"], pick)
        self.assertIn(f"base unit {pick}, balance 300, goal 30,", done.stdout)

    def interrupted_session(self, signum):
        """A session of seventeen spins at 1.35 s each, sent `signum` once a
        spin has been played: the finished process and its record."""
        env = self.environment()
        env["PYTHONPATH"] = str(self.folder.path)
        child = subprocess.Popen(self.command("--time-scale", "0.05", "--seed", "1",
                                              "--base-unit", "0.1", *TINY),
                                 cwd=self.elsewhere, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            # A progress line comes once a spin has been played.
            for line in child.stdout:
                if line.startswith("  ... spin "):
                    break
            child.send_signal(signum)
            out, err = child.communicate(timeout=60)
        finally:
            child.kill()
            child.wait()
        return child.returncode, out, err

    def test_sigterm_keeps_the_session_as_ctrl_c_does(self):
        status, out, err = self.interrupted_session(signal.SIGTERM)
        self.assertEqual(status, 143, out + err)
        record, = self.records()
        spins = int(record["spins"])
        said = f"{spins} spin" + ("s" if spins != 1 else "")
        self.assertEqual(err, f"run-host: terminated after {said}; session "
                              f"{record['session_id']} kept as Interrupted\n")
        self.assertGreater(spins, 0)
        self.assertEqual(record["result"], "Interrupted")
        self.assertRegex(record["stop_reason"],
                         r"^terminated(, \d+(\.\d+)? EUR staked on the coming spin)?$")
        series = Store(self.data).load_series(record["session_id"])
        self.assertEqual(str(series["balances"][-1]), record["final_balance"])

    def test_ctrl_c_keeps_what_the_table_knows_marked_interrupted(self):
        status, out, err = self.interrupted_session(signal.SIGINT)
        self.assertEqual(status, 130, out + err)
        record, = self.records()
        session = record["session_id"]
        spins = int(record["spins"])
        said = f"{spins} spin" + ("s" if spins != 1 else "")
        self.assertEqual(err, f"run-host: interrupted after {said}; session {session} kept as "
                              f"Interrupted\n")
        self.assertGreater(int(record["spins"]), 0)
        self.assertEqual((record["result"], record["money_check"]),
                         ("Interrupted", "not checked: interrupted"))
        # Chips that lay on the table for the coming spin are named.
        self.assertRegex(record["stop_reason"],
                         r"^interrupted(, \d+(\.\d+)? EUR staked on the coming spin)?$")
        self.assertIn(f"outcome: Interrupted, final balance {record['final_balance']} from 30 "
                      f"after {said}, ", out)
        series = Store(self.data).load_series(session)
        self.assertEqual(str(series["balances"][-1]), record["final_balance"])
        self.assertEqual(Decimal(record["profit"]), Decimal(record["final_balance"]) - 30)
        self.assertTrue((self.data / "reports" / f"{session}-Tarnix-Interrupted.eml").is_file())
        # The stakes the table took, beside the curve: one a round bet on.
        self.assertGreaterEqual(len(series["stakes"]), spins)
        self.assertTrue(all(Decimal(str(stake)) > 0 for stake in series["stakes"]))

        # Its replay plays the wheel to the session's end, and says it was cut short.
        replay = self.launch("--time-scale", "0", "--replay", session)
        self.assertEqual(replay.returncode, 0, replay.stdout + replay.stderr)
        verdict, = self.lines(replay, f"replay of {session}: the recorded session was cut "
                                      f"short ({record['stop_reason']}) after {said}; played "
                                      f"to its end: ")
        self.assertRegex(verdict, r"^(Won|Lost|Tied|Table Limit), final balance ")

    def test_ctrl_c_names_the_stake_of_a_spin_not_yet_come_and_keeps_it(self):
        for moment in ("spin under way", "chips on the table"):
            with self.subTest(moment=moment):
                self.data = self.elsewhere / moment.replace(" ", "-")
                done = self.launch("--time-scale", "0", "--seed", "1", "--base-unit", "0.1",
                                   *TINY, code=INTERRUPTED_AT.format(moment=moment))
                self.assertEqual(done.returncode, 130, done.stdout + done.stderr)
                record, = self.records()
                series = Store(self.data).load_series(record["session_id"])
                # One spin read; the second's stake is the last the account gave.
                self.assertEqual((record["spins"], len(series["stakes"])), ("1", 2))
                staked = Decimal(str(series["stakes"][-1]))
                self.assertEqual(record["stop_reason"],
                                 f"interrupted, {staked} EUR staked on the coming spin")
                before = Decimal(str(series["balances"][-2]))
                self.assertEqual(before - Decimal(record["final_balance"]), staked)

    def test_ctrl_c_while_the_session_is_kept_keeps_it_once_as_it_ended(self):
        done = self.launch("--time-scale", "0", "--seed", "5", "--base-unit", "1", *TINY,
                           code=CTRL_C_WHILE_KEEPING)
        self.assertEqual(done.returncode, 130, done.stdout + done.stderr)
        record, = self.records()
        self.assertNotEqual(record["result"], "Interrupted")
        self.assertEqual(done.stderr, f"run-host: interrupted after {record['spins']} spin"
                                      f"{'' if record['spins'] == '1' else 's'}, with session "
                                      f"{record['session_id']} over and kept\n")
        self.assertEqual(len(self.lines(done, "outcome: ")), 1)

    def test_ctrl_c_during_the_estimates_says_no_session_began(self):
        done = self.launch("--time-scale", "0", "--seed", "5", *TINY,
                           code=CTRL_C_IN_THE_ESTIMATES)
        self.assertEqual((done.returncode, done.stderr),
                         (130, "run-host: interrupted before the session began; nothing was "
                               "played or kept\n"))
        self.assertFalse((self.data / "sessions.csv").exists())

    def test_a_session_is_kept_when_the_reader_of_its_output_goes_away(self):
        done = self.launch("--time-scale", "0", "--seed", "5", *TINY, code=READER_GOES_AWAY)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertTrue(done.stderr.startswith("run-host: Broken pipe\n"), done.stderr)
        record, = self.records()
        self.assertIn(record["result"], ("Won", "Lost"))

    def test_a_data_folder_that_takes_nothing_is_refused_before_the_estimates(self):
        self.data.write_text("a file, not a folder")
        done = self.launch("--time-scale", "0", "--seed", "3", *SMALL)
        self.assertEqual((done.returncode, done.stdout), (2, ""))
        self.assertEqual(done.stderr, f"run-host: error: {self.data} is a file, not a folder "
                                      f"(see --help)\n")

    def test_a_relative_data_folder_is_the_one_in_the_folder_the_command_ran_in(self):
        done = self.launch("--time-scale", "0", "--seed", "3", *TINY, "--data-dir", "mine")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(len(Store(self.elsewhere / "mine").load_records()), 1)

    def test_a_report_that_cannot_be_written_keeps_no_record_and_says_so(self):
        done = self.launch("--time-scale", "0", "--seed", "3", *TINY, code=REPORTS_TAKEN)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertNoTraceback(done)
        self.assertEqual(done.stderr, f"run-host: cannot write {self.data / 'reports'}: "
                                      f"File exists; the session's record, series and "
                                      f"report were not kept\n")
        # Nothing of the session was kept, but its outcome was told first.
        self.assertFalse((self.data / "sessions.csv").exists())
        self.assertFalse((self.data / "series.jsonl").exists())
        self.assertEqual(len(self.lines(done, "outcome: ")), 1)

    @unittest.skipUnless(shutil.which("unshare") and subprocess.run(
        ["unshare", "-rm", "true"], capture_output=True).returncode == 0,
        "no small file system can be mounted here")
    def test_a_disk_that_fills_up_keeps_nothing_and_names_the_file(self):
        self.data.mkdir()
        # A file system of 256 KiB for the data folder, full by the session's end.
        done = self.launch("--time-scale", "0", "--seed", "3", *TINY, code=DISK_FILLS,
                           wrapper=["unshare", "-rm", "sh", "-c",
                                    'mount -t tmpfs -o size=256k tmpfs "$0" && '
                                    'exec "$@"', str(self.data)])
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertNoTraceback(done)
        self.assertRegex(done.stderr, rf"^run-host: cannot write {re.escape(str(self.data))}/"
                                      rf"\S+: No space left on device; the session's record, "
                                      rf"series and report were not kept\n$")
        self.assertEqual(len(self.lines(done, "outcome: ")), 1)
        self.assertEqual(self.lines(done, "graph: "), [])

    def test_a_stuck_session_is_stopped_by_the_host_and_recorded(self):
        # Chips too large for every amount of base unit 1: no chip ever lands.
        done = self.launch("--time-scale", "0", "--seed", "3", "--base-unit", "1",
                           table=dict(chips=(50, 100)))
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertNoTraceback(done)
        self.assertIn("session: stopped by the host: no bet was placed for 10 betting windows "
                      "in a row\n", done.stdout)
        record, = self.records()
        self.assertEqual((record["result"], record["stop_reason"], record["spins"]),
                         ("Stopped", "stopped by the host", "0"))
        self.assertTrue((self.data / "reports" /
                         f"{record['session_id']}-Tarnix-Stopped.eml").is_file())
        self.assertTrue((self.data / "graphs" / f"{record['session_id']}.svg").is_file())
        self.assertEqual(len(self.lines(done, "outcome: Stopped, ")), 1)

    def test_a_failed_money_check_counts_its_cases_and_lists_them_in_a_file(self):
        # 13 clicks of 0.05 s do not fit a window of 0.3 s: most are refused.
        done = self.launch("--time-scale", "0", "--seed", "3", *TINY,
                           table=dict(timing=dict(window=0.3, last_call=0.1)))
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        summary, where = self.lines(done, "money check: ")
        match = re.search(r"NOT EXPLAINED: (\d+) case\(s\) \(refused (\d+)[,)]", summary)
        self.assertIsNotNone(match, summary)
        total = int(match.group(1))
        self.assertGreater(total, 3)
        self.assertLess(len(summary), 600)
        self.assertIn(f"; and {total - 3} more", summary)
        path = Path(where.split(" in ", 1)[1])
        self.assertEqual(path.parent, Path("history/checks"))
        path = self.elsewhere / path
        listed = path.read_text().splitlines()
        self.assertEqual(len(listed), total)
        self.assertTrue(listed[0].startswith("refused: spin "), listed[0])

    def test_the_outcome_counts_spins_in_words_and_a_session_that_cannot_start_is_said(self):
        cases = [  # seed, base unit, the outcome's count of spins
            ("1", "1", "after 1 spin, "),
            ("2", "1", "after 3 spins, "),
            ("1", "2", "after 0 spins, "),          # its first stake, 58, is over 30
        ]
        for seed, base_unit, spins in cases:
            with self.subTest(seed=seed, base_unit=base_unit):
                done = self.launch("--time-scale", "0", "--seed", seed, "--base-unit", base_unit,
                                   *TINY)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                outcome, = self.lines(done, "outcome: ")
                self.assertIn(spins, outcome)
                lines = done.stdout.splitlines()
                said = [i for i, line in enumerate(lines) if line.startswith(
                    f"base unit {base_unit}: no session can start: ")]
                if spins != "after 0 spins, ":
                    self.assertEqual(said, [])
                    continue
                started = next(i for i, line in enumerate(lines) if line.startswith("session "))
                self.assertEqual(len(said), 1)
                self.assertLess(said[0], started)       # before the session, not only in the table
                self.assertEqual(lines[said[0]], "base unit 2: no session can start: the first "
                                                 "stake, 29 base units (58 EUR), is over the "
                                                 "loss limit 30 EUR")

    def test_help_names_every_option(self):
        done = self.launch("--help")
        self.assertEqual(done.returncode, 0)
        for option in ("--base-unit", "--balance", "--goal", "--max-loss", "--seed",
                       "--time-scale", "--table-max", "--no-window", "--data-dir", "--replay",
                       "--history", "--verbose"):
            self.assertIn(option, done.stdout)

    def test_rotelmo_run_as_a_script_points_to_the_launcher(self):
        done = subprocess.run([sys.executable, str(self.folder.path / "Rotelmo.py")],
                              capture_output=True, text=True, cwd=self.elsewhere)
        self.assertEqual(done.returncode, 1)
        self.assertIn("launcher.py", done.stderr)


if __name__ == "__main__":
    unittest.main()
