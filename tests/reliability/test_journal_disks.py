# SPDX-License-Identifier: MIT
"""The journal on real file systems (ext4, xfs and btrfs on loop devices,
those the machine can make, and ext4 mounted to write everything through
at once): a transform killed part way, the file system mounted again
under another device number, then the same command; and the disk states
that a power loss may leave, taken by copying the image at random moments
of a transform and mounting the copy, which replays the file system's own
journal. After each, the same command must leave the file as that
command means (finished with its time put back, the ranges that a torn
write left named exactly, or said to be already complete), and a further
run must transform it back.

A copy must be what the device held at one instant: one read block by
block while the run goes on mixes moments, and may show the file's new
blocks without the journal that came before them. So the images lie on a
file system of their own that shares blocks between copies (xfs, else
btrfs), and each copy is a clone of the image, taken at once under the
file's lock against the loop device's writes.

TALVEK_CRASH_STATES sets the number of copies per file system (12 by
default; some hundreds for a soak by hand)."""

import collections
import itertools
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
import test_journal  # noqa: E402
from talvek_files import OLD_NS, read, sample, write  # noqa: E402
from test_journal import ALREADY_COMPLETE, NAME, PASSWORD, SHOWN, STRACE, TALVEK, block_starts, joined  # noqa: E402

STATES = int(os.environ.get("TALVEK_CRASH_STATES", "12"))
COPIES_PER_RUN = 4
FileSystem = collections.namedtuple("FileSystem", "label type mkfs megabytes options")
# The file systems tried, with the smallest image that each one's mkfs
# takes at its defaults. The last is mounted as some mount removable
# disks, every write and every change to a folder on the device before
# the call returns: the reported mark then reaches it before the journal
# goes, which a write left to the system's own time never does here.
FILE_SYSTEMS = (FileSystem("ext4", "ext4", ("mkfs.ext4", "-q", "-F"), 64, ()),
                FileSystem("xfs", "xfs", ("mkfs.xfs", "-q", "-f"), 320, ()),
                FileSystem("btrfs", "btrfs", ("mkfs.btrfs", "-q", "-f"), 128, ()),
                FileSystem("ext4-sync", "ext4", ("mkfs.ext4", "-q", "-F"), 64, ("-o", "sync")))
# Where the images lie: a file system that can clone a file's blocks.
HOLDERS = (FileSystem("xfs holder", "xfs", ("mkfs.xfs", "-q", "-f"), 4096, ()),
           FileSystem("btrfs holder", "btrfs", ("mkfs.btrfs", "-q", "-f"), 4096, ()))
# What a copy holds: no journal and the file untouched, a journal being
# written, one whole and the file written part way, one marked done or
# reported, or no journal and the file complete.
KINDS = ("no journal, old", "being written", "written part way", "done", "reported", "no journal, new")
MARKS = {b"TALVEK journal\n\0": "written part way", b"TALVEK done run\n": "done", b"TALVEK reported\n": "reported"}
# Each chunk's write, each sync and the journal's removal slowed as they
# are entered, so that the copies fall in every stretch of the run: before
# the journal, while it is written, while the file is, after the done mark
# and after the reported one.
SLOWED = ("-e", "inject=pwrite64:delay_enter=5000", "-e", "inject=fsync:delay_enter=100000",
          "-e", "inject=unlinkat:delay_enter=100000")


def can_make(system):
    return shutil.which(system.mkfs[0]) is not None


def checked(*command):
    """Runs a system tool; its failure fails the test with its words."""
    completed = subprocess.run(command, capture_output=True, text=True)
    if completed.returncode != 0:
        raise AssertionError("%s: %s" % (" ".join(command), (completed.stderr or completed.stdout).strip()))
    return completed.stdout.strip()


def durable(path):
    """Everything on path's file system on its device, before a run."""
    checked("sync", "-f", path)


def block_states(data, original, new):
    """Each block of data: "o" its old bytes, "n" its new ones, "x" neither."""
    starts = block_starts(len(original)) + [len(original)]
    return "".join("o" if data[a:b] == original[a:b] else "n" if data[a:b] == new[a:b] else "x"
                   for a, b in zip(starts, starts[1:]))


