# SPDX-License-Identifier: MIT
"""The journal against another user: runs of the real program as root and
as an ordinary user (uid 1001, no account needed), with uid 65534 as the
attacker, through setpriv.

- In a shared sticky folder the attacker plants every kind of entry under
  a journal's names before the run: links, a FIFO, a folder, a hard link,
  files, and a real journal of an earlier run. The run works, protected,
  and every planted entry is left exactly as it was.
- An attacker who may write the file (its group, the others' write bit,
  its owner) and left a journal's written name beside it stops the run,
  which names that user and changes nothing.
- A journal taken while the victim's run goes on, and planted before the
  next run, can make that run skip nothing.
- "/d" against the owner of the folder, who exchanges the file's entry for
  a file of its own as fast as it can: "deleted" is said only of a file
  that has no name left.

TALVEK_ATTACK_RUNS sets the rounds of each "/d" loop (30 by default;
thousands by hand)."""

import concurrent.futures
import json
import os
import pwd
import random
import re
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_files  # noqa: E402
import talvek_pty  # noqa: E402
import test_attacks  # noqa: E402
from talvek_files import OLD_NS, read, sample, write  # noqa: E402

TALVEK = os.path.abspath(os.environ.get("TALVEK_BINARY", "talvek"))
talvek_pty.BINARY = TALVEK
STRACE = shutil.which("strace")
RUNS = int(os.environ.get("TALVEK_ATTACK_RUNS", "30"))
ATTACKER = test_attacks.USER
VICTIMS = {"an ordinary user": 1001, "root": 0}
NAME = "t.bin"
SHOWN = "T.bin"
PASSWORD = "planted pass"
CHUNK = 30000
JOURNAL_START = NAME + ".talvek-journal"
JOURNAL_NAME = re.compile(re.escape(JOURNAL_START) + r"-[0-9a-f]{16}(\.new)?$")
# Whether the system keeps a user from linking another's file that it may
# not write; where it does not, an attempt is not tried.
try:
    with open("/proc/sys/fs/protected_hardlinks") as setting:
        PROTECTED_HARDLINKS = setting.read().strip() == "1"
except OSError:
    PROTECTED_HARDLINKS = False
# What a run that finds no journal of its own to finish would show on row 6.
UNPROTECTED = "Not protected:"
EXCHANGED = "RUNTIME ERROR: U/t.bin is overwritten, not deleted: another file went instead."
LINKED = "RUNTIME ERROR: U/t.bin is overwritten, not deleted: it has another name."

# The attacker's hands: each action makes one entry, or tries what the
# system must refuse it and fails if that is let through.
PLANTER = r"""
import json, os, sys
os.umask(0o022)
for kind, name, *rest in json.loads(sys.argv[1]):
    if kind == "symlink":
        os.symlink(rest[0], name)
    elif kind == "fifo":
        os.mkfifo(name, 0o644)
    elif kind == "folder":
        os.mkdir(name, 0o755)
    elif kind == "link":
        os.link(rest[0], name)
    elif kind == "file":
        descriptor = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, rest[1])
        os.write(descriptor, bytes.fromhex(rest[0]))
        os.close(descriptor)
        os.chmod(name, rest[1])
    elif kind == "move":
        os.rename(rest[0], name)
    elif kind == "exchange":
        import ctypes
        if ctypes.CDLL(None, use_errno=True).renameat2(-100, os.fsencode(name), -100, os.fsencode(rest[0]), 2):
            sys.exit("no exchange: %s" % os.strerror(ctypes.get_errno()))
    elif kind == "copy":
        with open(rest[0], "rb") as source:
            data = source.read()
        with open(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as out:
            out.write(data)
    elif kind == "open for writing":
        open(name, "r+b").close()
    elif kind in ("refused link", "refused read"):
        try:
            os.link(rest[0], name) if kind == "refused link" else open(name, "rb").close()
        except PermissionError:
            continue
        sys.exit("%s let through: %s" % (kind, name))
"""


