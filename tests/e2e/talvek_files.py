# SPDX-License-Identifier: MIT
"""Files for the runs of the real program: bytes that show a misplaced
chunk, written with an old time so that a kept time shows, read back, and
the bytes an undisturbed transform leaves, to compare a disturbed run with."""

import os
import shutil
import subprocess
import tempfile

# Long before any test runs, with nanoseconds that a time put back to the
# second would lose.
OLD_NS = 981173106_123456789


def sample(size, seed=1):
    """Bytes that differ from position to position, so that a misplaced
    chunk shows."""
    block = bytes((seed * 31 + i * 7 + i // 251) & 0xFF for i in range(65536))
    return (block * (size // len(block) + 1))[:size]


def write(path, data, mtime_ns=OLD_NS):
    with open(path, "wb") as out:
        out.write(data)
    os.utime(path, ns=(mtime_ns, mtime_ns))


def read(path):
    with open(path, "rb") as source:
        return source.read()


_transformed = {}


def transformed(talvek, name, password, data):
    """data as a completed transform under password leaves it, made by an
    undisturbed run of the real program on a copy in a folder of its own."""
    key = (talvek, name, password, len(data), hash(data))
    if key not in _transformed:
        folder = tempfile.mkdtemp(prefix="talvek-reference-")
        try:
            write(os.path.join(folder, name), data)
            completed = subprocess.run([talvek, name, password], cwd=folder, capture_output=True)
            if completed.returncode != 0:
                raise RuntimeError("the reference transform failed: " + completed.stdout.decode("cp437"))
            _transformed[key] = read(os.path.join(folder, name))
        finally:
            shutil.rmtree(folder)
    return _transformed[key]
