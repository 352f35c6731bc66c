"""Helpers for the end-to-end tests: a sample BBS in a temporary directory, and
the door run over pseudo-terminals.

The door's console is a pseudo-terminal, as a terminal emulator gives it: the
door's standard input and output are its slave, made the door's controlling
terminal; the test reads the screen and types keys on the master. The modem is
a second pseudo-terminal whose slave the `com1` link beside the configuration
file points to; the test plays the modem on its master.
"""

import argparse
import errno
import fcntl
import os
import pty
import select
import struct
import subprocess
import sys
import termios
import threading
import time

from waiting import wait_until


def local_clock_at_midday():
    """Sets a time zone (TZ) for this process and every program it starts in
    which local time is now about 12:00: a fixed offset from UTC, chosen from
    the current time. The door reads local time through the C library, so its
    dialing windows, its log stamps and the test's own clock readings all agree
    and stay hours away from midnight, where a window written 00:00-24:00 is
    closed and the date changes, whatever the hour the suite starts at."""
    of_utc_day = time.time() % 86400
    minutes = round((12 * 3600 - of_utc_day) / 60)  # local time = UTC + minutes
    # POSIX writes the offset to add to local time to get UTC: west positive.
    sign = "-" if minutes >= 0 else "+"
    hours, rest = divmod(abs(minutes), 60)
    os.environ["TZ"] = f"TST{sign}{hours:02d}:{rest:02d}"
    time.tzset()


# Every end-to-end test imports this module before it reads the clock or
# starts a program.
local_clock_at_midday()

CRLF = b"\r\n"
PAUSE_TEXT = b"    Press any key to continue"
MENU_PROMPT = b"(C)ontinue with Verify or (A)bort and return to PCBoard "
RETURNING = b"Returning to PCBoard."


def tolvane_binary():
    """The binary named by --tolvane on the command line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvane", required=True)
    args, _ = parser.parse_known_args()
    path = os.path.abspath(args.tolvane)
    if not os.access(path, os.X_OK):
        print(f"not an executable: {path}", file=sys.stderr)
        sys.exit(77)
    return path


def read(path):
    """The whole content of a file."""
    with open(path, "rb") as f:
        return f.read()


def door_info(connect_speed, record_number=1, password=b"SECRET"):
    """A 128-byte door-information file in the host's layout (offsets from 0)."""
    record = bytearray(b" " * 128)

    def put(offset, data):
        record[offset:offset + len(data)] = data

    put(0, b"-1-1 0 0")      # display, printer, page bell, caller alarm
    put(8, b" ")             # sysop flag
    put(9, b" 0")            # error-corrected connection
    put(11, b"Y")            # graphics
    put(12, b"A")            # node chat status
    put(13, b"38400")        # speed between PC and modem
    put(18, connect_speed)   # connect speed, 5 bytes
    put(23, struct.pack("<h", record_number))
    put(25, b"JOHN".ljust(15))
    put(40, password.ljust(12))
    put(52, struct.pack("<hh", 870, -12))
    put(56, b"14:30")
    put(61, struct.pack("<hh", 60, 32767))
    put(65, b"\x00")
    put(66, b"\x01\x00\x00\x00\x00")
    put(71, b"\x01\x00\x00\x00\x00")
    put(76, struct.pack("<hh", 0, 0))
    put(80, b"    ")
    put(84, b"JOHN SMITH".ljust(25))
    put(109, struct.pack("<h", 45))
    put(111, b"\x01")
    put(112, b"00:00")
    put(117, b" 0 0")
    put(121, b"\x00\x00\x00\x00")
    put(125, b"1")
    put(126, b" ")
    put(127, b"\x00")
    assert len(record) == 128
    return bytes(record)


def make_bbs(root, connect_speed, welcome_lines, serial_target=None):
    """Writes a node directory with the door's configuration file and returns
    the configuration path. `serial_target`: where the `com1` link points."""
    node = os.path.join(root, "node1")
    door = os.path.join(root, "door")
    os.makedirs(node)
    os.makedirs(door)
    with open(os.path.join(door, "welcome"), "wb") as f:
        f.write(b"".join(line + CRLF for line in welcome_lines))
    info_path = os.path.join(node, "pcboard.sys")
    with open(info_path, "wb") as f:
        f.write(door_info(connect_speed))
    lines = [b"unused"] * 23
    lines[0] = door.encode()
    lines[1] = b"1"
    lines[2] = b"2400"
    lines[3] = info_path.encode()
    lines[5] = b"The Test Board"
    lines[7] = os.path.join(node, "users").encode()
    lines[8] = os.path.join(node, "tolvane.log").encode()
    lines[9] = b"10"
    lines[10] = b"20"
    lines[11] = b"7"
    lines[21] = b"0"
    config = os.path.join(node, "tolvane.cfg")
    with open(config, "wb") as f:
        f.write(b"".join(line + CRLF for line in lines))
    if serial_target is not None:
        os.symlink(serial_target, os.path.join(node, "com1"))
    return config


class MasterReader:
    """Collects everything that arrives on a pseudo-terminal master, in a thread
    of its own, so that the door never waits for the test to read."""

    def __init__(self, master_fd, name):
        self.fd = master_fd
        self.name = name
        self.data = bytearray()
        self._cond = threading.Condition()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                # No slave is open (not yet, or no longer): nothing to read.
                time.sleep(0.01)
                continue
            with self._cond:
                self.data += chunk
                self._cond.notify_all()

    def wait_for(self, text, timeout, start=0):
        """Waits until `text` has arrived at or after position `start`; gives the
        position after it."""
        def found():
            at = self.data.find(text, start)
            return at + len(text) if at >= 0 else None
        end = wait_until(self._cond, found, timeout)
        if end is None:
            raise AssertionError(f"{self.name}: {text!r} did not arrive within {timeout} s; "
                                 f"got {self.snapshot()!r}")
        return end

    def snapshot(self):
        with self._cond:
            return bytes(self.data)

    def stop(self, drain_seconds=0.3):
        time.sleep(drain_seconds)
        self._stop = True
        self._thread.join()


class Terminal:
    """A pseudo-terminal standing for the sysop's terminal emulator."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.reader = MasterReader(self.master, "console")

    def mode(self):
        """The terminal's settings and the flags of its open description."""
        return termios.tcgetattr(self.slave), fcntl.fcntl(self.slave, fcntl.F_GETFL)

    def close(self):
        self.reader.stop(0)
        os.close(self.master)
        os.close(self.slave)


class Modem:
    """A pseudo-terminal whose slave stands for the serial device; the test
    plays the modem and the caller on the master."""

    def __init__(self):
        self.master, slave = pty.openpty()
        self.slave_path = os.ttyname(slave)
        # Only the door holds the slave open, as a real port would be held.
        os.close(slave)
        self.reader = MasterReader(self.master, "modem")

    def close(self):
        self.reader.stop(0)
        os.close(self.master)


def start_door(binary, config, terminal, cwd):
    """Starts the door with the terminal as its controlling terminal and its
    standard input and output, as the host would, on a UTF-8 console."""
    # A new session with the terminal as its controlling terminal, then the door.
    launcher = ("import fcntl, os, sys, termios; fcntl.ioctl(0, termios.TIOCSCTTY, 0); "
                "os.execv(sys.argv[1], sys.argv[1:])")
    env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm")
    return subprocess.Popen(
        [sys.executable, "-c", launcher, binary, config],
        stdin=terminal.slave, stdout=terminal.slave, stderr=subprocess.PIPE,
        cwd=cwd, env=env, start_new_session=True, close_fds=True)