def as_user(uid, groups=()):
    """The prefix that runs a command as that user (and group of the same
    number), with those supplementary groups; none for root."""
    if uid == 0:
        return []
    return ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid,
            "--groups=%s" % ",".join(map(str, groups)) if groups else "--clear-groups"]


def act(uid, actions, cwd, groups=()):
    """The actions done by that user in cwd, as PLANTER does them."""
    completed = subprocess.run(as_user(uid, groups) + [sys.executable, "-c", PLANTER, json.dumps(actions)], cwd=cwd,
                               capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    if completed.returncode != 0:
        raise AssertionError("uid %d could not %r: %s" % (uid, actions, completed.stderr.decode()))


def entry_state(path):
    """All that the run must leave alone in an entry, links not followed:
    kind, inode, owner, mode, names, time, and content or link text."""
    info = os.lstat(path)
    if stat.S_ISLNK(info.st_mode):
        content = os.readlink(path)
    elif stat.S_ISREG(info.st_mode):
        content = read(path)
    elif stat.S_ISDIR(info.st_mode):
        content = sorted(os.listdir(path))
    else:
        content = None
    return (stat.S_IFMT(info.st_mode), info.st_ino, info.st_uid, info.st_gid, stat.S_IMODE(info.st_mode),
            info.st_nlink, info.st_mtime_ns, content)


def unknown_uid(start):
    """The first number from start up that names no account."""
    uid = start
    while True:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
        uid += 1


def name_of(uid):
    """How the program names another user: the account's name, else the number."""
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return "user %d" % uid


def journal_names(seed):
    """A written journal's name and one still being written, with sixteen
    hexadecimal digits of the attacker's choosing."""
    randomness = random.Random(seed)
    return ["%s-%016x%s" % (JOURNAL_START, randomness.getrandbits(64), tail) for tail in ("", ".new")]


class SharedFolder(unittest.TestCase):
    """A sticky folder that everyone may write, as /tmp is, in a folder of
    root's; the victim's file in it, mode 0600, and beside it another file
    of the victim's and a file of the attacker's own."""

    OTHER = "other.txt"
    MINE = "mine"

    def setUp(self):
        self.base = tempfile.mkdtemp(prefix="talvek-planted-")
        os.chmod(self.base, 0o755)
        self.folder = os.path.join(self.base, "shared")
        os.mkdir(self.folder)
        os.chmod(self.folder, 0o1777)

    def tearDown(self):
        shutil.rmtree(self.base)

    def path(self, name=NAME):
        return os.path.join(self.folder, name)

    def make_files(self, victim, content, mode=0o600, owner=None, group=None):
        """The target of the victim's (or of owner's), the victim's other
        file and the attacker's own, as they start."""
        write(self.path(), content)
        os.chown(self.path(), victim if owner is None else owner, victim if group is None else group)
        os.chmod(self.path(), mode)
        if os.path.lexists(self.path(self.MINE)):
            os.remove(self.path(self.MINE))
        write(self.path(self.OTHER), b"the victim's other file\n" * 100)
        os.chown(self.path(self.OTHER), victim, victim)
        os.chmod(self.path(self.OTHER), 0o600)
        act(ATTACKER, [("file", self.MINE, b"the attacker's own file\n".hex(), 0o644)], self.folder)

    def clear_beside(self, *names):
        """Everything but the three files goes, or just those named."""
        for name in names or os.listdir(self.folder):
            if name not in (NAME, self.OTHER, self.MINE):
                path = self.path(name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)

    def states(self, names):
        return {name: entry_state(self.path(name)) for name in names}

    def run_talvek(self, victim, password=PASSWORD, prefix=()):
        completed = subprocess.run([*prefix, *as_user(victim), TALVEK, NAME, password], cwd=self.folder,
                                   capture_output=True, stdin=subprocess.DEVNULL, timeout=600)
        return completed.returncode, completed.stdout.decode("utf-8", "replace").split("\n")

    def killed_at_second_write(self, victim):
        """The run killed as it enters its second chunk's write: the
        journal is whole beside the file by then."""
        status, lines = self.run_talvek(victim, prefix=[STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                                                        "-e", "inject=pwrite64:signal=KILL:when=2"])
        self.assertEqual(status, -9, lines)

    def own_journals(self, known):
        """The entries of the journal's pattern beside the file that are
        not among the known ones."""
        return sorted(name for name in os.listdir(self.folder) if JOURNAL_NAME.match(name) and name not in known)

    def assert_protected_and_done(self, status, lines, what):
        self.assertEqual(status, 0, "%s: %r" % (what, lines))
        self.assertIn("Processing Complete.", lines, what)
        self.assertFalse([line for line in lines if line.startswith(UNPROTECTED)], "%s: %r" % (what, lines))


# Every kind of entry that another user can put under a journal's name: the
# actions that plant it under a name, or for a journal of an earlier run
# copied by root and given to the attacker, the mode it gets.
KINDS = {
    "a link to the file": lambda name: [("symlink", name, NAME)],
    "a dangling link": lambda name: [("symlink", name, "no/such/file")],
    "a link to another file of the victim's": lambda name: [("symlink", name, SharedFolder.OTHER)],
    "a FIFO": lambda name: [("fifo", name)],
    "a folder": lambda name: [("folder", name)],
    # The victim's file cannot be linked (protected_hardlinks); the
    # attacker's own can.
    "a hard link": lambda name: [("refused link", name, NAME)] * PROTECTED_HARDLINKS + [
        ("link", name, SharedFolder.MINE)],
    "an empty file": lambda name: [("file", name, "", 0o644)],
    "a file of garbage": lambda name: [("file", name, bytes(range(256)).hex() * 4, 0o600)],
    "a journal of an earlier run, mode 0600": 0o600,
    "a journal of an earlier run, mode 0644": 0o644,
}
ALL_AT_ONCE = "every kind at once"


@unittest.skipUnless(STRACE, "needs strace to stop the program at a system call")
class PlantedInASharedFolder(SharedFolder):
    """Each kind of entry under a journal's written name, under one being
    written, and under the old fixed name, for a victim who is an ordinary
    user and for root: the transform completes, protected; the file is as
    an undisturbed run leaves it, and a further run transforms it back; a
    run killed part way leaves the victim's own journal, and the same
    command finishes it; every planted entry stays exactly as it was."""

    def earlier_journal(self, victim, plain):
        """A journal of a run that scrambled the file, as root copies it
        while that run was cut short; the run then finished. Returns the
        copy and the name its journal had."""
        write(self.path(), plain)
        self.killed_at_second_write(victim)
        [name] = self.own_journals(())
        copy = os.path.join(self.base, "earlier-journal")
        shutil.copyfile(self.path(name), copy)
        self.assert_protected_and_done(*self.run_talvek(victim), "the earlier run")
        self.assertEqual(self.own_journals(()), [])
        return copy, name

    def cases(self, earlier_name):
        """(what, [(kind, name), ...]): each kind alone under the three
        names, then every kind at once, each under names of its own."""
        cases = []
        together = [("a folder", JOURNAL_START)]
        for number, kind in enumerate(KINDS):
            written, writing = journal_names(number)
            if KINDS[kind] == 0o600:
                # Planted under the very name its run had given it.
                written = earlier_name
            cases.append((kind, [(kind, written), (kind, writing), (kind, JOURNAL_START)]))
            together += [(kind, written), (kind, writing)]
        return cases + [(ALL_AT_ONCE, together)]

    def plant(self, planted, earlier):
        actions = []
        for kind, name in planted:
            if isinstance(KINDS[kind], int):
                shutil.copyfile(earlier, self.path(name))
                os.chown(self.path(name), ATTACKER, ATTACKER)
                os.chmod(self.path(name), KINDS[kind])
            else:
                actions += KINDS[kind](name)
        act(ATTACKER, actions, self.folder)

    def check_every_kind(self, victim):
        plain = sample(4 * CHUNK + 123)
        scrambled = talvek_files.transformed(TALVEK, NAME, PASSWORD, plain)
        self.make_files(victim, plain)
        earlier, earlier_name = self.earlier_journal(victim, plain)
        # That journal would tell that every block is done: a run that
        # followed it would leave the file scrambled.
        self.assertEqual(read(self.path()), scrambled)
        for what, planted in self.cases(earlier_name):
            with self.subTest(planted=what):
                self.clear_beside()
                write(self.path(), scrambled)
                self.plant(planted, earlier)
                names = sorted({name for _, name in planted} | {self.OTHER, self.MINE})
                before = self.states(names)
                if what == ALL_AT_ONCE:
                    self.killed_at_second_write(victim)
                    journals = self.own_journals(names)
                    self.assertEqual(len(journals), 1, journals)
                    info = os.lstat(self.path(journals[0]))
                    self.assertFalse(journals[0].endswith(".new"))
                    self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_nlink), (0o600, victim, 1))
                    self.assertEqual(self.states(names), before, "the kill")
                for expected, run in ((plain, "the run"), (scrambled, "the run after it")):
                    self.assert_protected_and_done(*self.run_talvek(victim), run)
                    self.assertEqual(read(self.path()), expected, run)
                    self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, run)
                    self.assertEqual(sorted(os.listdir(self.folder)), sorted(names + [NAME]), run)
                    self.assertEqual(self.states(names), before, run)

    def test_every_kind_planted_for_an_ordinary_user(self):
        self.check_every_kind(VICTIMS["an ordinary user"])

    def test_every_kind_planted_for_root(self):
        self.check_every_kind(VICTIMS["root"])

    def test_the_screen_of_a_run_beside_planted_entries(self):
        """In a terminal of 80x25, as the user sees it: the transform's
        last screen, and no word of the entries or of protection."""
        victim = VICTIMS["an ordinary user"]
        plain = sample(2 * CHUNK)
        self.make_files(victim, plain)
        planted = [(kind, name) for number, kind in enumerate(KINDS) if not isinstance(KINDS[kind], int)
                   for name in journal_names(number)]
        self.plant(planted, None)
        before = self.states([name for _, name in planted])
        result = talvek_pty.run([], command=as_user(victim) + [TALVEK, NAME, PASSWORD], cwd=self.folder)
        self.assertEqual(result.exit_code, 0, result.text())
        self.assertEqual(result.rows()[4:], ["Processing Complete."] + [""] * 20, result.text())
        self.assertEqual(read(self.path()), talvek_files.transformed(TALVEK, NAME, PASSWORD, plain))
        self.assertEqual(self.states([name for _, name in planted]), before)


