# SPDX-License-Identifier: MIT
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

# How often a run is tried when Wine itself fails around it.
ATTEMPTS = 3

# Wine's loader says this when it asserts as a process exits.
LOADER_FAILURE = b"Inconsistency detected by ld.so"


def wine_failed_on_its_own(returncode, stdout, stderr):
    """Why Wine, not the program, failed a run; None when it did not.

    Under load Wine now and then fails to start a process at all (exit
    status 1 before the program wrote a byte: both programs run here
    always write), or its loader asserts in glibc's _dl_fini after the
    program had finished (exit status 127): neither says anything about
    the program."""
    if returncode == 1 and not stdout and not stderr:
        return "Wine did not start the program"
    if returncode == 127 and LOADER_FAILURE in stderr:
        return "Wine's loader failed as the program ended"
    return None


def _reads_only(args):
    """Whether a run of talvek.exe with these arguments changes no file,
    so that running it twice is the same as running it once."""
    return len(args) < 2 or args[1].lower() in ("/c", "/ca")


def _run(command, cwd, stdin, timeout):
    try:
        completed = subprocess.run(
            command, input=stdin, capture_output=True, cwd=cwd, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not end within %d s" % (" ".join(command), timeout)) from None
    return completed


def _screen(completed):
    # Windows ends redirected text lines with CR LF.
    return completed.returncode, completed.stdout.decode("utf-8").replace("\r\n", "\n")


def windows(args, cwd, stdin=b"", timeout=RUN_TIMEOUT):
    """talvek.exe under Wine: (exit code, screen text). A run that Wine did
    not start is tried again; so is one whose end Wine's loader failed, if
    it changes no file."""
    command = [WINE, EXE] + list(args)
    for _ in range(ATTEMPTS):
        completed = _run(command, cwd, stdin, timeout)
        reason = wine_failed_on_its_own(completed.returncode, completed.stdout, completed.stderr)
        if reason is None:
            break
        if LOADER_FAILURE in completed.stderr and not _reads_only(args):
            raise AssertionError("%s: %s, and its exit status is lost" % (" ".join(command), reason))
    return _screen(completed)


def linux(args, cwd, stdin=b"", timeout=RUN_TIMEOUT):
    """The Linux build: (exit code, screen text)."""
    return _screen(_run([LINUX] + list(args), cwd, stdin, timeout))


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
