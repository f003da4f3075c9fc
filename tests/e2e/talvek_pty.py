# SPDX-License-Identifier: MIT
"""Runs the real talvek binary in a pseudo-terminal (80x25 unless asked
otherwise) and reads the screen back through a terminal emulator (pyte), as
a person would see it. Every run checks that the terminal's settings, as
`stty -a` shows them, are the same afterwards as before."""

import fcntl
import os
import pty
import select
import struct
import subprocess
import termios
import time

import pyte

BINARY = os.environ.get("TALVEK_BINARY", "talvek")


def banner():
    """The screen's first row, with the version that the build gives in
    TALVEK_SCREEN_VERSION ("2.00" for version 2.0.0)."""
    version = os.environ.get("TALVEK_SCREEN_VERSION")
    if not version:
        raise RuntimeError("TALVEK_SCREEN_VERSION is not set: run this test through ctest, or set it "
                           "to the version that the program shows")
    return "TALVEK (tm) V%s Binary Data Encryption/Decryption Utility." % version


class _Screen(pyte.Screen):
    """A pyte screen that also counts bells and remembers blinking cells,
    which pyte itself does not keep."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.bells = 0
        self.blinking = False
        self.blink_cells = set()

    def bell(self, *args):
        self.bells += 1

    def select_graphic_rendition(self, *attrs, **kwargs):
        for attr in attrs or (0,):
            if attr == 5:
                self.blinking = True
            elif attr in (0, 25):
                self.blinking = False
        super().select_graphic_rendition(*attrs, **kwargs)

    def draw(self, data):
        for character in data:
            if self.cursor.x >= self.columns:
                # A pending wrap: pyte moves to the next line first.
                pass
            super().draw(character)
            column = self.cursor.x - 1 if self.cursor.x > 0 else self.columns - 1
            cell = (self.cursor.y, column)
            if self.blinking:
                self.blink_cells.add(cell)
            else:
                self.blink_cells.discard(cell)

    def erase_in_display(self, how=0, *args, **kwargs):
        if how in (2, 3):
            self.blink_cells.clear()
        super().erase_in_display(how, *args, **kwargs)


class Run:
    """What the screen showed when the program had ended."""

    def __init__(self, screen, exit_code, output):
        self._screen = screen
        self.lines = screen.lines
        self.exit_code = exit_code
        self.output = output
        self.bells = screen.bells
        self.cursor_row = screen.cursor.y + 1
        self.cursor_column = screen.cursor.x + 1
        self.cursor_hidden = screen.cursor.hidden

    def row(self, number):
        """Row text (1-based), trailing blanks dropped."""
        return self._screen.display[number - 1].rstrip()

    def rows(self):
        return [self.row(n) for n in range(1, self.lines + 1)]

    def cell(self, row, column):
        return self._screen.buffer[row - 1][column - 1]

    def blinks(self, row, column):
        return (row - 1, column - 1) in self._screen.blink_cells

    def text(self):
        return "\n".join(self.rows()).rstrip("\n")


def _holds(trigger, shown):
    return trigger(shown) if callable(trigger) else trigger in shown


def terminal_settings(name):
    """What `stty -a` shows for the terminal of that name."""
    with open(name, "rb", buffering=0) as terminal:
        return subprocess.run(["stty", "-a"], stdin=terminal, capture_output=True, check=True, timeout=30).stdout


def run(args, keys=(), cwd=None, timeout=60, env=None, stdin_text=None, rows=25, columns=80, stdout=None,
        command=None, typed_ahead=b""):
    """Runs talvek with args in a pty of rows x columns. keys is a list of
    (trigger, bytes_to_type) pairs, typed once the trigger holds: a text on
    the screen, or a function of the screen's text that returns true (a
    text gone from the screen, or a change in a file where the screen shows
    nothing). In place of the bytes,
    a function of the process is called then (to send it a signal, say).
    stdout, when given, takes the program's standard output in place of the
    terminal; command, when given, is run in place of talvek and args (a
    shell, say). typed_ahead is typed before the program starts, so that it
    waits in the terminal's input when the program comes to read a key."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    slave_name = os.ttyname(slave)
    settings_before = terminal_settings(slave_name)
    if typed_ahead:
        os.write(master, typed_ahead)
    child_env = dict(os.environ if env is None else env)
    child_env["TERM"] = "xterm"
    process = subprocess.Popen(
        command or [BINARY] + list(args),
        stdin=slave,
        stdout=slave if stdout is None else stdout,
        stderr=slave,
        cwd=cwd,
        env=child_env,
        start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
    )
    os.close(slave)
    screen = _Screen(columns, rows)
    stream = pyte.ByteStream(screen)
    output = bytearray()
    pending = list(keys)
    deadline = time.monotonic() + timeout
    while True:
        if time.monotonic() > deadline:
            process.kill()
            raise TimeoutError("talvek did not end in time; screen:\n" + "\n".join(screen.display))
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                data = b""
            if data:
                output += data
                stream.feed(data)
            elif process.poll() is not None:
                break
        elif process.poll() is not None:
            # Drain what is left, then stop.
            try:
                while select.select([master], [], [], 0.05)[0]:
                    data = os.read(master, 65536)
                    if not data:
                        break
                    output += data
                    stream.feed(data)
            except OSError:
                pass
            break
        while pending and _holds(pending[0][0], "\n".join(screen.display)):
            time.sleep(0.05)
            action = pending.pop(0)[1]
            if callable(action):
                action(process)
            else:
                os.write(master, action)
    exit_code = process.wait()
    settings_after = terminal_settings(slave_name)
    os.close(master)
    # SIGKILL is the one way out that cannot give the settings back.
    if exit_code != -9 and settings_after != settings_before:
        raise AssertionError("the terminal's settings changed:\n%s\nto\n%s" % (settings_before.decode(),
                                                                              settings_after.decode()))
    return Run(screen, exit_code, bytes(output))


def run_plain(args, cwd=None, stdin=b"", timeout=60):
    """Runs talvek with standard output redirected; returns (code, text)."""
    completed = subprocess.run(
        [BINARY] + list(args), input=stdin, capture_output=True, cwd=cwd, timeout=timeout
    )
    return completed.returncode, completed.stdout.decode("utf-8")
