# SPDX-License-Identifier: MIT
"""Interrupts sent from outside in the middle of a long run, on a file of
several hundred MB: SIGINT (Ctrl+C typed on the terminal, and kill),
SIGQUIT (Ctrl+\\ typed, and kill), SIGTERM and SIGHUP (kill, and the
terminal itself hanging up) during the
transform and during an overwrite pass. The run holds them until the file
is consistent, ends with a clear message and exit status 1, and gives the
terminal back. SIGKILL cannot be held: what it leaves is checked against
what doc/reliability.md says, and so is the recovery by hand that it keeps
as a last resort (test_journal.py checks that the same command finishes
the run)."""

import fcntl
import hashlib
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_pty  # noqa: E402

TALVEK = os.environ.get("TALVEK_BINARY", "talvek")
talvek_pty.BINARY = TALVEK

# The transform's size; a smaller one may be asked for where the byte loop
# is slow (the sanitizer build). The overwrite writes without computing, so
# its size does not depend on the build.
SIZE = int(os.environ.get("TALVEK_INTERRUPT_MB", "300")) << 20
OVERWRITE_SIZE = 512 << 20
PASSWORD = "held until done"
OLD_NS = 981173106_123456789
COUNTING = "bytes have been processed"
HELD = "RUNTIME ERROR: Interrupted after Big.bin was completely processed."


def digest(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            hasher.update(block)
    return hasher.hexdigest()


def make_big(path, size):
    """Bytes that differ from block to block, quickly."""
    seed = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for index in range(size >> 20):
            out.write(bytes([index & 0xFF]) + seed[1:])
    os.utime(path, ns=(OLD_NS, OLD_NS))


class LongRun(unittest.TestCase):
    """One big file per class, in a tmpfs of our own where we may mount,
    else in a temporary folder."""

    size = SIZE
    # How many files of that size the class keeps at once.
    files = 4

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="talvek-interrupts-")
        cls.mounted = False
        if os.geteuid() == 0:
            size = "size=%dm" % ((cls.files * cls.size >> 20) + 64)
            cls.mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", size, "tmpfs", cls.folder]).returncode == 0
        cls.path = os.path.join(cls.folder, "big.bin")
        make_big(cls.path, cls.size)
        cls.original = digest(cls.path)

    @classmethod
    def tearDownClass(cls):
        if cls.mounted:
            subprocess.run(["umount", cls.folder])
        shutil.rmtree(cls.folder, ignore_errors=True)

    def setUp(self):
        # Every test starts from the original file and its time.
        if digest(self.path) != self.original:
            make_big(self.path, self.size)
            self.__class__.original = digest(self.path)
        os.utime(self.path, ns=(OLD_NS, OLD_NS))

    def assertTerminalGivenBack(self, run):
        tail = run.output[-48:]
        self.assertFalse(run.cursor_hidden, "the cursor is left hidden")
        self.assertIn(b"\x1b[0m", tail, "the colours are not reset: %r" % tail)
        self.assertTrue(tail.endswith(b"\x1b[?25h"), "the cursor is not shown again: %r" % tail)

    def transform(self, keys=(), rows=25, columns=80):
        return talvek_pty.run(["big.bin", PASSWORD], keys=list(keys), cwd=self.folder, timeout=600, rows=rows,
                              columns=columns)

    def started_writing(self, shown=None):
        """Whether the run has begun to rewrite the file, for a terminal
        that shows nothing while it runs."""
        return os.stat(self.path).st_mtime_ns != OLD_NS

    def assertHeldTransform(self, run):
        """The run finished the file, put its time back, said why it ends
        early and ended with status 1; the same command undoes it. Echo is
        off for the whole run: a key typed leaves no trace on the screen."""
        self.assertEqual(run.exit_code, 1, run.text())
        if run.lines >= 24:
            self.assertEqual(run.row(5), "Processing Complete.")
            self.assertEqual(run.row(7), HELD)
            self.assertEqual(run.row(8), "")
            self.assertTerminalGivenBack(run)
        else:
            # The plain form on a terminal rings its bells at the end.
            plain = run.output.decode("utf-8").replace("\r\n", "\n").rstrip("\a")
            self.assertTrue(plain.endswith("Processing Complete.\n\n" + HELD + "\n"), plain)
        self.assertNotIn("USAGE: ", run.text())
        self.assertEqual(os.stat(self.path).st_mtime_ns, OLD_NS, "the time was not put back")
        self.assertNotEqual(digest(self.path), self.original)
        again = self.transform()
        self.assertEqual(again.exit_code, 0, again.text())
        self.assertEqual(digest(self.path), self.original, "the same command did not undo the held run")
        self.assertEqual(os.stat(self.path).st_mtime_ns, OLD_NS)