def summary(states):
    """Block states in runs: "o*12 n*30"."""
    return " ".join("%s*%d" % (state, len(list(run))) for state, run in itertools.groupby(states))


class Disks:
    """The loop devices, mounts and processes that a test holds, each
    released by itself or, at the end, all in the reverse order, also when
    the test fails."""

    def __init__(self, work):
        self.work = work
        self.held = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.release_all()

    def hold(self, what, release):
        self.held.append((what, release))
        return what

    def release(self, what):
        index = max(at for at, (each, _) in enumerate(self.held) if each == what)
        self.held.pop(index)[1]()

    def release_all(self):
        while self.held:
            try:
                self.held.pop()[1]()
            except Exception as error:  # release the rest all the same
                print("release failed: %s" % error, file=sys.stderr)

    def image(self, system, folder=None):
        """A new image of that file system (None: a blank one) in folder."""
        handle, image = tempfile.mkstemp(prefix="%s-" % (system.type if system else "blank"), suffix=".img",
                                         dir=folder or self.work)
        os.ftruncate(handle, (system.megabytes if system else 1) << 20)
        os.close(handle)
        if system:
            checked(*system.mkfs, image)
        return image

    def attach(self, image, device=None):
        """image on a loop device: the one named, or the first free one."""
        device = checked("losetup", "--show", *([device] if device else ["-f"]), image)
        return self.hold(device, lambda: checked("losetup", "-d", device))

    def mount(self, device, kind, *options):
        """device's file system of that kind, mounted with those options."""
        point = tempfile.mkdtemp(prefix="mnt-", dir=self.work)

        def unmount():
            if subprocess.run(["umount", point], capture_output=True).returncode != 0:
                checked("umount", "-l", point)
            # btrfs keeps the device in its list: a copy of lower generation
            # mounted later from another loop device would be refused.
            if kind == "btrfs":
                subprocess.run(["btrfs", "device", "scan", "--forget", device], capture_output=True)
            os.rmdir(point)

        checked("mount", "-t", kind, *options, device, point)
        return self.hold(point, unmount)

    def start(self, command, cwd):
        """A process in a group of its own, ended by that group's id."""
        process = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   start_new_session=True)

        def end():
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
            process.wait()

        return self.hold(process, end)


class OnDisks(test_journal.Folder):
    """self.folder is the folder on the file system in hand; the images
    and mount points are in a temporary folder of their own."""

    def setUp(self):
        super().setUp()
        self.work = self.folder
        self.disks = Disks(self.work)
        # What is held goes before the folder, also when a setUp fails.
        self.addCleanup(shutil.rmtree, self.work)
        self.addCleanup(self.disks.release_all)

    def tearDown(self):
        """The cleanups remove the folder, once nothing is mounted in it."""

    def on(self, point):
        """The test's folder on a file system just mounted at point."""
        self.folder = os.path.join(point, "d")
        if not os.path.isdir(self.folder):
            os.mkdir(self.folder)

    def each_file_system(self, check):
        """check(system, disks) for each file system that the machine can
        make, in a subtest of its own; what it held is released after it."""
        for system in FILE_SYSTEMS:
            with self.subTest(file_system=system.label):
                if not can_make(system):
                    self.skipTest("%s is not installed" % system.mkfs[0])
                with Disks(self.work) as disks:
                    check(system, disks)


