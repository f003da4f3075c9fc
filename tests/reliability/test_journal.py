# SPDX-License-Identifier: MIT
"""A transform cut short is finished by the same command: the real program
killed at every system call of a small transform, and at random moments of
a large one, and the disk states that a power loss may leave from the
moment the journal is on the disk, each followed by the same command. The
file must then equal the uninterrupted transform, with its time put back,
or the ranges that a torn write left neither old nor new are named exactly
and every other byte is restored.

TALVEK_JOURNAL_MB sizes the large file (8 by default; 600 by hand) and
TALVEK_JOURNAL_STATES the number of power-loss states tried."""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_files  # noqa: E402
from talvek_files import OLD_NS, read, sample, write  # noqa: E402

TALVEK = os.environ.get("TALVEK_BINARY", "talvek")
STRACE = shutil.which("strace")
LARGE_MB = int(os.environ.get("TALVEK_JOURNAL_MB", "8"))
STATES = int(os.environ.get("TALVEK_JOURNAL_STATES", "40"))
SANITIZED = bool(os.environ.get("TALVEK_SANITIZED"))
NAME = "t.bin"
SHOWN = "T.bin"
JOURNAL = NAME + ".talvek-journal"
PASSWORD = "journal test"
PAGE = 4096
CHUNK = 30000


def block_starts(size):
    """Where the journal's blocks start: at every page of the file and at
    every chunk's end, as the transform cuts them."""
    chunk = size if size < 32766 else CHUNK
    cuts = set(range(0, size, PAGE))
    if chunk:
        cuts |= set(range(chunk, size, chunk))
    return sorted(cuts)


def journal_size(size):
    """A whole journal's bytes: its header, a fingerprint a block, a sum."""
    return 104 + 8 * len(block_starts(size)) + 8


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvek-journal-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name=NAME):
        return os.path.join(self.folder, name)

    def run_talvek(self, password=PASSWORD, prefix=()):
        completed = subprocess.run([*prefix, TALVEK, NAME, password], cwd=self.folder, capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=600)
        return completed.returncode, completed.stdout.decode("utf-8", "replace").split("\n")

    def killed_at(self, call, nth):
        """The transform killed as it enters its nth system call of a kind."""
        return self.run_talvek(prefix=[STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                                       "-e", "inject=%s:signal=KILL:when=%d" % (call, nth)])

    def assert_finished(self, expected, what):
        status, lines = self.run_talvek()
        self.assertEqual(status, 0, "%s: %r" % (what, lines))
        self.assertIn("Processing Complete.", lines, what)
        self.assertEqual(read(self.path()), expected, what)
        self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
        self.assertEqual(os.listdir(self.folder), [NAME], what)


@unittest.skipUnless(STRACE, "needs strace to stop the program at a system call")
class KilledAndRunAgain(Folder):
    def calls_of_a_run(self, original):
        """How many times an undisturbed run makes each system call."""
        write(self.path(), original)
        trace = os.path.join(self.folder, "..", os.path.basename(self.folder) + ".calls")
        try:
            self.run_talvek(prefix=[STRACE, "-f", "-qq", "-c", "-U", "name,calls", "-o", trace])
            with open(trace) as lines:
                rows = [line.split() for line in lines if line.strip() and not line.startswith(("-", "syscall"))]
        finally:
            os.remove(trace)
        return {row[0]: int(row[1]) for row in rows if len(row) == 2 and row[0] != "total"}

    def test_killed_at_every_system_call_of_a_small_transform(self):
        original = sample(4 * CHUNK + 123)
        expected = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        calls = self.calls_of_a_run(original)
        kills = done_before_the_kill = 0
        for call, count in sorted(calls.items()):
            for nth in range(1, count + 1):
                what = "killed at %s %d" % (call, nth)
                write(self.path(), original)
                status, _ = self.killed_at(call, nth)
                if status == 0:
                    continue
                kills += 1
                self.assertEqual(status, -signal.SIGKILL, what)
                if not os.path.exists(self.path(JOURNAL)) and read(self.path()) == expected:
                    # Killed in the last few calls, once the completion was
                    # on the screen and the journal gone: it was all done.
                    self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
                    done_before_the_kill += 1
                else:
                    self.assert_finished(expected, what)
        print("%d system calls killed, %d of them after the run was done" % (kills, done_before_the_kill),
              file=sys.stderr)
        self.assertGreater(kills, 50, "the run was never cut")
        # Only the last few: the journal's removal, the final screen, the
        # exit (and a sanitizer's reports at its exit).
        if not SANITIZED:
            self.assertLess(done_before_the_kill, 16)

    def test_another_password_is_refused_then_the_right_one_finishes(self):
        original = sample(4 * CHUNK)
        write(self.path(), original)
        self.assertEqual(self.killed_at("pwrite64", 3)[0], -signal.SIGKILL)
        before = (read(self.path()), os.stat(self.path()).st_mtime_ns, read(self.path(JOURNAL)))
        status, lines = self.run_talvek("not the one")
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], "RUNTIME ERROR: %s was begun with another password; nothing changed." % SHOWN)
        self.assertEqual((read(self.path()), os.stat(self.path()).st_mtime_ns, read(self.path(JOURNAL))), before)
        self.assert_finished(talvek_files.transformed(TALVEK, NAME, PASSWORD, original), "the right password")

    def test_a_journal_beside_another_file_of_that_name_is_refused(self):
        write(self.path(), sample(4 * CHUNK))
        self.assertEqual(self.killed_at("pwrite64", 2)[0], -signal.SIGKILL)
        journal = read(self.path(JOURNAL))
        os.remove(self.path())
        write(self.path(), sample(4 * CHUNK, seed=2))
        status, lines = self.run_talvek()
        self.assertEqual(status, 1)
        self.assertEqual(lines[0], "RUNTIME ERROR: %s: its journal tells of another file; nothing changed." % SHOWN)
        self.assertEqual(read(self.path()), sample(4 * CHUNK, seed=2))
        self.assertEqual(read(self.path(JOURNAL)), journal)

    def test_overwrite_takes_the_journal_with_it_and_the_others_leave_it(self):
        for option, keys, kept in (("/c", b"", True), ("/ca", b"", True), ("/+h", b"", True), ("/o", b"y", False),
                                   ("/d", b"y", False)):
            write(self.path(), sample(4 * CHUNK))
            self.assertEqual(self.killed_at("pwrite64", 2)[0], -signal.SIGKILL)
            completed = subprocess.run([TALVEK, NAME, option], cwd=self.folder, input=keys, capture_output=True)
            self.assertEqual(completed.returncode, 0, option)
            self.assertEqual(os.path.exists(self.path(JOURNAL)), kept, option)
            for name in os.listdir(self.folder):
                os.remove(self.path(name))

    def test_killed_at_random_moments_of_a_large_transform(self):
        original = sample(LARGE_MB << 20)
        expected = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        write(self.path(), original)
        started = time.monotonic()
        self.assertEqual(self.run_talvek()[0], 0)
        duration = time.monotonic() - started
        randomness = random.Random(22)
        refusals = 0
        for kill in range(12):
            write(self.path(), original)
            process = subprocess.Popen([TALVEK, NAME, PASSWORD], cwd=self.folder, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL)
            time.sleep(duration * (kill + randomness.random()) / 12)
            process.send_signal(signal.SIGKILL)
            process.wait()
            what = "kill %d" % kill
            if not os.path.exists(self.path(JOURNAL)):
                # Killed before the journal was made, or once it was all done.
                data = read(self.path())
                self.assertIn(data, (original, expected), what)
                if data == expected:
                    continue
            elif os.path.getsize(self.path(JOURNAL)) == journal_size(len(original)):
                # A whole journal: another password is refused.
                before = read(self.path())
                status, lines = self.run_talvek("not the one")
                self.assertEqual(status, 1, lines)
                self.assertEqual(read(self.path()), before, what)
                refusals += 1
            self.assert_finished(expected, what)
        self.assertGreater(refusals, 0, "no kill fell after the journal was made")


