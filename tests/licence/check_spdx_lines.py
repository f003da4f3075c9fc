# SPDX-License-Identifier: MIT
"""Fails, naming each one, for every tracked source file (C++, CMake,
shell, Python, the Windows resource script) that lacks the licence line
near its top, in its kind's comment form:

    C++ and the resource script:  // SPDX-License-Identifier: MIT
    CMake, shell and Python:      # SPDX-License-Identifier: MIT

The line goes first, or right after a "#!" line; it may stand anywhere in
the first five lines.

usage: check_spdx_lines.py SOURCE_DIR
"""

import os
import re
import subprocess
import sys

# Within how many lines of the top the licence line must stand.
NEAR_THE_TOP = 5

SLASHES = "//"
HASH = "#"

# The comment form by the end of the file's name.
BY_SUFFIX = (
    (".cpp", SLASHES), (".cc", SLASHES), (".h", SLASHES), (".hpp", SLASHES),
    (".h.in", SLASHES), (".rc.in", SLASHES), (".rc", SLASHES),
    ("CMakeLists.txt", HASH), (".cmake", HASH), (".cmake.in", HASH),
    (".sh", HASH), (".py", HASH),
)

# Files sourced by bash, which carry no "#!" line.
SOURCED_BY_BASH = "bash-completion/"

# A tree without git (an unpacked source archive) has nothing to check.
SKIPPED = 77


def comment_form(path, first_line):
    """The comment form the licence line takes in this file, or None for a
    file that is no source (documents, test data, Debian's files)."""
    for suffix, form in BY_SUFFIX:
        if path.endswith(suffix):
            return form
    if re.match(rb"#!.*\b(sh|bash|dash|python3?)\b", first_line) or SOURCED_BY_BASH in path:
        return HASH
    return None


def tracked_files(source):
    try:
        completed = subprocess.run(["git", "-C", source, "ls-files", "-z"],
                                   capture_output=True, check=True)
    except (OSError, subprocess.CalledProcessError) as failure:
        print("not a git checkout, nothing to check: %s" % failure, file=sys.stderr)
        sys.exit(SKIPPED)
    return [name.decode() for name in completed.stdout.split(b"\0") if name]


def main(source):
    missing = []
    checked = 0
    for path in tracked_files(source):
        full = os.path.join(source, path)
        # A file deleted in the working tree but not yet in the index.
        if not os.path.isfile(full) or os.path.islink(full):
            continue
        with open(full, "rb") as f:
            top = f.read(4096).splitlines()[:NEAR_THE_TOP]
        form = comment_form(path, top[0] if top else b"")
        if form is None:
            continue
        checked += 1
        line = re.compile(rb"^\s*" + re.escape(form.encode()) + rb" SPDX-License-Identifier: MIT\s*$")
        if not any(line.match(text) for text in top):
            missing.append((path, form))
    for path, form in missing:
        print("%s: no \"%s SPDX-License-Identifier: MIT\" line in its first %d lines"
              % (path, form, NEAR_THE_TOP))
    print("%d source files checked, %d without the licence line" % (checked, len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
