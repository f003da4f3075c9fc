# SPDX-License-Identifier: MIT
"""The real program under the system's resource limits and beside another
run of itself on the same file: the file size limit met on a chunk
boundary, memory too short to start or to run, too few file descriptors,
thread creation refused, and two runs at once, many times over in parallel
loops. Every case compares the file's bytes and time afterwards."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import talvek_files  # noqa: E402
import talvek_pty  # noqa: E402
from talvek_files import OLD_NS, read, write  # noqa: E402

TALVEK = os.environ.get("TALVEK_BINARY", "talvek")
PRLIMIT = shutil.which("prlimit")
SANITIZED = os.environ.get("TALVEK_SANITIZED") == "1"
PASSWORD = "limits 17"
CHUNK = 30000
NAME = "t.bin"
SHOWN = "T.bin"
ROW_8 = "RUNTIME ERROR: Unable to continue writting to %s." % SHOWN
SHARING = "RUNTIME ERROR:  288  while trying to open the file."
OUT_OF_MEMORY = "RUNTIME ERROR: Insufficient memory."
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def sample(size):
    return talvek_files.sample(size, seed=3)


def transformed(data):
    """The file as an undisturbed transform under PASSWORD leaves it."""
    return talvek_files.transformed(TALVEK, NAME, PASSWORD, data)


def untransformed(folder, data):
    """data after one more transform under PASSWORD: the same command undoes it."""
    path = os.path.join(folder, "undo.bin")
    write(path, data)
    completed = subprocess.run([TALVEK, "undo.bin", PASSWORD], cwd=folder, capture_output=True)
    assert completed.returncode == 0, completed.stdout
    undone = read(path)
    os.remove(path)
    return undone


def run_plain(folder, args, limits=(), stdin=b"", prefix=()):
    """Runs the program with its output redirected, under prlimit's limits;
    returns (exit status, the lines shown, standard error)."""
    command = list(prefix)
    if limits:
        command += [PRLIMIT] + list(limits) + ["--"]
    completed = subprocess.run(command + [TALVEK] + list(args), cwd=folder, input=stdin, capture_output=True,
                               timeout=120)
    text = ESCAPES.sub(b"", completed.stdout).decode("cp437")
    return completed.returncode, [line.rstrip() for line in text.splitlines() if line.strip()], completed.stderr


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="talvek-limits-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def path(self, name=NAME):
        return os.path.join(self.folder, name)

    def assertGivenBack(self, result):
        self.assertFalse(result.cursor_hidden, "the cursor is left hidden")
        tail = result.output[-48:]
        self.assertTrue(b"\x1b[0m" in tail and tail.endswith(b"\x1b[?25h"), "terminal not given back: %r" % tail)

    def run_pty(self, args, limits, keys=()):
        talvek_pty.BINARY = PRLIMIT
        try:
            return talvek_pty.run(list(limits) + ["--", TALVEK] + list(args), keys=keys, cwd=self.folder)
        finally:
            talvek_pty.BINARY = TALVEK


@unittest.skipUnless(PRLIMIT, "prlimit is not installed")
class Limits(Folder):
    def test_the_file_size_limit_on_a_chunk_boundary_is_a_failed_write(self):
        """64 whole chunks fit under the limit, the 65th write starts at it:
        the write is refused (no signal ends the run) and reported on row 8.
        The overwrite, writing larger blocks, meets the limit in one."""
        original = sample(64 * CHUNK + 10000)
        limit = "--fsize=%d" % (64 * CHUNK)  # 1875 blocks of 1 KiB
        write(self.path(), original)
        result = self.run_pty([NAME, PASSWORD], [limit])
        self.assertEqual(result.exit_code, 1)
        self.assertEqual(result.row(8), ROW_8)
        self.assertEqual(result.row(10), "               Status 12 returned by the system.")
        self.assertGivenBack(result)
        data = read(self.path())
        self.assertEqual(data[: 64 * CHUNK], transformed(original)[: 64 * CHUNK])
        self.assertEqual(data[64 * CHUNK :], original[64 * CHUNK :])
        self.assertNotEqual(os.stat(self.path()).st_mtime_ns, OLD_NS)

        write(self.path(), original)
        result = self.run_pty([NAME, "/o"], [limit], keys=[("Confirm this action", b"y")])
        self.assertEqual(result.exit_code, 1)
        # The overwrite's block that reaches over the limit is cut short there.
        self.assertEqual(result.row(1), "RUNTIME ERROR:  295  while overwriting %s." % SHOWN)
        self.assertGivenBack(result)
        self.assertEqual(read(self.path()), b"1" * (64 * CHUNK) + original[64 * CHUNK :])

    @unittest.skipIf(SANITIZED, "a sanitizer build reserves more address space than any limit tried")
    def test_memory_too_short_never_aborts_and_never_leaves_a_change(self):
        """From a limit too small to load the program to one that lets the
        run complete: the loader refuses, or the run ends with the report
        and exit status 1 before it changes anything, or it completes."""
        original = sample(5 * CHUNK)
        seen = set()
        for option in ([PASSWORD], ["/o"], ["/c"]):
            for kib in range(1024, 12288, 48):
                write(self.path(), original)
                status, lines, errors = run_plain(self.folder, [NAME] + option, ["--as=%d" % (kib << 10)],
                                                  stdin=b"y")
                what = "%s under %d KiB" % (option[0], kib)
                data = read(self.path())
                if status == 127:
                    # The loader's own refusal, before the program runs.
                    seen.add("loader")
                    self.assertEqual(lines, [], what)
                    self.assertTrue(errors, what)
                elif status == 1:
                    seen.add("report")
                    # Memory can run out in a system call too, which the
                    # report then names with its status.
                    refused = lines and lines[0].startswith("RUNTIME ERROR: ") and lines[0].endswith(
                        "nothing was changed.")
                    self.assertTrue((lines and lines[0] == OUT_OF_MEMORY) or refused or
                                    errors == (OUT_OF_MEMORY + "\n").encode(), "%s: %r %r" % (what, lines, errors))
                else:
                    seen.add("complete")
                    self.assertEqual(status, 0, "%s: %r %r" % (what, lines, errors))
                    self.assertEqual(lines[-1], "Processing Complete.", what)
                    continue
                self.assertEqual(data, original, what)
                self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, what)
        self.assertEqual(seen, {"loader", "report", "complete"})

    @unittest.skipIf(SANITIZED, "a sanitizer build reserves more address space than any limit tried")
    def test_memory_report_gives_the_terminal_back(self):
        original = sample(5 * CHUNK)
        for kib in range(2048, 12288, 32):
            write(self.path(), original)
            status, lines, _ = run_plain(self.folder, [NAME, PASSWORD], ["--as=%d" % (kib << 10)])
            if status == 1 and lines and lines[0] == OUT_OF_MEMORY:
                break
        else:
            self.skipTest("no limit between 2 and 12 MiB gives the report on the screen")
        result = self.run_pty([NAME, PASSWORD], ["--as=%d" % (kib << 10)])
        self.assertEqual(result.exit_code, 1)
        self.assertEqual(result.row(1), OUT_OF_MEMORY)
        self.assertIn("USAGE: ", result.text())
        self.assertGivenBack(result)
        self.assertEqual(read(self.path()), original)

    @unittest.skipIf(SANITIZED, "UBSan's type check tests memory through a pipe, which the limit refuses")
    def test_too_few_file_descriptors_is_reported_before_any_change(self):
        """Standard input, output and error and one more: the folder that
        holds the target takes it, and the first look at the target is
        refused with DOS's 'too many open files'."""
        original = sample(5 * CHUNK)
        for option, keys in (([PASSWORD], ()), (["/o"], [("Confirm", b"y")]), (["/d"], [("Confirm", b"y")]),
                             (["/c"], ())):
            write(self.path(), original)
            result = self.run_pty([NAME] + option, ["--nofile=4"], keys=keys)
            self.assertEqual(result.exit_code, 1, option)
            self.assertEqual(result.row(1), "RUNTIME ERROR:  260  returned by check attribute function.", option)
            self.assertGivenBack(result)
            self.assertEqual(read(self.path()), original, option)
            self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS, option)
        # The folder, the lock, the open file, its journal and what a look
        # at an entry holds for a moment: with these the run has what it needs.
        status, lines, _ = run_plain(self.folder, [NAME, PASSWORD], ["--nofile=8"])
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."))
        self.assertEqual(read(self.path()), transformed(original))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to run as another user")
    @unittest.skipIf(SANITIZED, "LeakSanitizer needs a thread of its own at exit")
    def test_thread_creation_refused_runs_the_transform_on_one_thread(self):
        """The limit of processes counts threads, and root is exempt: as an
        unprivileged user with a limit of one, the keystream's second thread
        cannot be made, and the transform draws it on its own thread."""
        uid = 65534
        if subprocess.run(["pgrep", "-u", str(uid)], capture_output=True).returncode == 0:
            self.skipTest("user %d has processes of its own" % uid)
        os.chown(self.folder, uid, uid)
        original = sample(40 * CHUNK)  # more than one keystream group of sixteen chunks
        write(self.path(), original)
        os.chown(self.path(), uid, uid)
        strace = shutil.which("strace")
        trace = os.path.join(self.folder, "trace.txt")
        as_user = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]
        if strace:
            as_user += [strace, "-f", "-qq", "-e", "trace=clone,clone3", "-o", trace]
        status, lines, errors = run_plain(self.folder, [NAME, PASSWORD], ["--nproc=1"], prefix=as_user)
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."), errors)
        self.assertEqual(read(self.path()), transformed(original))
        self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS)
        if strace:
            calls = read(trace).decode()
            self.assertRegex(calls, r"clone3?\(.*CLONE_THREAD.*= -1 EAGAIN", "no thread was refused:\n" + calls)
            self.assertNotRegex(calls, r"CLONE_THREAD.*= \d+", "a thread was made:\n" + calls)


