# SPDX-License-Identifier: MIT
"""The screen and the terminal at the edges, in real pseudo-terminals of
80x25 (the full screen) and 60x20 (too small for it: the plain form):
Ctrl+Z and fg at the question, the question with standard output
redirected, a name that holds a blank, an altered maker's notice, and
standard output that cannot be written."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import talvek_pty  # noqa: E402

PROMPT = "Confirm this action [(Y)es/(N)o]?"
SIZES = ((25, 80), (20, 60))
OLD_NS = 600_000_000_123_456_789
SHELL_PROMPT = "ready> "


def plain_output(run):
    """What the plain form wrote to the terminal, as lines."""
    return run.output.decode("utf-8", "replace").replace("\r\n", "\n")


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = self.dir.name

    def tearDown(self):
        self.dir.cleanup()

    def make(self, name, content):
        path = os.path.join(self.path, name)
        with open(path, "wb") as out:
            out.write(content)
        os.utime(path, ns=(OLD_NS, OLD_NS))
        return path

    def assertUnchanged(self, path, content):
        with open(path, "rb") as source:
            self.assertEqual(source.read(), content, path)
        self.assertEqual(os.stat(path).st_mtime_ns, OLD_NS, path)


class StopAndContinue(Folder):
    def test_ctrl_z_then_fg_at_the_question(self):
        """In a shell with job control: while stopped the shell's prompt is
        usable; after fg the question is shown again and one key, without
        Enter, answers it."""
        content = os.urandom(70000)
        file = self.make("notes.txt", content)
        env = dict(os.environ, PS1=SHELL_PROMPT, HOME=self.path)
        for rows, columns in SIZES:
            with self.subTest(size="%dx%d" % (columns, rows)):
                full = columns >= 80
                # The full screen is drawn again from the model after fg,
                # over the shell's lines; the plain form writes the question
                # again below them.
                if full:
                    shown_again = lambda shown: PROMPT in shown and "Stopped" not in shown  # noqa: E731
                else:
                    shown_again = lambda shown: shown.count(PROMPT) == 2  # noqa: E731
                keys = [
                    (SHELL_PROMPT, ("%s notes.txt /o\r" % talvek_pty.BINARY).encode()),
                    (PROMPT, b"\x1a"),
                    ("Stopped", b"fg\r"),
                    (shown_again, b"y"),
                    ("Processing Complete.", b"echo status=$?\r"),
                    ("status=", b"exit\r"),
                ]
                run = talvek_pty.run([], keys=keys, cwd=self.path, rows=rows, columns=columns, env=env,
                                     command=["bash", "--norc", "--noprofile", "--noediting", "-i"])
                self.assertEqual(run.exit_code, 0)
                self.assertIn("status=0", run.text())
                self.assertIn("Notes.txt has been overwritten only.", run.text())
                if full:
                    self.assertEqual(run.row(1), talvek_pty.banner())
                    self.assertEqual(run.row(18), "Processing Complete.")
                with open(file, "rb") as source:
                    overwritten = source.read()
                self.assertEqual(len(overwritten), len(content))
                self.assertEqual(len(set(overwritten)), 1)
                with open(file, "wb") as out:
                    out.write(content)


    def test_ctrl_z_where_no_shell_can_continue_the_run(self):
        """With no shell of the session to continue it, the system does not
        stop the run: the terminal is taken again at once and the key that
        follows is still read raw."""
        content = b"top secret"
        file = self.make("notes.txt", content)
        run = talvek_pty.run(["notes.txt", "/o"], keys=[(PROMPT, b"\x1a"), (PROMPT, b"n")], cwd=self.path)
        self.assertEqual(run.exit_code, 0)
        self.assertEqual(run.row(10), "Terminated by user. No processing performed on Notes.txt.")
        self.assertUnchanged(file, content)


class RedirectedOutput(Folder):
    def test_question_is_on_the_terminal_and_the_final_screen_in_the_file(self):
        content = os.urandom(5000)
        file = self.make("notes.txt", content)
        for rows, columns in SIZES:
            with self.subTest(size="%dx%d" % (columns, rows)):
                with tempfile.TemporaryFile() as log:
                    run = talvek_pty.run(["notes.txt", "/d"], keys=[(PROMPT, b"n")], cwd=self.path, rows=rows,
                                         columns=columns, stdout=log)
                    log.seek(0)
                    logged = log.read().decode("utf-8")
                self.assertEqual(run.exit_code, 0)
                shown = plain_output(run)
                self.assertIn("File Notes.txt will be overwritten then deleted.\n", shown)
                self.assertTrue(shown.rstrip().endswith(PROMPT), shown)
                self.assertNotIn("\x1b", shown, "the question is plain text")
                self.assertIn(PROMPT + "\n", logged)
                self.assertTrue(logged.endswith("Terminated by user. No processing performed on Notes.txt.\n"),
                                logged)
                self.assertUnchanged(file, content)

    def test_first_line_of_an_error_report_goes_to_standard_error(self):
        completed = subprocess.run([talvek_pty.BINARY, "missing.txt", "/c"], cwd=self.path, capture_output=True,
                                   timeout=60)
        self.assertEqual(completed.returncode, 1)
        errors = completed.stderr.decode("utf-8").splitlines()
        self.assertEqual(len(errors), 1, errors)
        self.assertTrue(errors[0].startswith("RUNTIME ERROR: "), errors)
        self.assertIn(errors[0], completed.stdout.decode("utf-8"))


class NameWithBlank(Folder):
    def test_refused_beside_a_file_named_by_its_first_word(self):
        first = self.make("my", b"the first word's file")
        second = self.make("my file.txt", b"the named file")
        message = "RUNTIME ERROR: File name holds a blank: names with blanks cannot be given."
        for rows, columns in SIZES:
            for parameter in ("/c", "/+h", "secret password"):
                with self.subTest(size="%dx%d" % (columns, rows), parameter=parameter):
                    run = talvek_pty.run(["my file.txt", parameter], cwd=self.path, rows=rows, columns=columns)
                    self.assertEqual(run.exit_code, 1)
                    if columns >= 80:
                        self.assertEqual(run.row(1), message)
                    else:
                        self.assertIn(message + "\n", plain_output(run))
                    self.assertUnchanged(first, b"the first word's file")
                    self.assertUnchanged(second, b"the named file")
                    self.assertEqual(sorted(os.listdir(self.path)), ["my", "my file.txt"])


class TerminalSize(Folder):
    def test_full_screen_from_80x24_plain_text_below(self):
        """The usage screen, the longest the program draws: the full screen
        at 80x25 and 80x24 alike, the plain form (no escape sequences, no
        cursor moves) on anything narrower or lower."""
        full = talvek_pty.run([], cwd=self.path)
        self.assertEqual(full.row(1), "RUNTIME ERROR: No Command Line Parameters.")
        for rows, columns, drawn in ((24, 80, True), (23, 80, False), (25, 79, False), (20, 60, False)):
            with self.subTest(size="%dx%d" % (columns, rows)):
                run = talvek_pty.run([], cwd=self.path, rows=rows, columns=columns)
                self.assertEqual(run.exit_code, 1)
                if drawn:
                    self.assertEqual(run.rows(), full.rows()[:rows])
                    self.assertEqual(run.cursor_row, 24)
                else:
                    self.assertNotIn(b"\x1b", run.output)
                    self.assertTrue(plain_output(run).startswith("RUNTIME ERROR: No Command Line Parameters.\n"))
                    self.assertIn(" /+a = Marks file as Archive.   /-a = Turns off the Archive attribute.\n",
                                  plain_output(run))


class AlteredNotice(Folder):
    def test_ends_at_once_with_no_output_of_any_kind(self):
        """A copy of the program with one letter of the maker's notice
        changed writes nothing at all, not even the terminal's modes."""
        with open(talvek_pty.BINARY, "rb") as source:
            program = source.read()
        notice = b"Copyright (C) 2026 the TALVEK developers."
        self.assertIn(notice, program)
        altered = os.path.join(self.path, "altered")
        with open(altered, "wb") as out:
            out.write(program.replace(notice, notice.replace(b"developers", b"develOpers")))
        os.chmod(altered, 0o755)
        content = b"left alone"
        file = self.make("notes.txt", content)
        for rows, columns in SIZES:
            for args in (["notes.txt", "secret password"], ["notes.txt", "/d"], []):
                with self.subTest(size="%dx%d" % (columns, rows), args=args):
                    run = talvek_pty.run(args, cwd=self.path, rows=rows, columns=columns, command=[altered] + args)
                    self.assertEqual(run.exit_code, 1)
                    self.assertEqual(run.output, b"")
                    self.assertUnchanged(file, content)


