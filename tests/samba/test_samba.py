# SPDX-License-Identifier: MIT
"""TALVEK and a real Samba server on the same files.

The test starts its own smbd on a free loopback port, with its own
configuration file and its own state, lock, cache, pid and log folders in a
temporary folder, serves one folder with Samba's default settings
("store dos attributes = yes", "map readonly = no"), and drives it with
smbclient as a Windows client would. Every bit set by one side is seen by
the other, for files without a record, with the text form and with Samba's
binary record (versions 3, 4 and 5), and the record's bytes other than the
attribute word and its valid flag stay as Samba's own encoder has them."""

import os
import pwd
import re
import secrets
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_pty  # noqa: E402

talvek_pty.BINARY = os.environ.get("TALVEK_BINARY", "talvek")

SMBD = shutil.which("smbd", path="/usr/sbin:/usr/bin:/sbin:/bin")
SMBCLIENT = shutil.which("smbclient", path="/usr/bin:/bin")
SMBPASSWD = shutil.which("smbpasswd", path="/usr/bin:/usr/sbin:/bin")
# How long smbd may take to answer on its port, and each client run.
START_SECONDS = 90
CLIENT_SECONDS = 120

BITS = {"r": 0x01, "h": 0x02, "s": 0x04, "a": 0x20}
DOS_BITS = 0x27
# The Samba account of an ordinary user, for what such a user may change.
ORDINARY_USER = "nobody"
REPORT_LINES = {"Marked Read-only.": 0x01, "Marked Hidden.": 0x02, "Marked System.": 0x04,
                "Archive bit is on.": 0x20}
# A creation time in Samba's units (100 ns since 1601), 2026-12-23.
CREATED = 0x01DD931A47FE8CC3


