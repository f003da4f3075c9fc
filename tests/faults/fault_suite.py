# SPDX-License-Identifier: MIT
"""The fault suite: the real program, seen through an 80x25 pseudo-terminal,
against what real machines do to it: a full disk (a small tmpfs, and ext4
on a loop device where the machine has one), a file system that is or
becomes read-only, an I/O error, a short read and a short write in the Nth
transfer, the target renamed, deleted or truncated between chunks or passes
by another program, a file that shrinks during "/c", a placeholder name that
is already taken, and interrupt signals that arrive in the middle of a
write.

Faults that no file system gives on demand are armed through the system-call
seam in talvek_faulty, a test-only build of the program that reads a fault
plan from TALVEK_FAULT_PLAN. Every case checks the screen, the exit status
and every byte of the files afterwards against what the program promises.
The summary gives, per fault class, how many cases were injected and how
many left the file as promised; the run fails unless all did.
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_files  # noqa: E402
import talvek_pty  # noqa: E402
from talvek_files import OLD_NS, read, sample, write  # noqa: E402

TALVEK = os.environ.get("TALVEK_BINARY", "talvek")
FAULTY = os.environ.get("TALVEK_FAULTY", "talvek_faulty")
PLAN_FAILED = 99

PASSWORD = "fault plan 7"
CHUNK = 30000
SIZE = 100000  # chunks of 30000, 30000, 30000 and 10000 bytes; one write an overwrite pass
# An overwrite pass writes 1 MiB at a time, the last write holding the rest:
# a file of this size takes three writes a pass (1 MiB, 1 MiB, 100000 bytes).
BLOCK = 1 << 20
LONG = 2 * BLOCK + 100000
NAME = "t.bin"
SHOWN = "T.bin"
BYSTANDER = "other.txt"
# What a transform keeps beside its file until the file is done.
# The transform's journal beside the file: the file's name, this and
# sixteen hexadecimal digits nobody can foresee. A listing shows it as JOURNAL.
JOURNAL = NAME + ".talvek-journal-" + "x" * 16
JOURNAL_NAME = re.compile(re.escape(NAME) + r"\.talvek-journal-[0-9a-f]{16}$")
PROMPT = "Confirm this action"

CLASSES = [
    "full disk",
    "read-only file system",
    "I/O error",
    "short read or write",
    "target changed between chunks or passes",
    "file shrinks during /c",
    "placeholder name already taken",
    "interrupt during a write",
]


class Skip(Exception):
    """The machine does not allow this case (no root, no mount, no loop device)."""


class PlanFailed(Exception):
    """talvek_faulty could not carry out a planned action."""


# ---------------------------------------------------------------------------
# Files and file systems


def mtime_ns(path):
    return os.lstat(path).st_mtime_ns


def fill_disk(path):
    """Writes a new file until the file system holding it is full."""
    block = b"F" * 65536
    with open(path, "wb", buffering=0) as out:
        size = len(block)
        while size:
            try:
                out.write(block[:size])
            except OSError:
                size //= 2


def mount(*args):
    completed = subprocess.run(["mount", *args], capture_output=True, text=True)
    if completed.returncode != 0:
        raise Skip("mount %s failed: %s" % (" ".join(args), completed.stderr.strip() or "not allowed"))


def unmount(path):
    if subprocess.run(["umount", path], capture_output=True).returncode != 0:
        subprocess.run(["umount", "-l", path], capture_output=True)


@contextlib.contextmanager
def scratch(tmpfs_size=None):
    """A fresh folder, or a fresh tmpfs of that size, removed afterwards."""
    base = tempfile.mkdtemp(prefix="talvek-faults-")
    mounted = False
    try:
        if tmpfs_size:
            if os.geteuid() != 0:
                raise Skip("mounting a tmpfs needs root")
            mount("-t", "tmpfs", "-o", "size=%s,mode=0755" % tmpfs_size, "tmpfs", base)
            mounted = True
        yield base
    finally:
        if mounted:
            unmount(base)
        shutil.rmtree(base, ignore_errors=True)


@contextlib.contextmanager
def loop_ext4(size_mb=8):
    """An ext4 file system on a loop device, where the machine has them."""
    if os.geteuid() != 0:
        raise Skip("a loop device needs root")
    for tool in ("losetup", "mkfs.ext4"):
        if shutil.which(tool) is None:
            raise Skip(tool + " is not installed")
    work = tempfile.mkdtemp(prefix="talvek-loop-")
    image = os.path.join(work, "disk.img")
    point = os.path.join(work, "mnt")
    os.mkdir(point)
    device = None
    mounted = False
    try:
        with open(image, "wb") as out:
            out.truncate(size_mb << 20)
        attached = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if attached.returncode != 0:
            raise Skip("losetup: " + (attached.stderr.strip() or "no loop device"))
        device = attached.stdout.strip()
        made = subprocess.run(["mkfs.ext4", "-q", "-F", device], capture_output=True, text=True)
        if made.returncode != 0:
            raise Skip("mkfs.ext4: " + made.stderr.strip())
        mount(device, point)
        mounted = True
        yield point
    finally:
        if mounted:
            unmount(point)
        if device:
            subprocess.run(["losetup", "-d", device], capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def transformed(data):
    """The file as a completed transform under PASSWORD leaves it."""
    return talvek_files.transformed(TALVEK, NAME, PASSWORD, data)


# ---------------------------------------------------------------------------
# Running the program


def run(folder, args, plan=None, keys=()):
    """Runs talvek (talvek_faulty when there is a plan) in folder."""
    env = dict(os.environ)
    env.pop("TALVEK_FAULT_PLAN", None)
    talvek_pty.BINARY = TALVEK
    if plan is not None:
        env["TALVEK_FAULT_PLAN"] = plan
        talvek_pty.BINARY = FAULTY
    result = talvek_pty.run(list(args), keys=list(keys), cwd=folder, env=env)
    if result.exit_code == PLAN_FAILED:
        raise PlanFailed(result.text())
    return result


def yes():
    return [(PROMPT, b"y")]


def first_difference(a, b):
    """The first index where a and b differ (len when one is a prefix)."""
    n = min(len(a), len(b))
    low, step = 0, 65536
    while low < n and a[low : low + step] == b[low : low + step]:
        low += step
    while low < n and a[low] == b[low]:
        low += 1
    return low


def last_difference(a, b):
    """One past the last index where equally long a and b differ; 0 if none."""
    high, step = len(a), 65536
    while high > 0 and a[max(0, high - step) : high] == b[max(0, high - step) : high]:
        high = max(0, high - step)
    while high > 0 and a[high - 1] == b[high - 1]:
        high -= 1
    return high


class Case:
    """The checks of one case; each broken promise is one problem."""

    def __init__(self, folder):
        self.folder = folder
        self.problems = []
        # A transform stopped part way leaves its journal, for the run
        # that finishes it.
        self.journal_kept = False

    def path(self, name=NAME):
        return os.path.join(self.folder, name)

    def that(self, holds, problem):
        if not holds:
            self.problems.append(problem)

    def setup(self, data, name=NAME, bystander=True):
        write(self.path(name), data)
        if bystander:
            write(self.path(BYSTANDER), b"not named on the command line\n")

    def screen(self, result, rows, status, usage):
        """Rows (number: text) as shown, the exit status, whether the usage
        screen follows, and the terminal given back."""
        for number, text in rows.items():
            self.that(result.row(number) == text, "row %d reads %r, not %r" % (number, result.row(number), text))
        self.that(result.exit_code == status, "exit status %d, not %d" % (result.exit_code, status))
        shown = "USAGE: " in result.text()
        self.that(shown == usage, "the usage screen is %s" % ("shown" if shown else "missing"))
        self.that(not result.cursor_hidden, "the cursor is left hidden")
        tail = result.output[-48:]
        self.that(b"\x1b[0m" in tail and tail.endswith(b"\x1b[?25h"), "the terminal is not given back: %r" % tail)

    def listing(self, *names):
        """The folder holds exactly these names, and the bystander as it was."""
        present = sorted(JOURNAL if JOURNAL_NAME.match(name) else name for name in os.listdir(self.folder))
        expected = sorted(set(names) | ({BYSTANDER} if os.path.exists(self.path(BYSTANDER)) else set())
                          | ({JOURNAL} if self.journal_kept else set()))
        self.that(present == expected, "the folder holds %r, not %r" % (present, expected))
        if os.path.exists(self.path(BYSTANDER)):
            self.that(read(self.path(BYSTANDER)) == b"not named on the command line\n", "the bystander changed")
            self.that(mtime_ns(self.path(BYSTANDER)) == OLD_NS, "the bystander was re-dated")

    def content(self, data, expected, what="the file"):
        if data == expected:
            return
        at = first_difference(data, expected)
        self.problems.append("%s differs from what is promised at byte %d (size %d, promised %d)"
                             % (what, at, len(data), len(expected)))

    def prefix(self, data, new, old, low, high, what="the file"):
        """data is new[:L] + old[L:] for some L from low to high: the
        writes reached exactly a prefix of the file, ending in that range."""
        if len(data) != len(new) or len(new) != len(old):
            self.problems.append("%s is %d bytes long, not %d" % (what, len(data), len(old)))
            return None
        most = first_difference(data, new)
        least = last_difference(data, old)
        if least > most or most < low or least > high:
            self.problems.append("%s is not a rewritten prefix ending between %d and %d "
                                 "(new up to %d, old from %d)" % (what, low, high, most, least))
            return None
        return max(least, low)

    def dated(self, restored, name=NAME):
        now = mtime_ns(self.path(name))
        if restored:
            self.that(now == OLD_NS, "the modification time was not put back exactly")
        else:
            self.that(now != OLD_NS, "the modification time was put back though the run failed")


# What the line below a mid-run failure tells the user to do: run the same
# command again (the journal stays), put the file back first (it was moved
# away; the journal stays), nothing (it was deleted, and its journal went
# with it), or recover it by hand (there was no journal).
LEFT = {"again": "               File only partially processed; run the same command again.",
        "moved": "               File only partially processed; put it back, then run again.",
        "deleted": "               File only partially processed, and deleted meanwhile.",
        "hand": "               File only partially processed; recover it by hand."}


def transform_failure(result, case, message, status_text=None, left="again"):
    """The mid-run failure of the transform: cyan lines on row 8 and 9, the
    bell, no usage screen, exit status 1."""
    rows = {8: "RUNTIME ERROR: " + message + SHOWN + ".", 9: LEFT[left]}
    if status_text:
        rows[10] = "               Status %s returned by the system." % status_text
    case.journal_kept = left in ("again", "moved")
    case.screen(result, rows, 1, False)
    case.that(result.cell(8, 1).fg == "cyan", "row 8 is %s, not cyan" % result.cell(8, 1).fg)


READING = "Unable to continue reading from "
WRITING = "Unable to continue writting to "


def report(result, case, text):
    """An error report: row 1, then the usage screen, exit status 1."""
    case.screen(result, {1: "RUNTIME ERROR: " + text}, 1, True)


def overwrite_prefix(case, pass_fill, old, low, high):
    data = read(case.path())
    fill = pass_fill if pass_fill is not None else data[:1] or b"\0"
    return case.prefix(data, fill * len(old), old, low, high)


# ---------------------------------------------------------------------------
# The cases. Each takes a Case in a fresh folder (or file system) and checks.

CASES = []


def case(fault_class, name, tmpfs=None, loop=False):
    def register(function):
        CASES.append((fault_class, name, tmpfs, loop, function))
        return function

    return register


def sparse_on_full_disk(c, data_bytes, size):
    """A file whose first data_bytes hold data and the rest is a hole, on a
    file system with no block left: rewriting the hole needs blocks."""
    original = sample(data_bytes) + bytes(size - data_bytes)
    with open(c.path(), "wb") as out:
        out.write(original[:data_bytes])
        out.truncate(size)
    os.utime(c.path(), ns=(OLD_NS, OLD_NS))
    fill_disk(c.path("filler"))
    return original


@case("full disk", "transform on a full tmpfs: the first chunk that needs new blocks", tmpfs="1m")
def _(c):
    original = sparse_on_full_disk(c, 65000, 150000)
    result = run(c.folder, [NAME, PASSWORD])
    # No room for a journal either: the run goes on unprotected, and says so.
    transform_failure(result, c, WRITING, "295", left="hand")
    c.that(result.row(6) == "Not protected: no journal could be made beside the file; status 295",
           "row 6 reads %r" % result.row(6))
    c.prefix(read(c.path()), transformed(original), original, 2 * CHUNK, 3 * CHUNK)
    c.dated(False)


@case("full disk", "transform on a full ext4 file system (loop device)", loop=True)
def _(c):
    original = sparse_on_full_disk(c, 65000, 150000)
    result = run(c.folder, [NAME, PASSWORD])
    # No room for a journal either: the run goes on unprotected, and says so.
    transform_failure(result, c, WRITING, "295", left="hand")
    c.that(result.row(6) == "Not protected: no journal could be made beside the file; status 295",
           "row 6 reads %r" % result.row(6))
    c.prefix(read(c.path()), transformed(original), original, 2 * CHUNK, 3 * CHUNK)
    c.dated(False)


@case("full disk", "overwrite pass 1 on a full tmpfs", tmpfs="1m")
def _(c):
    original = sparse_on_full_disk(c, 65000, 150000)
    result = run(c.folder, [NAME, "/o"], keys=yes())
    report(result, c, " 295  while overwriting %s." % SHOWN)
    overwrite_prefix(c, b"1", original, 2 * CHUNK, 3 * CHUNK)


def refill_before(c, sync_number, size):
    """A plan that, just before the sync that ends a pass, punches a hole
    into the middle of the file and fills the disk: the next pass needs new
    blocks there and finds none."""
    return ("before fsync %d punch %s %d %d\nbefore fsync %d fill %s\n"
            % (sync_number, c.path(), 2 * CHUNK, 2 * CHUNK, sync_number, c.path("filler")))


@case("full disk", "overwrite pass 2 on a full tmpfs (blocks freed and taken meanwhile)", tmpfs="1m")
def _(c):
    size = 150000
    c.setup(sample(size), bystander=False)
    result = run(c.folder, [NAME, "/o"], plan=refill_before(c, 1, size), keys=yes())
    report(result, c, " 295  while overwriting %s." % SHOWN)
    before_pass = b"1" * (2 * CHUNK) + bytes(2 * CHUNK) + b"1" * (size - 4 * CHUNK)
    overwrite_prefix(c, b"0", before_pass, 2 * CHUNK, 3 * CHUNK)


@case("full disk", "overwrite pass 3 on a full tmpfs (blocks freed and taken meanwhile)", tmpfs="1m")
def _(c):
    size = 150000
    c.setup(sample(size), bystander=False)
    result = run(c.folder, [NAME, "/d"], plan=refill_before(c, 2, size), keys=yes())
    report(result, c, " 295  while overwriting %s." % SHOWN)
    before_pass = b"0" * (2 * CHUNK) + bytes(2 * CHUNK) + b"0" * (size - 4 * CHUNK)
    overwrite_prefix(c, None, before_pass, 2 * CHUNK, 3 * CHUNK)


def read_only_tmpfs(c, args, text, keys=()):
    """The file system is read-only before the run: nothing may change."""
    original = sample(SIZE)
    c.setup(original)
    mount("-o", "remount,ro", c.folder)
    result = run(c.folder, args, keys=keys)
    report(result, c, text)
    c.content(read(c.path()), original)
    c.dated(True)
    c.listing(NAME)


# (case, parameter, the report's row 1 after "RUNTIME ERROR: ")
for _name, _parameter, _text in (
    ("transform on a read-only tmpfs", PASSWORD, " 255  while trying to open the file."),
    ("overwrite on a read-only tmpfs", "/o", " 255  while trying to open %s." % SHOWN),
    ("overwrite and delete on a read-only tmpfs", "/d", " 255  while trying to open %s." % SHOWN),
    ("attribute change on a read-only tmpfs", "/+h", " 275  returned by Attribute function."),
):
    case("read-only file system", _name, tmpfs="4m")(
        lambda c, p=_parameter, t=_text: read_only_tmpfs(c, [NAME, p], t, yes()))


@case("read-only file system", "check value and attribute report on a read-only tmpfs still work", tmpfs="4m")
def _(c):
    original = sample(SIZE)
    c.setup(original)
    mount("-o", "remount,ro", c.folder)
    for option, row in (("/c", "CRC = "), ("/ca", SHOWN + "'s current attribute settings are:")):
        result = run(c.folder, [NAME, option])
        c.screen(result, {}, 0, False)
        c.that(result.row(5).startswith(row), "%s shows %r on row 5" % (option, result.row(5)))
    c.content(read(c.path()), original)
    c.dated(True)


@case("read-only file system", "remounted read-only while the overwrite question waits", tmpfs="4m")
def _(c):
    original = sample(SIZE)
    c.setup(original)
    remount = lambda process: mount("-o", "remount,ro", c.folder)  # noqa: E731
    result = run(c.folder, [NAME, "/d"], keys=[(PROMPT, remount), (PROMPT, b"y")])
    report(result, c, " 255  while trying to open %s." % SHOWN)
    c.content(read(c.path()), original)
    c.listing(NAME)


@case("read-only file system", "remounted read-only just before the transform opens for writing", tmpfs="4m")
def _(c):
    original = sample(SIZE)
    c.setup(original)
    # Open 1 takes the lock, opens 2 and 3 read the date and the size; open 4 is for writing.
    result = run(c.folder, [NAME, PASSWORD], plan="before open 4 remount-ro %s" % c.folder)
    report(result, c, " 255  while trying to open the file.")
    c.content(read(c.path()), original)
    c.dated(True)


def injected_transform(c, plan, message, status, written):
    """A transform with a refused or short transfer: exactly the first
    'written' bytes are rewritten, the rest is as it was, and the date is
    not put back."""
    original = sample(SIZE)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan=plan)
    transform_failure(result, c, message, status)
    c.prefix(read(c.path()), transformed(original), original, written, written)
    # Not put back: a file that no write reached keeps its time anyway.
    c.dated(written == 0)
    c.listing(NAME)


@case("I/O error", "I/O error when the transform closes the file: it was on the disk already")
def _(c):
    # Closes 1 and 2 end the date and size queries; close 3 is the
    # transform's, after the file and its time were synced (the journal's
    # and the lock's follow).
    original = sample(SIZE)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan="error close 3 EIO")
    c.screen(result, {5: "Processing Complete."}, 0, False)
    c.content(read(c.path()), transformed(original))
    c.dated(True)
    c.listing(NAME)


@case("I/O error", "I/O error when the transformed file is forced to the disk")
def _(c):
    # Fsyncs 1 and 2 make the journal and its folder durable; 3 is the file's.
    original = sample(SIZE)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan="error fsync 3 EIO")
    transform_failure(result, c, WRITING, "10")
    c.content(read(c.path()), transformed(original))
    c.listing(NAME)


@case("I/O error", "I/O error when the transform puts the date back")
def _(c):
    original = sample(SIZE)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan="error futimens 1 EIO")
    report(result, c, " 10  writing date and time.")
    c.content(read(c.path()), transformed(original))
    c.dated(False)


def injected_overwrite(c, plan, text, expected, option="/o"):
    c.setup(sample(LONG))
    result = run(c.folder, [NAME, option], plan=plan, keys=yes())
    report(result, c, text)
    c.content(read(c.path()), expected)
    c.listing(NAME)


# Refused and shortened transfers of the transform: (class, case, plan,
# row 8's words, status, how many bytes were rewritten).
for _class, _name, _plan, _message, _status, _written in (
    ("I/O error", "I/O error in the first read of the transform", "error pread 1 EIO", READING, "11", 0),
    ("I/O error", "I/O error in the third read of the transform", "error pread 3 EIO", READING, "11", 2 * CHUNK),
    ("I/O error", "I/O error in the second write of the transform", "error pwrite 2 EIO", WRITING, "10", CHUNK),
    ("I/O error", "I/O error in the last write of the transform", "error pwrite 4 EIO", WRITING, "10", 3 * CHUNK),
    ("short read or write", "short read in the second chunk of the transform", "short pread 2 1000", READING,
     "286", CHUNK),
    # The 1000 bytes that did reach the file are rewritten ones.
    ("short read or write", "short write in the third chunk of the transform", "short pwrite 3 1000", WRITING,
     "295", 2 * CHUNK + 1000),
    ("short read or write", "short write of nothing in the last chunk of the transform", "short pwrite 4 0",
     WRITING, "295", 3 * CHUNK),
    ("full disk", "disk full injected in the last write of the transform", "error pwrite 4 ENOSPC", WRITING,
     "295", 3 * CHUNK),
    ("read-only file system", "the file system turns read-only after the second chunk (errors=remount-ro)",
     "error pwrite 3 EROFS", WRITING, "255", 2 * CHUNK),
):
    case(_class, _name)(lambda c, p=_plan, m=_message, s=_status, w=_written: injected_transform(c, p, m, s, w))

# The same for the overwrite, on a file of three writes a pass: pwrite 1 to
# 3 are pass 1's, 4 to 6 pass 2's, 7 to 9 pass 3's. (class, case, option,
# plan, row 1, the file afterwards).
for _class, _name, _option, _plan, _text, _expected in (
    # Pass 1's second write.
    ("I/O error", "I/O error in the second write of overwrite pass 1", "/o", "error pwrite 2 EIO",
     " 10  while overwriting %s.", b"1" * BLOCK + sample(LONG)[BLOCK:]),
    # Pass 3's first write.
    ("I/O error", "I/O error in the first write of overwrite pass 3, with deletion", "/d", "error pwrite 7 EIO",
     " 10  while overwriting %s.", b"0" * LONG),
    ("I/O error", "I/O error when pass 2 is forced to the disk", "/d", "error fsync 2 EIO",
     " 10  while forcing %s to the disk.", b"0" * LONG),
    # Pass 2's second write.
    ("short read or write", "short write in overwrite pass 2", "/o", "short pwrite 5 100",
     " 295  while overwriting %s.", b"0" * (BLOCK + 100) + b"1" * (LONG - BLOCK - 100)),
    # Pass 2's first write.
    ("read-only file system", "the file system turns read-only in overwrite pass 2", "/o", "error pwrite 4 EROFS",
     " 255  while overwriting %s.", b"1" * LONG),
):
    case(_class, _name)(lambda c, p=_plan, t=_text % SHOWN, e=_expected, o=_option: injected_overwrite(c, p, t, e, o))


def crc_failure(c, plan, kept):
    """"/c" meets a failing, short or shortened read: the read failure
    report, and the file as the plan left it (its first 'kept' bytes, or
    all of it untouched). "/c" reads 1 MiB at a time, so a file of LONG
    bytes takes three reads."""
    original = sample(LONG)
    c.setup(original)
    result = run(c.folder, [NAME, "/c"], plan=plan.replace("FILE", c.path()))
    report(result, c, "During CRC test unable to read from %s." % SHOWN)
    c.content(read(c.path()), original if kept is None else original[:kept])
    c.dated(kept is None)


for _class, _name, _plan, _kept in (
    ("I/O error", "I/O error in a read of /c", "error read 1 EIO", None),
    ("short read or write", "short read in /c", "short read 1 10", None),
    ("file shrinks during /c", "cut to 70000 bytes before the second read", "before read 2 truncate FILE 70000",
     70000),
    ("file shrinks during /c", "emptied before the first read", "before read 1 truncate FILE 0", 0),
):
    case(_class, _name)(lambda c, p=_plan, k=_kept: crc_failure(c, p, k))


def changed_transform(c, plan, message, written, remaining, left):
    """Another program moves or removes the target mid-run: the existence
    test stops the run on row 8; what was written stays with the file."""
    original = sample(SIZE)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan=plan % {"file": c.path(), "moved": c.path("moved.bin")})
    transform_failure(result, c, message, left=left)
    c.listing(*remaining)
    if "moved.bin" in remaining:
        c.prefix(read(c.path("moved.bin")), transformed(original), original, written, written, "the moved file")


@case("target changed between chunks or passes", "target renamed after a chunk was read: the write failure path")
def _(c):
    changed_transform(c, "before pread 2 rename %(file)s %(moved)s", WRITING, CHUNK, ["moved.bin"], "moved")


@case("target changed between chunks or passes", "target renamed after a chunk was written: the read failure path")
def _(c):
    changed_transform(c, "before pwrite 2 rename %(file)s %(moved)s", READING, 2 * CHUNK, ["moved.bin"], "moved")


@case("target changed between chunks or passes", "target deleted between chunks: nothing is made again")
def _(c):
    changed_transform(c, "before pwrite 3 unlink %(file)s", READING, 0, [], "deleted")


@case("target changed between chunks or passes", "a one-chunk target renamed before its only write")
def _(c):
    original = sample(1000)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan="before pread 1 rename %s %s" % (c.path(), c.path("moved.bin")))
    transform_failure(result, c, WRITING, left="moved")
    c.content(read(c.path("moved.bin")), original, "the moved file")
    c.listing("moved.bin")


@case("target changed between chunks or passes", "target truncated before a chunk is read")
def _(c):
    original = sample(SIZE)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan="before pread 3 truncate %s 70000" % c.path())
    transform_failure(result, c, READING, "286")
    c.content(read(c.path()), transformed(original)[: 2 * CHUNK] + original[2 * CHUNK : 70000])


@case("target changed between chunks or passes", "target renamed between overwrite passes")
def _(c):
    c.setup(sample(SIZE))
    result = run(c.folder, [NAME, "/d"], plan="before fsync 1 rename %s %s" % (c.path(), c.path("moved.bin")),
                 keys=yes())
    report(result, c, "Unable to write to %s." % SHOWN)
    c.content(read(c.path("moved.bin")), b"1" * SIZE, "the moved file")
    c.listing("moved.bin")


@case("target changed between chunks or passes", "target deleted between overwrite passes: nothing is made again")
def _(c):
    c.setup(sample(SIZE))
    result = run(c.folder, [NAME, "/o"], plan="before fsync 2 unlink %s" % c.path(), keys=yes())
    report(result, c, "Unable to write to %s." % SHOWN)
    c.listing()


def swapped_for_link(c, args, plan, keys, check):
    """Another program moves the target away and puts a link to another
    file in its place: the program never follows it. The file linked to
    (the bystander) stays as it was, as the listing checks."""
    c.setup(sample(SIZE))
    swap = ("before %s rename %s %s\nbefore %s symlink %s %s"
            % (plan, c.path(), c.path("moved.bin"), plan, c.path(BYSTANDER), c.path()))
    result = run(c.folder, args, plan=swap, keys=keys)
    check(result)
    c.listing("moved.bin", NAME)
    c.that(os.readlink(c.path()) == c.path(BYSTANDER), "the link was changed")


@case("target changed between chunks or passes", "target swapped for a link between chunks")
def _(c):
    swapped_for_link(c, [NAME, PASSWORD], "pwrite 2", (),
                     lambda result: transform_failure(result, c, READING, left="moved"))
    original = sample(SIZE)
    c.prefix(read(c.path("moved.bin")), transformed(original), original, 2 * CHUNK, 2 * CHUNK, "the moved file")


@case("target changed between chunks or passes", "target swapped for a link before its time is put back")
def _(c):
    # The time goes back through the handle that wrote the file, onto the
    # file that was transformed, wherever its name went.
    swapped_for_link(c, [NAME, PASSWORD], "futimens 1", (), lambda result: c.screen(result, {}, 0, False))
    c.content(read(c.path("moved.bin")), transformed(sample(SIZE)), "the moved file")
    c.that(mtime_ns(c.path("moved.bin")) == OLD_NS, "the moved file's time was not put back")


@case("target changed between chunks or passes", "target swapped for a link between overwrite passes")
def _(c):
    swapped_for_link(c, [NAME, "/d"], "fsync 1", yes(), lambda result: report(result, c, "Unable to write to %s." % SHOWN))
    c.content(read(c.path("moved.bin")), b"1" * SIZE, "the moved file")


@case("target changed between chunks or passes", "target swapped for a link before \"/d\" deletes it")
def _(c):
    swapped_for_link(c, [NAME, "/d"], "fsync 3", yes(),
                     lambda result: report(result, c, " 258  while deleting %s." % SHOWN))
    moved = read(c.path("moved.bin"))
    c.content(moved, moved[:1] * SIZE, "the moved file")


def mode_bits(path):
    return os.lstat(path).st_mode & 0o7777


@case("target changed between chunks or passes", "target swapped for a link before its mode is set")
def _(c):
    # The mode goes through a descriptor of the file that was checked, so
    # neither the link nor the file it points to takes it.
    for option, before, after, line in (("/+r", 0o644, 0o444, "is now marked Read-only."),
                                        ("/-r", 0o444, 0o644, "is no longer marked Read-only.")):
        for name in (NAME, "moved.bin", BYSTANDER):
            if os.path.lexists(c.path(name)):
                os.remove(c.path(name))
        c.setup(sample(SIZE))
        os.chmod(c.path(), before)
        os.chmod(c.path(BYSTANDER), 0o4755)
        swap = ("before fchmod 1 rename %s %s\nbefore fchmod 1 symlink %s %s"
                % (c.path(), c.path("moved.bin"), c.path(BYSTANDER), c.path()))
        result = run(c.folder, [NAME, option], plan=swap)
        c.screen(result, {5: "File %s %s" % (SHOWN, line)}, 0, False)
        c.that(mode_bits(c.path(BYSTANDER)) == 0o4755, "%s re-moded the file the link points to" % option)
        c.that(mode_bits(c.path("moved.bin")) == after, "%s did not re-mode the file it checked" % option)
        c.that(os.readlink(c.path()) == c.path(BYSTANDER), "the link was changed")


@case("target changed between chunks or passes", "a name in another case saved meanwhile is never deleted")
def _(c):
    # Only "T.bin" exists when "t.bin" is named; another program saves a new
    # "t.bin" during the passes. The entry chosen at the start is the one
    # overwritten and deleted; the new file is left alone.
    c.setup(sample(SIZE), name=SHOWN)
    result = run(c.folder, [NAME, "/d"], plan="before fsync 2 create %s" % c.path(NAME), keys=yes())
    c.screen(result, {}, 0, False)
    c.that(("%s deleted." % SHOWN) in result.text(), "no deletion reported")
    c.listing(NAME)
    c.content(read(c.path(NAME)), b"new\n", "the new file")


@case("target changed between chunks or passes", "target truncated between passes: each pass writes the size measured")
def _(c):
    c.setup(sample(SIZE))
    result = run(c.folder, [NAME, "/o"], plan="before fsync 1 truncate %s 1000" % c.path(), keys=yes())
    c.screen(result, {}, 0, False)
    data = read(c.path())
    c.content(data, data[:1] * 1000)


@case("target changed between chunks or passes", "target grows during the last pass: reported, not deleted")
def _(c):
    # A log still being written: the bytes that arrive after the last pass
    # has measured the file are not overwritten, and the run says so.
    for option in ("/o", "/d"):
        c.setup(sample(SIZE))
        result = run(c.folder, [NAME, option], plan="before fsync 3 truncate %s %d" % (c.path(), SIZE + 5000),
                     keys=yes())
        report(result, c, "%s grew while it was overwritten; its new bytes remain." % SHOWN)
        data = read(c.path())
        c.content(data, data[:1] * SIZE + bytes(5000))


@case("file shrinks during /c", "a file that grows is summed up to the size measured")
def _(c):
    original = sample(SIZE)
    c.setup(original)
    expected = run(c.folder, [NAME, "/c"]).row(5)
    result = run(c.folder, [NAME, "/c"], plan="before read 1 truncate %s 300000" % c.path())
    c.screen(result, {5: expected}, 0, False)
    c.content(read(c.path())[:SIZE], original)


def placeholder_taken(c, make, check, target=NAME):
    """"/d" deletes the target; the entry that already bears the
    placeholder's name is neither opened, re-dated nor deleted."""
    c.setup(sample(SIZE), name=target)
    make()
    result = run(c.folder, [target, "/d"], keys=yes())
    c.screen(result, {}, 0, False)
    c.that(not os.path.lexists(c.path(target)), "the target was not deleted")
    c.that("Processing Complete." in result.text(), "the run did not complete:\n" + result.text())
    check()


