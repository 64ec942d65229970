"""Benchmark of the exact odds: Tarnix_Odds.exact_odds on every setting of
the estimates' benchmark and on every candidate of the host's default
table, beside one Tarnix_Percentage call on the same setting.

Each row gives the states solved, the time of exact_odds (the best of
three), its error bound, the exact chance of reaching the goal against the
10000-session estimate (seeded) with the difference in standard errors,
and the time of the estimate (the best of three).  Required: an error bound
of at most 1e-9 and a time under 1 s on every row that is not refused.

Run with TARNIX_MODULE_DIR naming the built modules (the bench target of
the build does that).  Exits with status 1 if a requirement fails.
"""

import contextlib
import io
import json
import math
import os
import pathlib
import random
import subprocess
import sys
import time

BENCH_DIR = pathlib.Path(__file__).resolve().parent
HOST_DIR = BENCH_DIR.parent / "host"
sys.path.insert(0, str(BENCH_DIR))

import bench_estimates  # noqa: E402  (its settings; it finds the modules)
import Tarnix  # noqa: E402
import Tarnix_Odds  # noqa: E402

RUNS = 3
SEED = 20240601
MAX_SECONDS = 1.0
MAX_ERROR = 1e-9

# The host's candidates and settings when it runs with its defaults, asked
# of the host itself.
HOST_DEFAULTS = """
import json, sys
sys.path.insert(0, sys.argv[1])
import Rotelmo
from clock import ScaledClock
from settings import parse_arguments
from virtual_table import Casino, VirtualTable
o = parse_arguments([], environ={})
table = VirtualTable(ScaledClock(0), o.seed, max_straight_up=o.table_max,
                     bankroll=round(o.balance, 2))
print(json.dumps([Rotelmo.get_base_units(Casino(), table, "EUR"),
                  [o.balance, o.goal, o.max_loss]]))
"""


def checked(odds, seconds, allowed, name, failures):
    """What a row misses of its requirements (an error bound of at most
    MAX_ERROR, at most `allowed` seconds), also noted in `failures`."""
    check = []
    if odds.error_bound > MAX_ERROR:
        check.append(f"error bound above {MAX_ERROR:g}")
    if seconds > allowed:
        check.append(f"over {allowed:g} s")
    if check:
        failures.append(f"{name}: " + ", ".join(check))
    return check


def host_rows():
    done = subprocess.run([sys.executable, "-c", HOST_DEFAULTS, str(HOST_DIR)],
                          capture_output=True, text=True, check=True, cwd=HOST_DIR)
    candidates, limits = json.loads(done.stdout.splitlines()[-1])
    return [(f"host default table, base unit {c}", (c, *limits)) for c in candidates]


def best_time(call):
    best = None
    result = None
    for _ in range(RUNS):
        start = time.perf_counter()
        result = call()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return result, best


def estimate(values):
    def once():
        random.seed(SEED)
        with contextlib.redirect_stdout(io.StringIO()):
            return Tarnix.Tarnix_Percentage(*values)
    return best_time(once)


# The host's defaults for the ceiling: its settings, its table's smallest
# chip and its table maximum.
HOST_CEILING_SETTINGS = """
import json, sys
sys.path.insert(0, sys.argv[1])
from settings import parse_arguments
from virtual_table import DEFAULT_CHIPS
o = parse_arguments([], environ={})
print(json.dumps([o.balance, o.goal, o.max_loss, min(DEFAULT_CHIPS), o.table_max]))
"""
CEILING_MAX_SECONDS = 2.0


def ceiling_rows(failures):
    """The ceiling of one bet a spin and bold play at the host's defaults."""
    done = subprocess.run([sys.executable, "-c", HOST_CEILING_SETTINGS, str(HOST_DIR)],
                          capture_output=True, text=True, check=True, cwd=HOST_DIR)
    settings = tuple(json.loads(done.stdout.splitlines()[-1]))
    found, seconds = best_time(lambda: Tarnix_Odds.ceiling(*settings))
    bold, bold_seconds = best_time(lambda: Tarnix_Odds.bold_play(*settings))
    print(f"ceiling and bold play at the host's defaults {settings}, best of {RUNS}, "
          f"{len(os.sched_getaffinity(0))} processors, load {os.getloadavg()[0]:.1f}")
    print(f"  {'':12} {'states':>7} {'s':>7} {'lower %':>12} {'upper %':>12} {'first bet':>18} "
          f"{'mean spins':>10} {'mean loss':>9}  check")
    check = []
    if seconds > CEILING_MAX_SECONDS:
        check.append(f"over {CEILING_MAX_SECONDS:g} s")
    if found.upper - found.lower > MAX_ERROR:
        check.append(f"bounds further apart than {MAX_ERROR:g}")
    print(f"  {'ceiling':12} {found.states:7d} {seconds:7.4f} {100 * found.lower:12.8f} "
          f"{100 * found.upper:12.8f} {found.first_bet + ' ' + str(found.first_stake):>18} "
          f"{found.mean_spins:10.2f} {found.mean_loss:9.3f}  {', '.join(check) or 'ok'}")
    if check:
        failures.append("ceiling: " + ", ".join(check))
    bold_check = f"error bound above {MAX_ERROR:g}" if bold.error_bound > MAX_ERROR else ""
    if bold_check:
        failures.append("bold play: " + bold_check)
    low, high = bold.goal_reached - bold.error_bound, bold.goal_reached + bold.error_bound
    print(f"  {'bold play':12} {bold.states:7d} {bold_seconds:7.4f} {100 * low:12.8f} "
          f"{100 * high:12.8f} {'even chance':>18} {bold.mean_spins:10.2f} "
          f"{bold.mean_loss:9.3f}  {bold_check or 'ok'}")
    print()


