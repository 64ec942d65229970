"""Tarnix_Odds.ceiling and Tarnix_Odds.bold_play against independent exact
oracles: policy iteration and plain enumeration of plans in fractions on
small lattices, the best chance within n spins of any plan, and bold play
solved exactly on the balances it reaches; the refusals as a table."""

import fractions
import itertools
import math
import os
import subprocess
import sys
import textwrap
import threading
import unittest

import support

support.add_module_dir_to_path()

import Tarnix_Odds  # noqa: E402

F = fractions.Fraction

# name, numbers covered of 37, paid to 1: the bets as a casino lists them.
BETS = (("straight up", 1, 35), ("split", 2, 17), ("street", 3, 11), ("corner", 4, 8),
        ("six line", 6, 5), ("dozen", 12, 2), ("even chance", 18, 1))
NAMES = {name for name, _, _ in BETS}


class Lattice:
    """A setting in whole chips: balance x counts the chips above the lowest
    balance a stake may leave; x plays below `target`, has lost at 0."""

    def __init__(self, initial_balance, goal, max_loss, chip, table_max):
        amount = lambda v: F(str(round(v, 2)))  # noqa: E731
        self.initial_balance = amount(initial_balance)
        self.chip = F(str(chip))
        self.start = math.floor(amount(max_loss) / self.chip)
        self.target = self.start + math.ceil(amount(goal) / self.chip)
        self.most_stake = math.floor(amount(table_max) / self.chip)

    def actions(self, x):
        """Every allowed (covers, pays, stake) at balance x."""
        return [(covers, pays, s) for _, covers, pays in BETS
                for s in range(1, min(x, self.most_stake) + 1)]

    def after(self, x, action):
        """(probability, balance) of the two outcomes; a win is cut at the target."""
        covers, pays, s = action
        return ((F(covers, 37), min(x + pays * s, self.target)),
                (F(37 - covers, 37), x - s))

    def worth(self, values, x, action):
        return sum(p * values[y] for p, y in self.after(x, action))


def solve(matrix, rhs):
    """Exact Gaussian elimination in fractions."""
    n = len(rhs)
    a = [row[:] + [b] for row, b in zip(matrix, rhs)]
    for k in range(n):
        pivot = next(i for i in range(k, n) if a[i][k] != 0)
        a[k], a[pivot] = a[pivot], a[k]
        for i in range(n):
            if i != k and a[i][k] != 0:
                f = a[i][k] / a[k][k]
                a[i] = [u - f * v for u, v in zip(a[i], a[k])]
    return [a[i][n] / a[i][i] for i in range(n)]


def plan_figures(lattice, plan, states=None):
    """Exact chance, expected spins and expected final balance (in chips,
    uncut) of a plan {x: action}, from every balance in `states` (those the
    plan reaches from them must be among them)."""
    states = sorted(states or plan)
    index = {x: i for i, x in enumerate(states)}
    n = len(states)
    results = []
    for quantity in ("chance", "spins", "final"):
        matrix = [[F(0)] * n for _ in range(n)]
        rhs = [F(0)] * n
        for x in states:
            i = index[x]
            matrix[i][i] += 1
            rhs[i] += 1 if quantity == "spins" else 0
            covers, pays, s = plan[x]
            for p, y, uncut in ((F(covers, 37), x + pays * s, x + pays * s),
                                (F(37 - covers, 37), x - s, x - s)):
                if y >= lattice.target or y == 0:
                    rhs[i] += p * {"chance": int(y > 0), "spins": 0, "final": uncut}[quantity]
                else:
                    matrix[i][index[y]] -= p
        results.append(dict(zip(states, solve(matrix, rhs))))
    return results


def values_of(lattice, plan):
    chance = plan_figures(lattice, plan)[0]
    return [F(0)] + [chance[x] for x in range(1, lattice.target)] + [F(1)]


