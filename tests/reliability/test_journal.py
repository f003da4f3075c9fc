# SPDX-License-Identifier: MIT
"""A transform cut short is finished by the same command, and no journal
can make a run skip what it should transform: the real program killed, or
failed by an injected error, at every system call of a small transform and
at random moments of a large one; the disk states that a power loss may
leave from the moment the journal is on the disk; journals damaged,
copied or linked and planted before the next run. After each, the same
command must leave the file as that command means (finished, with its
time put back, or the ranges that a torn write left neither old nor new
named exactly), and a further run must transform it back.

TALVEK_JOURNAL_MB sizes the large file (8 by default; 600 by hand) and
TALVEK_JOURNAL_STATES the number of power-loss states tried."""

import os
import random
import re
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
PASSWORD = "journal test"
PAGE = 4096
CHUNK = 30000
# A journal's name: the file's, then sixteen hexadecimal digits, and
# ".new" while it is written.
JOURNAL_NAME = re.compile(re.escape(NAME) + r"\.talvek-journal-[0-9a-f]{16}(\.new)?$")
ALREADY_COMPLETE = "RUNTIME ERROR: %s: its last run had completed it; nothing changed." % SHOWN
REFUSALS = {
    "copy": "RUNTIME ERROR: %s: its journal is only a copy; nothing changed." % SHOWN,
    "damaged": "RUNTIME ERROR: %s: its journal was damaged or changed; nothing changed." % SHOWN,
    "another file": "RUNTIME ERROR: %s: its journal tells of another file; nothing changed." % SHOWN,
    "password": "RUNTIME ERROR: %s was begun with another password; nothing changed." % SHOWN,
}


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
    return 152 + 8 * len(block_starts(size)) + 8


def joined(lines):
    """The screen's lines as one text, a message that wraps read whole."""
    return "".join(line.ljust(80) if len(line) == 80 else line + "\n" for line in lines)


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvek-journal-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name=NAME):
        return os.path.join(self.folder, name)

    def journals(self):
        """The names of the journals beside the file, in order."""
        return sorted(name for name in os.listdir(self.folder) if JOURNAL_NAME.match(name))

    def journal(self):
        """The one journal that a run cut short left, whole on the disk."""
        names = self.journals()
        self.assertEqual(len(names), 1, names)
        self.assertFalse(names[0].endswith(".new"), names)
        return self.path(names[0])

    def run_talvek(self, password=PASSWORD, prefix=(), timeout=600):
        completed = subprocess.run([*prefix, TALVEK, NAME, password], cwd=self.folder, capture_output=True,
                                   stdin=subprocess.DEVNULL, timeout=timeout)
        return completed.returncode, completed.stdout.decode("cp437", "replace").split("\n")

    def injected(self, call, nth, what):
        """The transform with its nth system call of a kind killed (what
        "signal=KILL") or failed ("error=EIO") as it enters it."""
        return self.run_talvek(prefix=[STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                                       "-e", "inject=%s:%s:when=%d" % (call, what, nth)])

    def all_reported(self):
        """Whether every journal left says that its run's screen was out."""
        return all(read(self.path(name))[:16] == b"TALVEK reported\n" for name in self.journals())

    def killed_at(self, call, nth):
        return self.injected(call, nth, "signal=KILL")

    def assert_refused(self, kind, run, *, keeps):
        """A run refused in its words, the file and the journals as they
        were before it."""
        before = (read(self.path()), os.stat(self.path()).st_mtime_ns,
                  {name: read(self.path(name)) for name in self.journals()})
        status, lines = run()
        self.assertEqual(status, 1, lines)
        self.assertIn(REFUSALS[kind], joined(lines))
        after = (read(self.path()), os.stat(self.path()).st_mtime_ns,
                 {name: read(self.path(name)) for name in self.journals()})
        self.assertEqual(after, before if keeps else (before[0], before[1], after[2]))

    def assert_finished(self, expected, what, allow_already=False):
        """The same command once more: the file as the run cut short meant
        it, with its time and nothing beside it. Where that run had ended
        all but saying so, the same command says so, and changes nothing."""
        status, lines = self.run_talvek()
        text = joined(lines)
        if allow_already and ALREADY_COMPLETE in text:
            self.assertEqual(status, 1, "%s: %r" % (what, lines))
        else:
            self.assertEqual(status, 0, "%s: %r" % (what, lines))
            self.assertIn("Processing Complete.", lines, what)
        self.assertEqual(read(self.path()), expected, what)
        self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
        self.assertEqual(os.listdir(self.folder), [NAME], what)

    def assert_transforms_back(self, original, what):
        status, lines = self.run_talvek()
        self.assertEqual(status, 0, "%s: %r" % (what, lines))
        self.assertEqual(read(self.path()), original, what)
        self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
        self.assertEqual(os.listdir(self.folder), [NAME], what)