class HeldTransform(LongRun):
    def test_signals_sent_mid_transform(self):
        for name, number in (("SIGINT", signal.SIGINT), ("SIGQUIT", signal.SIGQUIT), ("SIGTERM", signal.SIGTERM),
                             ("SIGHUP", signal.SIGHUP)):
            with self.subTest(signal=name):
                run = self.transform(keys=[(COUNTING, lambda process, n=number: os.kill(process.pid, n))])
                self.assertHeldTransform(run)

    def test_keys_typed_on_the_terminal(self):
        """The terminal turns Ctrl+C and Ctrl+\\ into SIGINT and SIGQUIT for
        the whole group; letters typed ahead before them are neither echoed
        nor read. On a terminal of 60x20 the run shows nothing until the
        end, so the keys wait for the file to start changing."""
        for rows, columns in ((25, 80), (20, 60)):
            for name, key in (("Ctrl+C", b"\x03"), ("Ctrl+\\", b"\x1c")):
                with self.subTest(size="%dx%d" % (columns, rows), key=name):
                    trigger = COUNTING if columns >= 80 else self.started_writing
                    run = self.transform(keys=[(trigger, b"xyz" + key)], rows=rows, columns=columns)
                    self.assertNotIn(b"xyz", run.output)
                    self.assertNotIn(b"^", run.output)
                    self.assertHeldTransform(run)

    def test_terminal_hangs_up(self):
        """The terminal goes away in the middle: the kernel sends SIGHUP and
        every later write to the terminal fails. The file is still finished
        and dated, and the run ends with status 1. Nobody saw it complete:
        the same command says that it was, and changes nothing; the one
        after transforms the file back."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        process = subprocess.Popen(
            [TALVEK, "big.bin", PASSWORD], stdin=slave, stdout=slave, stderr=slave, cwd=self.folder,
            start_new_session=True, preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
            env=dict(os.environ, TERM="xterm"))
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + 120
        while b"processed" not in seen:
            self.assertLess(time.monotonic(), deadline, "no progress shown")
            if select.select([master], [], [], 0.5)[0]:
                seen += os.read(master, 65536)
        os.close(master)
        self.assertEqual(process.wait(timeout=600), 1)
        self.assertEqual(os.stat(self.path).st_mtime_ns, OLD_NS, "the time was not put back")
        done = digest(self.path)
        self.assertNotEqual(done, self.original)
        again = self.transform()
        self.assertEqual(again.exit_code, 1)
        self.assertEqual(again.row(1), "RUNTIME ERROR: Big.bin: its last run had completed it; nothing changed.")
        self.assertEqual(digest(self.path), done)
        again = self.transform()
        self.assertEqual(again.exit_code, 0)
        self.assertEqual(digest(self.path), self.original)


class StoppedTransform(LongRun):
    files = 1

    def test_ctrl_z_then_fg_mid_transform(self):
        """Stopped by Ctrl+Z in a shell with job control and continued with
        fg, the transform goes on where it was: the whole screen is drawn
        again, the run completes, and the same command undoes it."""
        env = dict(os.environ, PS1="ready> ", HOME=self.folder)
        keys = [
            ("ready> ", ("%s big.bin '%s'\r" % (TALVEK, PASSWORD)).encode()),
            (COUNTING, b"\x1a"),
            ("Stopped", b"fg\r"),
            ("Processing Complete.", b"echo status=$?\r"),
            ("status=", b"exit\r"),
        ]
        run = talvek_pty.run([], keys=keys, cwd=self.folder, env=env, timeout=600,
                             command=["bash", "--norc", "--noprofile", "--noediting", "-i"])
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.row(1), talvek_pty.banner())
        self.assertEqual(run.row(5), "Processing Complete.")
        self.assertIn("status=0", run.text())
        self.assertNotIn("Stopped", run.text(), "the screen was drawn again over the shell's lines")
        self.assertEqual(os.stat(self.path).st_mtime_ns, OLD_NS)
        again = self.transform()
        self.assertEqual(again.exit_code, 0, again.text())
        self.assertEqual(digest(self.path), self.original)


class HeldOverwrite(LongRun):
    size = OVERWRITE_SIZE
    files = 1

    def test_signal_sent_mid_pass(self):
        """A signal during the passes of "/d" ends the run once the pass in
        hand is on the disk: every byte holds that pass's value, and
        nothing is deleted."""
        for name, number in (("SIGINT", signal.SIGINT), ("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
            with self.subTest(signal=name):
                make_big(self.path, self.size)
                keys = [("Confirm", b"y"), ("PASS 1", lambda process, n=number: os.kill(process.pid, n))]
                run = talvek_pty.run(["big.bin", "/d"], keys=keys, cwd=self.folder, timeout=600)
                self.assertEqual(run.exit_code, 1, run.text())
                reports = [row for row in run.rows() if row.startswith("RUNTIME ERROR: Interrupted after pass ")]
                self.assertEqual(len(reports), 1, run.text())
                passes_done = int(reports[0].split()[5])
                self.assertEqual(reports[0], "RUNTIME ERROR: Interrupted after pass %d of 3 on Big.bin." % passes_done)
                self.assertIn("The file has not been deleted.", run.text())
                self.assertTerminalGivenBack(run)
                with open(self.path, "rb") as source:
                    fill = {1: b"1", 2: b"0"}.get(passes_done) or source.read(1)
                    source.seek(0)
                    for block in iter(lambda: source.read(1 << 20), b""):
                        self.assertEqual(block, fill * len(block))
                self.assertEqual(os.path.getsize(self.path), self.size)
        make_big(self.path, self.size)


class Killed(LongRun):
    def test_what_sigkill_leaves_and_how_to_recover(self):
        """SIGKILL in the middle: the file is rewritten up to some position
        L and as it was from there on, its time is not put back, and the
        same command does not undo it. Running the command on a copy and
        joining the copy's first L bytes to the rest of the file does."""
        reference = os.path.join(self.folder, "reference.bin")
        shutil.copyfile(self.path, reference)
        os.utime(reference, ns=(OLD_NS, OLD_NS))
        subprocess.run([TALVEK, "reference.bin", PASSWORD], cwd=self.folder, capture_output=True, check=True)

        run = self.transform(keys=[(COUNTING, lambda process: os.kill(process.pid, signal.SIGKILL))])
        self.assertEqual(run.exit_code, -signal.SIGKILL)
        self.assertNotEqual(os.stat(self.path).st_mtime_ns, OLD_NS, "a killed run must show in the time")
        boundary = self.rewritten_prefix(self.path, reference)
        self.assertGreater(boundary, 0)
        self.assertLess(boundary, self.size)

        # The recovery by hand that doc/reliability.md describes, on a copy,
        # which has no journal of its own.
        copy = os.path.join(self.folder, "copy.bin")
        shutil.copyfile(self.path, copy)
        subprocess.run([TALVEK, "copy.bin", PASSWORD], cwd=self.folder, capture_output=True, check=True)
        restored = os.path.join(self.folder, "restored.bin")
        with open(restored, "wb") as out, open(copy, "rb") as head, open(self.path, "rb") as rest:
            out.write(head.read(boundary))
            rest.seek(boundary)
            shutil.copyfileobj(rest, out)
        self.assertEqual(digest(restored), self.original)
        for name in (reference, copy, restored):
            os.remove(name)

    @staticmethod
    def rewritten_prefix(damaged, reference):
        """Where the damaged file first differs from the completed transform.
        That the recovery built on it gives back the original proves the
        file is the transform up to there and the original from there on."""
        with open(damaged, "rb") as d, open(reference, "rb") as r:
            position = 0
            while True:
                block, new = d.read(1 << 16), r.read(1 << 16)
                if block != new:
                    return position + next(i for i in range(len(block)) if block[i] != new[i])
                if not block:
                    return position
                position += len(block)

if __name__ == "__main__":
    unittest.main()