def best_by_policy_iteration(lattice):
    """The best chance from every balance, exactly, and a plan that reaches
    it: plans improved while some allowed bet is strictly better."""
    plan = {x: (18, 1, 1) for x in range(1, lattice.target)}
    while True:
        values = values_of(lattice, plan)
        changed = False
        for x in plan:
            best = max(lattice.actions(x), key=lambda a: lattice.worth(values, x, a))
            if lattice.worth(values, x, best) > lattice.worth(values, x, plan[x]):
                plan[x] = best
                changed = True
        if not changed:
            return values, plan


def best_by_enumeration(lattice):
    """The best chance from the start over every plan that bets by the
    balance alone, each solved exactly."""
    balances = range(1, lattice.target)
    return max(values_of(lattice, dict(zip(balances, choice)))[lattice.start]
               for choice in itertools.product(*(lattice.actions(x) for x in balances)))


def best_within(lattice, spins):
    """The best chance of reaching the target within `spins` spins, of any
    plan at all (it may look at the spins played too)."""
    values = [F(0)] * lattice.target + [F(1)]
    for _ in range(spins):
        values = [F(0)] + [max(lattice.worth(values, x, a) for a in lattice.actions(x))
                           for x in range(1, lattice.target)] + [F(1)]
    return values[lattice.start]


def bold_plan(lattice, x):
    return (18, 1, min(lattice.target - x, x, lattice.most_stake))


def bold_exactly(lattice):
    """Bold play's chance, spins and final balance from the start, solved
    on the balances it reaches."""
    reached, todo = set(), [lattice.start]
    while todo:
        x = todo.pop()
        if x in reached or x <= 0 or x >= lattice.target:
            continue
        reached.add(x)
        todo += [y for _, y in lattice.after(x, bold_plan(lattice, x))]
    plan = {x: bold_plan(lattice, x) for x in reached}
    return [q[lattice.start] for q in plan_figures(lattice, plan, reached)]


def mean_loss(lattice, final_chips):
    """initial_balance less the expected final balance, from the final chips."""
    return float((lattice.start - final_chips) * lattice.chip)


# initial_balance, goal, max_loss, chip, table_max: small lattices, each a
# situation of its own.
SMALL = [
    (10, 3, 4, 1, 4),        # the table maximum never binds
    (10, 5, 4, 1, 1),        # one chip a spin
    (10, 4, 5, 1, 2),        # the table maximum binds halfway
    (20, 2.5, 3, 0.5, 1),    # chips of 0.5
    (10, 2.5, 3.7, 1, 2),    # a goal and a loss limit between whole chips
    (100, 6, 2, 1, 2),       # far below the target
    (5, 1, 7, 1, 3),         # one chip below the target
    (3, 36, 1, 1, 36),       # only a straight up reaches it at once
]

# A few for plain enumeration of every plan (kept tiny: the plans multiply).
TINY = [(10, 2, 2, 1, 2), (10, 3, 1, 1, 1), (10, 1, 3, 1, 1)]

DEFAULTS = (1000, 100, 1000, 0.1, 500)