def placeholder_path(c, folder=""):
    return os.path.join(os.fsencode(c.folder), folder.encode(), b"\xff")


@case("placeholder name already taken", "a file of that name")
def _(c):
    taken = placeholder_path(c)
    placeholder_taken(c, lambda: write(taken, b"keep me"),
                      lambda: (c.content(read(taken), b"keep me", "the placeholder-named file"),
                               c.that(mtime_ns(taken) == OLD_NS, "the placeholder-named file was re-dated")))


@case("placeholder name already taken", "a dangling link of that name")
def _(c):
    taken = placeholder_path(c)
    placeholder_taken(c, lambda: os.symlink(b"nowhere", taken),
                      lambda: (c.that(os.readlink(taken) == b"nowhere", "the link was changed"),
                               c.that(not os.path.lexists(c.path("nowhere")), "the link's target was made")))


@case("placeholder name already taken", "a link of that name to another file")
def _(c):
    taken = placeholder_path(c)
    placeholder_taken(c, lambda: os.symlink(BYSTANDER.encode(), taken),
                      lambda: (c.that(os.path.islink(taken), "the link was removed"), c.that(read(c.path(BYSTANDER)) == b"not named on the command line\n", "the link's target changed")))


@case("placeholder name already taken", "a directory of that name, beside a target in a subdirectory")
def _(c):
    os.mkdir(c.path("sub"))
    taken = placeholder_path(c, "sub")

    def make():
        os.mkdir(taken)
        write(os.path.join(taken, b"inside"), b"inside")

    placeholder_taken(c, make, lambda: c.content(read(os.path.join(taken, b"inside")), b"inside", "the file inside"),
                      target="sub/" + NAME)