def pinned():
    """Two processors for both runs, so that they contend for them."""
    taskset = shutil.which("taskset")
    return [taskset, "-c", "0,1"] if taskset and (os.cpu_count() or 1) >= 2 else []


class TwoRunsAtOnce(Folder):
    ROUNDS = int(os.environ.get("TALVEK_LOCK_ROUNDS", "25"))
    LOOPS = 4

    def in_parallel_loops(self, one_round):
        """LOOPS loops side by side, each in a folder of its own, each
        ROUNDS rounds; returns how often the two runs of a round met."""
        met = []
        failures = []

        def loop(number):
            folder = os.path.join(self.folder, str(number))
            os.mkdir(folder)
            try:
                for _ in range(self.ROUNDS):
                    met.append(one_round(folder))
            except Exception as problem:  # noqa: BLE001 (reported below)
                failures.append(problem)

        threads = [threading.Thread(target=loop, args=(n,)) for n in range(self.LOOPS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        if failures:
            raise failures[0]
        return sum(met)

    @staticmethod
    def start(folder, args, stdin=b""):
        process = subprocess.Popen(pinned() + [TALVEK] + list(args), cwd=folder, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return process, stdin

    @staticmethod
    def finish(started):
        process, stdin = started
        out, _ = process.communicate(stdin, timeout=120)
        lines = [line.rstrip() for line in ESCAPES.sub(b"", out).decode("cp437").splitlines() if line.strip()]
        return process.returncode, lines

    def test_two_transforms_of_one_file_leave_it_transformed_once(self):
        original = sample(300 * CHUNK)
        once = transformed(original)

        def one_round(folder):
            path = os.path.join(folder, NAME)
            write(path, original)
            results = [self.finish(started) for started in [self.start(folder, [NAME, PASSWORD]) for _ in (0, 1)]]
            done = sum(1 for status, lines in results if status == 0)
            for status, lines in results:
                self.assertTrue((status, lines[-1:]) == (0, ["Processing Complete."]) or
                                (status, lines[:1]) == (1, [SHARING]), "%d %r" % (status, lines))
            self.assertGreaterEqual(done, 1)
            # Runs that did not meet both complete, one after the other.
            self.assertEqual(read(path), once if done == 1 else original)
            self.assertEqual(os.stat(path).st_mtime_ns, OLD_NS)
            return done == 1

        met = self.in_parallel_loops(one_round)
        print("two transforms met in %d of %d rounds" % (met, self.ROUNDS * self.LOOPS), file=sys.stderr)
        self.assertGreater(met, 0, "the two runs never met")

    def test_a_transform_and_an_overwrite_never_mix(self):
        original = sample(300 * CHUNK)
        once = transformed(original)

        def one_round(folder):
            path = os.path.join(folder, NAME)
            write(path, original)
            transform = self.start(folder, [NAME, PASSWORD])
            overwrite = self.start(folder, [NAME, "/o"], stdin=b"y")
            (t_status, t_lines), (o_status, o_lines) = self.finish(transform), self.finish(overwrite)
            data = read(path)
            if o_status == 1:
                self.assertIn("RUNTIME ERROR:  288  while trying to open %s." % SHOWN, o_lines)
                self.assertEqual(t_status, 0, t_lines)
                self.assertTrue(data == once, "the file is not transformed exactly once")
                return True
            self.assertEqual((o_status, o_lines[-1:]), (0, ["Processing Complete."]), o_lines)
            if t_status == 1:
                self.assertEqual(t_lines[:1], [SHARING], t_lines)
                self.assertEqual(len(set(data)), 1, "the overwrite left more than its last value")
                return True
            # One after the other: the overwrite's last value throughout, or
            # that transformed once.
            if len(set(data)) != 1:
                self.assertEqual(len(set(untransformed(folder, data))), 1, "a mix of the two runs")
            return False

        met = self.in_parallel_loops(one_round)
        print("a transform and an overwrite met in %d of %d rounds" % (met, self.ROUNDS * self.LOOPS),
              file=sys.stderr)
        self.assertGreater(met, 0, "the two runs never met")

    def test_a_paused_transform_keeps_the_overwrite_out(self):
        """A transform stopped in mid-run still holds the file: "/o" is
        refused and changes nothing, and the transform, continued, ends
        with the file transformed exactly once and its time put back."""
        original = sample(2000 * CHUNK)
        write(self.path(), original)
        transform, _ = self.start(self.folder, [NAME, PASSWORD])
        deadline = time.monotonic() + 30
        while os.stat(self.path()).st_mtime_ns == OLD_NS and transform.poll() is None:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.001)
        transform.send_signal(signal.SIGSTOP)
        try:
            self.assertIsNone(transform.poll(), "the transform ended before it could be paused")
            for option in ("/o", "/d", "/c"):
                status, lines = self.finish(self.start(self.folder, [NAME, option], stdin=b"y"))
                self.assertEqual((status, lines[0]), (1, "RUNTIME ERROR:  288  while trying to open %s." % SHOWN))
        finally:
            transform.send_signal(signal.SIGCONT)
        status, lines = self.finish((transform, b""))
        self.assertEqual((status, lines[-1]), (0, "Processing Complete."))
        self.assertEqual(read(self.path()), transformed(original))
        self.assertEqual(os.stat(self.path()).st_mtime_ns, OLD_NS)


if __name__ == "__main__":
    unittest.main()
