"""Benchmark of the estimates: Tarnix_Percentage, Tarnix_Optimal_Base_Unit and
direct calls of Tarnix_Simulator against two Python renderings of the same
rules, under the same seed: the reference model of the tests, written the
way the rules read, and a model written for speed (bench/fast_model.py).

Each row checks first that module and both models give the same result and
leave the generator in the same state, then times them: spins per estimate,
nanoseconds per spin, and how many times faster the module is than each
model.  Required, against the fast model: at least 300 times on every
estimate of native numbers and on the search, at least 10 times on every row
of direct simulator calls; and a direct call of one or two spins at most 2.5
times a no-op C function of four arguments (_tarnix_testing.no_op) called the
same way.  Whatever is compared runs in this one process, in turns: each
of five rounds times the model (or the no-op, or the draws) once and the
module ten times, and the ratios set the best times of the two against
each other, so that a machine whose speed drifts slows both alike.  The
reference model runs once.  It then sets the module's cost per spin against
native draws alone (required: at most 1.5 times on rows of 20 spins a session
or more), and measures the peak of traced memory during one estimate
(required: under 64 KiB).  Every table's title gives the machine's cores
and its load averages when the table began.

Run with TARNIX_MODULE_DIR naming the built modules (the bench target of
the build does that).  Exits with status 1 if a check or a requirement fails.
"""

import contextlib
import io
import pathlib
import random
import sys
import time
import tracemalloc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
import support  # noqa: E402

support.add_module_dir_to_path()

import Rotelmo  # noqa: E402  (the tests' stand-in, which Tarnix imports)
import Tarnix  # noqa: E402
import _tarnix_testing  # noqa: E402
import tarnix_model as model  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import fast_model  # noqa: E402
from run_all import machine  # noqa: E402

REQUIRED_RATIO = 300
REQUIRED_SIMULATOR_RATIO = 10
# A one-spin direct call against a no-op C call of four arguments, the two
# made the same way in turns.
REQUIRED_NO_OP_RATIO = 2.5
ONE_SPIN_ROW = "short: one or two spins"
REQUIRED_DRAW_RATIO = 1.5
LONG_SESSION_SPINS = 20
MEMORY_LIMIT = 64 * 1024
ROUNDS = 5
MODULE_RUNS = 10  # a round's runs of the module: its runs are short, and noisy
SEED = 20240601

# Native numbers: the rows that the speed requirement covers.
SETTINGS = [
    ("edge: the first stake leaves the floor", (1, 100, 7, 29)),
    ("edge: a first miss ends with None", (1, 300, 30, 100)),
    ("edge: goal 0, no spin", (1, 100, 0, 29)),
    ("edge: first stake does not fit", (1, 100, 7, 28)),
    ("edge: base unit 0", (0, 100, 7, 29)),
    ("edge: inputs rounded", (1, 100.004, 7.004, 28.996)),
    ("int, small bankroll", (5, 500, 100, 300)),
    ("int, large bankroll", (1, 10000, 1000, 5000)),
    ("float 0.1", (0.1, 100, 10, 50)),
    ("float 0.125 (halfway stake)", (0.125, 200, 50, 100)),
    ("float 0.3, float limits", (0.3, 100.5, 10.25, 50.75)),
    ("float 2.675", (2.675, 500, 100, 300)),
    ("float, large bankroll", (0.5, 10000, 500, 5000)),
]
# Numbers beyond the native types: shown for information only.
OBJECT_SETTINGS = [
    ("int beyond 64 bits", (10**20, 10**25, 10**21, 10**22)),
]

SEARCH_LIMITS = (300, 30, 100)
SEARCH_CANDIDATES = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3, 3.25]   # all feasible

failures = []


def quietly(call):
    with contextlib.redirect_stdout(io.StringIO()):
        return call()


def timed(call):
    random.seed(SEED)
    start = time.perf_counter()
    result = call()
    elapsed = time.perf_counter() - start
    return result, random.getstate(), elapsed


def interleaved(other_call, module_call, rounds=ROUNDS):
    """The other call (a model, a no-op, the draws) and the module, timed
    in turns: the speed of a shared machine drifts over seconds, and both
    should see the same.  The result and state of the first run of each,
    with its shortest time."""
    runs = {"other": [], "module": []}
    for _ in range(rounds):
        runs["other"].append(timed(other_call))
        runs["module"].extend(timed(module_call) for _ in range(MODULE_RUNS))
    for name, timings in runs.items():
        if any(t[:2] != timings[0][:2] for t in timings):
            failures.append(f"the {name} gave different results from the same seed")
    return tuple((t[0][0], t[0][1], min(elapsed for *_, elapsed in t))
                 for t in (runs["other"], runs["module"]))


def title(text):
    print(f"{text}  [{machine()}]")


def ns_per(seconds, count):
    return seconds * 1e9 / count if count else float("nan")