INTERRUPTED = "RUNTIME ERROR: Interrupted after %s was completely processed." % SHOWN


def interrupted_transform(c, signal_name):
    """The signal arrives between two writes of the transform: the run
    finishes the file and puts its date back, then ends with the error
    status; the same command then restores the file."""
    original = sample(SIZE)
    c.setup(original)
    result = run(c.folder, [NAME, PASSWORD], plan="before pwrite 2 signal %s" % signal_name)
    c.screen(result, {5: "Processing Complete.", 7: INTERRUPTED, 8: ""}, 1, False)
    c.content(read(c.path()), transformed(original))
    c.dated(True)
    again = run(c.folder, [NAME, PASSWORD])
    c.screen(again, {5: "Processing Complete."}, 0, False)
    c.content(read(c.path()), original, "the file after the same command again")
    c.dated(True)
    c.listing(NAME)


def interrupted_overwrite(c, signal_name, option, plan, passes_done, expected_fill):
    """The signal arrives in the middle of a pass (of three writes): the
    run finishes that pass and forces it to the disk, then ends."""
    c.setup(sample(LONG))
    result = run(c.folder, [NAME, option], plan=plan % signal_name, keys=yes())
    rows = {}
    text = result.text()
    c.that("RUNTIME ERROR: Interrupted after pass %d of 3 on %s." % (passes_done, SHOWN) in text,
           "no interrupt report:\n" + text)
    c.that((option == "/d") == ("The file has not been deleted." in text), "the deletion note is wrong:\n" + text)
    c.screen(result, rows, 1, False)
    data = read(c.path())
    c.content(data, (expected_fill or data[:1]) * LONG)
    c.listing(NAME)


