# SPDX-License-Identifier: MIT
"""Start-up seen on a real terminal: the error report and the usage screen."""

import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import talvek_pty  # noqa: E402

USAGE_FIRST = "USAGE: [drive:][path] talvek [drive:][path] <filename.ext> {password\u2502options}"


class EmptyCommandLine(unittest.TestCase):
    def test_terminal_shows_report_and_usage_in_green_with_one_bell(self):
        run = talvek_pty.run([])
        self.assertEqual(run.row(1), "RUNTIME ERROR: No Command Line Parameters.")
        self.assertEqual(run.row(2), "")
        self.assertEqual(run.row(6), USAGE_FIRST)
        self.assertIn("(\u03c0)", run.row(10))
        self.assertEqual(run.row(23), " /+a = Marks file as Archive.   /-a = Turns off the Archive attribute.")
        self.assertEqual(run.row(24), "")
        for row, column in ((1, 1), (6, 10), (23, 5)):
            cell = run.cell(row, column)
            self.assertEqual((cell.fg, cell.bg), ("green", "black"))
            self.assertFalse(run.blinks(row, column))
        self.assertEqual(run.bells, 1)
        self.assertEqual(run.cursor_row, 24)
        self.assertFalse(run.cursor_hidden, "the cursor is given back")
        self.assertEqual(run.exit_code, 1)

    def test_redirected_output_is_the_same_23_lines_as_plain_text(self):
        code, text = talvek_pty.run_plain([])
        lines = text.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(len(lines) - 1, 23)
        self.assertEqual(lines[0], "RUNTIME ERROR: No Command Line Parameters.")
        self.assertEqual(lines[5], USAGE_FIRST)
        self.assertNotIn("\x1b", text)
        self.assertEqual(code, 1)


class CommandConventions(unittest.TestCase):
    """--help, -h and --version, as every Linux command answers them."""

    def test_help_shows_the_usage_screen_of_the_empty_command_line_and_succeeds(self):
        empty = talvek_pty.run([])
        code, plain_empty = talvek_pty.run_plain([])
        for word in ("--help", "-h"):
            with self.subTest(word=word):
                run = talvek_pty.run([word])
                self.assertEqual(run.rows()[:22], empty.rows()[1:23])
                self.assertEqual(run.row(5), USAGE_FIRST)
                cell = run.cell(5, 10)
                self.assertEqual((cell.fg, cell.bg), ("green", "black"))
                self.assertEqual(run.bells, 0, "no error, no bell")
                self.assertEqual(run.exit_code, 0)
                code, text = talvek_pty.run_plain([word, "notes.txt"])
                self.assertEqual(text.split("\n"), plain_empty.split("\n")[1:])
                self.assertEqual(code, 0)

    def test_version_gives_the_name_the_version_and_the_licence(self):
        code, text = talvek_pty.run_plain(["--version"])
        lines = text.split("\n")
        self.assertEqual(len(lines), 3, text)
        match = re.fullmatch(r"talvek (\d+)\.(\d)\.(\d)", lines[0])
        self.assertTrue(match, lines[0])
        # The same version as the screens show in their own form.
        _, usage = talvek_pty.run_plain([])
        self.assertIn("TALVEK (tm) V%s.%s%s," % match.groups(), usage)
        self.assertIn("MIT License", lines[1])
        self.assertEqual(code, 0)
        run = talvek_pty.run(["--version"])
        self.assertEqual(run.rows()[:2], lines[:2])
        self.assertEqual(run.exit_code, 0)

    def test_a_file_of_such_a_name_is_reached_through_its_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("--help", "-h", "--version"):
                with self.subTest(name=name):
                    with open(os.path.join(folder, name), "wb") as out:
                        out.write(b"123456789")
                    code, text = talvek_pty.run_plain(["./" + name, "/c"], cwd=folder)
                    self.assertIn("CRC = ", text)
                    self.assertEqual(code, 0)


class HostileText(unittest.TestCase):
    def test_control_bytes_in_a_name_never_reach_the_terminal(self):
        name = "a\x1b[2J\x1b]0;owned\x07b\x9bc"
        run = talvek_pty.run([name, "/c"])
        self.assertNotIn(b"\x1b]0;", run.output)
        self.assertNotIn(b"\x1b[2J\x1b]", run.output)
        self.assertIn("RUNTIME ERROR: File A\u2190[2j\u2190]0;owned", run.row(1))

    def test_tail_over_127_characters_is_refused(self):
        run = talvek_pty.run(["notes.txt", "p" * 118])
        self.assertEqual(run.row(1), "RUNTIME ERROR: Command line is longer than 127 characters.")
        self.assertEqual(run.exit_code, 1)


if __name__ == "__main__":
    unittest.main()
