"""End to end: a lock directory the door cannot write, and a lock that names
process 1, with the door run as the unprivileged account nobody.

Each case has a private lock directory of its own, a small tmpfs over /run/lock
in a private mount namespace (private_line.py), and a scripted modem on a
device node of its own that belongs to nobody, like the board. One case after
another (the lock directory is the machine's one place for locks):

- the directory full, with a lock of another live process in it: the door
  ends with "Device unavailable" naming that lock, sends nothing, leaves the
  device's settings and the lock as they were;
- the directory full and no lock: two doors started together, at most one
  opens the line (the other is told of the first one's flock), and the one
  that runs says it has no lock and why;
- the directory not writable by the door, with a lock of another live
  process in it: refused in the same way;
- a lock naming process 1, written by nobody, in a directory the door may
  write: two doors started together are both refused, "locked by process 1",
  nothing sent, the lock left in place;
- tolvane-check (TOLVANE_CHECK) for the account nobody: an error for a stale
  lock of root's that nobody may not remove and for a lock naming process 1,
  a warning naming the process that holds the device's flock.

Needs root; skipped naming the reason otherwise.
"""

import os
import subprocess
import sys
import tempfile
import time

import private_line

private_line.enter()

import faultutil  # noqa: E402
import ptyutil  # noqa: E402
from faultutil import (PlaceForUser, check_ends_with, ended_process_id, fatal_line,  # noqa: E402
                       hdb, run_cases)
from hayes_modem import Console  # noqa: E402
from scenario import Bbs  # noqa: E402
from test_port_lock import DeviceSettings  # noqa: E402

LOCKS = private_line.LOCK_DIRECTORY


def fill(directory):
    """Fills the tmpfs at `directory` until no byte more fits."""
    with open(os.path.join(directory, "filler"), "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass


def two_doors(line):
    """The line's door and a second board's on the same line, started
    together; gives the doors and their (console, com1) pairs."""
    root = tempfile.mkdtemp(prefix="second-", dir=line.root)
    bbs = Bbs(root, b"2400 ")
    com1 = os.path.join(bbs.node, "com1")
    os.symlink(line.device, com1)
    faultutil.chown_tree(root, *line.place.user)
    console = Console()
    line.extra_consoles.append(console)
    doors = [line.door(), line.door(console=console, config=bbs.config)]
    return doors, [(line.console, line.com1), (console, com1)]


def refused(doors, views, why, line, settings=None, lock=None):
    """Each door ends with status 1 and "Device unavailable" for its com1 with
    `why`; nothing reached the caller; the device and the lock as they were."""
    try:
        for door in doors:
            door.wait(timeout=15)
    finally:
        for door in doors:
            door.kill()
    for door, (console, com1) in zip(doors, views):
        door.check_status(1)
        check_ends_with("console", console.received(),
                        fatal_line(b"Device unavailable", f"{com1} ({why})"))
    sent = line.modem.received()
    assert sent == b"", f"the caller was sent {sent!r}"
    if settings:
        settings.check_untouched()
    if lock:
        path, content, inode = lock
        assert open(path, "rb").read() == content and os.stat(path).st_ino == inode, \
            "the lock was changed"


def live_lock_in(line, make_directory):
    """A directory made by `make_directory` holding a lock of a live process
    (a sleep of root's): refused, naming it."""
    holder = subprocess.Popen(["sleep", "600"])
    settings = DeviceSettings(line)
    try:
        path = line.lock_path()
        with open(path, "wb") as f:
            f.write(hdb(holder.pid))
        lock = (path, hdb(holder.pid), os.stat(path).st_ino)
        make_directory()
        door = line.door()
        refused([door], [(line.console, line.com1)],
                f"locked by process {holder.pid} in {path}", line, settings, lock)
    finally:
        settings.close()
        holder.kill()
        holder.wait()


def full_with_live_lock(line):
    live_lock_in(line, lambda: fill(LOCKS))


def unwritable_with_live_lock(line):
    live_lock_in(line, lambda: os.chmod(LOCKS, 0o755))


def full_without_lock(line):
    fill(LOCKS)
    doors, views = two_doors(line)
    faultutil.one_door_takes_the_line(doors, line.modem)
    winner = 0 if doors[0].status == 0 else 1
    (won_console, won_com1), (lost_console, lost_com1) = views[winner], views[1 - winner]
    note = (b"Tolvane: no lock for " + won_com1.encode() +
            b" (" + LOCKS.encode() + b": No space left on device)\r\n")
    assert won_console.received().count(note) == 1, won_console.received()[:400]
    check_ends_with("console", lost_console.received(), fatal_line(
        b"Device unavailable",
        f"{lost_com1} (locked by process {doors[winner].pid} with flock)"))
    assert private_line.locks() == ["filler"], private_line.locks()


def process_one_lock(line):
    # Written by nobody, who may write the world-writable lock directory.
    path = line.lock_path()
    subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh",
                    "-c", f"printf '%10d\\n' 1 > {path}"], check=True)
    assert os.stat(path).st_uid == line.place.user[0]
    lock = (path, hdb(1), os.stat(path).st_ino)
    settings = DeviceSettings(line)
    try:
        doors, views = two_doors(line)
        refused(doors, views, f"locked by process 1 in {path}", line, settings, lock)
    finally:
        settings.close()


