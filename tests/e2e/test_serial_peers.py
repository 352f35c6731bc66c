"""End to end: one line, one program, beside the serial programs a sysop keeps
on the machine: the real picocom (which takes only a flock on the device),
minicom and cu (which take a UUCP lock file), each on the door's line in both
directions.

Each case has a scripted modem on a pseudo-terminal of its own, shown as a
device node of its own name under a private /dev, and a private lock directory
(private_line.py), so that every program forms the lock names it would form
for a real serial adapter. Cases, in parallel:

- the door holds the line (the caller at its menu): picocom stops with its lock
  error, minicom and cu say the line is locked, and the caller's answer at the
  menu still reaches the door, which ends normally and leaves no lock;
- each peer holds the line: the door ends with "Device unavailable" naming the
  peer's process (by flock for picocom, by its lock file for the others), sends
  nothing to the caller, and leaves no lock file of its own; a key the caller
  types reaches the peer alone;
- the door is given a /dev/serial/by-id link, as are cu and minicom: each is
  refused while the door holds the line, and the door takes the lock names
  both form for that link besides the device's own; cu holding the line
  through the link keeps the door off;
- the door, run as nobody, killed with SIGKILL: its lock stays, and cu (which
  runs as uucp) may not remove it and says the line is in use, until root
  removes it as the sysop guide says.

Needs root (the namespace, the mounts); skipped naming the reason otherwise,
or when a peer is not installed (a failure in CI).
"""

import os
import signal
import subprocess
import sys
import time

import private_line

private_line.enter()

import ptyutil  # noqa: E402
import scenario  # noqa: E402
from faultutil import PlaceForUser, check_ends_with, fatal_line, run_cases  # noqa: E402
from hayes_modem import Console  # noqa: E402
from scenario import PAUSE_TEXT, RETURNING, Dialogue  # noqa: E402

PROGRAMS = private_line.require_programs(
    [("picocom", "picocom"), ("minicom", "minicom"), ("cu", "cu")])
BY_ID = "usb-Tolvane_Lab_Modem_0001-if00-port0"
PEER_TIMEOUT = 15

class Line(private_line.Line):
    """A line of the private /dev with the peers started on it."""

    def __init__(self, by_id=False, place=None):
        super().__init__(private_line.fresh_name(), by_id_name=BY_ID if by_id else None,
                         place=place)
        self.peers = []

    def peer(self, program, path=None):
        """Starts a peer on the line (or on `path`) on a terminal of its own;
        gives (process, its terminal)."""
        terminal = Console()
        path = path or self.device
        argv = {"picocom": [PROGRAMS["picocom"], "-b", "2400", "-q", path],
                "minicom": [PROGRAMS["minicom"], "-D", path, "-b", "2400"],
                "cu": [PROGRAMS["cu"], "-l", path, "-s", "2400"]}[program]
        process = subprocess.Popen(argv, stdin=terminal.slave, stdout=terminal.slave,
                                   stderr=terminal.slave, start_new_session=True,
                                   env=dict(os.environ, TERM="vt100", LC_ALL="C"),
                                   cwd=self.root)
        self.peers.append((process, terminal))
        return process, terminal

    def close(self):
        for process, terminal in self.peers:
            if process.poll() is None:
                process.kill()
            process.wait()
            terminal.close()
        super().close()


# What each peer says when the line is taken, after its device's path.
REFUSALS = {"picocom": b"FATAL: cannot lock {path}: Resource temporarily unavailable",
            "minicom": b"Device {path} is locked.",
            "cu": b"cu: {path}: Line in use"}


def wait_refused(program, process, terminal, path):
    """The peer ends within its time and says that the line is taken."""
    try:
        process.wait(timeout=PEER_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"{program} still runs on a line the door holds: "
                             f"{terminal.received()[-300:]!r}")
    said = REFUSALS[program].replace(b"{path}", path.encode())
    terminal.wait_for(said, 5)
    assert process.returncode != 0, f"{program} ended with status 0"


def holds_line(program, process, line, path):
    """Waits until the peer holds the line: its flock (picocom) or its lock
    file naming it."""
    deadline = time.monotonic() + PEER_TIMEOUT
    while time.monotonic() < deadline:
        assert process.poll() is None, f"{program} ended with status {process.returncode}"
        if program == "picocom":
            with open("/proc/locks") as f:
                if any(f" {process.pid} " in entry and "FLOCK" in entry for entry in f):
                    return
        else:
            name = os.path.basename(path) if program == "cu" else \
                path[len("/dev/"):].replace("/", "_")
            try:
                if int(ptyutil.read(line.lock_path(name)).split()[0]) == process.pid:
                    return line.lock_path(name)
            except (FileNotFoundError, ValueError, IndexError):
                pass
        time.sleep(0.05)
    raise AssertionError(f"{program} never took the line")