class CeilingTest(unittest.TestCase):

    def test_against_policy_iteration_in_fractions(self):
        for settings in SMALL:
            with self.subTest(settings=settings):
                lattice = Lattice(*settings)
                values, _ = best_by_policy_iteration(lattice)
                exact = values[lattice.start]
                found = Tarnix_Odds.ceiling(*settings)
                self.assertLessEqual(found.lower, exact)
                self.assertGreaterEqual(found.upper, exact)
                self.assertLess(found.upper - found.lower, 1e-12)
                self.assertEqual(found.states, lattice.target + 1)

    def test_against_every_plan(self):
        for settings in TINY:
            with self.subTest(settings=settings):
                lattice = Lattice(*settings)
                exact = best_by_enumeration(lattice)
                self.assertEqual(exact, best_by_policy_iteration(lattice)[0][lattice.start])
                found = Tarnix_Odds.ceiling(*settings)
                self.assertLessEqual(found.lower, exact)
                self.assertGreaterEqual(found.upper, exact)

    def test_no_plan_within_n_spins_passes_the_upper_bound(self):
        for settings in SMALL[:4]:
            with self.subTest(settings=settings):
                lattice = Lattice(*settings)
                found = Tarnix_Odds.ceiling(*settings)
                within = best_within(lattice, 40)
                self.assertLessEqual(within, found.upper)
                self.assertGreater(within, found.lower - 0.02)

    def test_the_plan_found_is_what_it_reports(self):
        for settings in SMALL:
            with self.subTest(settings=settings):
                lattice = Lattice(*settings)
                found = Tarnix_Odds.ceiling(*settings, plan=True)
                self.assertEqual(found[:7], Tarnix_Odds.ceiling(*settings)[:7])
                rows = found.plan
                self.assertEqual(len(rows), lattice.target - 1)
                plan = {}
                for x, (balance, name, stake) in enumerate(rows, start=1):
                    self.assertEqual(balance, float(lattice.initial_balance +
                                                    (x - lattice.start) * lattice.chip))
                    chips = F(str(stake)) / lattice.chip
                    self.assertEqual(chips.denominator, 1)
                    covers, pays = next((c, p) for n, c, p in BETS if n == name)
                    plan[x] = (covers, pays, int(chips))
                    self.assertIn(plan[x], lattice.actions(x))
                chance, spins, final = (q[lattice.start] for q in plan_figures(lattice, plan))
                self.assertLessEqual(found.lower, chance)
                self.assertLess(chance - found.lower, 1e-12)
                self.assertAlmostEqual(found.mean_spins, float(spins), delta=1e-9 * spins)
                self.assertAlmostEqual(found.mean_loss, mean_loss(lattice, final), delta=1e-9)
                self.assertEqual((found.first_bet, found.first_stake), rows[lattice.start - 1][1:])

    def test_larger_lattice_in_floats(self):
        # Several hundred balances: the search splits them into parts.  The
        # plan found, evaluated here in floats, is one no allowed bet improves.
        settings = (100, 20, 80, 0.1, 3)
        lattice = Lattice(*settings)
        self.assertEqual((lattice.start, lattice.target, lattice.most_stake), (800, 1000, 30))
        found = Tarnix_Odds.ceiling(*settings, plan=True)
        pays = {name: (covers, paid) for name, covers, paid in BETS}
        plan = {x: (*pays[name], round(stake / 0.1))
                for x, (_, name, stake) in enumerate(found.plan, start=1)}
        v = [0.0] * lattice.target + [1.0]
        for sweep in range(100000):
            change = 0.0
            for x in range(1, lattice.target):
                covers, paid, s = plan[x]
                new = (covers * v[min(x + paid * s, lattice.target)]
                       + (37 - covers) * v[x - s]) / 37
                change = max(change, abs(new - v[x]))
                v[x] = new
            if change < 1e-16:
                break
        self.assertAlmostEqual(v[lattice.start], found.lower, delta=1e-10)
        gain = max((covers * v[min(x + paid * s, lattice.target)] + (37 - covers) * v[x - s]) / 37
                   - v[x]
                   for x in range(1, lattice.target) for covers, paid, s in lattice.actions(x))
        self.assertLess(gain, 1e-13)
        self.assertLess(found.upper - found.lower, 1e-10)

    def test_bet_table(self):
        # One chip a spin from one chip above the floor, the target `pays`
        # chips up: only a bet paying that much reaches it in one spin.
        for name, covers, pays in BETS:
            settings = (100, pays, 1, 1, 1)
            with self.subTest(bet=name):
                lattice = Lattice(*settings)
                exact = best_by_policy_iteration(lattice)[0][lattice.start]
                found = Tarnix_Odds.ceiling(*settings)
                self.assertLessEqual(found.lower, exact)
                self.assertGreaterEqual(found.upper, exact)
                self.assertGreaterEqual(exact, F(covers, 37))
        one_spin = Tarnix_Odds.ceiling(100, 1, 1, 1, 1)
        self.assertEqual((one_spin.first_bet, one_spin.first_stake), ("even chance", 1.0))
        self.assertAlmostEqual(one_spin.lower, 18 / 37, delta=1e-15)

    def test_decided_before_a_spin(self):
        cases = [((1000, 0, 1000, 0.1, 500), 1.0),   # already at the target
                 ((1000, 100, 0.05, 0.1, 500), 0.0), # not one chip above the floor
                 ((1000, 100, 0, 1, 500), 0.0),
                 ((1000, 100, 1000, 1, 0.5), 0.0)]  # the table takes less than a chip
        for settings, chance in cases:
            with self.subTest(settings=settings):
                found = Tarnix_Odds.ceiling(*settings)
                self.assertEqual(found[:6], (chance, chance, None, None, 0.0, 0.0))
                self.assertEqual(found.plan, None)
                self.assertEqual(Tarnix_Odds.ceiling(*settings, plan=True).plan, ())
                bold = Tarnix_Odds.bold_play(*settings)
                self.assertEqual(bold[:4], (chance, 0.0, 0.0, 0.0))

    def test_host_defaults(self):
        found = Tarnix_Odds.ceiling(*DEFAULTS)
        bold = Tarnix_Odds.bold_play(*DEFAULTS)
        self.assertEqual(found.states, 11001)
        self.assertIn(found.first_bet, NAMES)
        self.assertLessEqual(found.lower, found.upper)
        self.assertLess(found.upper - found.lower, 1e-9)
        self.assertAlmostEqual(found.lower, 0.903, delta=5e-4)
        self.assertGreater(found.lower, bold.goal_reached + bold.error_bound)
        self.assertAlmostEqual(bold.goal_reached, 0.899, delta=5e-4)
        self.assertAlmostEqual(bold.mean_loss, 10.7, delta=0.05)

    def test_independent_of_the_processors(self):
        # One processor and all of them find the same plan, bit for bit.
        code = textwrap.dedent(f"""
            import os, sys
            os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
            sys.path.insert(0, {str(support.MODULE_DIR)!r})
            import Tarnix_Odds
            print(repr(tuple(Tarnix_Odds.ceiling(1000, 100, 1000, 0.5, 500, plan=True).plan)))
        """)
        alone = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               timeout=600, env=os.environ)
        self.assertEqual(alone.returncode, 0, alone.stderr)
        every = Tarnix_Odds.ceiling(1000, 100, 1000, 0.5, 500, plan=True).plan
        self.assertEqual(alone.stdout.strip(), repr(tuple(every)))

    def test_other_threads_run_meanwhile(self):
        # With a switch interval far longer than the call, this thread gets
        # the interpreter back while the call is running only if the call
        # lets it go.
        started, outcome, seen = threading.Event(), [], []
        def work():
            started.set()
            outcome.append(Tarnix_Odds.ceiling(1000, 100, 1000, 0.5, 500))
        interval = sys.getswitchinterval()
        sys.setswitchinterval(1000)
        try:
            worker = threading.Thread(target=work)
            worker.start()
            started.wait()
            seen.append(len(outcome))
            worker.join()
        finally:
            sys.setswitchinterval(interval)
        self.assertEqual(seen, [0])
        self.assertEqual(len(outcome), 1)

    def test_ctrl_c_stops_the_search(self):
        # The signal is sent from another thread, which can run only once the
        # search has let the interpreter go (the switch interval is far
        # longer than the search).  Searched to its end, this setting would
        # be refused after some seconds of sweeps: a search that did not look
        # at signals between its passes would end with that ValueError, or
        # be interrupted only after it.
        code = textwrap.dedent(f"""
            import os, signal, sys, threading
            sys.path.insert(0, {str(support.MODULE_DIR)!r})
            import Tarnix_Odds
            sys.setswitchinterval(1000)
            go = threading.Event()
            def interrupt():
                go.wait()
                os.kill(os.getpid(), signal.SIGINT)
            threading.Thread(target=interrupt).start()
            go.set()
            try:
                Tarnix_Odds.ceiling(1000, 100, 1000, 0.01, 0.05)
                print("finished")
            except KeyboardInterrupt:
                print("interrupted")
            except ValueError:
                print("refused")
        """)
        child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                               timeout=600, env=os.environ)
        self.assertEqual((child.stdout.strip(), child.returncode), ("interrupted", 0), child.stderr)


