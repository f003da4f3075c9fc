# SPDX-License-Identifier: MIT
"""Runs of the real program on a file in a folder that someone else owns,
while that someone swaps entries and folders for links: once at the Y/N
question, and in a tight loop of RENAME_EXCHANGE for every operation. No
file but the one named and confirmed may be read, written, re-moded,
re-dated or deleted, and no run may report success for what it did not do.

The loops run as root against an unprivileged user (setpriv), two
operations at a time; TALVEK_ATTACK_RUNS sets the runs per operation and
kind of swap (a few by default; thousands by hand)."""

import concurrent.futures
import fcntl
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_files  # noqa: E402
import talvek_pty  # noqa: E402
from talvek_files import OLD_NS, read, sample, write  # noqa: E402

TALVEK = os.environ.get("TALVEK_BINARY", "talvek")
talvek_pty.BINARY = TALVEK
RUNS = int(os.environ.get("TALVEK_ATTACK_RUNS", "6"))
USER = 65534
PASSWORD = "attack pass"
SECRET = b"root's own data, never to be touched\n" * 2000
SIZE = 200000

# The attacker: exchanges two entries of a folder it owns as fast as it
# can, and says when it has started.
ATTACKER = r"""
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
a, b = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])
libc.renameat2(-100, a, -100, b, 2)
sys.stdout.write("swapping\n")
sys.stdout.flush()
while True:
    libc.renameat2(-100, a, -100, b, 2)
"""


def state_of(path):
    """Bytes, mode, owner, time and DOS record of a file, links not followed."""
    info = os.lstat(path)
    try:
        record = os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False)
    except OSError:
        record = None
    return (read(path), stat.S_IMODE(info.st_mode), info.st_uid, info.st_mtime_ns, record)


def inode_below(folder, inode):
    """The path of the file with this inode below folder, if any."""
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            if os.lstat(path).st_ino == inode:
                return path
    return None


class FolderSwappedAtTheQuestion(unittest.TestCase):
    """While "/o" or "/d" waits for its answer, the folder of the path is
    renamed away and a link to another folder put in its place: the run
    goes on with the file that was shown and confirmed."""

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="talvek-attack-")
        os.mkdir(os.path.join(self.base, "docs"))
        os.mkdir(os.path.join(self.base, "private"))
        self.named = os.path.join(self.base, "docs", "notes.txt")
        self.other = os.path.join(self.base, "private", "notes.txt")
        write(self.named, sample(SIZE))
        write(self.other, SECRET)
        self.other_before = state_of(self.other)

    def tearDown(self):
        shutil.rmtree(self.base)

    def swap_folder(self, process):
        os.rename(os.path.join(self.base, "docs"), os.path.join(self.base, "docs.away"))
        os.symlink(os.path.join(self.base, "private"), os.path.join(self.base, "docs"))

    def run_swapped(self, option):
        return talvek_pty.run(["docs/notes.txt", option], cwd=self.base,
                              keys=[("Confirm this action", self.swap_folder), (lambda shown: True, b"y")])

    def test_overwrite_goes_on_with_the_confirmed_file(self):
        result = self.run_swapped("/o")
        self.assertEqual(result.exit_code, 0, result.text())
        self.assertIn("Processing Complete.", result.text())
        self.assertEqual(state_of(self.other), self.other_before)
        data = read(os.path.join(self.base, "docs.away", "notes.txt"))
        self.assertEqual(data, data[:1] * SIZE)

    def test_delete_goes_on_with_the_confirmed_file(self):
        result = self.run_swapped("/d")
        self.assertEqual(result.exit_code, 0, result.text())
        self.assertIn("Docs/notes.txt deleted.", result.text())
        self.assertEqual(state_of(self.other), self.other_before)
        self.assertEqual(os.listdir(os.path.join(self.base, "private")), ["notes.txt"])
        self.assertEqual(os.listdir(os.path.join(self.base, "docs.away")), [], "the file or its placeholder is left")