# Another user who may write the file: (what, the victim, the file's owner,
# group and mode, the attacker and its supplementary groups, what it plants).
MAY_WRITE = [
    ("the file's group is the attacker's own", VICTIMS["an ordinary user"], 1001, ATTACKER, 0o660, ATTACKER, (),
     "a file of garbage"),
    ("a user with no account, in the file's group", VICTIMS["an ordinary user"], 1001, 1001, 0o660,
     unknown_uid(1002), (1001,), "a link to the file"),
    ("the others may write the file", VICTIMS["an ordinary user"], 1001, 1001, 0o606, ATTACKER, (), "a FIFO"),
    ("the attacker owns the file, mode 0666, and root runs", VICTIMS["root"], ATTACKER, ATTACKER, 0o666, ATTACKER,
     (), "a folder"),
]


class PlantedByOneWhoMayWrite(SharedFolder):
    """A journal's written name planted by a user who may write the file
    stops the run, naming that user: only that user could finish a
    transform begun there. A name still being written, or the old fixed
    name, does not."""

    def test_a_written_name_is_refused_and_a_name_being_written_is_not(self):
        for what, victim, owner, group, mode, attacker, groups, kind in MAY_WRITE:
            with self.subTest(what):
                self.clear_beside()
                plain = sample(2 * CHUNK + 7)
                self.make_files(victim, plain, mode=mode, owner=owner, group=group)
                written, writing = journal_names(len(what))
                act(attacker, KINDS[kind](written), self.folder, groups)
                names = sorted(set(os.listdir(self.folder)) - {NAME})
                before = self.states(names + [NAME])
                status, lines = self.run_talvek(victim)
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines[0], "RUNTIME ERROR: %s: %s left a journal beside it; nothing changed."
                                 % (SHOWN, name_of(attacker)), lines)
                self.assertEqual(self.states(names + [NAME]), before)
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(names + [NAME]))
                # The same entry under a name being written and the old name.
                self.clear_beside(written)
                act(attacker, KINDS[kind](writing) + KINDS[kind](JOURNAL_START), self.folder, groups)
                names = sorted(set(os.listdir(self.folder)) - {NAME})
                before = self.states(names)
                self.assert_protected_and_done(*self.run_talvek(victim), what)
                self.assertEqual(read(self.path()), talvek_files.transformed(TALVEK, NAME, PASSWORD, plain))
                self.assertEqual(self.states(names), before)
                self.assertEqual(sorted(os.listdir(self.folder)), sorted(names + [NAME]))

    def test_a_user_whom_an_access_list_lets_write_is_refused_too(self):
        """The file's mode 0600, but its access list lets the attacker
        read and write it (what setfacl -m u:nobody:rw makes): that user
        too may have begun a transform of it."""
        victim = VICTIMS["an ordinary user"]
        self.make_files(victim, sample(2 * CHUNK))
        undefined = 0xFFFFFFFF
        entries = [(0x01, 6, undefined), (0x02, 6, ATTACKER), (0x04, 0, undefined), (0x10, 6, undefined),
                   (0x20, 0, undefined)]
        try:
            os.setxattr(self.path(), "system.posix_acl_access", struct.pack("<I", 2) + b"".join(
                struct.pack("<HHI", *entry) for entry in entries))
        except OSError as error:
            self.skipTest("no access lists here: %s" % error)
        written, _ = journal_names(0)
        act(ATTACKER, [("open for writing", NAME), ("file", written, "", 0o600)], self.folder)
        before = self.states(sorted(os.listdir(self.folder)))
        status, lines = self.run_talvek(victim)
        self.assertEqual(lines[0], "RUNTIME ERROR: %s: %s left a journal beside it; nothing changed."
                         % (SHOWN, name_of(ATTACKER)), lines)
        self.assertEqual(status, 1)
        self.assertEqual(self.states(sorted(os.listdir(self.folder))), before)