@unittest.skipUnless(STRACE, "needs strace to stop the program at a system call")
class CutAndRunAgain(Folder):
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

    def cut_everywhere(self, what_to_inject, calls_of_interest=None):
        """Every system call of a small transform cut as it is entered,
        then the same command and one more: the first finishes what the
        cut run meant (or says that it was already done), the second
        transforms it back. Returns how many cut runs had completed."""
        original = sample(4 * CHUNK + 123)
        expected = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        calls = self.calls_of_a_run(original)
        cuts = completed = 0
        for call, count in sorted(calls.items()):
            if calls_of_interest and call not in calls_of_interest:
                continue
            for nth in range(1, count + 1):
                what = "%s at %s %d" % (what_to_inject, call, nth)
                write(self.path(), original)
                status, lines = self.injected(call, nth, what_to_inject)
                if status == 0 and "Processing Complete." in lines:
                    # Done as ever, the failure notwithstanding (a close
                    # after the sync, say): the same command undoes it.
                    completed += 1
                    self.assertEqual(read(self.path()), expected, what)
                    self.assert_transforms_back(original, what)
                    continue
                cuts += 1
                if self.all_reported() and read(self.path()) == expected:
                    # Killed in its last few calls, once the completion was
                    # on the screen and the journal marked so or gone: it
                    # was all done, and the same command undoes it.
                    self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
                    completed += 1
                    self.assert_transforms_back(original, what)
                    continue
                self.assert_finished(expected, what, allow_already=True)
                self.assert_transforms_back(original, what)
        print("%s: %d calls cut, %d of the runs had completed" % (what_to_inject, cuts, completed), file=sys.stderr)
        self.assertGreater(cuts, 10, "the run was never cut")
        return completed

    def test_killed_at_every_system_call_of_a_small_transform(self):
        completed = self.cut_everywhere("signal=KILL")
        # Only the last few: the done journal's removal, the final screen,
        # the exit (and a sanitizer's reports at its exit).
        if not SANITIZED:
            self.assertLess(completed, 16)

    def test_interrupted_at_every_system_call_leaves_no_entry_beside_the_file(self):
        """SIGTERM at any system call: the run ends as the signal ends it
        (before its hold), or before its first write with the file as it
        was, or once the file is complete; never with a journal or a
        journal's remains left beside the file."""
        original = sample(4 * CHUNK + 123)
        expected = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        calls = self.calls_of_a_run(original)
        endings = {}
        for call, count in sorted(calls.items()):
            for nth in range(1, count + 1):
                what = "SIGTERM at %s %d" % (call, nth)
                write(self.path(), original)
                status, lines = self.injected(call, nth, "signal=TERM")
                text = joined(lines)
                if status == -signal.SIGTERM:
                    ending = "as the signal ends it"
                    self.assertIn(read(self.path()), (original, expected), what)
                elif "Interrupted before %s was changed." % SHOWN in text:
                    ending = "before the first write"
                    self.assertEqual(status, 1, what)
                    self.assertEqual(read(self.path()), original, what)
                elif status == 0:
                    ending = "not reached"
                    self.assertEqual(read(self.path()), expected, what)
                else:
                    ending = "once complete"
                    self.assertIn("Interrupted after %s was completely processed." % SHOWN, text, what)
                    self.assertEqual(status, 1, what)
                    self.assertEqual(read(self.path()), expected, what)
                endings[ending] = endings.get(ending, 0) + 1
                self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
                self.assertEqual(os.listdir(self.folder), [NAME], what)
        print("SIGTERM: %s" % ", ".join("%d %s" % (n, e) for e, n in sorted(endings.items())), file=sys.stderr)
        self.assertGreater(endings.get("before the first write", 0), 0)
        self.assertGreater(endings.get("once complete", 0), 0)

    def test_failed_at_every_system_call_that_writes_syncs_or_removes(self):
        self.cut_everywhere("error=EIO", {"write", "pwrite64", "fsync", "fdatasync", "utimensat", "unlinkat",
                                          "renameat2", "renameat", "lseek", "close", "openat"})


