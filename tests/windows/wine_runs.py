"""Runs the Windows talvek.exe under Wine, and the Linux build beside it,
with standard output redirected, in a fresh folder per test."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest

WINE = os.environ.get("TALVEK_WINE", "wine")
EXE = os.environ.get("TALVEK_EXE", "talvek.exe")
LINUX = os.environ.get("TALVEK_LINUX_BINARY", "")

# A moment with a fraction of a second that both systems can hold: Windows
# keeps file times in steps of 100 ns.
STAMP_NS = 1623764731_123456700


def _run(command, cwd, stdin, timeout):
    completed = subprocess.run(
        command, input=stdin, capture_output=True, cwd=cwd, timeout=timeout
    )
    # Windows ends redirected text lines with CR LF.
    text = completed.stdout.decode("utf-8").replace("\r\n", "\n")
    return completed.returncode, text


def windows(args, cwd, stdin=b"", timeout=180):
    """talvek.exe under Wine: (exit code, screen text)."""
    return _run([WINE, EXE] + list(args), cwd, stdin, timeout)


def linux(args, cwd, stdin=b"", timeout=180):
    """The Linux build: (exit code, screen text)."""
    return _run([LINUX] + list(args), cwd, stdin, timeout)


def pseudo_random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


class WineTest(unittest.TestCase):
    """A fresh folder per test, the working directory of every run."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvek-wine-")

    def tearDown(self):
        for root, dirs, files in os.walk(self.dir):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o700)
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def make(self, name, data, stamp_ns=STAMP_NS):
        with open(self.path(name), "wb") as out:
            out.write(data)
        os.utime(self.path(name), ns=(stamp_ns, stamp_ns))

    def read(self, name):
        with open(self.path(name), "rb") as source:
            return source.read()

    def mtime_ns(self, name):
        return os.stat(self.path(name)).st_mtime_ns