def compare(label, module_result, module_state, model_result, model_state):
    if module_result != model_result or module_state != model_state:
        failures.append(f"{label}: module {module_result!r} but model {model_result!r}"
                        + ("" if module_state == model_state else ", generator states differ"))
        return "MISMATCH"
    return "same"


def percentage_table(heading, settings, required):
    title(heading)
    print(f"  {'setting':38} {'percent':>8} {'spins':>9} {'model':>9} {'fast':>9} "
          f"{'module':>8} {'x model':>8} {'x fast':>7}  check")
    print(f"  {'':38} {'':>8} {'':>9} {'ns/spin':>9} {'ns/spin':>9} {'ns/spin':>8}")
    rows = []
    for label, values in settings:
        (model_pct, spins), model_state, model_time = timed(
            lambda: model.estimate_with_spins(*values))
        (fast_pct, fast_state, fast_time), (module_pct, module_state, module_time) = \
            interleaved(lambda: fast_model.estimate(*values),
                        lambda: quietly(lambda: Tarnix.Tarnix_Percentage(*values)))
        check = compare(label, module_pct, module_state, model_pct, model_state)
        if check == "same":
            check = compare(label + " (fast model)", fast_pct, fast_state, model_pct, model_state)
        ratio = model_time / module_time
        fast_ratio = fast_time / module_time
        if required and fast_ratio < REQUIRED_RATIO:
            failures.append(f"{label}: only {fast_ratio:.0f} times faster than the fast model")
            check += f", below {REQUIRED_RATIO}x"
        print(f"  {label:38} {module_pct:8.2f} {spins:9d} {ns_per(model_time, spins):9.1f} "
              f"{ns_per(fast_time, spins):9.1f} {ns_per(module_time, spins):8.1f} "
              f"{ratio:8.0f} {fast_ratio:7.0f}  {check}")
        rows.append((label, values, spins, module_time))
    print()
    return rows


def search_table():
    title(f"Tarnix_Optimal_Base_Unit over {len(SEARCH_CANDIDATES)} feasible candidates, "
          f"limits {SEARCH_LIMITS}")
    Tarnix.Rotelmo = Rotelmo
    Rotelmo.base_units = SEARCH_CANDIDATES
    model_result, model_state, model_time = timed(
        lambda: quietly(lambda: model.optimal_base_unit(SEARCH_CANDIDATES, *SEARCH_LIMITS)))
    (fast_result, fast_state, fast_time), (module_result, module_state, module_time) = \
        interleaved(
            lambda: fast_model.optimal_base_unit(SEARCH_CANDIDATES, *SEARCH_LIMITS),
            lambda: quietly(lambda: Tarnix.Tarnix_Optimal_Base_Unit(
                None, None, None, *SEARCH_LIMITS)))
    check = compare("search", module_result, module_state, model_result, model_state)
    if check == "same":
        check = compare("search (fast model)", fast_result, fast_state, model_result, model_state)
    # The spins, counted by replaying the model's estimates from the same seed.
    random.seed(SEED)
    spins = sum(model.estimate_with_spins(c, *SEARCH_LIMITS)[1] for c in SEARCH_CANDIDATES)
    ratio = model_time / module_time
    fast_ratio = fast_time / module_time
    if fast_ratio < REQUIRED_RATIO:
        failures.append(f"search: only {fast_ratio:.0f} times faster than the fast model")
        check += f", below {REQUIRED_RATIO}x"
    print(f"  best {module_result!r}, {spins} spins: model {model_time:.2f} s, fast model "
          f"{fast_time:.2f} s ({ns_per(fast_time, spins):.1f} ns/spin), module "
          f"{module_time * 1e3:.1f} ms ({ns_per(module_time, spins):.1f} ns/spin), "
          f"x model {ratio:.0f}, x fast {fast_ratio:.0f}  {check}")
    print()


SIMULATOR_SETTINGS = [
    ("short: one or two spins", (1, 100, 7, 29)),
    ("short: a first miss ends", (1, 300, 30, 100)),
    ("short: float, a few spins", (0.5, 100, 5, 20)),
    ("medium: int", (5, 500, 100, 300)),
    ("medium: float 0.125", (0.125, 200, 50, 100)),
    ("long: int, large bankroll", (1, 10000, 1000, 5000)),
    ("long: float, large bankroll", (0.5, 10000, 500, 5000)),
]


def calls(simulate, values, n):
    return [simulate(*values) for _ in range(n)]


def against_no_op(values, n):
    """The module's best time for `n` calls and a no-op C function's of four
    arguments for as many, called the same way, the two timed in turns."""
    (_, _, no_op_time), (_, _, module_time) = interleaved(
        lambda: calls(_tarnix_testing.no_op, values, n),
        lambda: calls(Tarnix.Tarnix_Simulator, values, n))
    return no_op_time, module_time


