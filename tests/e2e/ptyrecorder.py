"""The far end of a pseudo-terminal, recorded: a thread of its own reads the
master as soon as anything arrives, so that the door never waits for the test,
and keeps every chunk with the monotonic time it arrived.

While no slave is open (not yet, or the door has closed the port for its
hang-up and will open it again) reads of the master fail with EIO; the recorder
keeps polling.
"""

import errno
import os
import pty
import select
import threading
import time

from waiting import wait_until


def remove_stale_locks(slave_path):
    """A pseudo-terminal's number is reused as soon as it is free, so a new
    pair may get the number of one whose door was killed, and whose lock file
    (LCK..N, or LCK..pts_N by its path below /dev) still names that door. The
    process it names is gone, so the lock is stale: it is removed, as a door
    would replace it, so that a test that judges the line's locks (the
    checker's, a door's) starts from a line nobody holds. A lock naming a live
    process is left alone."""
    prefix = "/dev/pts/"
    if not slave_path.startswith(prefix):
        return
    number = slave_path[len(prefix):]
    for directory in ("/run/lock", "/var/lock"):
        for name in (f"LCK..{number}", f"LCK..pts_{number}"):
            path = os.path.join(directory, name)
            try:
                with open(path, "rb") as f:
                    pid = int(f.read(64).split()[0])
                if pid <= 0:
                    continue
                os.kill(pid, 0)
            except ProcessLookupError:
                try:
                    os.unlink(path)
                except OSError:
                    pass  # another account's, or gone already
            except (OSError, ValueError, IndexError):
                continue  # no lock, one that names no process, or a live holder's


class PtyRecorder:
    """A fresh pseudo-terminal; `master` is recorded, `slave_path` names the
    slave. `keep_slave`: this process keeps the slave open as `slave` (a
    console handed to the door as its standard input and output); else only the
    door will hold it, as a real serial port is held."""

    def __init__(self, name, keep_slave):
        self.name = name
        self.master, slave = pty.openpty()
        self.slave_path = os.ttyname(slave)
        remove_stale_locks(self.slave_path)
        self.slave = slave if keep_slave else None
        if not keep_slave:
            os.close(slave)
        self.chunks = []   # (monotonic time, bytes) as they arrived
        self._data = bytearray()
        self._cond = threading.Condition()
        self._stop = False
        self._thread = threading.Thread(target=self._record, daemon=True)
        self._thread.start()

    def _record(self):
        while not self._stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.master, 65536)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                time.sleep(0.01)
                continue
            if not chunk:
                time.sleep(0.01)
                continue
            with self._cond:
                self._store(chunk)
                self._cond.notify_all()
            self._received(chunk)

    def _store(self, chunk):
        """Keeps a chunk (under the lock): all of it, with its time."""
        self.chunks.append((time.monotonic(), chunk))
        self._data += chunk

    def _received(self, chunk):
        """Hook for what arrives, outside the lock (a modem's command parser)."""

    def received(self):
        """Every byte the door wrote so far."""
        with self._cond:
            return bytes(self._data)

    def position(self):
        with self._cond:
            return len(self._data)

    def arrival_time(self, position):
        """The monotonic time at which the byte at `position` arrived."""
        with self._cond:
            end = 0
            for at, chunk in self.chunks:
                end += len(chunk)
                if position < end:
                    return at
        raise IndexError(f"{self.name}: no byte at {position}")

    def _wait(self, text, timeout, start):
        def found():
            at = self._data.find(text, start)
            return at + len(text) if at >= 0 else None
        return wait_until(self._cond, found, timeout)

    def wait_for(self, text, timeout, start=0):
        """Waits until `text` has arrived at or after `start`; gives the position
        after it."""
        end = self._wait(text, timeout, start)
        if end is None:
            tail = self.received()[-300:]
            raise AssertionError(
                f"{self.name}: {text!r} did not arrive within {timeout} s; last bytes {tail!r}")
        return end

    def close(self):
        self._stop = True
        self._thread.join()
        os.close(self.master)
        if self.slave is not None:
            os.close(self.slave)
