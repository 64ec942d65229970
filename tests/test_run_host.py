"""./run-host beside itself: four runs started at once all finish, each with
a session of its own in the one data folder they share, and a run that
lays out new modules while another plays leaves the running host whole."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import support

sys.path.insert(0, str(support.HOST_DIR))

from store import Store  # noqa: E402

RUN_HOST = support.PROJECT_DIR / "run-host"
# The build the tests run on: run-host builds there (nothing is left to
# build) and lays the host out beside it.
BUILD = support.MODULE_DIR.parent
# Settings whose estimates take a fraction of a second, also in the sanitizer build.
TINY = ("--balance", "30", "--goal", "3", "--max-loss", "30")


class RunHostTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)

    def start(self, *options, command=RUN_HOST):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "PYTHONPATH",
                                                                 "TARNIX_REPORT_SENDER")}
        env.update(TARNIX_BUILD_DIR=str(BUILD), PYTHONDONTWRITEBYTECODE="1")
        # The data folder is relative: it is the one in the folder the runs start in.
        return subprocess.Popen([str(command), "--no-window", *TINY, "--data-dir", "shared",
                                 *options], cwd=self.folder, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def sessions(self):
        return Store(self.folder / "shared").load_records()

    def test_four_runs_started_at_once_all_finish_each_with_its_own_session(self):
        runs = [self.start("--time-scale", "0", "--seed", str(seed)) for seed in range(4)]
        said = [run.communicate(timeout=600) for run in runs]
        for run, (out, err) in zip(runs, said):
            self.assertEqual((run.returncode, err), (0, ""), out)
            # The build says nothing when it succeeds.
            self.assertNotIn("ninja", out.lower())
            self.assertNotIn("-- Configuring", out)
        records = self.sessions()
        ids = [record.session_id for record in records]
        self.assertEqual(len(ids), 4)
        self.assertEqual(len(set(ids)), 4)
        store = Store(self.folder / "shared")
        for record in records:
            session = record.session_id
            with self.subTest(session=session):
                self.assertEqual(sum(line.startswith(f"session {session}: record in ")
                                     for out, _ in said for line in out.splitlines()), 1)
                self.assertEqual(set(store.load_series(session)), {"spins", "balances"})
                self.assertTrue((self.folder / "shared" / "reports" /
                                 f"{session}-Tarnix-{record.result}.eml").is_file())
        self.assertEqual(sorted(record.wheel_seed for record in records), ["0", "1", "2", "3"])
        page = (BUILD / "host-run" / "index.html").read_text()
        self.assertEqual(page.count('<option value="Tarnix">'), 1)

    def test_a_link_to_run_host_runs_it_from_the_project(self):
        link = self.folder / "bin" / "run-host"
        link.parent.mkdir()
        link.symlink_to(RUN_HOST)
        run = self.start("--time-scale", "0", "--seed", "1", command=link)
        out, err = run.communicate(timeout=600)
        self.assertEqual((run.returncode, err), (0, ""), out)
        self.assertEqual(len(self.sessions()), 1)

    def test_a_build_that_fails_shows_its_output_and_says_so(self):
        # A build folder configured for other sources: CMake refuses it at once.
        build = self.folder / "other-build"
        build.mkdir()
        (build / "CMakeCache.txt").write_text("CMAKE_HOME_DIRECTORY:INTERNAL=/no/such/sources\n")
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        done = subprocess.run([str(RUN_HOST), "--no-window", "--data-dir", "shared"],
                              cwd=self.folder, env=dict(env, TARNIX_BUILD_DIR=str(build)),
                              capture_output=True, text=True, timeout=300)
        self.assertEqual((done.returncode, done.stdout), (1, ""))
        log = build / "run-host-build.log"
        self.assertTrue(done.stderr.endswith(f"run-host: the build failed; its output is above "
                                             f"and in {log}\n"), done.stderr)
        self.assertIn(log.read_text(), done.stderr)
        self.assertIn("CMake Error", done.stderr)

    def test_a_layout_while_a_host_plays_leaves_the_running_host_whole(self):
        # Seventeen spins of 2.7 s each, if nothing stops it.
        playing = self.start("--time-scale", "0.1", "--seed", "1", "--base-unit", "0.1")
        try:
            for line in playing.stdout:
                if line.startswith("  ... spin "):      # the strategy's module is at work
                    break
            # Modules other than those laid out, as after a rebuild: a copy
            # with a byte more, renamed into the build.
            built = support.module_file("Tarnix")
            kept = built.with_name(built.name + ".kept")
            shutil.copy2(built, kept)
            self.addCleanup(os.replace, kept, built)
            changed = built.with_name(built.name + ".changed")
            changed.write_bytes(built.read_bytes() + b"\0")
            os.replace(changed, built)

            second = self.start("--time-scale", "0", "--seed", "4")
            out, err = second.communicate(timeout=600)
            self.assertEqual((second.returncode, err), (0, ""), out)
            laid_out = BUILD / "host-run" / built.name
            self.assertEqual(laid_out.read_bytes(), built.read_bytes())

            self.assertIsNone(playing.poll(), "the first host ended while the second ran")
            playing.send_signal(signal.SIGINT)
            rest, err = playing.communicate(timeout=60)
        finally:
            playing.kill()
            playing.wait()
        self.assertEqual(playing.returncode, 130, rest + err)
        self.assertRegex(err, r"^run-host: interrupted after (1 spin|\d+ spins); session \S+ "
                              r"kept as Interrupted\n$")
        results = [record.result for record in self.sessions()]
        self.assertEqual((len(results), results.count("Interrupted")), (2, 1))


if __name__ == "__main__":
    unittest.main()
