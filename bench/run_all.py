"""Runs every benchmark script given, each to its end whatever the others
report, and exits with status 1 if any of them did not exit with 0."""

import subprocess
import sys


def main(scripts):
    failed = []
    for script in scripts:
        status = subprocess.call([sys.executable, script])
        if status != 0:
            failed.append((script, status))
    for script, status in failed:
        print(f"{script}: exit status {status}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