class BoldPlayTest(unittest.TestCase):

    def test_against_the_exact_chain(self):
        # The last two stake the table maximum far from both ends: strides
        # of it up and down.
        for settings in SMALL + [DEFAULTS, (1000, 100, 1000, 0.1, 50), (1000, 250, 2000, 0.5, 300),
                                 (100, 10, 90, 0.1, 5)]:
            with self.subTest(settings=settings):
                lattice = Lattice(*settings)
                chance, spins, final = bold_exactly(lattice)
                bold = Tarnix_Odds.bold_play(*settings)
                self.assertLessEqual(abs(F(bold.goal_reached) - chance), F(bold.error_bound))
                self.assertLess(bold.error_bound, 1e-9)
                self.assertAlmostEqual(bold.mean_spins, float(spins), delta=1e-9 * spins)
                self.assertAlmostEqual(bold.mean_loss, mean_loss(lattice, final), delta=1e-9)
                self.assertEqual(bold.states, lattice.target + 1)

    def test_never_above_the_ceiling(self):
        # (The host's defaults are in test_host_defaults.)
        for settings in SMALL + [(1000, 100, 1000, 0.5, 5), (1000, 250, 2000, 0.5, 1000)]:
            with self.subTest(settings=settings):
                bold = Tarnix_Odds.bold_play(*settings)
                found = Tarnix_Odds.ceiling(*settings)
                self.assertLessEqual(bold.goal_reached - bold.error_bound, found.upper)