@unittest.skipUnless(STRACE, "needs strace to stop the program at a system call")
class PowerLoss(Folder):
    """From the moment the journal and its folder are synced, every write
    to the file may or may not have reached the disk, page by page, and a
    page may be torn part way."""

    def journal_on_the_disk(self, original):
        write(self.path(), original)
        # The first positioned write is the first chunk's: the journal is
        # synced before it.
        self.assertEqual(self.killed_at("pwrite64", 1)[0], -signal.SIGKILL)
        self.assertEqual(read(self.path()), original)
        return read(self.path(JOURNAL))

    def test_every_state_a_power_loss_may_leave(self):
        size = 5 * CHUNK + 1234
        original = sample(size)
        new = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        journal = self.journal_on_the_disk(original)
        starts = block_starts(size) + [size]
        randomness = random.Random(2022)
        for state in range(STATES):
            pages = []
            torn = []
            disk = bytearray(original)
            # A few torn pages at the most, so that the screen holds every range.
            torn_pages = set(randomness.sample(range(0, size, PAGE), randomness.randrange(0, 5))) if state else set()
            for page in range(0, size, PAGE):
                end = min(page + PAGE, size)
                choice = "torn" if page in torn_pages else (randomness.choice(["old", "new"]) if state else "new")
                if choice == "new":
                    disk[page:end] = new[page:end]
                elif choice == "torn":
                    tear = randomness.randrange(page + 1, end) if end - page > 1 else end
                    disk[page:tear] = new[page:tear]
                    torn.append(tear)
                pages.append(choice)
            write(self.path(), bytes(disk), mtime_ns=time.time_ns())
            write(self.path(JOURNAL), journal)
            expected_torn = []
            expected = bytearray(new)
            for first, last in zip(starts, starts[1:]):
                if any(first < tear < last and original[first:tear] != new[first:tear]
                       and original[tear:last] != new[tear:last] for tear in torn):
                    expected_torn.append((first, last))
                    expected[first:last] = disk[first:last]
            what = "state %d (%s)" % (state, " ".join(pages))
            status, lines = self.run_talvek()
            named = [line for line in lines if line.startswith("RUNTIME ERROR: Bytes")]
            self.assertEqual(named, ["RUNTIME ERROR: Bytes %d to %d of %s could not be restored." % (a + 1, b, SHOWN)
                                     for a, b in merged(expected_torn)], what)
            self.assertEqual(status, 1 if expected_torn else 0, what)
            self.assertEqual(read(self.path()), bytes(expected), what)
            self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
            self.assertEqual(os.listdir(self.folder), [NAME], what)

    def test_a_journal_cut_short_is_one_that_no_write_followed(self):
        original = sample(2 * CHUNK)
        journal = self.journal_on_the_disk(original)
        new = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        for length in sorted({0, 1, 15, 16, 100, len(journal) // 2, len(journal) - 8, len(journal) - 1}):
            write(self.path(), original)
            write(self.path(JOURNAL), journal[:length])
            self.assert_finished(new, "a journal of %d bytes" % length)


def merged(ranges):
    out = []
    for first, last in ranges:
        if out and out[-1][1] == first:
            out[-1] = (out[-1][0], last)
        else:
            out.append((first, last))
    return out


if __name__ == "__main__":
    unittest.main()
