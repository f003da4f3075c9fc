# SPDX-License-Identifier: MIT
"""Runs a test program of the Windows build under Wine, and runs it again
when Wine itself failed around it rather than the program.

Under load, Wine now and then fails to start a process at all ("failed to
map the shared user data": exit status 1 before the program wrote a byte),
or the loader asserts in glibc's _dl_fini as the process exits, after the
program had finished ("Inconsistency detected by ld.so", exit status 127).
Neither says anything about the program. The unit tests can be run again
safely, so such a run is repeated, at most twice, with a note on standard
error; every other outcome is passed through as it is.

usage: run_under_wine.py WINE PROGRAM [ARGUMENTS...]
"""

import subprocess
import sys

from wine_runs import ATTEMPTS, wine_failed_on_its_own


def main(command):
    for attempt in range(1, ATTEMPTS + 1):
        completed = subprocess.run(command, capture_output=True)
        reason = wine_failed_on_its_own(completed.returncode, completed.stdout, completed.stderr)
        if reason is None or attempt == ATTEMPTS:
            break
        sys.stderr.write("run_under_wine: %s (attempt %d of %d); running it again\n" % (reason, attempt, ATTEMPTS))
    sys.stdout.buffer.write(completed.stdout)
    sys.stderr.buffer.write(completed.stderr)
    return completed.returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