def loopback_works():
    # A connection, not only a bind: the address can be there while the
    # interface is down.
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            with socket.create_connection(listener.getsockname(), timeout=10):
                return True
    except OSError:
        return False


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class SambaServer:
    """smbd on a loopback port with everything it keeps in one folder."""

    def __init__(self, root):
        self.root = root
        self.share = os.path.join(root, "share")
        self.config = os.path.join(root, "smb.conf")
        self.auth = os.path.join(root, "auth")
        self.log = os.path.join(root, "log", "smbd.out")
        self.process = None
        self.port = None

    def _write_config(self):
        folders = {}
        for name in ["share", "state", "lock", "cache", "pid", "log", "private", "ncalrpc"]:
            folders[name] = os.path.join(self.root, name)
            os.makedirs(folders[name], exist_ok=True)
        # The ordinary user reaches the share's files, as a share's users do.
        os.chmod(self.root, 0o711)
        os.chmod(folders["share"], 0o777)
        with open(self.config, "w") as out:
            out.write(f"""[global]
  server role = standalone server
  smb ports = {self.port}
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  state directory = {folders["state"]}
  lock directory = {folders["lock"]}
  cache directory = {folders["cache"]}
  pid directory = {folders["pid"]}
  private dir = {folders["private"]}
  ncalrpc dir = {folders["ncalrpc"]}
  log file = {folders["log"]}/log.%m
  passdb backend = tdbsam:{folders["private"]}/passdb.tdb
  load printers = no
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = {self.share}
  read only = no
""")

    def _add_user(self, user):
        # A password of this run only, for one account of this server.
        password = secrets.token_hex(16)
        subprocess.run([SMBPASSWD, "-c", self.config, "-s", "-a", user], input=f"{password}\n{password}\n",
                       text=True, check=True, capture_output=True, timeout=CLIENT_SECONDS)
        descriptor = os.open(self.auth_file(user), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as out:
            out.write(f"username = {user}\npassword = {password}\n")

    def auth_file(self, user):
        return self.auth if user == "root" else f"{self.auth}-{user}"

    def start(self):
        # The port may be taken between the probe and smbd's bind: try a few.
        for _ in range(3):
            self.port = free_port()
            self._write_config()
            if self.process is None and not os.path.exists(self.auth):
                self._add_user("root")
                self._add_user(ORDINARY_USER)
            with open(self.log, "ab") as log:
                # Its own session, so that the whole group of smbd processes
                # is stopped by its process id.
                self.process = subprocess.Popen(
                    [SMBD, "--foreground", "--no-process-group", "--debug-stdout", "--configfile=" + self.config],
                    stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
            if self._wait_for_port():
                return
            self.stop()
        raise RuntimeError("smbd did not answer on a loopback port; its log:\n" + self.log_text())

    def _wait_for_port(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=5):
                    return True
            except OSError:
                time.sleep(0.1)
        raise RuntimeError(f"smbd did not answer on port {self.port} within {START_SECONDS} s; its log:\n"
                           + self.log_text())

    def stop(self):
        if self.process is None:
            return
        group = self.process.pid
        try:
            os.killpg(group, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        # Children that outlive the main process go with the group.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                os.killpg(group, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.process.poll() is None:
            self.process.wait(timeout=30)
        self.process = None

    def log_text(self):
        try:
            with open(self.log, errors="replace") as source:
                return source.read()[-4000:]
        except OSError:
            return "(no log)"

    def client(self, command, user="root"):
        """Runs one smbclient command on the share as that Samba user;
        returns its output."""
        completed = subprocess.run(
            [SMBCLIENT, "//127.0.0.1/share", "-p", str(self.port), "--configfile=" + self.config,
             "--authentication-file=" + self.auth_file(user), "-c", command],
            capture_output=True, text=True, timeout=CLIENT_SECONDS)
        output = completed.stdout + completed.stderr
        if completed.returncode != 0 or "NT_STATUS_" in output:
            raise AssertionError(f"smbclient -c '{command}' failed:\n{output}")
        return output

    def info(self, name):
        """The attribute word and the creation time that Samba shows."""
        output = self.client(f"allinfo {name}")
        word = re.search(r"^attributes: \S* ?\(([0-9a-f]+)\)$", output, re.M)
        created = re.search(r"^create_time:\s+(.*)$", output, re.M)
        if not word or not created:
            raise AssertionError(f"no attributes in:\n{output}")
        return int(word.group(1), 16), created.group(1)

    def word(self, name):
        return self.info(name)[0] & DOS_BITS

    def setmode(self, name, change, user="root"):
        self.client(f"setmode {name} {change}", user)


SERVER = None


def setUpModule():
    global SERVER
    SERVER = SambaServer(tempfile.mkdtemp(prefix="talvek-samba-"))
    SERVER.start()


def tearDownModule():
    if SERVER is not None:
        SERVER.stop()
        shutil.rmtree(SERVER.root, ignore_errors=True)


def samba_record(version, word, flags=0x11):
    """A record as Samba's own encoder writes it, with distinct values in
    every other field, so that a moved or changed byte shows."""
    from samba.dcerpc import xattr
    from samba.ndr import ndr_pack
    record = xattr.DOSATTRIB()
    record.version = version
    info = getattr(xattr, f"DosInfo{version}")()
    info.valid_flags = flags
    info.attrib = word
    info.create_time = CREATED
    if version == 3:
        info.ea_size, info.size, info.alloc_size = 0x11111111, 0x2222222222222222, 0x3333333333333333
        info.change_time = 0x4444444444444444
    if version == 4:
        info.itime = 0x5555555555555555
    record.info = info
    return ndr_pack(record)


def with_word(record, word):
    """The record that Samba's encoder gives for the same fields with the
    DOS bits of the attribute word replaced and the word marked valid."""
    from samba.dcerpc import xattr
    from samba.ndr import ndr_pack, ndr_unpack
    decoded = ndr_unpack(xattr.DOSATTRIB, record)
    info = decoded.info
    info.attrib = (info.attrib & ~DOS_BITS) | word
    info.valid_flags |= 0x01
    decoded.info = info
    return ndr_pack(decoded)


def talvek(name, option, keys=b""):
    code, text = talvek_pty.run_plain([name, option], cwd=SERVER.share, stdin=keys)
    return code, text


def reported_word(name):
    code, text = talvek(name, "/ca")
    if code != 0:
        raise AssertionError(f"/ca failed:\n{text}")
    return sum(bit for line, bit in REPORT_LINES.items() if line in text.split("\n"))


class SambaTest(unittest.TestCase):
    def path(self, name):
        return os.path.join(SERVER.share, name)

    def record(self, name):
        try:
            return os.getxattr(self.path(name), "user.DOSATTRIB", follow_symlinks=False)
        except OSError:
            return None

    def make(self, name, record=None, data=b"hello"):
        if os.path.exists(self.path(name)):
            os.chmod(self.path(name), 0o644)
            os.remove(self.path(name))
        with open(self.path(name), "wb") as out:
            out.write(data)
        os.chmod(self.path(name), 0o644)
        if record is not None:
            os.setxattr(self.path(name), "user.DOSATTRIB", record)

    def read(self, name):
        with open(self.path(name), "rb") as source:
            return source.read()

    def mode(self, name):
        return stat.S_IMODE(os.stat(self.path(name)).st_mode)

    def assert_record_kept(self, form, before, after, word):
        """Only the attribute word and its valid flag differ; a file that
        had no record gets the text form."""
        if form in ("none", "text"):
            self.assertEqual(after, b"0x%x" % word)
        else:
            self.assertEqual(after, with_word(before, word))


# The starting word of a file for a change of each bit: other bits on, so
# that their staying is seen too; archive off, as Samba counts a file
# without a record.
def base_word(letter):
    return 0x06 & ~BITS[letter]


class SetByTalvekSeenBySamba(SambaTest):
    FORMS = ["none", "text", "samba5", "samba4", "samba3"]

    def prepare(self, name, form, letter):
        base = base_word(letter)
        if form == "none":
            self.make(name)
            return 0x20
        if form == "text":
            self.make(name, b"0x%x" % base)
        elif form == "samba5":
            # The record that smbd itself writes.
            self.make(name)
            SERVER.setmode(name, "+" + "".join(k for k, bit in BITS.items() if base & bit))
            self.assertEqual(self.record(name)[:4], b"\0\0\x05\0")
        else:
            self.make(name, samba_record(int(form[-1]), base))
        return base

    def test_each_bit_set_and_cleared(self):
        for form in self.FORMS:
            for letter, bit in BITS.items():
                with self.subTest(form=form, bit=letter):
                    name = f"{letter}{form}.txt"
                    base = self.prepare(name, form, letter)
                    _, created = SERVER.info(name)
                    for change, word in [("+", base | bit), ("-", base & ~bit)]:
                        before = self.record(name)
                        code, text = talvek(name, "/" + change + letter)
                        self.assertEqual(code, 0, text)
                        self.assertEqual(SERVER.word(name), word, f"{change}{letter}")
                        self.assertEqual(reported_word(name), word)
                        self.assert_record_kept(form, before, self.record(name), word)
                        if form.startswith("samba"):
                            # Only Samba's record keeps a creation time; for
                            # the others Samba works one out from the file's
                            # times, which a change of the record moves.
                            self.assertEqual(SERVER.info(name)[1], created, "creation time kept")
                    self.assertEqual(self.mode(name), 0o644)

    def test_read_only_on_a_file_without_samba_record_is_also_the_write_bits(self):
        self.make("ro.txt")
        code, text = talvek("ro.txt", "/+r")
        self.assertEqual(code, 0, text)
        self.assertEqual(self.mode("ro.txt") & 0o222, 0, "every write bit cleared")
        self.assertEqual(SERVER.word("ro.txt"), 0x21)
        code, text = talvek("ro.txt", "/-r")
        self.assertEqual(code, 0, text)
        self.assertEqual(self.mode("ro.txt"), 0o644)
        self.assertEqual(SERVER.word("ro.txt"), 0x20)

    def test_read_only_on_samba_record_is_cleared_by_a_samba_client(self):
        """On a file that a Samba client made, read-only lives in Samba's
        record alone, as Samba keeps it: the client can clear it again, as
        root and as an ordinary user who owns the file, and the file is then
        writable for this program too."""
        for user in ["root", ORDINARY_USER]:
            with self.subTest(user=user):
                name = f"made-by-{user}.txt"
                self.make(name)
                owner = pwd.getpwnam(user)
                os.chown(self.path(name), owner.pw_uid, owner.pw_gid)
                SERVER.setmode(name, "+h", user)
                code, text = talvek(name, "/+r")
                self.assertEqual(code, 0, text)
                self.assertEqual(self.mode(name), 0o644, "the permission bits stay")
                self.assertEqual(SERVER.word(name), 0x03)
                SERVER.setmode(name, "-r", user)
                self.assertEqual(SERVER.word(name), 0x02)
                self.assertNotIn("Marked Read-only.", talvek(name, "/ca")[1].split("\n"))
                code, text = talvek_pty.run_plain([name, "secret", "password"], cwd=SERVER.share)
                self.assertEqual(code, 0, text)
                self.assertNotEqual(self.read(name), b"hello")

    def test_clearing_read_only_on_samba_record_gives_write_back(self):
        self.make("taken.txt")
        SERVER.setmode("taken.txt", "+h")
        os.chmod(self.path("taken.txt"), 0o444)
        code, text = talvek("taken.txt", "/-r")
        self.assertEqual(code, 0, text)
        self.assertEqual(self.mode("taken.txt"), 0o644)
        self.assertEqual(SERVER.word("taken.txt"), 0x02)


class SetBySambaSeenByTalvek(SambaTest):
    def test_each_bit_set_and_cleared(self):
        for form in ["none", "text", "samba5"]:
            for letter, bit in BITS.items():
                with self.subTest(form=form, bit=letter):
                    name = f"{letter}{form}.txt"
                    self.make(name)
                    base = 0
                    if form == "text":
                        base = base_word(letter)
                        self.make(name, b"0x%x" % base)
                    elif form == "samba5":
                        base = base_word(letter)
                        SERVER.setmode(name, "+" + "".join(k for k, b in BITS.items() if base & b))
                    for change, word in [("+", base | bit), ("-", base & ~bit)]:
                        SERVER.setmode(name, change + letter)
                        self.assertEqual(SERVER.word(name), word)
                        self.assertEqual(reported_word(name), word, f"{change}{letter}")
                    self.assertEqual(self.mode(name), 0o644, "Samba keeps read-only in the record alone")

    def test_read_only_from_samba_protects_the_file(self):
        self.make("locked.txt", data=b"keep this")
        SERVER.setmode("locked.txt", "+r")
        record = self.record("locked.txt")
        self.assertEqual(self.mode("locked.txt"), 0o644)
        for option, keys in [("secret password", b""), ("/o", b"Y"), ("/d", b"Y"), ("/+h", b""), ("/-a", b"")]:
            with self.subTest(option=option):
                code, text = talvek_pty.run_plain(["locked.txt"] + option.split(" "), cwd=SERVER.share, stdin=keys)
                self.assertEqual(code, 1, text)
                self.assertEqual(text.split("\n")[0],
                                 "RUNTIME ERROR: Locked.txt is marked Read-only. Use /-R option first.")
                self.assertEqual(self.read("locked.txt"), b"keep this")
                self.assertEqual(self.record("locked.txt"), record)
        code, text = talvek("locked.txt", "/-r")
        self.assertEqual(code, 0, text)
        self.assertEqual(SERVER.word("locked.txt"), 0x00)
        self.assertEqual(self.record("locked.txt"), with_word(record, 0x00))
        code, text = talvek_pty.run_plain(["locked.txt", "secret", "password"], cwd=SERVER.share)
        self.assertEqual(code, 0, text)
        self.assertNotEqual(self.read("locked.txt"), b"keep this")
        self.assertEqual(SERVER.word("locked.txt"), 0x20, "written content is archived, in Samba's record")


class UsersSession(SambaTest):
    """The session of a user who shares files between TALVEK and Windows
    clients of Samba, each step with what the other side then shows."""

    def test_session(self):
        rows = []

        def row(done_by, seen_by, result):
            rows.append(f"| {done_by} | {seen_by} | {result} |")

        self.make("a.txt")
        self.make("b.txt")
        self.assertEqual(talvek("a.txt", "/+h")[0], 0)
        word, _ = SERVER.info("a.txt")
        self.assertEqual(word, 0x22)
        row("talvek a.txt /+h", "smbclient allinfo a.txt", f"0x{word:x}")

        SERVER.setmode("b.txt", "+hs")
        code, text = talvek("b.txt", "/ca")
        lines = text.split("\n")
        self.assertIn("Marked Hidden.", lines)
        self.assertIn("Marked System.", lines)
        self.assertIn("Archive bit is off.", lines)
        row("smbclient setmode b.txt +hs", "talvek b.txt /ca",
            ", ".join(line for line in lines if line.startswith(("Marked", "Archive"))))

        _, created = SERVER.info("b.txt")
        before = self.record("b.txt")
        self.assertEqual(talvek("b.txt", "/-h")[0], 0)
        word, created_after = SERVER.info("b.txt")
        self.assertEqual(word, 0x04)
        self.assertEqual(self.record("b.txt"), with_word(before, 0x04))
        self.assertEqual(created_after, created)
        row("talvek b.txt /-h", "smbclient allinfo b.txt",
            f"0x{word:x}, record {self.record('b.txt').hex()}, created {created_after}")

        SERVER.setmode("a.txt", "+r")
        self.assertEqual(self.mode("a.txt"), 0o644)
        self.assertIn("Marked Read-only.", talvek("a.txt", "/ca")[1].split("\n"))
        code, text = talvek_pty.run_plain(["a.txt", "secret", "password"], cwd=SERVER.share)
        self.assertEqual(code, 1)
        self.assertEqual(self.read("a.txt"), b"hello")
        row("smbclient setmode a.txt +r (mode 0644)", "talvek a.txt /ca, a transform",
            "Marked Read-only.; " + text.split("\n")[0])

        self.assertEqual(talvek("b.txt", "/+r")[0], 0)
        word, _ = SERVER.info("b.txt")
        self.assertEqual(word, 0x05)
        self.assertEqual(self.mode("b.txt"), 0o644, "read-only in Samba's record alone")
        row(f"talvek b.txt /+r (mode 0{self.mode('b.txt'):o})", "smbclient allinfo b.txt", f"0x{word:x}")
        print("\n" + "\n".join(rows), file=sys.stderr)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("SKIPPED: smbd needs root to start (it changes to the connecting user)")
        sys.exit(77)
    if not loopback_works():
        print("SKIPPED: no loopback interface to serve on")
        sys.exit(77)
    for program, package in [(SMBD, "samba"), (SMBCLIENT, "smbclient"), (SMBPASSWD, "samba-common-bin")]:
        if program is None:
            print(f"smbd, smbclient or smbpasswd missing: install the Debian package {package} "
                  "(scripts/test-all.sh does)", file=sys.stderr)
            sys.exit(1)
    try:
        import samba.ndr  # noqa: F401  (Samba's own encoder, for the expected records)
    except ImportError:
        print("Samba's Python modules missing: install the Debian package python3-samba "
              "(scripts/test-all.sh does)", file=sys.stderr)
        sys.exit(1)
    unittest.main()
