"""A long estimate stays interruptible: Ctrl-C raises KeyboardInterrupt
promptly, and the generator then holds the state its draws so far made.

"Promptly" is counted in the child's own processor time from the signal to
the KeyboardInterrupt, and the signal is sent once the child has spent a
while inside the estimate: a slow or busy machine makes the test take
longer, not fail."""

import textwrap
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


class InterruptTest(unittest.TestCase):
    def interrupt(self, settings):
        with support.ModuleFolder("Tarnix", "_tarnix_testing") as folder:
            folder.write("Rotelmo.py", "")
            folder.write("Live_Graph.py", "")
            out, err, sent = folder.interrupt(
                CHILD.format(settings=settings),
                "Please wait while calculating the probability ...", WORK_BEFORE_SIGNAL)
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
