# SPDX-License-Identifier: MIT
"""Runs the real talvek binary in an 80x25 pseudo-terminal and reads the
screen back through a terminal emulator (pyte), as a person would see it."""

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
        return [self.row(n) for n in range(1, 26)]

    def cell(self, row, column):
        return self._screen.buffer[row - 1][column - 1]

    def blinks(self, row, column):
        return (row - 1, column - 1) in self._screen.blink_cells

    def text(self):
        return "\n".join(self.rows()).rstrip("\n")


def run(args, keys=(), cwd=None, timeout=60, env=None, stdin_text=None):
    """Runs talvek with args in an 80x25 pty. keys is a list of
    (text_to_wait_for, bytes_to_type) pairs, typed once the text is on the
    screen; in place of the bytes, a function of the process is called then
    (to send it a signal, say)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    child_env = dict(os.environ if env is None else env)
    child_env["TERM"] = "xterm"
    process = subprocess.Popen(
        [BINARY] + list(args),
        stdin=slave,
        stdout=slave,
        stderr=slave,
        cwd=cwd,
        env=child_env,
        start_new_session=True,
        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0),
    )
    os.close(slave)
    screen = _Screen(80, 25)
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
        while pending and pending[0][0] in "\n".join(screen.display):
            time.sleep(0.05)
            action = pending.pop(0)[1]
            if callable(action):
                action(process)
            else:
                os.write(master, action)
    os.close(master)
    return Run(screen, process.wait(), bytes(output))


def run_plain(args, cwd=None, stdin=b"", timeout=60):
    """Runs talvek with standard output redirected; returns (code, text)."""
    completed = subprocess.run(
        [BINARY] + list(args), input=stdin, capture_output=True, cwd=cwd, timeout=timeout
    )
    return completed.returncode, completed.stdout.decode("utf-8")
