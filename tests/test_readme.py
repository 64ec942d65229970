"""The README's first screen, for a player: the two commands, what Tarnix
bets (said alike in --help, and as the strategy places its chips at the
table), and a sample run that is the real output of its command."""

import json
import os
import re
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

import support

sys.path.insert(0, str(support.HOST_DIR))

import settings  # noqa: E402

README = (support.PROJECT_DIR / "README.md").read_text(encoding="utf-8")

# One session's first spin at the virtual table, with the chips it placed.
FIRST_SPIN = """
    import contextlib, io, json
    import Live_Graph, Rotelmo, Tarnix
    from clock import ScaledClock
    from virtual_table import Casino, VirtualTable

    Live_Graph.use_window = False
    clock = ScaledClock(0)
    table = VirtualTable(clock, 1, bankroll=100)
    Tarnix.time = clock
    Rotelmo.begin_session()
    with contextlib.redirect_stdout(io.StringIO()):
        # Goal 1 and a loss limit of one stake: the session ends after its first spin.
        Tarnix.Tarnix_Strategy(Casino(), table, "EUR", 1, 100, 1, 29, None,
                               "player@example.org", "version1", False)
    print(json.dumps([[list(position), float(amount)]
                      for position, amount in table.rounds[0].bets.items()]))
"""


def section(title):
    """The text of the README's section `title`, up to the next one."""
    start = README.index(f"\n## {title}\n") + len(title) + 5
    end = README.find("\n## ", start)
    return README[start:end]


def words(text):
    return " ".join(text.split())


def normalised(lines):
    """A run's lines with what differs from run to run made alike: the
    session's id, seconds of work and the progress lines they bring, and
    where the data folder is."""
    out = []
    for line in lines:
        if line.startswith("  ... spin "):          # every few real seconds of a session
            continue
        line = re.sub(r"\d{8}-\d{6}(-\d+)?", "ID", line)
        line = re.sub(r" \(\d+ s\)", "", line)     # a slow candidate, on a busy machine
        line = re.sub(r"search \d+\.\d s, table \d+\.\d s", "search N s, table N s", line)
        line = re.sub(r"\S*/data/", "data/", line)
        out.append(line)
    return out


class FirstScreenTest(unittest.TestCase):
    def test_the_two_commands_come_first(self):
        head = README[:README.index("\n## One run\n")]
        self.assertIn("\n    ./run-host\n", head)
        self.assertIn("\n    ./run-tests\n", head)
        self.assertLess(head.count("\n"), 45)           # a screen

    def test_what_tarnix_bets_is_said_alike_in_the_readme_and_in_help(self):
        paragraph = words(section("What Tarnix bets"))
        self.assertEqual("What Tarnix bets. " + paragraph, words(settings.WHAT_TARNIX_BETS))
        shown = words(settings.build_parser().format_help())
        self.assertIn(words(settings.WHAT_TARNIX_BETS), shown)

    def test_the_bets_said_are_the_chips_the_strategy_places(self):
        said = words(section("What Tarnix bets"))
        straight = re.search(r"straight up on each of ([\d, and]+?), five", said)[1]
        straight = {int(n) for n in re.findall(r"\d+", straight)}
        lines = re.search(r"six lines ([\d\- and]+?), and four", said)[1]
        lines = [tuple(map(int, pair)) for pair in re.findall(r"(\d+)-(\d+)", lines)]
        corners = re.search(r"corners ([\d\-, and]+?);", said)[1]
        corners = [tuple(map(int, c.split("-"))) for c in re.findall(r"[\d\-]+-\d+", corners)]
        folder = support.host_folder()
        self.addCleanup(folder.__exit__, None, None, None)
        done = folder.run(FIRST_SPIN)
        self.assertEqual(done.returncode, 0, done.stderr)
        placed = {tuple(position): amount for position, amount in json.loads(done.stdout)}
        expected = {("straight", n): 1.0 for n in straight}
        expected |= {("six line", (low + 2) // 3): 5.0 for low, high in lines}
        expected |= {("corner", c[0], c[-1]): 4.0 for c in corners}
        self.assertEqual(placed, expected)
        self.assertEqual(sum(placed.values()), 29)
        covered = straight | {n for low, high in lines for n in range(low, high + 1)} \
            | {n for c in corners for n in c}
        self.assertEqual(len(covered), 31)
        lost = re.search(r"only ([\d, and]+) lose it all", said)[1]
        self.assertEqual({int(n) for n in re.findall(r"\d+", lost)}, set(range(37)) - covered)


class SampleRunTest(unittest.TestCase):
    def test_the_sample_run_is_the_real_output_of_its_command(self):
        command = re.search(r"`(\./run-host [^`]*)`:", section("One run"))[1]
        sample = re.search(r"\n\n((?:    .*\n|\n)+?)\n(?!    )", section("One run"))[1]
        sample = [line[4:] for line in sample.splitlines()]
        # The run itself, after the build's lines: the launcher, in a folder of its own.
        start = next(i for i, line in enumerate(sample) if line.startswith("seed: "))
        folder = support.host_folder()
        self.addCleanup(folder.__exit__, None, None, None)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "PYTHONPATH",
                                                               "TARNIX_REPORT_SENDER")}
        env.update(PYTHONPATH=str(folder.path), PYTHONDONTWRITEBYTECODE="1")
        done = subprocess.run([sys.executable, str(folder.path / "launcher.py"), "--data-dir",
                               str(folder.path / "data"), *command.split()[1:]],
                              cwd=folder.path, env=env, capture_output=True, text=True,
                              timeout=300)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(normalised(sample[start:]), normalised(done.stdout.splitlines()))

    def test_the_sample_run_names_the_data_files_from_where_it_ran(self):
        sample = section("One run")
        self.assertIn(" data/graphs/", sample)
        self.assertIsNone(re.search(r"/\S*/data/", sample))

    def test_the_pictures_it_shows_are_there(self):
        for name in re.findall(r"\]\((docs/[^)]+)\)", README):
            with self.subTest(name=name):
                path = support.PROJECT_DIR / name
                self.assertTrue(path.is_file(), name)
                if name.endswith(".svg"):
                    ET.parse(path)
                else:
                    self.assertTrue(path.read_bytes().startswith(b"\x89PNG\r\n\x1a\n"))
        for name in ("final-balance.svg", "risk-curve.svg", "live-stats-window.png"):
            self.assertIn(f"(docs/{name})", README)


if __name__ == "__main__":
    unittest.main()
