"""Runs the Windows talvek.exe under Wine, and the Linux build beside it,
with standard output redirected, in a fresh folder per test."""

import fcntl
import os
import random
import shutil
import struct
import subprocess
import tempfile
import termios
import time
import unittest

WINE = os.environ.get("TALVEK_WINE", "wine")
EXE = os.environ.get("TALVEK_EXE", "talvek.exe")
LINUX = os.environ.get("TALVEK_LINUX_BINARY", "")

# A moment with a fraction of a second that both systems can hold: Windows
# keeps file times in steps of 100 ns.
STAMP_NS = 1623764731_123456700


# A bound on one run that only a stuck run reaches, on a loaded machine too.
RUN_TIMEOUT = 180


def _run(command, cwd, stdin, timeout):
    try:
        completed = subprocess.run(
            command, input=stdin, capture_output=True, cwd=cwd, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not end within %d s" % (" ".join(command), timeout)) from None
    # Windows ends redirected text lines with CR LF.
    text = completed.stdout.decode("utf-8").replace("\r\n", "\n")
    return completed.returncode, text


def windows(args, cwd, stdin=b"", timeout=RUN_TIMEOUT):
    """talvek.exe under Wine: (exit code, screen text)."""
    return _run([WINE, EXE] + list(args), cwd, stdin, timeout)


def linux(args, cwd, stdin=b"", timeout=RUN_TIMEOUT):
    """The Linux build: (exit code, screen text)."""
    return _run([LINUX] + list(args), cwd, stdin, timeout)


def wait_until(condition, what, timeout=RUN_TIMEOUT):
    """Polls condition until it holds; fails with what after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s: not seen within %d s" % (what, timeout))
        time.sleep(0.02)


def unread_bytes(pipe):
    """How many bytes written to a pipe its reader has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(pipe.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0]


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

    def read_start(self, name):
        with open(self.path(name), "rb") as source:
            return source.read(1)

    def mtime_ns(self, name):
        return os.stat(self.path(name)).st_mtime_ns
