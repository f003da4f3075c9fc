# SPDX-License-Identifier: MIT
"""The Linux build and talvek.exe under Wine on the same files: each
restores what the other transformed, each reports the attributes that the
other set (Wine keeps hidden and system in user.DOSATTRIB as Samba does,
and read-only in the permission bits), each clears the read-only mark that
the other set, and both give the same check values and screens."""

import os
import sys
import unittest

from wine_runs import LINUX, STAMP_NS, WineTest, linux, pseudo_random_bytes, windows

BUILDS = {"Linux": linux, "Windows": windows}


def report_lines(text, keep):
    return [line for line in text.split("\n") if line in keep]


class Interchange(WineTest):
    def test_each_restores_what_the_other_transformed(self):
        original = pseudo_random_bytes(100_000, 2)
        for first, second in [("Linux", "Windows"), ("Windows", "Linux")]:
            with self.subTest(transformed_by=first):
                self.make("data.bin", original)
                code, text = BUILDS[first](["data.bin", "pass", "word"], self.dir)
                self.assertEqual(code, 0, text)
                scrambled = self.read("data.bin")
                self.assertNotEqual(scrambled, original)
                code, text = BUILDS[second](["data.bin", "pass", "word"], self.dir)
                self.assertEqual(code, 0, text)
                self.assertEqual(self.read("data.bin"), original)
                self.assertEqual(self.mtime_ns("data.bin"), STAMP_NS)

    def test_both_give_the_same_bytes_for_the_same_password(self):
        # The second password is typed in UTF-8 and keyed in code page 437.
        original = pseudo_random_bytes(40_000, 3)
        for password in ["Secret_32_characters_long_phrase", "p\u00e4ssw\u00f6rd \u03c0"]:
            with self.subTest(password=password):
                results = {}
                for build, run in BUILDS.items():
                    self.make(build, original)
                    code, text = run([build] + password.split(" "), self.dir)
                    self.assertEqual(code, 0, text)
                    results[build] = self.read(build)
                self.assertEqual(results["Linux"], results["Windows"])

    def test_attributes_set_by_one_are_reported_by_the_other(self):
        # Wine writes only hidden and system and reads every file as
        # archived, so the archive line is left out of the comparison.
        flags = {"Marked Read-only.", "Marked Hidden.", "Marked System."}
        cases = [["/+h"], ["/+s"], ["/+r"], ["/+h", "/+s", "/+r"], ["/+h", "/-h"]]
        for setter, reporter in [("Linux", "Windows"), ("Windows", "Linux")]:
            for options in cases:
                with self.subTest(set_by=setter, options=options):
                    if os.path.exists(self.path("notes.txt")):
                        os.chmod(self.path("notes.txt"), 0o600)
                        os.remove(self.path("notes.txt"))
                    self.make("notes.txt", b"hello")
                    for option in options:
                        code, text = BUILDS[setter](["notes.txt", option], self.dir)
                        self.assertEqual(code, 0, text)
                    _, own = BUILDS[setter](["notes.txt", "/ca"], self.dir)
                    code, other = BUILDS[reporter](["notes.txt", "/ca"], self.dir)
                    self.assertEqual(code, 0, other)
                    self.assertEqual(report_lines(other, flags), report_lines(own, flags))
                    self.assertTrue(report_lines(own, flags) or options == ["/+h", "/-h"])

    def test_read_only_set_by_one_is_cleared_by_the_other(self):
        # The Linux build keeps read-only in the permission bits as well as
        # in bit 0x01 of user.DOSATTRIB (where Samba reads it); Wine reads
        # only the permission bits and, clearing read-only, rewrites the
        # record without that bit. So a file protected by one build is
        # protected under the other, and freed by either.
        refusal = "RUNTIME ERROR: Notes.txt is marked Read-only. Use /-R option first."
        for setter, clearer in [("Linux", "Windows"), ("Windows", "Linux")]:
            for others in [[], ["/+h"]]:
                with self.subTest(set_by=setter, cleared_by=clearer, others=others):
                    if os.path.exists(self.path("notes.txt")):
                        os.chmod(self.path("notes.txt"), 0o600)
                        os.remove(self.path("notes.txt"))
                    self.make("notes.txt", b"hello")
                    for option in others + ["/+r"]:
                        code, text = BUILDS[setter](["notes.txt", option], self.dir)
                        self.assertEqual(code, 0, text)
                    self.assertEqual(os.stat(self.path("notes.txt")).st_mode & 0o222, 0)
                    for build, run in BUILDS.items():
                        code, text = run(["notes.txt", "pass", "word"], self.dir)
                        self.assertEqual((code, text.split("\n")[0]), (1, refusal), build)
                    self.assertEqual(self.read("notes.txt"), b"hello")
                    code, text = BUILDS[clearer](["notes.txt", "/-r"], self.dir)
                    self.assertEqual(code, 0, text)
                    for build, run in BUILDS.items():
                        _, report = run(["notes.txt", "/ca"], self.dir)
                        lines = report.split("\n")
                        self.assertNotIn("Marked Read-only.", lines, build)
                        self.assertEqual("Marked Hidden." in lines, bool(others), build)
                    code, text = BUILDS[setter](["notes.txt", "pass", "word"], self.dir)
                    self.assertEqual(code, 0, text)
                    self.assertNotEqual(self.read("notes.txt"), b"hello")

    def test_check_values_agree(self):
        cases = [b"", b"hello", pseudo_random_bytes(70_000, 4), pseudo_random_bytes(100_001, 5)]
        for data in cases:
            with self.subTest(size=len(data)):
                self.make("file.bin", data)
                _, on_linux = linux(["file.bin", "/c"], self.dir)
                _, on_windows = windows(["file.bin", "/c"], self.dir)
                value = [line for line in on_linux.split("\n") if line.startswith("CRC = ")]
                self.assertEqual(len(value), 1, on_linux)
                self.assertIn(value[0], on_windows.split("\n"))

    def test_the_screens_agree(self):
        self.make("notes.txt", b"hello")
        for args in [[], ["notes.txt"], ["notes.txt", "/x"], ["notes.txt", "abc"], ["missing.txt", "/c"],
                     ["caf\u00e9.txt", "/c"], ["notes.txt", "\u00e4bc"]]:
            with self.subTest(args=args):
                linux_code, on_linux = linux(args, self.dir)
                windows_code, on_windows = windows(args, self.dir)
                self.assertEqual(on_windows, on_linux)
                self.assertEqual(windows_code, linux_code)


if __name__ == "__main__":
    if not LINUX or not os.access(LINUX, os.X_OK):
        print("SKIPPED: no Linux build given (TALVEK_LINUX_BINARY) to compare with")
        sys.exit(77)
    unittest.main()
