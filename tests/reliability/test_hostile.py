# SPDX-License-Identifier: MIT
"""Hostile input to the real program in a pseudo-terminal: symbolic links
as the target of every operation, links among the directories of a name,
names and passwords that hold every byte from 0x01 to 0xFF (escape
sequences among them), and names at the command tail's 127-character limit.

The terminal output is checked byte by byte: the only escape sequences in
it are the program's own (cursor, colour, cursor visibility), so no byte
of a name or a password can act on the user's terminal."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_pty  # noqa: E402

TALVEK = os.environ.get("TALVEK_BINARY", "talvek")
talvek_pty.BINARY = TALVEK

OLD_NS = 981173106_123456789
OPERATIONS = ["link test 1", "/c", "/ca", "/o", "/d", "/+h", "/-h", "/+r", "/-r", "/+s", "/-s", "/+a", "/-a"]
# What the program itself sends: cursor position, colours, cursor shown or
# hidden, and the clear at the start.
OWN_SEQUENCE = re.compile(rb"\x1b\[(?:\d+;\d+H|H|2J|[\d;]*m|\?25[hl])")


def terminal_safe(test, output):
    """No byte of the output acts on a terminal except the program's own
    sequences, bells and line ends."""
    rest = OWN_SEQUENCE.sub(b"", output)
    test.assertNotIn(b"\x1b", rest, "a foreign escape sequence reached the terminal: %r" % rest[:200])
    text = rest.decode("utf-8")  # every glyph is well-formed UTF-8
    for character in text:
        code = ord(character)
        test.assertFalse((code < 0x20 and character not in "\a\r\n") or 0x7F <= code <= 0x9F,
                         "control code %#x reached the terminal" % code)


def snapshot(folder):
    """Every entry below folder, links not followed: type, bytes or link
    text, mode, modification time and DOS attribute."""
    state = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                content = b"-> " + os.fsencode(os.readlink(path))
            elif stat.S_ISREG(info.st_mode):
                with open(path, "rb") as source:
                    content = source.read()
            else:
                content = b"<dir>"
            try:
                attribute = os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False)
            except OSError:
                attribute = None
            state[os.path.relpath(path, folder)] = (content, info.st_mode, info.st_mtime_ns, attribute)
    return state


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvek-hostile-")

    def tearDown(self):
        for root, dirs, files in os.walk(self.folder):
            for name in dirs + files:
                path = os.path.join(root, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o700)
        shutil.rmtree(self.folder)

    def path(self, *names):
        return os.path.join(os.fsencode(self.folder), *[os.fsencode(name) for name in names])

    def make(self, name, data=b"the content\n"):
        with open(self.path(name), "wb") as out:
            out.write(data)
        os.utime(self.path(name), ns=(OLD_NS, OLD_NS))

    def run_program(self, args, keys=()):
        run = talvek_pty.run(args, keys=list(keys), cwd=self.folder)
        terminal_safe(self, run.output)
        return run


class SymbolicLinks(Folder):
    def setUp(self):
        super().setUp()
        self.make("file.txt")
        os.mkdir(self.path("real"))
        self.make(os.path.join("real", "inner.txt"))
        os.symlink("file.txt", self.path("to-file"))
        os.symlink("real", self.path("to-dir"))
        os.symlink("nowhere", self.path("dangling"))
        os.symlink("to-file", self.path("to-link"))

    def test_a_link_as_the_target_is_refused_by_every_operation(self):
        """Whatever the link points at, every operation answers "Access
        denied." before touching anything: "/d" and "/o" neither ask, nor
        wipe, nor delete, and no placeholder appears."""
        before = snapshot(self.folder)
        for link in ("to-file", "To-File", "to-dir", "dangling", "to-link"):
            for operation in OPERATIONS:
                with self.subTest(link=link, operation=operation):
                    run = self.run_program([link, operation], keys=[("Confirm", b"y")])
                    self.assertEqual(run.row(1), "RUNTIME ERROR: Access denied.")
                    self.assertIn("USAGE: ", run.text())
                    self.assertNotIn("Confirm", run.text())
                    self.assertEqual(run.exit_code, 1)
                    self.assertEqual(snapshot(self.folder), before)
        self.assertFalse(os.path.lexists(self.path("nowhere")))

    def test_links_among_the_directories_are_followed(self):
        """A name through a linked directory is the file the user named:
        it is checked, transformed, restored and deleted like any other,
        and the placeholder of "/d" goes beside it and away again."""
        direct = self.run_program(["real/inner.txt", "/c"])
        through = self.run_program(["to-dir/inner.txt", "/c"])
        self.assertEqual(through.exit_code, 0)
        self.assertTrue(through.row(5).startswith("CRC = "), through.text())
        self.assertEqual(through.row(5), direct.row(5))

        for _ in range(2):
            run = self.run_program(["to-dir/inner.txt", "link test 1"])
            self.assertEqual(run.exit_code, 0, run.text())
        with open(self.path("real", "inner.txt"), "rb") as source:
            self.assertEqual(source.read(), b"the content\n")
        self.assertEqual(os.stat(self.path("real", "inner.txt")).st_mtime_ns, OLD_NS)

        run = self.run_program(["to-dir/inner.txt", "/d"], keys=[("Confirm", b"y")])
        self.assertEqual(run.exit_code, 0, run.text())
        self.assertEqual(os.listdir(self.path("real")), [])
        self.assertTrue(os.path.islink(self.path("to-dir")))


def name_pieces():
    """Every byte from 0x01 to 0xFF that a file name on the command line can
    hold (no blank, which ends the name, and no separator), in names short
    enough for the tail."""
    usable = [byte for byte in range(1, 256) if byte not in (0x20, ord("/"), ord("\\"))]
    size = 60
    return [b"n" + bytes(usable[i : i + size]) for i in range(0, len(usable), size)]


def password_pieces():
    """Every byte from 0x01 to 0xFF in passwords of 32 characters at most
    that do not start with "/"; bytes from 0x80 on are no UTF-8, so they
    reach the program as the bytes typed."""
    usable = [byte for byte in range(1, 256)]
    return [b"p" + bytes(usable[i : i + 31]) for i in range(0, len(usable), 31)]


class EveryByte(Folder):
    def test_names_holding_every_byte(self):
        """Such a name finds its file, its attribute report works, and the
        transform runs and is undone, while nothing of the name acts on
        the terminal."""
        for name in name_pieces():
            with self.subTest(name=name):
                self.make(name)
                run = self.run_program([name, "/ca"])
                self.assertEqual(run.exit_code, 0, run.text())
                self.assertIn("Processing Complete.", run.text())
                for _ in range(2):
                    run = self.run_program([name, "hostile bytes"])
                    self.assertEqual(run.exit_code, 0, run.text())
                with open(self.path(name), "rb") as source:
                    self.assertEqual(source.read(), b"the content\n")
                self.assertEqual(os.stat(self.path(name)).st_mtime_ns, OLD_NS)

    def test_passwords_holding_every_byte(self):
        data = bytes(range(256)) * 300
        self.make("data.bin", data)
        for password in password_pieces():
            with self.subTest(password=password):
                run = self.run_program(["data.bin", password])
                self.assertEqual(run.exit_code, 0, run.text())
                with open(self.path("data.bin"), "rb") as source:
                    self.assertNotEqual(source.read(), data)
                self.assertNotIn(password[1:8], run.output)
                run = self.run_program(["data.bin", password])
                self.assertEqual(run.exit_code, 0, run.text())
                with open(self.path("data.bin"), "rb") as source:
                    self.assertEqual(source.read(), data)

    def test_a_typed_pi_is_byte_227(self):
        """A password typed in UTF-8 is the code page 437 password: six π
        transform as six bytes 227 typed raw, so either undoes the other."""
        self.make("data.bin", bytes(range(256)))
        self.assertEqual(self.run_program(["data.bin", "ππππππ"]).exit_code, 0)
        self.assertEqual(self.run_program(["data.bin", b"\xe3" * 6]).exit_code, 0)
        with open(self.path("data.bin"), "rb") as source:
            self.assertEqual(source.read(), bytes(range(256)))


class Environment(Folder):
    def test_the_installed_program_reads_no_environment_variable(self):
        """Only the test build arms a fault plan: the real program given
        one transforms as ever, and it imports no getenv at all."""
        self.make("data.bin", bytes(range(256)))
        env = dict(os.environ, TALVEK_FAULT_PLAN="error pread 1 EIO\nerror pwrite 1 EIO")
        for _ in range(2):
            completed = subprocess.run([TALVEK, "data.bin", "no plan here"], cwd=self.folder, env=env,
                                       capture_output=True)
            self.assertEqual(completed.returncode, 0, completed.stdout)
        with open(self.path("data.bin"), "rb") as source:
            self.assertEqual(source.read(), bytes(range(256)))
        if shutil.which("nm"):
            imports = subprocess.run(["nm", "-D", "--undefined-only", TALVEK], capture_output=True, text=True).stdout
            self.assertNotRegex(imports, r"\bgetenv\b|secure_getenv")


class TailLimit(Folder):
    def test_names_at_the_limit(self):
        """A 124-byte name and "/c" make a 127-character tail, which works;
        a byte more, or the 255-byte name a file system allows, is refused
        whole and nothing is touched."""
        for length, works in ((124, True), (125, False), (255, False)):
            with self.subTest(length=length):
                name = "a" * length
                self.make(name)
                before = snapshot(self.folder)
                run = self.run_program([name, "/c"])
                if works:
                    self.assertEqual(run.exit_code, 0, run.text())
                    self.assertTrue(run.row(5).startswith("CRC = "))
                else:
                    self.assertEqual(run.row(1), "RUNTIME ERROR: Command line is longer than 127 characters.")
                    self.assertEqual(run.exit_code, 1)
                self.assertEqual(snapshot(self.folder), before)
                os.remove(self.path(name))


if __name__ == "__main__":
    unittest.main()
