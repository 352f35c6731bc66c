"""A Hayes-compatible modem and the people on its line, simulated on a
pseudo-terminal (Python standard library only).

The door talks to its modem through the `com1` link beside its configuration
file. `HayesModem` holds the master side of a pseudo-terminal whose slave that
link points to, and plays everything the door meets on the line:

- before the callback, the caller: it reads the door's texts and types answers
  one key at a time, waiting for each key's echo before the next and sending
  Enter on its own, so that every key reaches the door as a piece of its own;
- after the caller has hung up, the modem in command mode: it recognises an "at"
  command (either letter case) ended by a carriage return and answers it with the
  next scripted result word ("BUSY", "CONNECT 2400", ...) after its scripted
  delay, followed by CR LF (and, framed as a modem in verbose mode frames it,
  preceded by CR LF too), all at once or a byte at a time at line speed; a
  CONNECT puts it on line again;
- then the person who answers the callback, who types the password under the
  same echo rule (the echo is dots).

`KeyboardPeer` is the part shared with the sysop's console: the far end of a
pseudo-terminal recorded by `ptyrecorder.PtyRecorder`, which types keys. The door discards what the line held before each
answer is read, so a key whose echo has not come within `ECHO_WAIT` seconds is
sent again, `MAX_RESENDS` times at most, and every resend is recorded.

A pseudo-terminal has no modem lines: the door's DTR drops leave no trace on it,
and its hang-up before the callback cannot be observed.
"""

import fcntl
import os
import re
import termios
import time

from ptyrecorder import PtyRecorder
from waiting import Later

CR = b"\r"
CRLF = b"\r\n"
ECHO_WAIT = 0.3
MAX_RESENDS = 4
# After a key the door should ignore, so that the next key is a piece of its own.
IGNORED_KEY_GAP = 0.15

_AT_COMMAND = re.compile(rb"[aA][tT][^\r]*\r")


def echo_of(key, masked=False, at_console=False):
    """What the door echoes for one typed key: backspace, blank, backspace for
    backspace (code 8; at the console also its Backspace key, 127), when there
    is something to erase; else a dot when masked, or the key with a to z in
    upper case."""
    if key == b"\b" or (at_console and key == b"\x7f"):
        return b"\b \b"
    if masked:
        return b"."
    return key.upper() if b"a" <= key <= b"z" else key


class KeyboardPeer(PtyRecorder):
    """The far end of a pseudo-terminal: records what the door writes and types
    keys back."""

    # Whether the door reads this end's keys as the console's keyboard.
    at_console = False

    def __init__(self, name, keep_slave):
        self.resends = []  # (monotonic time, key) of every key sent again
        super().__init__(name, keep_slave)

    # ---- Typing ----------------------------------------------------------

    def _write(self, data):
        os.write(self.master, data)

    def type_key(self, key, masked=False):
        """Types one key and waits for its echo, sending it again while the echo
        does not come within ECHO_WAIT seconds."""
        echo = echo_of(key, masked, self.at_console)
        for attempt in range(MAX_RESENDS + 1):
            if attempt:
                self.resends.append((time.monotonic(), key))
            mark = self.position()
            self._write(key)
            if self._wait(echo, ECHO_WAIT, mark) is not None:
                return
        raise AssertionError(f"{self.name}: no echo {echo!r} of {key!r} after "
                             f"{MAX_RESENDS} resends; last bytes {self.received()[-200:]!r}")

    def type_keys(self, text, masked=False):
        for i in range(len(text)):
            self.type_key(text[i:i + 1], masked)

    def press_enter(self):
        """Enter, on its own; it has no echo."""
        self._write(CR)

    def answer(self, text, masked=False):
        """Types an answer key by key, then Enter."""
        self.type_keys(text, masked)
        self.press_enter()

    def send_ignored(self, key):
        """A key the door is to ignore: sent without waiting for an echo."""
        self._write(key)
        time.sleep(IGNORED_KEY_GAP)



class HayesModem(KeyboardPeer):
    """The door's modem on a pseudo-terminal, with the caller and the person
    who answers the callback on its line.

    It starts on line with the caller. `caller_hangs_up` puts it in command mode
    with a script of results, each a (delay in seconds, result word) pair: every
    "at" command is answered with the next one. A word beginning with CONNECT
    puts the modem on line with the person called; commands without a scripted
    result left get no answer.

    `verbose`: each result line is CR LF, the word, CR LF, as in a modem's
    verbose mode (else the word and CR LF). `byte_interval`: the seconds from
    one byte of a result line to the next, as a modem sends it at line speed
    (at 2400 bits per second about 4.2 ms); None sends the line in one write.
    """

    def __init__(self, verbose=False, byte_interval=None):
        super().__init__("modem", keep_slave=False)
        self.verbose = verbose
        self.byte_interval = byte_interval
        self.commands = []  # (monotonic time, command bytes with its CR)
        self.results = []   # (monotonic time, result line) as sent
        self._script = []
        self._command_mode = False
        self._command_start = 0
        self._timers = []

    def link(self, directory, name="com1"):
        """Links the slave as `name` in `directory` (beside the configuration
        file); gives the link's path."""
        path = os.path.join(directory, name)
        os.symlink(self.slave_path, path)
        return path

    def caller_hangs_up(self, results):
        """The caller's call is over; from the bytes that arrive from now on the
        modem takes commands, answering them from `results`. The test says when:
        the door's hang-up (a DTR drop) leaves no trace on a pseudo-terminal."""
        with self._cond:
            self._script = list(results)
            self._command_start = len(self._data)
            self._command_mode = True

    def _received(self, chunk):
        with self._cond:
            while self._command_mode:
                found = _AT_COMMAND.search(self._data, self._command_start)
                if found is None:
                    return
                self._command_start = found.end()
                self.commands.append((time.monotonic(), bytes(found.group())))
                if not self._script:
                    continue
                delay, word = self._script.pop(0)
                if word.startswith(b"CONNECT"):
                    # On line from the result on: nothing more is a command.
                    self._command_mode = False
                timer = Later(delay, self._answer, args=(word,))
                self._timers.append(timer)
                timer.start()

    def _answer(self, word):
        line = (CRLF if self.verbose else b"") + word + CRLF
        try:
            if self.byte_interval is None:
                self._write(line)
            else:
                # Each byte at its own moment, measured from the first, so that
                # a late wake-up does not stretch the rest of the line.
                start = time.monotonic()
                for i in range(len(line)):
                    time.sleep(max(0.0, start + i * self.byte_interval - time.monotonic()))
                    self._write(line[i:i + 1])
        except OSError as e:
            # The door has the port closed: the result is lost, as on a line.
            line = f"(lost: {e})".encode() + line
        with self._cond:
            self.results.append((time.monotonic(), line))

    def close(self):
        for timer in self._timers:
            timer.cancel()
        super().close()


class Console(KeyboardPeer):
    """A pseudo-terminal standing for the sysop's terminal emulator: its slave
    is the door's standard input and output."""

    at_console = True

    def __init__(self):
        super().__init__("console", keep_slave=True)

    def mode(self):
        """The terminal's settings and the flags of its open description, to
        compare before and after a run."""
        return termios.tcgetattr(self.slave), fcntl.fcntl(self.slave, fcntl.F_GETFL)
