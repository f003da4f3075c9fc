# SPDX-License-Identifier: MIT
"""The program on the volumes that this machine's kernel can mount itself:
an NTFS image through the real ntfs-3g over FUSE (the disk of a machine
that also boots Windows), a file system that keeps no attributes at all
(ramfs), and a system without /proc (a chroot, a minimal container), each
run of the real program checked against what the file system shows
afterwards."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_files  # noqa: E402

BINARY = os.path.abspath(os.environ.get("TALVEK_BINARY", "talvek"))
SANITIZED = os.environ.get("TALVEK_SANITIZED") == "1"
NTFS_3G = shutil.which("ntfs-3g", path="/usr/bin:/bin")
MKNTFS = shutil.which("mkntfs", path="/usr/sbin:/sbin:/usr/bin")
GETFATTR = shutil.which("getfattr", path="/usr/bin:/bin")
SETFATTR = shutil.which("setfattr", path="/usr/bin:/bin")
UNSHARE = shutil.which("unshare", path="/usr/bin:/bin")

PASSWORD = "tea at five"
CONTENT = talvek_files.sample(70000)
REFUSED = "RUNTIME ERROR:  261  returned by Attribute function."
MOUNT_SECONDS = 60
# The eight options, the bit each concerns, and its success line after
# "File Notes.txt".
OPTIONS = {
    "/+a": (0x20, True, " now has its Archive bit set on."),
    "/-a": (0x20, False, " now has its Archive bit set off."),
    "/+h": (0x02, True, " is now marked hidden."),
    "/-h": (0x02, False, " is longer marked hidden."),
    "/+r": (0x01, True, " is now marked Read-only."),
    "/-r": (0x01, False, " is no longer marked Read-only."),
    "/+s": (0x04, True, " is now marked as system file."),
    "/-s": (0x04, False, " is no longer marked as system file."),
}
REPORT_LINES = {"Marked Read-only.": 0x01, "Marked Hidden.": 0x02, "Marked System.": 0x04,
                "Archive bit is on.": 0x20}


def run(folder, args, answer=b"", command=None):
    """Runs the program with its output redirected; (exit status, lines)."""
    completed = subprocess.run((command or []) + [BINARY] + args, input=answer, capture_output=True, cwd=folder,
                               timeout=120)
    return completed.returncode, completed.stdout.decode("utf-8", "replace").splitlines()


def reported_bits(lines):
    return sum(bit for line, bit in REPORT_LINES.items() if line in lines)


def mounted(folder):
    with open("/proc/self/mountinfo") as mounts:
        return any(line.split()[4] == folder for line in mounts)


class NtfsThroughNtfs3g(unittest.TestCase):
    """An image made with mkntfs, mounted by ntfs-3g in the foreground so
    that it is stopped by its process id. Windows keeps the DOS bits in the
    file attribute word, which ntfs-3g shows as system.ntfs_attrib_be."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists("/dev/fuse"):
            raise unittest.SkipTest("no /dev/fuse for ntfs-3g")
        cls.folder = tempfile.mkdtemp(prefix="talvek-ntfs-")
        cls.image = os.path.join(cls.folder, "ntfs.img")
        cls.mount = os.path.join(cls.folder, "volume")
        os.mkdir(cls.mount)
        with open(cls.image, "wb") as image:
            image.truncate(16 << 20)
        subprocess.run([MKNTFS, "--quiet", "--fast", "--force", cls.image], capture_output=True, check=True,
                       timeout=120)
        cls.log = open(os.path.join(cls.folder, "ntfs-3g.log"), "wb")
        cls.process = subprocess.Popen([NTFS_3G, "-o", "no_detach", cls.image, cls.mount], stdin=subprocess.DEVNULL,
                                       stdout=cls.log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + MOUNT_SECONDS
        while not mounted(cls.mount):
            if cls.process.poll() is not None or time.monotonic() > deadline:
                cls.tearDownClass()
                raise AssertionError("ntfs-3g did not mount the image")
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        if mounted(cls.mount):
            subprocess.run(["umount", cls.mount], capture_output=True, timeout=MOUNT_SECONDS)
        try:
            cls.process.wait(timeout=MOUNT_SECONDS)
        except subprocess.TimeoutExpired:
            cls.process.kill()
            cls.process.wait(timeout=MOUNT_SECONDS)
        cls.log.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def path(self, name="notes.txt"):
        return os.path.join(self.mount, name)

    def word(self, name="notes.txt"):
        """The file attribute word as getfattr shows it."""
        shown = subprocess.run([GETFATTR, "--absolute-names", "-e", "hex", "-n", "system.ntfs_attrib_be",
                                self.path(name)], capture_output=True, text=True, check=True, timeout=60).stdout
        return int(shown.split("system.ntfs_attrib_be=")[1].split()[0], 16)

    def set_word(self, value, name="notes.txt"):
        """Sets the word as Windows sets it."""
        subprocess.run([SETFATTR, "-n", "system.ntfs_attrib_be", "-v", "0x%08x" % value, self.path(name)],
                       check=True, timeout=60)

    def fresh(self, word, name="notes.txt"):
        # A new file each time: emptied while it has the system bit, a file
        # is what ntfs-3g shows as a FIFO (Interix's form of one).
        if os.path.lexists(self.path(name)):
            os.remove(self.path(name))
        talvek_files.write(self.path(name), CONTENT)
        self.set_word(word, name)

    def test_each_bit_set_and_cleared_is_what_windows_reads(self):
        for option, (bit, setting, line) in OPTIONS.items():
            for before in (0x00, 0x27):
                with self.subTest(option=option, before=hex(before)):
                    self.fresh(before)
                    status, lines = run(self.mount, ["notes.txt", option])
                    if before & 0x01 and option != "/-r":
                        # Only "/-r" and the report reach a read-only file.
                        self.assertEqual((status, self.word() & 0x27), (1, before))
                        continue
                    self.assertEqual((status, lines[4]), (0, "File Notes.txt" + line))
                    expected = (before | bit) if setting else (before & ~bit)
                    self.assertEqual(self.word() & 0x27, expected)

    def test_report_shows_what_windows_set(self):
        for word in (0x00, 0x02, 0x06, 0x21, 0x27, 0x80):
            with self.subTest(word=hex(word)):
                self.fresh(word)
                status, lines = run(self.mount, ["notes.txt", "/ca"])
                self.assertEqual((status, lines[-1]), (0, "Processing Complete."))
                self.assertEqual(reported_bits(lines), word & 0x27)

    def test_read_only_marked_by_windows_stops_the_writers_until_cleared(self):
        self.fresh(0x21)
        for args, answer in (([PASSWORD], b""), (["/o"], b"y"), (["/d"], b"y"), (["/+h"], b"")):
            with self.subTest(args=args):
                status, lines = run(self.mount, ["notes.txt"] + args, answer)
                self.assertEqual((status, lines[0]),
                                 (1, "RUNTIME ERROR: Notes.txt is marked Read-only. Use /-R option first."))
                self.assertEqual(talvek_files.read(self.path()), CONTENT)
                self.assertEqual(self.word() & 0x27, 0x21)
        self.set_word(0x01)
        self.assertEqual(run(self.mount, ["notes.txt", "/-r"])[0], 0)
        status, lines = run(self.mount, ["notes.txt", PASSWORD])
        self.assertEqual(status, 0, lines)
        self.assertIn("Processing Complete.", lines)
        self.assertEqual(talvek_files.read(self.path()),
                         talvek_files.transformed(BINARY, "notes.txt", PASSWORD, CONTENT))
        self.assertEqual(self.word() & 0x27, 0x20, "a written file is archived")
        self.assertEqual(os.stat(self.path()).st_mtime_ns // 100, talvek_files.OLD_NS // 100,
                         "the time put back, to NTFS's 100 ns")

    def test_nothing_is_kept_where_windows_does_not_look(self):
        self.fresh(0x20)
        for option in ("/+h", "/+s", "/-a", "/+r"):
            run(self.mount, ["notes.txt", option])
        names = subprocess.run([GETFATTR, "--absolute-names", "-d", "-m", "^user\\.", self.path()],
                               capture_output=True, text=True, timeout=60).stdout
        self.assertNotIn("user.DOSATTRIB", names)
        self.assertEqual(self.word() & 0x27, 0x07)


class FileSystemWithoutAttributes(unittest.TestCase):
    """ramfs keeps neither attributes of its own nor user extended
    attributes: read-only lives in the permission bits, and any change of
    hidden, system or archive, to set or to clear, is refused rather than
    reported as made."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="talvek-ramfs-")
        subprocess.run(["mount", "-t", "ramfs", "ramfs", cls.folder], check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["umount", cls.folder], check=True, timeout=60)
        os.rmdir(cls.folder)

    def setUp(self):
        self.path = os.path.join(self.folder, "notes.txt")
        talvek_files.write(self.path, CONTENT)
        os.chmod(self.path, 0o644)

    def test_no_change_is_reported_that_did_not_happen(self):
        for option, (bit, _, line) in OPTIONS.items():
            with self.subTest(option=option):
                os.chmod(self.path, 0o644)
                status, lines = run(self.folder, ["notes.txt", option])
                if bit == 0x01:
                    self.assertEqual((status, lines[4]), (0, "File Notes.txt" + line))
                    read_only = option == "/+r"
                    self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o444 if read_only else 0o644)
                else:
                    self.assertEqual((status, lines[0]), (1, REFUSED))
                    self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o644)
                status, lines = run(self.folder, ["notes.txt", "/ca"])
                self.assertEqual(reported_bits(lines), 0x20 | (0x01 if option == "/+r" else 0))

    def test_the_other_operations_work(self):
        status, lines = run(self.folder, ["notes.txt", PASSWORD])
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."))
        self.assertEqual(talvek_files.read(self.path),
                         talvek_files.transformed(BINARY, "notes.txt", PASSWORD, CONTENT))
        status, lines = run(self.folder, ["notes.txt", "/d"], b"y")
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."))
        self.assertEqual(os.listdir(self.folder), [])


@unittest.skipIf(SANITIZED, "the sanitizers' run-time reads /proc itself")
class WithoutProc(unittest.TestCase):
    """Every operation in a mount namespace of its own whose /proc is gone:
    it works through descriptors of the opened file, or refuses in words
    that name the cause, and never says "not found" of a file that is
    there."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvek-noproc-")
        os.chmod(self.folder, 0o755)
        self.path = os.path.join(self.folder, "notes.txt")
        talvek_files.write(self.path, CONTENT)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def run_without_proc(self, args, answer=b"", user=None):
        as_user = f"setpriv --reuid={user} --regid={user} --clear-groups " if user is not None else ""
        # The namespace's /proc is gone before the program starts, and the
        # shell checks that it is.
        script = f'umount -l /proc && ! [ -e /proc/self ] && exec {as_user}"$0" "$@"'
        return run(self.folder, args, answer, [UNSHARE, "--mount", "--propagation", "private", "sh", "-c", script])

    def record(self):
        try:
            return os.getxattr(self.path, "user.DOSATTRIB").decode()
        except OSError:
            return None

    def test_each_operation(self):
        status, lines = self.run_without_proc(["notes.txt", "/c"])
        self.assertEqual(status, 0, lines)
        self.assertTrue(lines[4].startswith("CRC = "), lines)
        for option, record, mode in (("/+h", "0x22", 0o644), ("/+s", "0x26", 0o644), ("/-a", "0x6", 0o644),
                                     ("/+r", "0x7", 0o444), ("/-r", "0x6", 0o644), ("/-h", "0x4", 0o644),
                                     ("/-s", "0x0", 0o644), ("/+a", "0x20", 0o644)):
            with self.subTest(option=option):
                status, lines = self.run_without_proc(["notes.txt", option])
                self.assertEqual((status, lines[4]), (0, "File Notes.txt" + OPTIONS[option][2]))
                self.assertEqual((self.record(), stat.S_IMODE(os.stat(self.path).st_mode)), (record, mode))
        status, lines = self.run_without_proc(["notes.txt", "/ca"])
        self.assertEqual((status, reported_bits(lines)), (0, 0x20))
        status, lines = self.run_without_proc(["notes.txt", PASSWORD])
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."), lines)
        self.assertEqual(talvek_files.read(self.path),
                         talvek_files.transformed(BINARY, "notes.txt", PASSWORD, CONTENT))
        self.assertEqual(os.stat(self.path).st_mtime_ns, talvek_files.OLD_NS)
        status, lines = self.run_without_proc(["notes.txt", "/o"], b"y")
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."), lines)
        self.assertEqual(len(set(talvek_files.read(self.path))), 1)
        status, lines = self.run_without_proc(["notes.txt", "/d"], b"y")
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."), lines)
        self.assertEqual(os.listdir(self.folder), [])

    def test_an_owner_who_is_not_root(self):
        # A read-only file of the user's own is freed through the descriptor
        # of the opened file; one that the user may not read at all is
        # refused as such, never reported missing.
        os.chown(self.path, 65534, 65534)
        os.chmod(self.path, 0o444)
        status, lines = self.run_without_proc(["notes.txt", "/-r"], user=65534)
        self.assertEqual((status, lines[4]), (0, "File Notes.txt is no longer marked Read-only."))
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o644)
        os.chmod(self.path, 0o200)
        for option in ("/ca", "/-r", "/+h", PASSWORD):
            with self.subTest(option=option):
                status, lines = self.run_without_proc(["notes.txt", option], user=65534)
                self.assertEqual((status, lines[0]), (1, "RUNTIME ERROR: Access denied."))
        self.assertEqual(stat.S_IMODE(os.stat(self.path).st_mode), 0o200)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("SKIPPED: mounting ntfs-3g and ramfs and leaving /proc in a namespace of its own need root")
        sys.exit(77)
    missing = [f"{name} ({package})" for name, path, package in (
        ("ntfs-3g", NTFS_3G, "ntfs-3g"), ("mkntfs", MKNTFS, "ntfs-3g"), ("getfattr", GETFATTR, "attr"),
        ("setfattr", SETFATTR, "attr"), ("unshare", UNSHARE, "util-linux")) if path is None]
    if missing:
        print("missing: " + ", ".join(missing) + "; scripts/test-all.sh installs them", file=sys.stderr)
        sys.exit(1)
    unittest.main()