def door_holds_line(binary, program, by_id=False):
    with Line(by_id) as line:
        door = line.door(binary)
        try:
            caller = Dialogue(line.modem)
            caller.to_menu()
            if by_id:
                # The device's own lock and both names of the link, the door's.
                names = [line.name, f"{line.name}-{BY_ID}",
                         f"serial_by-id_{line.name}-{BY_ID}"]
                for name in names:
                    content = ptyutil.read(line.lock_path(name))
                    assert content == b"%10d\n" % door.pid, (name, content)
            path = line.link or line.device
            process, terminal = line.peer(program, path)
            wait_refused(program, process, terminal, path)
            # The caller's answer is the door's alone.
            time.sleep(0.3)
            line.modem.answer(b"A")
            caller.expect(RETURNING, timeout=15)
            door.wait(timeout=20)
        finally:
            door.kill()
        door.check_status(0)
        assert line.own_locks() == [], f"locks left: {line.own_locks()}"


def peer_holds_line(binary, program, by_id=False):
    with Line(by_id) as line:
        path = line.link or line.device
        process, terminal = line.peer(program, path)
        lock = holds_line(program, process, line, path)
        before = line.own_locks()
        door = line.door(binary)
        try:
            door.wait(timeout=15)
        finally:
            door.kill()
        door.check_status(1)
        why = (f"locked by process {process.pid} with flock" if program == "picocom" else
               f"locked by process {process.pid} in {lock}")
        check_ends_with("console", line.console.received(),
                        fatal_line(b"Device unavailable", f"{line.com1} ({why})"))
        sent = line.modem.received()
        # minicom sends its modem initialisation; nothing of the door's.
        assert PAUSE_TEXT not in sent and scenario.BANNER not in sent, sent
        assert line.own_locks() == before, (before, line.own_locks())
        # A key from the caller reaches the peer, which still holds the line.
        os.write(line.modem.master, b"Q")
        terminal.wait_for(b"Q", 5)
        assert process.poll() is None, f"{program} ended"
        process.send_signal(signal.SIGTERM)


def door_killed_then_cu(place):
    """The door's own lock left by SIGKILL, as the board's account's: cu (which
    runs as uucp) may not remove it and says the line is in use, until root
    removes it as the sysop guide says; then cu takes the line."""
    with Line(place=place) as line:
        door = line.door()
        try:
            Dialogue(line.modem).to_menu()
            door.signal(signal.SIGKILL)
            door.wait(timeout=10)
        finally:
            door.kill()
        lock = line.lock_path()
        assert ptyutil.read(lock) == b"%10d\n" % door.pid, ptyutil.read(lock)
        assert os.stat(lock).st_uid == place.user[0], os.stat(lock)
        process, terminal = line.peer("cu")
        wait_refused("cu", process, terminal, line.device)
        terminal.wait_for(b"Operation not permitted", 5)
        # The guide's fix, once no process named in the lock runs.
        os.unlink(lock)
        # cu opens the device as uucp, which the board's account's device
        # does not let in: open to all for cu's turn.
        os.chmod(line.device, 0o666)
        process, _ = line.peer("cu")
        holds_line("cu", process, line, line.device)


def main():
    binary = ptyutil.tolvane_binary()
    place = PlaceForUser.open(binary, "nobody")
    cases = []
    for program in ("picocom", "minicom", "cu"):
        cases.append((f"{program} refused while the door holds the line", door_holds_line,
                      binary, program))
        cases.append((f"the door refused while {program} holds the line", peer_holds_line,
                      binary, program))
    for program in ("minicom", "cu"):
        cases.append((f"{program} given the by-id link refused while the door holds it",
                      door_holds_line, binary, program, True))
    cases.append(("the door refused while cu holds the line through the by-id link",
                  peer_holds_line, binary, "cu", True))
    if place is not None:
        cases.append(("the door's own lock after SIGKILL keeps cu off until root removes it",
                      door_killed_then_cu, place))
    started = time.monotonic()
    try:
        failures = run_cases(cases, lambda name, run, *args: run(*args))
    finally:
        if place is not None:
            place.close()
    print(f"{len(cases) - len(failures)} of {len(cases)} cases passed "
          f"({time.monotonic() - started:.1f} s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
