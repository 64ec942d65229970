"""Ctrl-C during long native work, asserted by what happened rather than by
how long anything took.

The child interpreter makes `_tarnix_testing.note_interrupt` its SIGINT
handler.  Where the work first looks at signals after a SIGINT, the
handler notes the case's `progress()` and has the next look raise
KeyboardInterrupt; the child then reports, as one line of JSON, how the
work ended, the progress noted and the progress at its end.  A case
compares the two: how far the work went between two looks at signals.

The signal is sent once the child prints the case's ready line (and, where
a case asks, once the child has spent some processor time after it, so that
the signal falls inside the work; a busy machine only makes that wait
longer).
"""

import json
import os
import signal
import subprocess
import sys
import textwrap
import time

import support

CHILD = """
import json, sys
import _tarnix_testing
{setup}
_tarnix_testing.watch_interrupts(progress)
try:
    work()
    ended = "finished"
except KeyboardInterrupt:
    ended = "interrupted"
end = progress()
noted = _tarnix_testing.noted_progress()
print(json.dumps({{"ended": ended, "noted": report(noted), "end": report(end)}}), flush=True)
"""


def run(folder, setup, ready_line, *, work=0.0, timeout=120):
    """Runs `setup` (which defines `work()`, `progress()` and `report(p)`,
    the last turning a progress into something JSON holds) in a fresh
    interpreter in `folder`, sends SIGINT after `ready_line` and `work`
    seconds of the child's processor time, and returns the child's report
    (a dict) with its standard error under "stderr"."""
    code = CHILD.format(setup=textwrap.dedent(setup))
    out, err, _ = signalled(folder, code, ready_line, work, timeout=timeout)
    reports = [line for line in out.splitlines() if line.startswith("{")]
    if len(reports) != 1:
        raise AssertionError(f"no report from the child: {out!r} {err!r}")
    report = json.loads(reports[0])
    report["stderr"] = err
    return report


def signalled(folder, code, ready_line, work, *, timeout=120):
    """Runs `code` in a fresh interpreter in `folder`, waits for
    `ready_line` and then for `work` seconds of the child's processor time,
    and sends SIGINT.  Returns (stdout, stderr, the child's processor time
    at the signal)."""
    child = subprocess.Popen(
        [sys.executable, "-u", "-c", textwrap.dedent(code)], cwd=folder.path,
        env=dict(os.environ, PYTHONPATH=str(folder.path), PYTHONDONTWRITEBYTECODE="1"),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = child.stdout.readline().strip()
        if line != ready_line:
            child.kill()
            out, err = child.communicate()
            raise AssertionError(f"the child said {line!r}, not {ready_line!r}: {err}")
        inside = support.processor_time(child.pid)
        deadline = time.monotonic() + timeout
        while support.processor_time(child.pid) < inside + work:
            if time.monotonic() > deadline:
                raise AssertionError("the child makes no progress")
            time.sleep(0.01)
        sent = support.processor_time(child.pid)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        child.kill()
        child.wait()
    return out, err, sent