@unittest.skipUnless(STRACE, "needs strace to stop the program at a system call")
class Journals(Folder):
    def cut_short(self, original, nth=2):
        write(self.path(), original)
        self.assertEqual(self.killed_at("pwrite64", nth)[0], -signal.SIGKILL)

    def test_another_password_is_refused_then_the_right_one_finishes(self):
        original = sample(4 * CHUNK)
        self.cut_short(original, 3)
        self.assert_refused("password", lambda: self.run_talvek("not the one"), keeps=True)
        self.assert_finished(talvek_files.transformed(TALVEK, NAME, PASSWORD, original), "the right password")

    def test_a_journal_beside_another_file_of_that_name_is_refused(self):
        self.cut_short(sample(4 * CHUNK))
        os.remove(self.path())
        write(self.path(), sample(4 * CHUNK, seed=2))
        self.assert_refused("another file", self.run_talvek, keeps=True)

    def test_a_journal_is_the_runners_alone(self):
        self.cut_short(sample(4 * CHUNK))
        info = os.stat(self.journal())
        self.assertEqual((info.st_mode & 0o777, info.st_uid, info.st_nlink), (0o600, os.geteuid(), 1))
        # Whatever the umask: made 0600, then given that mode again.
        write(self.path(), sample(4 * CHUNK))
        os.remove(self.journal())
        completed = subprocess.run(["sh", "-c", 'umask 777; exec strace -f -qq -o /dev/null -e signal=none '
                                    '-e inject=pwrite64:signal=KILL:when=2 "$0" "$1" "$2"', TALVEK, NAME, PASSWORD],
                                   cwd=self.folder, capture_output=True)
        self.assertEqual(completed.returncode, -signal.SIGKILL)
        self.assertEqual(os.stat(self.journal()).st_mode & 0o777, 0o600)

    def test_a_journal_with_any_byte_changed_is_refused_and_kept(self):
        original = sample(2 * CHUNK + 5)
        randomness = random.Random(28)
        for _ in range(6):
            self.cut_short(original)
            journal = self.journal()
            data = bytearray(read(journal))
            data[randomness.randrange(len(data))] ^= 1 << randomness.randrange(8)
            with open(journal, "r+b") as out:
                out.write(data)
            self.assert_refused("damaged", self.run_talvek, keeps=True)
            for name in os.listdir(self.folder):
                os.remove(self.path(name))

    def test_a_journal_linked_or_opened_to_others_is_refused_and_kept(self):
        original = sample(2 * CHUNK)
        self.cut_short(original)
        os.link(self.journal(), self.path("kept-aside"))
        self.assert_refused("damaged", self.run_talvek, keeps=True)
        os.remove(self.path("kept-aside"))
        os.chmod(self.journal(), 0o640)
        self.assert_refused("damaged", self.run_talvek, keeps=True)
        os.chmod(self.journal(), 0o600)
        self.assert_finished(talvek_files.transformed(TALVEK, NAME, PASSWORD, original), "the journal as it was")

    def test_a_journal_still_being_written_is_one_that_no_write_followed(self):
        original = sample(2 * CHUNK)
        new = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        self.cut_short(original, 1)
        journal = read(self.journal())
        for length in sorted({0, 1, 15, 16, 100, len(journal) // 2, len(journal) - 8, len(journal) - 1,
                              len(journal)}):
            write(self.path(), original)
            for name in self.journals():
                os.remove(self.path(name))
            partial = self.path(NAME + ".talvek-journal-0123456789abcdef.new")
            write(partial, journal[:length])
            os.chmod(partial, 0o600)
            self.assert_finished(new, "a journal being written, %d bytes of it" % length)

    def test_overwrite_takes_the_journal_with_it_and_the_others_leave_it(self):
        for option, keys, kept in (("/c", b"", True), ("/ca", b"", True), ("/+h", b"", True), ("/o", b"y", False),
                                   ("/d", b"y", False)):
            self.cut_short(sample(4 * CHUNK))
            completed = subprocess.run([TALVEK, NAME, option], cwd=self.folder, input=keys, capture_output=True)
            self.assertEqual(completed.returncode, 0, option)
            self.assertEqual(bool(self.journals()), kept, option)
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
            whole = [name for name in self.journals() if not name.endswith(".new")]
            if self.all_reported():
                # Killed before the journal was made, or once it was all
                # done and said so.
                data = read(self.path())
                self.assertIn(data, (original, expected), what)
                if data == expected:
                    self.assert_transforms_back(original, what)
                    continue
            elif whole and read(self.path(whole[0]))[:16] == b"TALVEK journal\n\0":
                # A whole journal of a run still to finish: another
                # password is refused.
                self.assertEqual(os.path.getsize(self.path(whole[0])), journal_size(len(original)), what)
                self.assert_refused("password", lambda: self.run_talvek("not the one"), keeps=True)
                refusals += 1
            self.assert_finished(expected, what, allow_already=True)
        self.assertGreater(refusals, 0, "no kill fell after the journal was made")