def interrupted_deletion(c, signal_name, plan):
    """A signal during the deletion of "/d" waits until the target and the
    placeholder are both gone: no placeholder is ever left behind."""
    c.setup(sample(SIZE))
    result = run(c.folder, [NAME, "/d"], plan=plan % signal_name, keys=yes())
    text = result.text()
    c.that("RUNTIME ERROR: Interrupted after %s was deleted." % SHOWN in text, "no interrupt report:\n" + text)
    c.that("Processing Complete." in text, "the deletion did not complete:\n" + text)
    c.screen(result, {}, 1, False)
    c.listing()


# SIGXCPU is what the processor time limit sends first.
for _signal in ("INT", "TERM", "HUP", "XCPU"):
    case("interrupt during a write", "SIG%s between two chunks of the transform" % _signal)(
        lambda c, s=_signal: interrupted_transform(c, s))

# Before pass 1's second write, and before pass 2's second write.
case("interrupt during a write", "SIGINT in the middle of overwrite pass 1")(
    lambda c: interrupted_overwrite(c, "INT", "/o", "before pwrite 2 signal %s", 1, b"1"))
case("interrupt during a write", "SIGTERM in the middle of overwrite pass 2, with deletion")(
    lambda c: interrupted_overwrite(c, "TERM", "/d", "before pwrite 5 signal %s", 2, b"0"))
