# SPDX-License-Identifier: MIT
"""The main paths of the real program under valgrind's memcheck, on a
terminal and with output redirected: "/c", a transform and its undoing,
"/ca", "/d" and the usage screen. Any invalid access, use of an
uninitialised value or leak fails the test."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_pty  # noqa: E402

TALVEK = os.environ.get("TALVEK_BINARY", "talvek")
VALGRIND = os.environ.get("TALVEK_VALGRIND", "valgrind")
ERRORS = 99

CASES = [
    ("check value", ["data.bin", "/c"], ()),
    ("transform", ["data.bin", "under valgrind"], ()),
    ("transform undone", ["data.bin", "under valgrind"], ()),
    ("attribute report", ["data.bin", "/ca"], ()),
    ("overwrite and delete", ["doomed.bin", "/d"], (("Confirm", b"y"),)),
    ("usage screen", [], ()),
]


class Memcheck(unittest.TestCase):
    def setUp(self):
        if subprocess.run(["sh", "-c", 'command -v "$0"', VALGRIND], capture_output=True).returncode != 0:
            self.fail("valgrind is not installed (Debian package valgrind)")

    def memcheck(self, folder, args, keys, on_terminal):
        log = os.path.join(folder, "memcheck.log")
        command = ["--error-exitcode=%d" % ERRORS, "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                   "--track-origins=yes", "--log-file=" + log, TALVEK, *args]
        if on_terminal:
            talvek_pty.BINARY = VALGRIND
            code = talvek_pty.run(command, keys=list(keys), cwd=folder, timeout=300).exit_code
        else:
            code = subprocess.run([VALGRIND, *command], cwd=folder, input=b"y", capture_output=True,
                                  timeout=300).returncode
        with open(log) as report:
            text = report.read()
        self.assertNotEqual(code, ERRORS, text)
        self.assertIn(code, (0, 1), text)
        self.assertIn("ERROR SUMMARY: 0 errors", text)

    def test_main_paths(self):
        data = bytes(range(256)) * 400
        for on_terminal in (True, False):
            with tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "data.bin"), "wb") as out:
                    out.write(data)
                with open(os.path.join(folder, "doomed.bin"), "wb") as out:
                    out.write(data[:70000])
                for name, args, keys in CASES:
                    with self.subTest(case=name, terminal=on_terminal):
                        self.memcheck(folder, args, keys, on_terminal)
                with open(os.path.join(folder, "data.bin"), "rb") as source:
                    self.assertEqual(source.read(), data)
                self.assertFalse(os.path.exists(os.path.join(folder, "doomed.bin")))


if __name__ == "__main__":
    unittest.main()