@unittest.skipUnless(STRACE, "needs strace to stop the program at a system call")
class Replayed(Folder):
    """A journal copied or linked while one run goes on, and planted before
    the next: the next run transforms every block, or refuses with nothing
    changed. The run is slowed at its second chunk's write, so that the
    journal can be taken while it is there."""

    def slowed_run(self, during):
        process = subprocess.Popen([STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                                    "-e", "inject=pwrite64:delay_enter=1500000:when=2", TALVEK, NAME, PASSWORD],
                                   cwd=self.folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not [name for name in self.journals() if not name.endswith(".new")]:
            self.assertLess(time.monotonic(), deadline, "no journal appeared")
            time.sleep(0.005)
        during(self.journal())
        self.assertEqual(process.wait(timeout=600), 0)

    def check_replay(self, take, plant, refusal):
        plain = sample(4 * CHUNK)
        scrambled = talvek_files.transformed(TALVEK, NAME, PASSWORD, plain)
        # The user restores a scrambled file, and the copy is taken then.
        write(self.path(), scrambled)
        taken = {}
        self.slowed_run(lambda journal: taken.update(name=journal, kept=take(journal)))
        self.assertEqual(read(self.path()), plain)
        self.assertEqual(sorted(os.listdir(self.folder)), sorted([NAME, "kept"]))
        # Planted before the run that scrambles it again.
        plant(taken["kept"], taken["name"])
        status, lines = self.run_talvek()
        if status == 0:
            self.assertEqual(read(self.path()), scrambled, "a run skipped blocks it should transform")
        else:
            self.assertIn(refusal, joined(lines))
            self.assertEqual(read(self.path()), plain)

    def test_a_copy_cannot_finish_a_run(self):
        def take(journal):
            kept = self.path("kept")
            shutil.copy2(journal, kept)
            return kept

        self.check_replay(take, os.rename, REFUSALS["copy"])

    def test_a_link_made_meanwhile_shows_the_run_done(self):
        def take(journal):
            kept = os.path.join(self.folder, "kept")
            os.link(journal, kept)
            return kept

        self.check_replay(take, os.rename, ALREADY_COMPLETE)

    def test_a_run_killed_at_its_end_is_neither_undone_nor_done_twice(self):
        """Killed once its done mark was written but before its screen was
        out: the same command says that it was complete and changes
        nothing, and the one after transforms the file back. Killed once
        the screen was out: the same command transforms it back."""
        plain = sample(4 * CHUNK)
        scrambled = talvek_files.transformed(TALVEK, NAME, PASSWORD, plain)
        # Fsyncs 1 and 2 make the journal and its folder durable, 3 the
        # file; 4 makes the done mark durable. The journal goes after the
        # final screen is written.
        for call, nth, next_run in (("fsync", 4, "already"), ("unlinkat", 1, "back")):
            what = "killed at %s %d" % (call, nth)
            write(self.path(), plain)
            self.assertEqual(self.killed_at(call, nth)[0], -signal.SIGKILL, what)
            self.assertEqual(read(self.path()), scrambled, what)
            self.assertEqual(len(self.journals()), 1, what)
            if next_run == "already":
                self.assert_finished(scrambled, what, allow_already=True)
            self.assert_transforms_back(plain, what)


@unittest.skipUnless(STRACE, "needs strace to stop the program at a system call")
class PowerLoss(Folder):
    """From the moment the journal and its folder are synced, every write
    to the file may or may not have reached the disk, page by page, and a
    page may be torn part way."""

    def test_every_state_a_power_loss_may_leave(self):
        size = 5 * CHUNK + 1234
        original = sample(size)
        new = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)
        starts = block_starts(size) + [size]
        randomness = random.Random(2022)
        for state in range(STATES):
            # The journal of a run stopped at its first write, as the disk
            # has it; the file then as a power loss may leave it.
            write(self.path(), original)
            self.assertEqual(self.killed_at("pwrite64", 1)[0], -signal.SIGKILL)
            self.journal()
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
