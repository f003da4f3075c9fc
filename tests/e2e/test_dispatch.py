# SPDX-License-Identifier: MIT
"""The target checks and the dispatch, seen on a real terminal: row 1 of
each refusal, followed by the usage screen, and the file left alone."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import talvek_pty  # noqa: E402

USAGE_ROW = 6
DISPATCH_ROWS = os.path.join(os.path.dirname(__file__), "..", "frontend", "dispatch_rows.tsv")


def dispatch_rows():
    """The refusal rows that the in-process dispatch tests read too: what is
    typed after the program's name, and row 1."""
    rows = []
    with open(DISPATCH_ROWS, encoding="utf-8") as table:
        for line in table.read().split("\n"):
            if line and not line.startswith("#") and "\t" in line:
                typed, _, row = line.partition("\t")
                rows.append((typed, row))
    return rows


class Refusals(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name

    def tearDown(self):
        for root, dirs, files in os.walk(self.path):
            for name in dirs + files:
                full = os.path.join(root, name)
                if not os.path.islink(full):
                    os.chmod(full, 0o700)
        self.dir.cleanup()

    def make(self, name, content=b"hello", mode=None):
        full = os.path.join(self.path, name)
        with open(full, "wb") as out:
            out.write(content)
        if mode is not None:
            os.chmod(full, mode)
        return full

    def first_row(self, *args):
        run = talvek_pty.run(list(args), cwd=self.path)
        if run.row(1).startswith("RUNTIME ERROR: "):
            self.assertTrue(run.text().count("USAGE: ") == 1, "the usage screen follows:\n" + run.text())
            self.assertEqual(run.exit_code, 1)
            self.assertEqual(run.bells, 1)
        return run.row(1), run

    def test_refusals_of_the_shared_table(self):
        self.make("notes.txt")
        self.make("locked.txt", mode=0o444)
        os.mkdir(os.path.join(self.path, "Docs"))
        os.mkfifo(os.path.join(self.path, "pipe"))
        rows = dispatch_rows()
        self.assertGreaterEqual(len(rows), 30, "the table is read")
        for typed, expected in rows:
            # The name is one argument and the rest of the line another, as
            # a shell would pass "name" "parameter".
            name, blank, param = typed.partition(" ")
            with self.subTest(typed=typed):
                row, _ = self.first_row(name, *([param] if blank else []))
                self.assertEqual(row, expected)
        with open(os.path.join(self.path, "notes.txt"), "rb") as source:
            self.assertEqual(source.read(), b"hello")

    def test_password_bounds(self):
        self.make("notes.txt")
        # The refusal takes two rows, so the usage screen scrolls the first away.
        row, run = self.first_row("notes.txt", "p" * 33)
        self.assertEqual(row, " is out of bounds.")
        self.assertNotIn(b"ppppp", run.output, "the password never reaches the terminal")
        for length in (5, 32):
            with self.subTest(length=length):
                _, run = self.first_row("notes.txt", "k" * length)
                self.assertEqual(run.row(5), "Processing Complete.")
                self.assertEqual(run.exit_code, 0)

    def test_x_c_is_the_check_value_on_a_writable_file(self):
        self.make("notes.txt")
        _, run = self.first_row("notes.txt", "x/c")
        self.assertTrue(run.row(5).startswith("CRC = "), run.text())


class AttributeOptions(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.file = os.path.join(self.dir.name, "notes.txt")
        with open(self.file, "wb") as out:
            out.write(b"data")
        os.chmod(self.file, 0o644)

    def tearDown(self):
        os.chmod(self.file, 0o644)
        self.dir.cleanup()

    def dosattrib(self):
        completed = subprocess.run(["getfattr", "--only-values", "-n", "user.DOSATTRIB", self.file],
                                   capture_output=True)
        return completed.stdout.decode() if completed.returncode == 0 else None

    def test_changes_are_what_samba_and_wine_read(self):
        run = talvek_pty.run(["notes.txt", "/+h"], cwd=self.dir.name)
        self.assertEqual(run.row(5), "File Notes.txt is now marked hidden.")
        self.assertEqual(run.bells, 0)
        self.assertEqual(self.dosattrib(), "0x22")
        talvek_pty.run(["notes.txt", "/+S"], cwd=self.dir.name)
        self.assertEqual(self.dosattrib(), "0x26")
        run = talvek_pty.run(["notes.txt", "/+r"], cwd=self.dir.name)
        self.assertEqual(stat.S_IMODE(os.stat(self.file).st_mode), 0o444)
        self.assertEqual(self.dosattrib(), "0x27", "read-only in the record too, where Samba reads it")
        run = talvek_pty.run(["notes.txt", "/ca"], cwd=self.dir.name)
        self.assertEqual(run.rows()[4:15], [
            "Notes.txt's current attribute settings are:", "",
            "Marked Read-only.", "", "Marked Hidden.", "", "Marked System.", "",
            "Archive bit is on.", "", "Processing Complete."])
        self.assertEqual(run.exit_code, 0)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run the program as another user")
    def test_a_record_the_user_may_not_read_is_never_written_over(self):
        # A write-only file of uid 65534: the system refuses that user the
        # record, so its bits are not known and nothing may be written.
        os.chmod(self.dir.name, 0o755)
        os.setxattr(self.file, "user.DOSATTRIB", b"0x24")
        os.chown(self.file, 65534, 65534)
        os.chmod(self.file, 0o200)
        for option in ["/ca", "/+h", "/-a", "/+r"]:
            with self.subTest(option=option):
                completed = subprocess.run([talvek_pty.BINARY, "notes.txt", option], cwd=self.dir.name,
                                           capture_output=True, user=65534, group=65534, extra_groups=[])
                self.assertEqual(completed.stdout.decode().split("\n")[0], "RUNTIME ERROR: Access denied.")
                self.assertEqual(completed.returncode, 1)
                self.assertEqual(self.dosattrib(), "0x24")
                self.assertEqual(stat.S_IMODE(os.stat(self.file).st_mode), 0o200)


if __name__ == "__main__":
    unittest.main()