class Remounted(OnDisks):
    def test_finished_after_a_remount_under_another_device_number(self):
        """Killed part way; the image then comes back on another loop device,
        so that its file system shows another device number, but the same
        file and journal: the same command finishes the run exactly."""
        original = sample(20 * test_journal.CHUNK + 1234)
        expected = talvek_files.transformed(TALVEK, NAME, PASSWORD, original)

        def check(system, disks):
            kind = system.label
            image = disks.image(system)
            device = disks.attach(image)
            point = disks.mount(device, system.type, *system.options)
            self.on(point)
            write(self.path(), original)
            self.assertEqual(self.killed_at("pwrite64", 9)[0], -signal.SIGKILL, kind)
            self.journal()
            before = os.stat(self.path()).st_dev
            disks.release(point)
            disks.release(device)
            # Another image takes the loop device that this one had. btrfs
            # numbers its mounts apart from the device: a tmpfs then takes
            # the number it had, until it shows another.
            disks.attach(disks.image(None), device)
            for _ in range(4):
                device = disks.attach(image)
                point = disks.mount(device, system.type, *system.options)
                self.on(point)
                if os.stat(self.path()).st_dev != before:
                    break
                disks.release(point)
                disks.release(device)
                disks.mount("tmpfs", "tmpfs", "-o", "size=64k")
            self.assertNotEqual(os.stat(self.path()).st_dev, before, kind)
            self.assert_finished(expected, "%s on %s" % (kind, device))
            self.assert_transforms_back(original, "%s on %s" % (kind, device))

        self.each_file_system(check)