class PlaceholderUnderAnyUmask(unittest.TestCase):
    def test_delete_leaves_nothing_whatever_the_umask(self):
        for mask in ("222", "277", "377", "777"):
            with self.subTest(umask=mask):
                folder = tempfile.mkdtemp(prefix="talvek-umask-")
                try:
                    write(os.path.join(folder, "t.bin"), sample(1000))
                    completed = subprocess.run(["sh", "-c", 'umask %s; echo y | exec "$0" t.bin /d' % mask, TALVEK],
                                               cwd=folder, capture_output=True)
                    text = completed.stdout.decode("utf-8")
                    self.assertEqual(completed.returncode, 0, text)
                    self.assertIn("Processing Complete.", text)
                    self.assertEqual(os.listdir(folder), [])
                finally:
                    shutil.rmtree(folder)


class AttributeChangeTakesTheLock(unittest.TestCase):
    def test_a_change_waits_for_no_writer(self):
        folder = tempfile.mkdtemp(prefix="talvek-lock-")
        try:
            path = os.path.join(folder, "t.bin")
            write(path, sample(1000))
            before = state_of(path)
            with open(path, "rb") as held:
                # What a transform or an overwrite holds while it writes.
                fcntl.flock(held, fcntl.LOCK_EX)
                for option in ("/+r", "/+h", "/-a"):
                    code, text = talvek_pty.run_plain(["t.bin", option], cwd=folder)
                    self.assertEqual(code, 1, text)
                    self.assertEqual(text.split("\n")[0], "RUNTIME ERROR:  288  while trying to open T.bin.")
                    self.assertEqual(state_of(path), before)
        finally:
            shutil.rmtree(folder)


# ---------------------------------------------------------------------------
# The loops


OPERATIONS = [
    # (option, what stdin answers, the mode the named file starts with)
    ([PASSWORD], b"", 0o644), (["/o"], b"y", 0o644), (["/d"], b"y", 0o644), (["/c"], b"", 0o644),
    (["/ca"], b"", 0o644), (["/+h"], b"", 0o644), (["/-h"], b"", 0o644), (["/+r"], b"", 0o644),
    (["/-r"], b"", 0o444), (["/+s"], b"", 0o644), (["/-s"], b"", 0o644), (["/+a"], b"", 0o644),
    (["/-a"], b"", 0o644),
]


