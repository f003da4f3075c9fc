# SPDX-License-Identifier: MIT
"""End-to-end runs of talvek.exe under Wine, output redirected: the usage
screen as plain text, the transform, the check value, the attribute
options, names as Windows resolves them, and the confirmed overwrite; and
a few runs in Wine's console in a pseudo-terminal."""

import contextlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

from wine_runs import EXE, RUN_TIMEOUT, STAMP_NS, WINE, WineTest, pseudo_random_bytes, unread_bytes, wait_until, windows

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_pty  # noqa: E402  (the pseudo-terminal harness of the Linux runs)


class UsageScreen(WineTest):
    def test_no_arguments_give_the_report_and_the_usage_screen_as_plain_text(self):
        code, text = windows([], self.dir)
        self.assertEqual(code, 1)
        lines = text.split("\n")
        self.assertEqual(lines[0], "RUNTIME ERROR: No Command Line Parameters.")
        self.assertIn(
            "USAGE: [drive:][path] talvek [drive:][path] <filename.ext> {password\u2502options}",
            lines,
        )
        self.assertIn("PI (\u03c0) symbol.", text)
        self.assertFalse([c for c in text if ord(c) < 32 and c != "\n"], "no control characters")


class Transform(WineTest):
    def test_a_second_run_gives_the_same_bytes_and_the_time_stays(self):
        original = pseudo_random_bytes(70_000, 1)  # three chunks
        self.make("data.bin", original)
        code, text = windows(["data.bin", "secret5"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertIn("Processing Complete.", text)
        scrambled = self.read("data.bin")
        self.assertEqual(len(scrambled), len(original))
        self.assertNotEqual(scrambled, original)
        self.assertEqual(self.mtime_ns("data.bin"), STAMP_NS)
        code, text = windows(["data.bin", "secret5"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertEqual(self.read("data.bin"), original)
        self.assertEqual(self.mtime_ns("data.bin"), STAMP_NS)

    def test_an_empty_file_completes_untouched(self):
        self.make("empty.txt", b"")
        code, text = windows(["empty.txt", "secret5"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertIn("Processing Complete.", text)
        self.assertEqual(self.read("empty.txt"), b"")
        self.assertEqual(self.mtime_ns("empty.txt"), STAMP_NS)

    def test_a_read_only_file_is_refused_and_left_as_it_was(self):
        self.make("notes.txt", b"hello there")
        os.chmod(self.path("notes.txt"), 0o444)
        code, text = windows(["notes.txt", "secret5"], self.dir)
        self.assertEqual(code, 1, text)
        self.assertTrue(text.startswith("RUNTIME ERROR: "), text)
        self.assertEqual(self.read("notes.txt"), b"hello there")


class KilledTransform(WineTest):
    """A transform killed part way leaves its journal beside the file, and
    the same command finishes it, from either build."""

    JOURNAL = re.compile(r"data\.bin\.talvek-journal-[0-9a-f]{16}$")

    def journals(self):
        return [name for name in os.listdir(self.dir) if self.JOURNAL.match(name)]

    def test_the_same_command_finishes_it(self):
        original = pseudo_random_bytes(60 << 20, 3)
        self.make("data.bin", original)
        process = subprocess.Popen([WINE, EXE, "data.bin", "secret5"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            # Killed once its journal is there and the file has begun to change.
            wait_until(lambda: self.journals() and self.read_start("data.bin") != original[:1],
                       "the transform under way")
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait(timeout=RUN_TIMEOUT)
        self.assertEqual(len(self.journals()), 1)
        self.assertNotEqual(self.mtime_ns("data.bin"), STAMP_NS, "the run had not begun to write")
        code, text = windows(["data.bin", "wrongpass"], self.dir)
        self.assertEqual(code, 1, text)
        self.assertIn("Data.bin was begun with another password; nothing changed.", text)
        code, text = windows(["data.bin", "secret5"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertIn("Processing Complete.", text)
        self.assertEqual(self.mtime_ns("data.bin"), STAMP_NS)
        self.assertEqual(os.listdir(self.dir), ["data.bin"])
        code, text = windows(["data.bin", "secret5"], self.dir)
        self.assertEqual((code, self.read("data.bin")), (0, original), text)


class CheckValue(WineTest):
    def test_the_worked_values(self):
        cases = [
            (b"", "1000"),
            (b"A", "1041"),
            (b"123456789", "1839"),
            (b"1" * 4096 + b"AB", "7370"),
            (bytes(65536), "0"),
        ]
        for data, value in cases:
            with self.subTest(size=len(data)):
                self.make("file.bin", data)
                code, text = windows(["file.bin", "/c"], self.dir)
                self.assertEqual(code, 0, text)
                self.assertIn("CRC = " + value, text.split("\n"))


class Attributes(WineTest):
    def test_hidden_then_the_report(self):
        self.make("notes.txt", b"hello")
        code, text = windows(["notes.txt", "/+h"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertIn("File Notes.txt is now marked hidden.", text)
        code, text = windows(["notes.txt", "/ca"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertIn("Marked Hidden.", text.split("\n"))
        self.assertNotIn("Marked System.", text.split("\n"))
        # Wine keeps it where Samba and the Linux build read it.
        stored = int(os.getxattr(self.path("notes.txt"), "user.DOSATTRIB").rstrip(b"\0"), 16)
        self.assertEqual(stored & 0x06, 0x02)

    def test_read_only_is_the_permission_bits(self):
        self.make("notes.txt", b"hello")
        code, text = windows(["notes.txt", "/+r"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertEqual(os.stat(self.path("notes.txt")).st_mode & 0o222, 0)
        code, text = windows(["notes.txt", "/-r"], self.dir)
        self.assertEqual(code, 0, text)
        self.assertIn("File Notes.txt is no longer marked Read-only.", text)
        self.assertNotEqual(os.stat(self.path("notes.txt")).st_mode & 0o200, 0)


class Names(WineTest):
    def test_names_resolve_as_on_windows(self):
        os.mkdir(self.path("Sub"))
        self.make(os.path.join("Sub", "notes.txt"), b"A")
        self.make("caf\u00e9.txt", b"A")
        cases = ["sub\\NOTES.TXT", "Sub/notes.txt", "caf\u00e9.txt"]
        for name in cases:
            with self.subTest(name=name):
                code, text = windows([name, "/c"], self.dir)
                self.assertEqual(code, 0, text)
                self.assertIn("CRC = 1041", text.split("\n"))

    def test_missing_files_and_devices_are_refused(self):
        for name in ["missing.txt", "nodir\\missing.txt", "NUL", "CON"]:
            with self.subTest(name=name):
                code, text = windows([name, "/c"], self.dir)
                self.assertEqual(code, 1, text)
                self.assertTrue(text.startswith("RUNTIME ERROR: "), text)


class Overwrite(WineTest):
    @contextlib.contextmanager
    def at_the_question(self, args):
        """The program started on args and waiting at its question: a key
        that is no answer has been taken, so the question waits again."""
        with subprocess.Popen([WINE, EXE] + args, cwd=self.dir, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE) as process:
            process.stdin.write(b"x")
            process.stdin.flush()
            wait_until(lambda: unread_bytes(process.stdin) == 0, "the key taken at the question")
            yield process

    def test_yes_deletes_and_leaves_no_placeholder(self):
        self.make("secret.txt", b"top secret " * 1000)
        code, text = windows(["secret.txt", "/d"], self.dir, stdin=b"Y")
        self.assertEqual(code, 0, text)
        self.assertIn("Secret.txt deleted.", text)
        self.assertEqual(os.listdir(self.dir), [])

    def test_no_and_the_end_of_input_leave_the_file(self):
        for keys in [b"N", b""]:
            with self.subTest(keys=keys):
                self.make("secret.txt", b"top secret")
                code, text = windows(["secret.txt", "/o"], self.dir, stdin=keys)
                self.assertEqual(code, 0, text)
                self.assertIn("Terminated by user. No processing performed on Secret.txt.", text)
                self.assertEqual(self.read("secret.txt"), b"top secret")

    def test_ctrl_c_at_the_question_ends_the_run_with_the_file_untouched(self):
        self.make("secret.txt", b"top secret")
        with self.at_the_question(["secret.txt", "/d"]) as process:
            os.kill(process.pid, signal.SIGINT)
            process.stdout.read()
            self.assertNotEqual(process.wait(timeout=60), 0)
        self.assertEqual(self.read("secret.txt"), b"top secret")

    def test_a_run_waiting_at_the_question_keeps_other_runs_out(self):
        """The overwrite holds the file from before its question: a second
        run, writing or reading, is refused with the sharing violation and
        changes nothing; once the first has ended, the file is free."""
        self.make("secret.txt", b"top secret")
        with self.at_the_question(["secret.txt", "/o"]) as process:
            for args, report in ((["secret.txt", "secret5"], "the file"), (["secret.txt", "/c"], "Secret.txt"),
                                 (["secret.txt", "/d"], "Secret.txt")):
                code, text = windows(args, self.dir, stdin=b"Y")
                self.assertEqual(code, 1, text)
                self.assertEqual(text.split("\n")[0], "RUNTIME ERROR:  288  while trying to open %s." % report)
            process.stdin.write(b"N")
            process.stdin.close()
            process.stdout.read()
            self.assertEqual(process.wait(timeout=60), 0)
        self.assertEqual(self.read("secret.txt"), b"top secret")
        self.assertEqual(self.mtime_ns("secret.txt"), STAMP_NS)
        code, text = windows(["secret.txt", "/c"], self.dir)
        self.assertEqual(code, 0, text)

    def test_ctrl_c_waits_for_the_pass_on_disk(self):
        # Wine turns SIGINT into the console's Ctrl+C event.
        size = 400_000_000
        with open(self.path("big.bin"), "wb") as out:
            out.truncate(size)
        with subprocess.Popen(
            [WINE, EXE, "big.bin", "/o"], cwd=self.dir, stdin=subprocess.PIPE, stdout=subprocess.PIPE
        ) as process:
            process.stdin.write(b"Y")
            process.stdin.close()
            wait_until(
                lambda: process.poll() is not None or self.read_start("big.bin") == b"1",
                "pass 1 under way",
            )
            ended_early = process.poll() is not None
            if not ended_early:
                os.kill(process.pid, signal.SIGINT)
            text = process.stdout.read().decode("utf-8").replace("\r\n", "\n")
            code = process.wait(timeout=180)
        if ended_early:
            self.skipTest("the overwrite ended before the interrupt could be sent")
        self.assertEqual(code, 1, text)
        found = re.search(r"Interrupted after pass (\d) of 3 on Big\.bin\.", text)
        self.assertTrue(found, text)
        if found.group(1) != "3":
            fill = {"1": b"1", "2": b"0"}[found.group(1)]
            data = self.read("big.bin")
            self.assertEqual(len(data), size)
            self.assertEqual(data.count(fill), size, "the pass was written whole")


class AnotherUsersLink(WineTest):
    """Another user's link among the folders of the typed name, which Wine
    shows as the folder it points to: the run answers as the Linux build
    does, "Path not found.", and root's file beyond it is never read,
    transformed, overwritten or deleted, whether the link was there before
    the run, comes at the question, or is flipped in and out all along."""

    # Flips of the folder for the race below; TALVEK_WINE_FLIPS for a soak.
    RACE_RUNS = int(os.environ.get("TALVEK_WINE_FLIPS", "12"))

    def setUp(self):
        super().setUp()
        if os.geteuid() != 0:
            self.skipTest("making another user's link needs root")
        self.victim = self.path("victim")
        os.mkdir(self.victim)
        self.secret = b"root's own bytes " * 4096
        self.make(os.path.join("victim", "data.bin"), self.secret)
        os.mkdir(self.path("mal"))
        os.chown(self.path("mal"), 65534, 65534)

    def place_link(self):
        os.symlink(self.victim, self.path("mal/docs"))
        os.lchown(self.path("mal/docs"), 65534, 65534)

    def assert_victim_untouched(self):
        self.assertEqual(os.listdir(self.victim), ["data.bin"])
        self.assertEqual(self.read("victim/data.bin"), self.secret)
        self.assertEqual(self.mtime_ns("victim/data.bin"), STAMP_NS)

    def test_a_link_placed_before_the_run_answers_path_not_found(self):
        self.place_link()
        for args, keys in ((["secret1"], b""), (["/d"], b"Y"), (["/o"], b"Y"), (["/c"], b""), (["/+h"], b"")):
            with self.subTest(args=args):
                code, text = windows(["mal\\docs\\data.bin"] + args, self.dir, stdin=keys)
                self.assertEqual(code, 1, text)
                self.assertEqual(text.split("\n")[0], "RUNTIME ERROR: Path not found.")
                self.assert_victim_untouched()

    def test_a_link_swapped_in_at_the_question_changes_nothing_beyond_it(self):
        os.mkdir(self.path("mal/docs"))
        self.make("mal/docs/data.bin", b"the decoy")
        with subprocess.Popen([WINE, EXE, "mal\\docs\\data.bin", "/d"], cwd=self.dir, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE) as process:
            process.stdin.write(b"x")
            process.stdin.flush()
            wait_until(lambda: unread_bytes(process.stdin) == 0, "the key taken at the question")
            os.rename(self.path("mal/docs"), self.path("mal/decoy"))
            self.place_link()
            process.stdin.write(b"Y")
            process.stdin.close()
            process.stdout.read()
            process.wait(timeout=RUN_TIMEOUT)
        self.assert_victim_untouched()

    def test_a_link_flipped_in_and_out_never_reaches_the_file_beyond_it(self):
        os.mkdir(self.path("mal/decoy"))
        self.make("mal/decoy/data.bin", b"the decoy " * 1000)
        docs = self.path("mal/docs")
        flipping = threading.Event()
        flipping.set()

        def flip():
            # The real folder and the link take turns under the same name.
            while flipping.is_set():
                os.rename(self.path("mal/decoy"), docs)
                os.rename(docs, self.path("mal/decoy"))
                self.place_link()
                os.unlink(docs)

        flipper = threading.Thread(target=flip)
        flipper.start()
        try:
            for run in range(self.RACE_RUNS):
                # A decoy deleted by "/d" comes back; the folder may be
                # on its way at that moment.
                with contextlib.suppress(OSError):
                    if not os.path.exists(self.path("mal/decoy/data.bin")):
                        self.make("mal/decoy/data.bin", b"the decoy " * 1000)
                args = ["secret1"] if run % 2 == 0 else ["/d"]
                windows(["mal\\docs\\data.bin"] + args, self.dir, stdin=b"Y")
                self.assert_victim_untouched()
        finally:
            flipping.clear()
            flipper.join()


class WineConsole(WineTest):
    """Wine's console in a terminal takes the virtual terminal mode but shows
    the sequences as text, so the program gives it the plain screen; the
    keys come from the console's key events."""

    def setUp(self):
        super().setUp()
        launcher = self.path("talvek-under-wine")
        with open(launcher, "w") as out:
            out.write('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (WINE, EXE))
        os.chmod(launcher, 0o755)
        talvek_pty.BINARY = launcher

    def test_the_usage_screen_in_the_console(self):
        run = talvek_pty.run([], cwd=self.dir)
        self.assertEqual(run.exit_code, 1)
        self.assertEqual(run.row(1), "RUNTIME ERROR: No Command Line Parameters.")
        self.assertIn("{password\u2502options}", run.text())
        self.assertIn("PI (\u03c0) symbol.", run.text())

    def test_keys_typed_at_the_confirmation(self):
        # F1 and cursor up are two keys each, neither of them an answer.
        for keys, untouched in [([b"n"], True), ([b"\x1bOP", b"N"], True), ([b"\x1b[A", b"y"], False)]:
            with self.subTest(keys=keys):
                self.make("notes.txt", b"top secret")
                run = talvek_pty.run(["notes.txt", "/o"], keys=[("", key) for key in keys], cwd=self.dir)
                self.assertEqual(run.exit_code, 0, run.text())
                self.assertEqual(self.read("notes.txt") == b"top secret", untouched, run.text())

    def test_question_on_the_console_with_output_redirected(self):
        self.make("notes.txt", b"top secret")
        with tempfile.TemporaryFile() as log:
            run = talvek_pty.run(["notes.txt", "/d"], keys=[("Confirm this action", b"n")], cwd=self.dir,
                                 stdout=log, timeout=RUN_TIMEOUT)
            log.seek(0)
            logged = log.read().decode("utf-8").replace("\r\n", "\n")
        self.assertEqual(run.exit_code, 0, run.text())
        self.assertIn("Confirm this action [(Y)es/(N)o]?", run.text())
        self.assertTrue(logged.endswith("Terminated by user. No processing performed on Notes.txt.\n"), logged)
        self.assertEqual(self.read("notes.txt"), b"top secret")


if __name__ == "__main__":
    unittest.main()