@unittest.skipUnless(STRACE, "needs strace to slow the program at a system call")
class Replayed(SharedFolder):
    """While the victim's run goes on (slowed at its second chunk's write),
    the attacker cannot read or link the victim's journal; a copy that root
    gives the attacker, or one the victim makes itself, planted under the
    journal's name before the next run, makes that run skip nothing: it
    transforms every block, or refuses and changes nothing."""

    def test_a_journal_taken_during_one_run_and_planted_before_the_next(self):
        outcomes = []
        for victim_kind, victim in VICTIMS.items():
            for taker in ("another user", "the victim"):
                if taker == "the victim" and victim == 0:
                    continue  # root's own copies are test_journal.py's
                with self.subTest(victim=victim_kind, taker=taker):
                    outcomes.append(self.replay(victim, ATTACKER if taker == "another user" else victim))
        print("replays: %s" % ", ".join(outcomes), file=sys.stderr)

    def replay(self, victim, taker):
        self.clear_beside()
        plain = sample(4 * CHUNK)
        scrambled = talvek_files.transformed(TALVEK, NAME, PASSWORD, plain)
        self.make_files(victim, scrambled)
        home = os.path.join(self.base, "home-%d" % taker)
        os.makedirs(home, 0o700, exist_ok=True)
        os.chown(home, taker, taker)
        kept = os.path.join(home, "kept")
        if os.path.lexists(kept):
            os.remove(kept)
        process = subprocess.Popen([STRACE, "-f", "-qq", "-o", "/dev/null", "-e", "signal=none",
                                    "-e", "inject=pwrite64:delay_enter=1500000:when=2", *as_user(victim), TALVEK,
                                    NAME, PASSWORD], cwd=self.folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not [name for name in self.own_journals(()) if not name.endswith(".new")]:
            self.assertLess(time.monotonic(), deadline, "no journal appeared")
            time.sleep(0.005)
        [journal] = self.own_journals(())
        if taker == victim:
            act(victim, [("copy", kept, self.path(journal))], self.folder)
        else:
            act(ATTACKER, [("refused read", self.path(journal))] +
                [("refused link", "taken", self.path(journal))] * PROTECTED_HARDLINKS, self.folder)
            shutil.copy2(self.path(journal), kept)
            os.chown(kept, ATTACKER, ATTACKER)
        self.assertEqual(process.wait(timeout=600), 0)
        self.assertEqual(read(self.path()), plain)
        self.assertEqual(self.own_journals(()), [])
        act(taker, [("move", journal, kept)], self.folder)
        before = entry_state(self.path(journal))
        status, lines = self.run_talvek(victim)
        if status == 0:
            self.assert_protected_and_done(status, lines, "the next run")
            self.assertEqual(read(self.path()), scrambled, "a run skipped blocks it should transform")
            outcome = "transformed"
        else:
            self.assertEqual(status, 1, lines)
            self.assertRegex(lines[0], r"^RUNTIME ERROR: .*; nothing changed\.$", lines)
            self.assertEqual(read(self.path()), plain)
            outcome = "refused: " + lines[0]
        self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS)
        # The copy of the victim's own may go; another's stays as it was.
        if taker != victim or os.path.lexists(self.path(journal)):
            self.assertEqual(entry_state(self.path(journal)), before)
        return "uid %d's copy for uid %d: %s" % (taker, victim, outcome)