# Unlink 1 deletes the target, unlink 2 the placeholder.
case("interrupt during a write", "SIGTERM just before the target is deleted")(
    lambda c: interrupted_deletion(c, "TERM", "before unlink 1 signal %s"))
case("interrupt during a write", "SIGINT just before the placeholder is deleted: none is left")(
    lambda c: interrupted_deletion(c, "INT", "before unlink 2 signal %s"))
case("interrupt during a write", "SIGHUP while pass 3 is forced to the disk, with deletion")(
    lambda c: interrupted_overwrite(c, "HUP", "/d", "before fsync 3 signal %s", 3, None))
case("interrupt during a write", "SIGXCPU in the middle of overwrite pass 1")(
    lambda c: interrupted_overwrite(c, "XCPU", "/o", "before pwrite 2 signal %s", 1, b"1"))


# ---------------------------------------------------------------------------


def main():
    counts = {name: [0, 0, 0] for name in CLASSES}  # injected, as promised, skipped
    failures = []
    skips = []
    only = sys.argv[1] if len(sys.argv) > 1 else None
    for fault_class, name, tmpfs, loop, function in CASES:
        if only and only not in name:
            continue
        try:
            if loop:
                context = loop_ext4()
            else:
                context = scratch(tmpfs)
            with context as folder:
                c = Case(folder)
                function(c)
        except Skip as reason:
            counts[fault_class][2] += 1
            skips.append("%s: %s (%s)" % (fault_class, name, reason))
            continue
        except Exception:  # a broken case counts as a fault not held
            c = Case("")
            c.problems.append(traceback.format_exc())
        counts[fault_class][0] += 1
        if c.problems:
            failures.append((fault_class, name, c.problems))
        else:
            counts[fault_class][1] += 1
        print("%-4s %s: %s" % ("ok" if not c.problems else "FAIL", fault_class, name), flush=True)

    for fault_class, name, problems in failures:
        print("\nFAILED %s: %s" % (fault_class, name))
        for problem in problems:
            print("  - " + problem)
    for skip in skips:
        print("skipped " + skip)
    print("\n%-42s %8s %12s %8s" % ("fault class", "injected", "as promised", "skipped"))
    for fault_class in CLASSES:
        injected, held, skipped = counts[fault_class]
        print("%-42s %8d %12d %8d" % (fault_class, injected, held, skipped))
    total = sum(value[0] for value in counts.values())
    held = sum(value[1] for value in counts.values())
    print("%-42s %8d %12d" % ("all", total, held))
    if total == 0:
        return 77
    return 0 if held == total else 1


if __name__ == "__main__":
    sys.exit(main())
