"""A long estimate stays interruptible: Ctrl-C raises KeyboardInterrupt
promptly, and the generator then holds the state its draws so far made."""

import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

import support

CHILD = textwrap.dedent("""
    import random, time
    import Tarnix, _tarnix_testing
    random.seed(11)
    start = random.getstate()
    print("ready", flush=True)
    try:
        # Some two minutes of sessions, unless interrupted.
        Tarnix.Tarnix_Percentage({settings})
        print("finished", flush=True)
    except KeyboardInterrupt:
        caught = time.time()
        after = random.getstate()
        random.setstate(start)
        print("interrupted", repr(caught), _tarnix_testing.draws_until(after, 10**9),
              flush=True)
""")


class InterruptTest(unittest.TestCase):
    def interrupt(self, settings):
        with support.ModuleFolder("Tarnix", "_tarnix_testing") as folder:
            folder.write("Rotelmo.py", "")
            folder.write("Live_Graph.py", "")
            env = dict(os.environ, PYTHONPATH=str(folder.path))
            child = subprocess.Popen(
                [sys.executable, "-c", CHILD.format(settings=settings)], cwd=folder.path,
                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                self.assertEqual(child.stdout.readline().strip(), "ready")
                time.sleep(0.5)
                sent = time.time()
                child.send_signal(signal.SIGINT)
                out, err = child.communicate(timeout=120)
            finally:
                child.kill()
                child.wait()
        # After the estimate's own line, "Please wait ...".
        reports = [line.split() for line in out.splitlines() if line.startswith("interrupted")]
        self.assertEqual(len(reports), 1, (out, err))
        words = reports[0]
        return float(words[1]) - sent, int(words[2])

    def test_ctrl_c_during_an_estimate(self):
        for settings in ("1, 10**9, 10**6, 10**9", "0.01, 10**6, 10**6, 10**6"):
            with self.subTest(settings=settings):
                delay, draws = self.interrupt(settings)
                self.assertLess(delay, 0.5)
                # Reachable from the seed by whole draws, and not by few.
                self.assertGreater(draws, 10000)


if __name__ == "__main__":
    unittest.main()
