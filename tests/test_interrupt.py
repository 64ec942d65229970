"""A long estimate stays interruptible: Ctrl-C raises KeyboardInterrupt
promptly, and the generator then holds the state its draws so far made.

"Promptly" is counted in the child's own processor time from the signal to
the KeyboardInterrupt, and the signal is sent once the child has spent a
while inside the estimate: a slow or busy machine makes the test take
longer, not fail."""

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
    try:
        # Some two minutes of sessions, unless interrupted; it says
        # "Please wait ..." first.
        Tarnix.Tarnix_Percentage({settings})
        print("finished", flush=True)
    except KeyboardInterrupt:
        caught = time.process_time()
        after = random.getstate()
        random.setstate(start)
        print("interrupted", repr(caught), _tarnix_testing.draws_until(after, 10**9),
              flush=True)
""")

# Processor time the child spends in the estimate before the signal.
WORK_BEFORE_SIGNAL = 0.2
TICK = os.sysconf("SC_CLK_TCK")


def processor_time(pid):
    """The seconds of processor time process `pid` has used (user and
    system), whole clock ticks only: never more than it used."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


class InterruptTest(unittest.TestCase):
    def interrupt(self, settings):
        with support.ModuleFolder("Tarnix", "_tarnix_testing") as folder:
            folder.write("Rotelmo.py", "")
            folder.write("Live_Graph.py", "")
            env = dict(os.environ, PYTHONPATH=str(folder.path))
            child = subprocess.Popen(
                [sys.executable, "-u", "-c", CHILD.format(settings=settings)],
                cwd=folder.path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                text=True)
            try:
                self.assertEqual(child.stdout.readline().strip(),
                                 "Please wait while calculating the probability ...")
                inside = processor_time(child.pid)
                deadline = time.monotonic() + 120
                while processor_time(child.pid) < inside + WORK_BEFORE_SIGNAL:
                    self.assertLess(time.monotonic(), deadline, "the child makes no progress")
                    time.sleep(0.01)
                sent = processor_time(child.pid)
                child.send_signal(signal.SIGINT)
                out, err = child.communicate(timeout=120)
            finally:
                child.kill()
                child.wait()
        reports = [line.split() for line in out.splitlines() if line.startswith("interrupted")]
        self.assertEqual(len(reports), 1, (out, err))
        words = reports[0]
        # At most what the child worked between the signal and the
        # KeyboardInterrupt: `sent` may lag the child's true time by a tick.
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