def ceiling_def(initial_balance, goal, max_loss, chip, table_max, *, max_states=1000000,
                plan=False):
    pass


def bold_play_def(initial_balance, goal, max_loss, chip, table_max):
    pass


class RefusalTest(unittest.TestCase):

    def test_settings_refused(self):
        d = DEFAULTS
        cases = [
            ("a text", ("1000", *d[1:]), TypeError, r"initial_balance must be an int or a float, not str"),
            ("a fraction", (d[0], F(100), *d[2:]), TypeError, r"goal must be an int or a float, not Fraction"),
            ("None", (*d[:4], None), TypeError, r"table_max must be an int or a float, not NoneType"),
            ("not a number", (*d[:3], math.nan, d[4]), ValueError, r"chip must be finite, not nan"),
            ("infinite", (d[0], math.inf, *d[2:]), ValueError, r"goal must be finite, not inf"),
            ("minus infinity", (-math.inf, *d[1:]), ValueError, r"initial_balance must be finite"),
            ("a negative goal", (d[0], -1, *d[2:]), ValueError, r"goal must not be negative"),
            ("a negative loss limit", (*d[:2], -0.5, *d[3:]), ValueError, r"max_loss must not be negative"),
            ("a negative table maximum", (*d[:4], -500), ValueError, r"table_max must not be negative"),
            ("a chip of 0", (*d[:3], 0, d[4]), ValueError, r"the chip must be a positive amount in whole hundredths, not 0"),
            ("a negative chip", (*d[:3], -0.1, d[4]), ValueError, r"the chip must be a positive amount in whole hundredths, not -0.1"),
            ("a chip between hundredths", (*d[:3], 0.125, d[4]), ValueError, r"the chip must be a positive amount in whole hundredths, not 0.125"),
            ("a chip below a hundredth", (*d[:3], 0.004, d[4]), ValueError, r"the chip must be a positive amount in whole hundredths, not 0.004"),
            ("an amount too large", (10**20, *d[1:]), ValueError, r"initial_balance is beyond the amounts it counts exactly"),
            ("too many chip steps", (1000, 100, 10000, 0.01, 500), ValueError,
             r"the loss floor and the target lie 1010000 chips apart: 1010001 balances, more than the 1000000 it takes"),
            ("too many stakes to weigh", (1000, 1000, 8000, 0.01, 10000), ValueError,
             r"5.18e\+11 bets and stakes to weigh in every pass of the search, more than the 6e\+08"),
        ]
        for label, settings, error, message in cases:
            with self.subTest(label):
                with self.assertRaisesRegex(error, r"^ceiling\(\): " + message):
                    Tarnix_Odds.ceiling(*settings)
                if "stakes to weigh" not in label:
                    with self.assertRaisesRegex(error, r"^bold_play\(\): " + message):
                        Tarnix_Odds.bold_play(*settings)

    def test_max_states(self):
        cases = [(0, ValueError, "must be from 1 to 1000000, not 0"),
                 (1_000_001, ValueError, "must be from 1 to 1000000, not 1000001"),
                 (10**30, ValueError, "must be from 1 to 1000000, not 10{30}"),
                 (1.5, TypeError, "must be an int, not float"),
                 (True, TypeError, "must be an int, not bool")]
        for value, error, message in cases:
            with self.subTest(value=value):
                with self.assertRaisesRegex(error, r"^ceiling\(\): max_states " + message.replace("10{30}", "1" + "0" * 30)):
                    Tarnix_Odds.ceiling(*DEFAULTS, max_states=value)
        with self.assertRaisesRegex(ValueError, r"11001 balances, more than the 11000 it takes"):
            Tarnix_Odds.ceiling(*DEFAULTS, max_states=11000)
        self.assertEqual(Tarnix_Odds.ceiling(10, 3, 4, 1, 4, max_states=8),
                         Tarnix_Odds.ceiling(10, 3, 4, 1, 4))

    def test_binding_as_a_python_function_binds(self):
        calls = [((), {}), (DEFAULTS[:4], {}), (DEFAULTS + (5,), {}),
                 (DEFAULTS, {"chip": 1}), (DEFAULTS, {"plans": True}),
                 (DEFAULTS[:4], {"max_states": 10})]
        for function, python in ((Tarnix_Odds.ceiling, ceiling_def),
                                 (Tarnix_Odds.bold_play, bold_play_def)):
            for args, kwargs in calls:
                with self.subTest(function=python.__name__, args=args, kwargs=kwargs):
                    with self.assertRaises(TypeError) as expected:
                        python(*args, **kwargs)
                    with self.assertRaises(TypeError) as raised:
                        function(*args, **kwargs)
                    self.assertEqual(str(raised.exception),
                                     str(expected.exception).replace("_def()", "()"))

    def test_signatures(self):
        import inspect
        for function, python in ((Tarnix_Odds.ceiling, ceiling_def),
                                 (Tarnix_Odds.bold_play, bold_play_def)):
            with self.subTest(function.__name__):
                self.assertEqual(inspect.signature(function), inspect.signature(python))

    def test_result_types(self):
        found = Tarnix_Odds.ceiling(10, 3, 4, 1, 4)
        self.assertIsInstance(found, Tarnix_Odds.ceiling_result)
        self.assertEqual(len(found), 7)
        self.assertEqual(found.plan, None)
        bold = Tarnix_Odds.bold_play(10, 3, 4, 1, 4)
        self.assertIsInstance(bold, Tarnix_Odds.bold_play_result)
        self.assertEqual(len(bold), 5)


if __name__ == "__main__":
    unittest.main()
