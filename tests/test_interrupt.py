"""Long native work stays interruptible: Ctrl-C raises KeyboardInterrupt
at the work's next look at signals, and an estimate's generator then holds
the state its draws so far made.

Each case is run by the harness in interrupts.py, which notes the case's
progress where the work first looks at a SIGINT and has the next look
raise: what the tests assert is how far the work went between two looks,
never how long it took."""

import unittest

import interrupts
import support

support.add_module_dir_to_path()

import _tarnix_testing  # noqa: E402

# A long estimate: some minutes of sessions unless interrupted.  It prints
# its waiting line from native code, so the first look at the signal is
# one of its own checkpoints; progress is the generator's state, reported
# as draws from the seed.
ESTIMATE = """
import random
import Tarnix
random.seed(11)
start = random.getstate()
work = lambda: Tarnix.Tarnix_Percentage({settings})
progress = random.getstate

def report(state):
    random.setstate(start)
    return _tarnix_testing.draws_until(tuple(state), 10**9) if state else None
"""
ESTIMATES = ("1, 10**9, 10**6, 10**9", "0.01, 10**6, 10**6, 10**6")

# The live session and the search, with host functions that are C
# callables: no interpreter code runs in their loops, so only the loop
# itself can notice the signal.  Each loop runs for ever unless
# interrupted; the signal is sent once the child has worked a while past
# "ready", and progress only says that the first look happened.
LOOP = """
import operator, time, types
import Rotelmo, Tarnix
Tarnix.time = types.SimpleNamespace(time=time.time, sleep=abs)
# casino (1,) and table (2,): max_bets gives (1, 2), a maximum stake of 1
Rotelmo.max_bets = operator.concat
Rotelmo.mute = operator.concat
Rotelmo.speak_message = tuple
{case}
progress = lambda: "looked"
report = lambda noted: noted
print("ready", flush=True)
"""
LOOPS = {
    "the wait for the table": """
Rotelmo.is_light = operator.is_not
work = lambda: Tarnix.Tarnix_Strategy((1,), (2,), 3, 1, 100, 7, 29, 0, "", 1, False)
""",
    "the main loop": """
Rotelmo.is_light = Rotelmo.can_I_bet = Rotelmo.bet_time_closed = operator.is_
work = lambda: Tarnix.Tarnix_Strategy((1,), (2,), 3, 1, 100, 7, 29, 0, "", 1, False)
""",
    # The host's chips: 10**12 of them on each straight-up number.
    "the clicks of a placement": """
Rotelmo.is_light = operator.is_
Rotelmo.can_I_bet = operator.is_not
Rotelmo.find_best_combination = lambda *args: {1: 10**12}
Rotelmo.click_at_base_unit = lambda *args: None
Rotelmo.click_on_number = slice
work = lambda: Tarnix.Tarnix_Strategy((1,), (2,), 3, 1, 100, 7, 29, 0, "", 1, False)
""",
    # Some 10**12 candidates, each feasible, none whose first stake fits:
    # estimates without a draw.
    "the search over candidates": """
Rotelmo.get_base_units = range
work = lambda: Tarnix.Tarnix_Optimal_Base_Unit(
    4 * 10**10, 10**12, 1, 10**12, 10**12, 10**12)
""",
}
# Processor time the child spends past "ready" before the signal.
LOOP_WORK = 0.2


class InterruptTest(unittest.TestCase):
    def run_case(self, setup, ready_line, work=0.0):
        with support.ModuleFolder("Tarnix", "_tarnix_testing") as folder:
            folder.write("Rotelmo.py", "")
            folder.write("Live_Graph.py", "")
            return interrupts.run(folder, setup, ready_line, work=work)

    def test_ctrl_c_during_an_estimate(self):
        for settings in ESTIMATES:
            with self.subTest(settings=settings):
                report = self.run_case(ESTIMATE.format(settings=settings),
                                       "Please wait while calculating the probability ...")
                self.assertEqual(report["ended"], "interrupted", report)
                noted, end = report["noted"], report["end"]
                # Both states are reached from the seed by whole draws: the
                # generator holds what the draws made, at each look.
                self.assertGreater(noted, 0, report)
                self.assertGreater(end, noted, report)
                # The next checkpoint raised: at most one interval of draws.
                self.assertLessEqual(end - noted, _tarnix_testing.checkpoint_draws, report)

    def test_ctrl_c_in_the_loops(self):
        for name, case in LOOPS.items():
            with self.subTest(name):
                report = self.run_case(LOOP.format(case=case), "ready", LOOP_WORK)
                self.assertEqual((report["ended"], report["noted"]), ("interrupted", "looked"),
                                 report)


if __name__ == "__main__":
    unittest.main()