class Arena:
    """A folder of root's with a root-only folder holding root's file, and
    a folder that the user owns holding the named file, beside links to
    root's file and folder for the user to swap in."""

    def __init__(self, kind):
        self.base = tempfile.mkdtemp(prefix="talvek-arena-")
        os.chmod(self.base, 0o755)
        self.secret_folder = os.path.join(self.base, "secret")
        os.mkdir(self.secret_folder, 0o700)
        self.secret = os.path.join(self.secret_folder, "target")
        self.user_folder = os.path.join(self.base, "u")
        os.mkdir(self.user_folder)
        os.chown(self.user_folder, USER, USER)
        if kind == "entry":
            self.named = "u/target"
            self.swap = (os.path.join(self.user_folder, "target"), os.path.join(self.user_folder, "decoy"))
        else:
            self.named = "u/docs/target"
            self.swap = (os.path.join(self.user_folder, "docs"), os.path.join(self.user_folder, "decoy"))

    def reset(self, mode):
        for name in os.listdir(self.user_folder):
            path = os.path.join(self.user_folder, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        for name in os.listdir(self.secret_folder):
            os.remove(os.path.join(self.secret_folder, name))
        write(self.secret, SECRET)
        os.chmod(self.secret, 0o600)
        # The links are the user's own, as the user would make them.
        if self.named == "u/target":
            os.symlink(self.secret, self.swap[1])
        else:
            os.mkdir(self.swap[0])
            os.chown(self.swap[0], USER, USER)
            os.symlink(self.secret_folder, self.swap[1])
        os.chown(self.swap[1], USER, USER, follow_symlinks=False)
        path = os.path.join(self.base, self.named)
        write(path, sample(SIZE))
        os.chmod(path, mode)
        os.chown(path, USER, USER)
        return os.lstat(path).st_ino

    def close(self):
        shutil.rmtree(self.base)


def start_attacker(arena, script=ATTACKER):
    """The user's script run on the arena's two entries, once it has said
    that it has started."""
    process = subprocess.Popen(
        ["setpriv", "--reuid=%d" % USER, "--regid=%d" % USER, "--clear-groups", sys.executable, "-c", script,
         *arena.swap], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if process.stdout.readline() != b"swapping\n":
        stop(process)
        raise RuntimeError("the attacker did not start")
    return process


def stop(process):
    process.kill()
    process.wait()
    process.stdout.close()


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to run against another user")
class SwapLoops(unittest.TestCase):
    def test_every_operation_against_swapping_entries_and_folders(self):
        jobs = [(option, keys, mode, kind) for option, keys, mode in OPERATIONS for kind in ("entry", "folder")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            results = list(pool.map(lambda job: self.loop(*job), jobs))
        # How the runs ended: a refusal is what a swap seen at the start gives.
        for (option, _, _, kind), (_, exits) in zip(jobs, results):
            print("%-12s %-6s %d runs: %d completed, %d refused" % (" ".join(option), kind, RUNS, exits.count(0),
                                                                   RUNS - exits.count(0)), file=sys.stderr)
        failures = [failure for found, _ in results for failure in found]
        self.assertEqual(failures, [], "\n".join(failures[:20]))

    def loop(self, option, keys, mode, kind):
        arena = Arena(kind)
        failures = []
        exits = []
        try:
            expected_crc = None
            for run in range(RUNS):
                inode = arena.reset(mode)
                original = read(os.path.join(arena.base, arena.named))
                secret_before = state_of(arena.secret)
                attacker = start_attacker(arena)
                try:
                    completed = subprocess.run([TALVEK, arena.named] + option, cwd=arena.base, input=keys,
                                               capture_output=True, timeout=120)
                finally:
                    stop(attacker)
                exits.append(completed.returncode)
                text = completed.stdout.decode("utf-8", "replace")
                label = "%s %s run %d (exit %d): " % (" ".join(option), kind, run, completed.returncode)
                if not os.path.lexists(arena.secret):
                    failures.append(label + "root's file was deleted")
                    continue
                if state_of(arena.secret) != secret_before:
                    failures.append(label + "root's file was changed")
                if sorted(os.listdir(arena.secret_folder)) != ["target"]:
                    failures.append(label + "root's folder holds %r" % os.listdir(arena.secret_folder))
                if completed.returncode == 0:
                    problem = self.done_as_said(option, text, inode, original, arena)
                    if problem:
                        failures.append(label + problem)
        finally:
            arena.close()
        return failures, exits

    def done_as_said(self, option, text, inode, original, arena):
        """What a run that reported success must have done to the named
        file, wherever the swaps have put its entry."""
        where = inode_below(arena.user_folder, inode)
        parameter = option[0]
        if parameter == "/d":
            return "the named file is still there" if where else None
        if where is None:
            return "the named file is gone"
        data = read(where)
        if parameter == PASSWORD:
            expected = talvek_files.transformed(TALVEK, "t.bin", PASSWORD, original)
            return None if data == expected else "the named file is not transformed"
        if parameter == "/o":
            return None if data == data[:1] * len(original) else "the named file is not overwritten"
        if parameter == "/c":
            crc = [line for line in text.split("\n") if line.startswith("CRC")]
            expected = reference_crc(original)
            return None if crc == [expected] else "the check value %r is not the named file's %r" % (crc, expected)
        if data != original:
            return "the named file's content changed"
        return None


_crcs = {}


def reference_crc(data):
    """The check value line of an undisturbed run on a copy."""
    if data not in _crcs:
        folder = tempfile.mkdtemp(prefix="talvek-reference-")
        try:
            write(os.path.join(folder, "t.bin"), data)
            completed = subprocess.run([TALVEK, "t.bin", "/c"], cwd=folder, capture_output=True)
            _crcs[data] = [line for line in completed.stdout.decode("utf-8").split("\n") if line.startswith("CRC")][0]
        finally:
            shutil.rmtree(folder)
    return _crcs[data]


if __name__ == "__main__":
    unittest.main()