def live_rows(failures):
    """live_odds at every candidate of the host's default table, at its
    table maximum, beside exact_odds: the plain call (best of 3, held to
    the same requirements) and one call with the spread."""
    done = subprocess.run([sys.executable, "-c", HOST_CEILING_SETTINGS, str(HOST_DIR)],
                          capture_output=True, text=True, check=True, cwd=HOST_DIR)
    balance, goal, max_loss, _, table_max = json.loads(done.stdout.splitlines()[-1])
    print(f"live_odds at the host's default table (maximum {table_max}), best of {RUNS}, "
          f"{len(os.sched_getaffinity(0))} processors, load {os.getloadavg()[0]:.1f}")
    print(f"  {'base unit':>9} {'states':>8} {'live s':>7} {'error bound':>11} {'won %':>8} "
          f"{'limit %':>7} {'simulator %':>11} {'spread s':>8} {'spins 50/90/99':>15}  check")
    for label, values in host_rows():
        settings = (*values, table_max)
        try:
            odds, seconds = best_time(lambda: Tarnix_Odds.live_odds(*settings))
        except ValueError as refused:
            print(f"  {values[0]:>9} refused: {str(refused).removeprefix('live_odds(): ')}")
            continue
        simulated = Tarnix_Odds.exact_odds(*values)
        start = time.perf_counter()
        spread = Tarnix_Odds.live_odds(*settings, distribution=True)
        spread_seconds = time.perf_counter() - start
        check = checked(odds, seconds, MAX_SECONDS, f"live_odds{settings}", failures)
        spins = f"{spread.spins_median}/{spread.spins_90}/{spread.spins_99}"
        print(f"  {values[0]:>9} {odds.states:8d} {seconds:7.3f} {odds.error_bound:11.1e} "
              f"{100 * odds.won:8.3f} {100 * odds.table_limit:7.3f} "
              f"{100 * simulated.goal_reached:11.3f} {spread_seconds:8.2f} {spins:>15}  "
              f"{', '.join(check) or 'ok'}")
    print()


# Long sessions, each with the time it may take (one run each): the
# solver's time must grow with the states, not faster.
LONG_SESSIONS = [
    ((0.1, 1000, 100, 1000), 0.3),
    ((0.1, 1000, 500, 5000), 5.0),
    ((0.02, 1000, 300, 3000), 15.0),
]
MAX_GROWTH = 2.0  # of the time per state, from the first of them to the last


def long_rows(failures):
    print(f"exact_odds on long sessions, one run each ({os.cpu_count()} processors, "
          f"load {os.getloadavg()[0]:.1f})")
    print(f"  {'setting':28} {'states':>9} {'s':>7} {'µs a state':>10} {'error bound':>11} "
          f"{'allowed s':>9}  check")
    per_state = []
    for values, allowed in LONG_SESSIONS:
        start = time.perf_counter()
        odds = Tarnix_Odds.exact_odds(*values)
        seconds = time.perf_counter() - start
        per_state.append(seconds / odds.states)
        check = checked(odds, seconds, allowed, str(values), failures)
        print(f"  {str(values):28} {odds.states:9d} {seconds:7.2f} {1e6 * seconds / odds.states:10.3f} "
              f"{odds.error_bound:11.1e} {allowed:9g}  {', '.join(check) or 'ok'}")
    growth = per_state[-1] / per_state[0]
    verdict = "ok" if growth <= MAX_GROWTH else f"over {MAX_GROWTH:g}"
    if growth > MAX_GROWTH:
        failures.append(f"time a state grew {growth:.2f} times from the first long row to the last")
    print(f"  time a state, last row against first: {growth:.2f} times  {verdict}")
    print()


def main():
    failures = []
    rows = [(label, values) for label, values in bench_estimates.SETTINGS] + host_rows()
    print(f"exact_odds, best of {RUNS}, beside one Tarnix_Percentage call (seed {SEED})")
    print(f"  {'setting':44} {'states':>8} {'exact s':>8} {'error bound':>11} "
          f"{'exact %':>9} {'estimate %':>10} {'SE':>5} {'estimate s':>10}  check")
    for label, values in rows:
        name = f"{label} {values}"
        try:
            odds, seconds = best_time(lambda: Tarnix_Odds.exact_odds(*values))
        except ValueError as refused:
            print(f"  {name:44} refused: {str(refused).removeprefix('exact_odds(): ')}")
            continue
        percent, estimate_seconds = estimate(values)
        p = odds.goal_reached
        error = math.sqrt(p * (1 - p) / 10000)
        se = abs(percent / 100 - p) / error if error > 0 else 0.0
        check = checked(odds, seconds, MAX_SECONDS, name, failures)
        faster = "faster" if seconds < estimate_seconds else "slower"
        print(f"  {name:44} {odds.states:8d} {seconds:8.3f} {odds.error_bound:11.1e} "
              f"{100 * p:9.3f} {percent:10.2f} {se:5.1f} {estimate_seconds:10.3f}  "
              f"{', '.join(check) or 'ok'}, {faster}")
    print()
    long_rows(failures)
    ceiling_rows(failures)
    live_rows(failures)
    if failures:
        print("FAILED:")
        for failure in failures:
            print("  " + failure)
        return 1
    print(f"Every row within {MAX_SECONDS:g} s with an error bound of at most {MAX_ERROR:g}.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