def simulator_table():
    title("Direct Tarnix_Simulator calls (one session each), the same calls in turn")
    print(f"  {'setting':38} {'spins':>6} {'model':>9} {'fast':>9} {'module':>9} "
          f"{'x model':>8} {'x fast':>7} {'x no-op':>8}  check")
    print(f"  {'':38} {'/call':>6} {'us/call':>9} {'us/call':>9} {'us/call':>9}")
    no_op_times = []
    for label, values in SIMULATOR_SETTINGS:
        random.seed(SEED)
        n = 1
        while True:   # enough calls for about 0.1 s of the fast model
            start = time.perf_counter()
            calls(fast_model.simulator, values, n)
            if time.perf_counter() - start > 0.1 or n >= 1 << 16:
                break
            n *= 2
        random.seed(SEED)
        spins = sum(model.play_session(*values)[1] for _ in range(n))
        model_result, model_state, model_time = timed(
            lambda: calls(model.simulator, values, n))
        (fast_result, fast_state, fast_time), (module_result, module_state, module_time) = \
            interleaved(lambda: calls(fast_model.simulator, values, n),
                        lambda: calls(Tarnix.Tarnix_Simulator, values, n))
        check = compare(label, module_result, module_state, model_result, model_state)
        if check == "same":
            check = compare(label + " (fast model)", fast_result, fast_state, model_result,
                            model_state)
        no_op_time, module_again = against_no_op(values, n)
        no_op_times.append(no_op_time / n)
        module_time = min(module_time, module_again)
        ratio = model_time / module_time
        fast_ratio = fast_time / module_time
        no_op_ratio = module_time / no_op_time
        if fast_ratio < REQUIRED_SIMULATOR_RATIO:
            failures.append(f"{label}: direct calls only {fast_ratio:.1f} times faster than "
                            "the fast model")
            check += f", below {REQUIRED_SIMULATOR_RATIO}x"
        if label == ONE_SPIN_ROW and no_op_ratio > REQUIRED_NO_OP_RATIO:
            failures.append(f"{label}: a direct call costs {no_op_ratio:.2f} times a no-op call")
            check += f", over {REQUIRED_NO_OP_RATIO}x a no-op"
        print(f"  {label:38} {spins / n:6.1f} {model_time / n * 1e6:9.2f} "
              f"{fast_time / n * 1e6:9.2f} {module_time / n * 1e6:9.3f} {ratio:8.1f} "
              f"{fast_ratio:7.1f} {no_op_ratio:8.2f}  {check}")
    print(f"  {'no-op C call of four arguments':38} {'':6} {'':9} {'':9} "
          f"{min(no_op_times) * 1e6:9.3f}  (best of the rows' turns)")
    print()


def draw_table(rows):
    title("Module against native draws alone (same number of numbers), in turns")
    print(f"  {'setting':38} {'spins':>9} {'module ns/spin':>15} {'draw ns/number':>15} "
          f"{'module/draw':>12}")
    for label, values, spins, module_time in rows:
        if not spins:
            continue
        (_, _, draw_time), (_, _, module_again) = interleaved(
            lambda: _tarnix_testing.draw_natively(spins, keep=False),
            lambda: quietly(lambda: Tarnix.Tarnix_Percentage(*values)))
        module_time = min(module_time, module_again)
        ratio = module_time / draw_time
        verdict = ""
        if spins >= LONG_SESSION_SPINS * model.REPETITION:
            verdict = "ok" if ratio <= REQUIRED_DRAW_RATIO else f"over {REQUIRED_DRAW_RATIO}"
            if ratio > REQUIRED_DRAW_RATIO:
                failures.append(f"{label}: a spin costs {ratio:.2f} times a draw")
        print(f"  {label:38} {spins:9d} {ns_per(module_time, spins):15.1f} "
              f"{ns_per(draw_time, spins):15.1f} {ratio:12.2f}  {verdict}")
    print()


def memory_table():
    title("Peak traced memory during one Tarnix_Percentage call")
    for label, values in (SETTINGS[9], SETTINGS[7]):
        random.seed(SEED)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            tracemalloc.start()
            Tarnix.Tarnix_Percentage(*values)
            peak = tracemalloc.get_traced_memory()[1]
            tracemalloc.stop()
        verdict = "ok" if peak < MEMORY_LIMIT else "OVER 64 KiB"
        if peak >= MEMORY_LIMIT:
            failures.append(f"{label}: peak traced memory {peak} bytes")
        print(f"  {label:38} {peak:8d} bytes  {verdict}")
    print()


def main():
    saved = dict(vars(Tarnix))
    try:
        rows = percentage_table(
            f"Tarnix_Percentage, {ROUNDS} rounds, seed {SEED}", SETTINGS, True)
        percentage_table("Numbers the module handles as interpreter objects (no requirement)",
                         OBJECT_SETTINGS, False)
        search_table()
        simulator_table()
        draw_table(rows)
        memory_table()
    finally:
        vars(Tarnix).update(saved)
    if failures:
        print("FAILED:")
        for failure in failures:
            print("  " + failure)
        return 1
    print("All results agree with the models; every requirement holds.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