class CrashStates(OnDisks):
    """Copies of the image taken while a transform runs, each mounted and
    given the same command."""

    def setUp(self):
        super().setUp()
        holder = next((system for system in HOLDERS if can_make(system)), None)
        if holder is None:
            self.skipTest("needs mkfs.xfs or mkfs.btrfs for a file system that can copy an image at one instant")
        self.holder = self.disks.mount(self.disks.attach(self.disks.image(holder)), holder.type)
        self.original = sample(3 << 20)
        self.new = talvek_files.transformed(TALVEK, NAME, PASSWORD, self.original)
        self.randomness = random.Random(4096)

    def test_every_copied_state_is_finished_or_its_torn_ranges_named(self):
        counts = collections.Counter()

        def check(system, disks):
            for copy in self.copies_of_runs(system, disks):
                what = "%s state %s" % (system.label, os.path.basename(copy))
                with self.subTest(state=what), Disks(self.work) as state_disks:
                    self.on(state_disks.mount(state_disks.attach(copy), system.type, *system.options))
                    state = self.state_of()
                    counts[system.label, state[0]] += 1
                    self.check_state(*state, what)
                os.remove(copy)

        self.each_file_system(check)
        strange = sorted({state for _, state in counts} - set(KINDS))
        print("\n%-10s" % "" + "".join("%18s" % state for state in [*KINDS, *strange]), file=sys.stderr)
        for system in FILE_SYSTEMS:
            print("%-10s" % system.label
                  + "".join("%18d" % counts[system.label, state] for state in [*KINDS, *strange]), file=sys.stderr)
        self.assertGreater(sum(count for (_, state), count in counts.items() if state == "written part way"), 0,
                           "no copy fell while the file was written")

    def copies_of_runs(self, system, disks):
        """Copies of an image of that file system taken at random moments
        of runs on it: a first run to time the rest, then enough for STATES
        copies."""
        kind = system.label
        image = disks.image(system, self.holder)
        device = disks.attach(image)
        point = disks.mount(device, system.type, *system.options)
        self.on(point)
        copies = []
        duration = None
        for run in range(1 + -(-STATES // COPIES_PER_RUN)):
            write(self.path(), self.original)
            durable(self.path())
            process = disks.start([STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "signal=none", *SLOWED,
                                   TALVEK, NAME, PASSWORD], self.folder)
            started = time.monotonic()
            wanted = min(COPIES_PER_RUN, STATES - len(copies)) if duration else 0
            for moment in sorted(self.randomness.uniform(0, 1.25 * (duration or 0)) for _ in range(wanted)):
                time.sleep(max(0, started + moment - time.monotonic()))
                copies.append(os.path.join(self.holder, "%s-%d-%.3fs.img" % (kind, run, time.monotonic() - started)))
                checked("cp", "--reflink=always", image, copies[-1])
            self.assertEqual(process.wait(timeout=300), 0, "%s run %d" % (kind, run))
            disks.release(process)
            duration = duration or time.monotonic() - started
            self.assertEqual(read(self.path()), self.new, "%s run %d" % (kind, run))
            self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, "%s run %d" % (kind, run))
        disks.release(point)
        disks.release(device)
        os.remove(image)
        return copies

    def state_of(self):
        """What the copy holds: the kind of state (by the journal beside the
        file, if any), the file's bytes and the state of each of its blocks."""
        journals = self.journals()
        data = read(self.path())
        states = block_states(data, self.original, self.new)
        if sorted(os.listdir(self.folder)) != sorted([NAME, *journals]) or len(journals) > 1:
            kind = "strange: " + " ".join(sorted(os.listdir(self.folder)))
        elif not journals:
            content = "".join(sorted(set(states)))
            kind = {"o": "no journal, old", "n": "no journal, new"}.get(content, "no journal, blocks " + content)
        elif journals[0].endswith(".new"):
            kind = "being written"
        else:
            kind = MARKS.get(read(self.path(journals[0]))[:16], "damaged")
        return kind, data, states

    def check_state(self, kind, data, states, what):
        """The same command on the file as the copy holds it, then a further
        run."""
        what = "%s (%s; blocks %s)" % (what, kind, summary(states))
        self.assertIn(kind, KINDS, what)
        if kind != "written part way":
            # Before the run's first write or after its end: the file
            # untouched, or complete with its time put back.
            self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
            self.assertEqual(set(states), {"n"} if kind in ("done", "reported", "no journal, new") else {"o"}, what)
        if kind == "done":
            # Complete, but its run may have ended before it said so.
            status, lines = self.run_talvek()
            self.assertEqual(status, 1, "%s: %r" % (what, lines))
            self.assertIn(ALREADY_COMPLETE, joined(lines), what)
            self.assertEqual(read(self.path()), self.new, what)
            self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
            self.assertEqual(os.listdir(self.folder), [NAME], what)
            self.assert_transforms_back(self.original, what)
        elif kind in ("reported", "no journal, new"):
            self.assert_transforms_back(self.original, what)
            self.assert_finished(self.new, what)
        else:
            self.assert_finished_or_torn(data, states, what)

    def assert_finished_or_torn(self, data, states, what):
        """The same command transforms exactly the blocks still old and
        names those neither old nor new, which keep what they hold."""
        starts = block_starts(len(data)) + [len(data)]
        expected = bytearray(self.new)
        torn = []
        for index, state in enumerate(states):
            first, last = starts[index], starts[index + 1]
            if state == "x":
                expected[first:last] = data[first:last]
                if torn and torn[-1][1] == first:
                    torn[-1] = (torn[-1][0], last)
                else:
                    torn.append((first, last))
        status, lines = self.run_talvek()
        named = [line for line in lines if line.startswith("RUNTIME ERROR: Bytes")]
        self.assertEqual(named, ["RUNTIME ERROR: Bytes %d to %d of %s could not be restored." % (a + 1, b, SHOWN)
                                 for a, b in torn], "%s: %r" % (what, lines))
        self.assertEqual(status, 1 if torn else 0, "%s: %r" % (what, lines))
        self.assertIn("Processing Complete.", joined(lines), what)
        self.assertEqual(read(self.path()), bytes(expected), what)
        self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
        self.assertEqual(os.listdir(self.folder), [NAME], what)
        if not torn:
            self.assert_transforms_back(self.original, what)


def unusable_reason():
    """Why this machine cannot run these tests, or None."""
    if os.geteuid() != 0:
        return "loop devices and mounts need root"
    if STRACE is None:
        return "needs strace to stop and slow the program at its system calls"
    if shutil.which("losetup") is None or not os.path.exists("/dev/loop-control"):
        return "no loop devices (losetup, /dev/loop-control)"
    if not any(can_make(system) for system in FILE_SYSTEMS):
        return "no mkfs.ext4, mkfs.xfs or mkfs.btrfs"
    with tempfile.NamedTemporaryFile() as probe:
        probe.truncate(1 << 20)
        attached = subprocess.run(["losetup", "-f", "--show", probe.name], capture_output=True, text=True)
        if attached.returncode != 0:
            return "no loop device could be attached: " + attached.stderr.strip()
        subprocess.run(["losetup", "-d", attached.stdout.strip()], capture_output=True)
    return None


if __name__ == "__main__":
    reason = unusable_reason()
    if reason:
        print("SKIPPED: " + reason)
        sys.exit(77)
    unittest.main()
