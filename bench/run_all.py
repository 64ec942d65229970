"""Runs every benchmark script given, each to its end whatever the others
report, and exits with status 1 if any of them did not exit with 0.  The
machine's cores and load are printed before and after each script, beside
its tables: a requirement missed on a loaded machine says so."""

import os
import subprocess
import sys


def machine():
    loads = " ".join(f"{load:.2f}" for load in os.getloadavg())
    return f"{os.cpu_count()} cores, load averages (1, 5, 15 minutes) {loads}"


def main(scripts):
    failed = []
    for script in scripts:
        print(f"{os.path.basename(script)}: {machine()}", flush=True)
        status = subprocess.call([sys.executable, script])
        print(f"{os.path.basename(script)} done: {machine()}", flush=True)
        if status != 0:
            failed.append((script, status))
    for script, status in failed:
        print(f"{script}: exit status {status}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