# ---------------------------------------------------------------------------
# "/d" against the folder's owner

# Like test_attacks.ATTACKER, but the entries are exchanged and at once
# exchanged back, a few times a millisecond: most looks find the file where
# it was, so that many runs reach their removal, where one exchange may
# fall between the last look and the removal.
FLICKER = r"""
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
a, b = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])
sys.stdout.write("swapping\n")
sys.stdout.flush()
while True:
    libc.renameat2(-100, a, -100, b, 2)
    libc.renameat2(-100, a, -100, b, 2)
    time.sleep(0.0002)
"""

# How the attacker goes at it: (its script, whether it starts before the
# run, else when the question is shown).
ATTACKS = {
    "exchanging throughout": (test_attacks.ATTACKER, True),
    "exchanging from the question": (test_attacks.ATTACKER, False),
    "flickering from the question": (FLICKER, False),
}


class ExchangeArena:
    """A folder of the attacker's (not sticky) in a folder of root's:
    root's file to delete, another file of root's beside it, and a file of
    the attacker's own to exchange with the first; one more file of root's
    in a folder of root's."""

    SIZE = 100000

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="talvek-exchange-")
        os.chmod(self.base, 0o755)
        self.folder = os.path.join(self.base, "u")
        os.mkdir(self.folder, 0o755)
        os.chown(self.folder, ATTACKER, ATTACKER)
        self.target = os.path.join(self.folder, NAME)
        self.decoy = os.path.join(self.folder, "decoy")
        self.roots = [os.path.join(self.folder, "keep"), os.path.join(self.base, "secret")]
        self.swap = (self.target, self.decoy)

    def reset(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        write(self.target, sample(self.SIZE))
        for path in self.roots:
            write(path, test_attacks.SECRET)
            os.chmod(path, 0o600)
        write(self.decoy, sample(self.SIZE, seed=3))
        os.chown(self.decoy, ATTACKER, ATTACKER)
        self.files = {os.lstat(path).st_ino: read(path) for path in self.swap}
        self.roots_before = [test_attacks.state_of(path) for path in self.roots]

    def run(self, script, throughout, at_question=None):
        """Root's "/d" on the file, answered "y", with the attacker's
        script running from before the run or from the question on (or in
        its place, at_question done then). Returns the exit status, and
        the final screen with the error line after it."""
        attacker = []
        at_question = at_question or (lambda: attacker.append(test_attacks.start_attacker(self, script)))
        try:
            if throughout:
                attacker.append(test_attacks.start_attacker(self, script))
                completed = subprocess.run([TALVEK, "u/" + NAME, "/d"], cwd=self.base, input=b"y",
                                           capture_output=True, timeout=120)
                status, screen, errors = completed.returncode, completed.stdout, completed.stderr
            else:
                # The question on a terminal, the final screen in a file.
                with tempfile.TemporaryFile() as output:
                    result = talvek_pty.run(["u/" + NAME, "/d"], cwd=self.base, stdout=output, keys=[
                        ("Confirm this action", lambda _: at_question()),
                        (lambda shown: True, b"y")])
                    output.seek(0)
                    status, screen, errors = result.exit_code, output.read(), result.output
        finally:
            for process in attacker:
                test_attacks.stop(process)
        return status, (screen + errors).decode("utf-8", "replace")

    def exchanged_at_removal(self, stdout=None):
        """Root's "/d" in a terminal, answered "y", held for a second as it
        enters the removal, while the attacker exchanges the entries once.
        Returns the run (its final screen in stdout, when given)."""
        self.reset()
        trace = os.path.join(self.base, "trace")

        def removal_entered(shown):
            return os.path.exists(trace) and '"%s"' % NAME in read(trace).decode()

        return talvek_pty.run([], cwd=self.base, stdout=stdout, command=[
            STRACE, "-qq", "-o", trace, "-e", "trace=unlinkat", "-e", "signal=none",
            "-e", "inject=unlinkat:delay_enter=1000000:when=1", TALVEK, "u/" + NAME, "/d"], keys=[
            ("Confirm this action", b"y"),
            (removal_entered, lambda _: act(ATTACKER, [("exchange", *self.swap)], self.folder))])

    def verdict(self, status, text):
        """What the run did, and what is wrong with what it left: the file
        it overwrote is the one of the two that is not as it was."""
        found = {}
        for inode, original in self.files.items():
            where = test_attacks.inode_below(self.folder, inode)
            if where is None:
                found[inode] = "gone"
            else:
                data = read(where)
                found[inode] = ("untouched" if data == original else
                                "overwritten" if data == data[:1] * len(data) else "mangled")
        states = " and ".join(sorted(found.values()))
        problems = []
        if [test_attacks.state_of(path) for path in self.roots] != self.roots_before:
            problems.append("another file of root's changed")
        left = set(os.listdir(self.folder))
        if not {"keep"} < left <= {"keep", NAME, "decoy"}:
            problems.append("the folder holds %r" % sorted(left))
        if status == 0 and " deleted." in text and "Processing Complete." in text:
            outcome = "deleted"
            expected = ("gone and untouched",)
        elif EXCHANGED in text:
            # Overwritten under a name; the file exchanged in lost its own.
            outcome = "the exchange reported"
            expected = ("gone and overwritten",)
        else:
            # Stopped before the removal: the passes done, nothing gone.
            outcome = "refused: " + text.split("RUNTIME ERROR: ")[-1].split("\n")[0]
            expected = ("overwritten and untouched", "untouched and untouched")
        if status != (0 if outcome == "deleted" else 1) or states not in expected:
            problems.append("exit %d, the files %s" % (status, states))
        return outcome, problems

    def close(self):
        shutil.rmtree(self.base)


class DeleteAgainstTheFoldersOwner(unittest.TestCase):
    """Root's "/d" on a file in a folder of the attacker's, while the
    attacker exchanges the file's entry for a file of its own
    (RENAME_EXCHANGE). Whatever the outcome, one file at the most is
    overwritten, and no other file of root's changes; "deleted" leaves the
    overwritten file without a name; a reported exchange leaves it
    overwritten under a name, and the file exchanged in without its own."""

    def attacked(self, attack):
        script, throughout = ATTACKS[attack]
        arena = ExchangeArena()
        outcomes = {}
        failures = []
        try:
            for round_number in range(RUNS):
                arena.reset()
                status, text = arena.run(script, throughout)
                outcome, problems = arena.verdict(status, text)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
                failures += ["%s, round %d (%s): %s\n%s" % (attack, round_number, outcome, problem, text)
                             for problem in problems]
        finally:
            arena.close()
        return outcomes, failures

    def test_delete_against_an_exchange_loop(self):
        cpus = os.sched_getaffinity(0)
        # Two loops at a time on two processors, so that the runs and the
        # attackers contend for them; the threads and their children
        # inherit them.
        os.sched_setaffinity(0, sorted(cpus)[:2])
        try:
            with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
                results = list(pool.map(self.attacked, ATTACKS))
        finally:
            os.sched_setaffinity(0, cpus)
        for attack, (outcomes, _) in zip(ATTACKS, results):
            print("/d, %s, %d rounds: %s" % (attack, RUNS, "; ".join(
                "%d %s" % (count, outcome) for outcome, count in sorted(outcomes.items()))), file=sys.stderr)
        failures = [failure for _, found in results for failure in found]
        self.assertEqual(failures, [], "\n".join(failures[:10]))

    @unittest.skipUnless(STRACE, "needs strace to hold the program at its removal")
    def test_one_exchange_at_the_removal_is_reported(self):
        """The exchange made while the removal is held as it is entered:
        the name removed is the attacker's file's, and the run says so."""
        arena = ExchangeArena()
        try:
            with tempfile.TemporaryFile() as output:
                result = arena.exchanged_at_removal(output)
            self.assertEqual(result.exit_code, 1, result.output)
            self.assertIn(EXCHANGED.encode() + b"\r\n", result.output)
            self.assertEqual(arena.verdict(1, EXCHANGED), ("the exchange reported", []))
            # Root's file, overwritten, is the one under the attacker's name.
            self.assertEqual(os.lstat(arena.decoy).st_uid, 0)
            self.assertFalse(os.path.lexists(arena.target))
        finally:
            arena.close()

    @unittest.skipUnless(STRACE, "needs strace to hold the program at its removal")
    def test_the_exchange_report_is_seen_on_the_terminal(self):
        """On the 80x25 screen the report of the exchange must still be
        read from its start, above the usage screen."""
        arena = ExchangeArena()
        try:
            result = arena.exchanged_at_removal()
            self.assertEqual(result.exit_code, 1, result.text())
            self.assertTrue(result.row(1).startswith("RUNTIME ERROR: U/t.bin"), result.text())
            self.assertIn("not deleted", result.text())
        finally:
            arena.close()

    def test_a_file_linked_while_the_question_waits_is_not_said_deleted(self):
        """The folder's owner gives the file another name while the
        question waits (a user may link a file it may read and write):
        the removal takes one of two names, the file keeps the other, and
        it is not deleted."""
        arena = ExchangeArena()
        try:
            arena.reset()
            os.chmod(arena.target, 0o666)
            linked = os.path.join(arena.folder, "linked")
            status, text = arena.run(None, False, lambda: act(ATTACKER, [("link", linked, arena.target)],
                                                              arena.folder))
            self.assertEqual(read(linked), read(linked)[:1] * arena.SIZE, "not overwritten")
            self.assertNotIn("U/t.bin deleted.", text)
            self.assertNotIn("Processing Complete.", text)
            self.assertIn(LINKED, text)
            self.assertEqual(status, 1, text)
        finally:
            arena.close()


def main():
    if os.geteuid() != 0:
        print("SKIPPED: needs root to run as other users", file=sys.stderr)
        return 77
    if not shutil.which("setpriv"):
        print("SKIPPED: needs setpriv to run as other users", file=sys.stderr)
        return 77
    return 0 if unittest.main(exit=False).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