class FailedOutput(Folder):
    """The final screen cannot be written: exit status 1 and one line on
    standard error, which says whether the file was changed."""

    def run_into(self, stdout, args):
        completed = subprocess.run([talvek_pty.BINARY] + args, cwd=self.path, stdout=stdout,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        return completed.returncode, completed.stderr.decode("utf-8").splitlines()

    def closed_pipe(self):
        reading, writing = os.pipe()
        os.close(reading)
        return writing

    def test_full_device_and_closed_pipe(self):
        content = os.urandom(40000)
        for where in ("/dev/full", "closed pipe"):
            for args, changed in ((["notes.txt", "/c"], False), (["notes.txt", "secret password"], True)):
                with self.subTest(where=where, args=args):
                    file = self.make("notes.txt", content)
                    if where == "/dev/full":
                        with open("/dev/full", "wb") as full:
                            code, errors = self.run_into(full, args)
                    else:
                        pipe = self.closed_pipe()
                        try:
                            code, errors = self.run_into(pipe, args)
                        finally:
                            os.close(pipe)
                    self.assertEqual(code, 1, "not killed by SIGPIPE, and not a success")
                    self.assertEqual(len(errors), 1, errors)
                    self.assertIn("could not be written to standard output", errors[0])
                    self.assertTrue(errors[0].endswith("the file has been changed." if changed
                                                       else "the file is unchanged."), errors[0])
                    with open(file, "rb") as source:
                        self.assertEqual(source.read() == content, not changed)
                    self.assertEqual(os.stat(file).st_mtime_ns, OLD_NS, "the time is put back either way")


if __name__ == "__main__":
    unittest.main()