def checker_says(line, expected, flocked_by=None):
    """tolvane-check, run as root for the board's account, reports `expected`
    (after the lock file's or the link's path) among its lines."""
    checker = os.environ.get("TOLVANE_CHECK")
    assert checker, "TOLVANE_CHECK names no checker"
    result = subprocess.run([checker, "--user", "nobody", line.bbs.config], capture_output=True,
                            timeout=30)
    shown = result.stdout.decode(errors="replace")
    assert expected in shown, f"{expected!r} not in {shown!r} {result.stderr!r}"


def checker_root_stale_lock(line):
    ended = ended_process_id()
    path = line.lock_path()
    with open(path, "wb") as f:
        f.write(hdb(ended))
    checker_says(line, f"{path}: error: stale lock of ended process {ended}, which the "
                 "door's account nobody may not remove (it is root's, in the lock directory "
                 f"{LOCKS}): the door refuses the line to every caller on the modem")


def checker_process_one(line):
    path = line.lock_path()
    with open(path, "wb") as f:
        f.write(hdb(1))
    checker_says(line, f"{path}: error: lock names process 1, which every process descends "
                 "from")


def checker_flocked(line):
    holder = subprocess.Popen([sys.executable, "-c", FLOCK_HOLDER, line.device],
                              stdout=subprocess.PIPE)
    try:
        assert holder.stdout.readline() == b"held\n"
        checker_says(line, f"{line.com1}: warning: the device {line.device} is flocked by "
                     f"process {holder.pid} (python3) now")
    finally:
        holder.kill()
        holder.wait()


# Holds the flock on the device named by its argument until killed.
FLOCK_HOLDER = """
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
print("held", flush=True)
time.sleep(600)
"""


CASES = [
    ("a full lock directory with a live process's lock", full_with_live_lock),
    ("a full lock directory and no lock: two doors together", full_without_lock),
    ("a lock directory the door may not write, with a live process's lock",
     unwritable_with_live_lock),
    ("a lock naming process 1, written by nobody: two doors together", process_one_lock),
    ("the checker: root's stale lock, for the account nobody", checker_root_stale_lock),
    ("the checker: a lock naming process 1", checker_process_one),
    ("the checker: the device flocked by another process", checker_flocked),
]


def main():
    binary = ptyutil.tolvane_binary()
    private_line.require_programs([("setpriv", "util-linux"), ("sleep", "coreutils")])
    place = PlaceForUser.open(binary, "nobody")
    if place is None:
        sys.exit(77)

    def run_case(name, run):
        # A lock directory of the case's own, of the size of a small tmpfs any
        # account can fill.
        private_line.lock_directory(size="64k")
        line = private_line.Line(private_line.fresh_name(), place=place)
        line.extra_consoles = []
        try:
            run(line)
        finally:
            for console in line.extra_consoles:
                console.close()
            os.chmod(LOCKS, 0o1777)
            line.close()
            subprocess.run(["umount", LOCKS], check=True)

    started = time.monotonic()
    try:
        failures = run_cases([(name, run) for name, run in CASES], run_case, parallel=1)
    finally:
        place.close()
    print(f"{len(CASES) - len(failures)} of {len(CASES)} cases passed "
          f"({time.monotonic() - started:.1f} s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
