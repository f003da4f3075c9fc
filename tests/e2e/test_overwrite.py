# SPDX-License-Identifier: MIT
"""The overwrite and the overwrite-and-delete with keys typed at a real
terminal."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import talvek_pty  # noqa: E402

PROMPT = "Confirm this action [(Y)es/(N)o]?"
PLACEHOLDER = os.fsdecode(b"\xff")


class Overwrite(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name
        self.file = os.path.join(self.path, "notes.txt")
        with open(self.file, "wb") as out:
            out.write(os.urandom(70000))
        os.utime(self.file, ns=(1_000_000_000_123, 600_000_000_123_456_789))

    def tearDown(self):
        self.dir.cleanup()

    def run_with(self, option, keys):
        return talvek_pty.run(["notes.txt", option], cwd=self.path, keys=[(PROMPT, key) for key in keys])

    def test_no_leaves_the_file_and_its_time(self):
        with open(self.file, "rb") as source:
            before = source.read()
        for key in (b"n", b"N"):
            with self.subTest(key=key):
                run = self.run_with("/d", [key])
                self.assertEqual(run.row(5), "File Notes.txt will be overwritten then deleted.")
                self.assertEqual(run.row(6), "The data will not be recoverable by any method.")
                self.assertEqual(run.row(8), PROMPT)
                self.assertEqual(run.row(10), "Terminated by user. No processing performed on Notes.txt.")
                self.assertEqual(run.exit_code, 0)
                with open(self.file, "rb") as source:
                    self.assertEqual(source.read(), before)
                self.assertEqual(os.stat(self.file).st_mtime_ns, 600_000_000_123_456_789)

    def test_other_keys_ring_the_bell_without_repeating_the_prompt(self):
        run = self.run_with("/o", [b"x", b"\x1b[A", b"y"])
        # x, then the cursor key as two answers (0 and its scan code), then
        # the bell at the end.
        self.assertEqual(run.bells, 4)
        self.assertEqual(run.text().count("Confirm this action"), 0, "the dialog rows were cleared")
        self.assertEqual(run.row(5), "File Notes.txt is 70000 bytes long..")
        self.assertEqual([run.row(7), run.row(8)], ["PASS 1", "Processing.."])
        self.assertEqual(run.row(16), "Notes.txt has been overwritten only.")
        self.assertEqual(run.row(18), "Processing Complete.")
        self.assertEqual(run.exit_code, 0)
        with open(self.file, "rb") as source:
            content = source.read()
        self.assertEqual(len(content), 70000)
        self.assertEqual(len(set(content)), 1, "every byte is the one value of pass 3")

    def test_delete_removes_the_file_and_leaves_an_existing_placeholder_alone(self):
        unrelated = os.path.join(self.path, PLACEHOLDER)
        with open(unrelated, "wb") as out:
            out.write(b"not ours")
        os.utime(unrelated, ns=(1, 2_000_000_000))
        run = self.run_with("/d", [b"y"])
        self.assertFalse(os.path.exists(self.file))
        self.assertEqual(run.row(16), "Deleting Notes.txt.")
        self.assertEqual(run.row(18), "Notes.txt deleted.")
        self.assertEqual(run.exit_code, 0)
        with open(unrelated, "rb") as source:
            self.assertEqual(source.read(), b"not ours")
        self.assertEqual(os.stat(unrelated).st_mtime_ns, 2_000_000_000)

    def test_delete_in_another_directory_leaves_no_placeholder(self):
        os.mkdir(os.path.join(self.path, "sub"))
        target = os.path.join(self.path, "sub", "Report.TXT")
        os.rename(self.file, target)
        run = talvek_pty.run(["sub/Report.TXT", "/d"], cwd=self.path, keys=[(PROMPT, b"Y")])
        self.assertEqual(run.row(18), "Sub/report.txt deleted.")
        self.assertEqual(os.listdir(os.path.join(self.path, "sub")), [])
        self.assertEqual(sorted(os.listdir(self.path)), ["sub"])

    def test_a_key_typed_before_the_question_does_not_answer_it(self):
        with open(self.file, "rb") as source:
            before = source.read()
        for rows, columns in ((25, 80), (20, 60)):
            with self.subTest(size="%dx%d" % (columns, rows)):
                run = talvek_pty.run(["notes.txt", "/d"], cwd=self.path, rows=rows, columns=columns,
                                     typed_ahead=b"y", keys=[(PROMPT, b"n")])
                self.assertIn("Terminated by user. No processing performed on Notes.txt.", run.text())
                self.assertEqual(run.exit_code, 0)
                with open(self.file, "rb") as source:
                    self.assertEqual(source.read(), before)
                self.assertEqual(os.stat(self.file).st_mtime_ns, 600_000_000_123_456_789)

    def test_a_failed_read_of_the_answer_is_reported_and_changes_nothing(self):
        # The file starts with the answer that a closed input, taken over by
        # the file, would have given.
        content = b"y" + os.urandom(5000)
        with open(self.file, "wb") as out:
            out.write(content)
        os.utime(self.file, ns=(1, 600_000_000_123_456_789))
        inputs = {"closed": "<&-", "a folder": "< ."}
        for option in ("/d", "/o"):
            for name, redirection in inputs.items():
                with self.subTest(option=option, input=name):
                    completed = subprocess.run(
                        ["sh", "-c", 'exec "$0" notes.txt %s %s' % (option, redirection), talvek_pty.BINARY],
                        cwd=self.path, capture_output=True, timeout=60)
                    text = completed.stdout.decode("utf-8")
                    self.assertTrue(text.startswith("RUNTIME ERROR: Unable to read the answer from the keyboard.\n"), text)
                    self.assertEqual(completed.stderr.decode("utf-8"),
                                     "RUNTIME ERROR: Unable to read the answer from the keyboard.\n")
                    self.assertEqual(completed.returncode, 1)
                    with open(self.file, "rb") as source:
                        self.assertEqual(source.read(), content)
                    self.assertEqual(os.stat(self.file).st_mtime_ns, 600_000_000_123_456_789)

    def test_end_of_input_counts_as_no(self):
        code, text = talvek_pty.run_plain(["notes.txt", "/d"], cwd=self.path, stdin=b"")
        self.assertIn("Terminated by user. No processing performed on Notes.txt.", text)
        self.assertEqual(code, 0)
        self.assertTrue(os.path.exists(self.file))


if __name__ == "__main__":
    unittest.main()
