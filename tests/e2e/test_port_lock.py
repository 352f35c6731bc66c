"""End to end: the serial port's UUCP lock, and a port link that leads to the
door's own console.

The modem is a pseudo-terminal behind `com1`; its lock is
`LCK..<pseudo-terminal number>` in the system's lock directory. Cases, in
parallel:

- a planned ending: a stale lock (of a process that has ended) is replaced by
  the door's own, which holds its process id in HDB form while it runs; the
  caller aborts at the menu and no lock is left after the common exit;
- the callback: the lock is still the same file with the door's id when the
  door dials on the re-opened port; the modem then vanishes (a fatal error) and
  no lock is left;
- a signal: SIGTERM at the menu, and no lock is left;
- another live process (a `sleep`) holds the lock: the door ends with status 1
  and "Device unavailable", sends nothing to the caller, leaves the device's
  settings as they were and the lock in place;
- the lock is the test's own, the door's parent, or its grandparent when the
  door is run by a door entry's shell script: the door shares it, says so on
  the console, and leaves it as it was;
- `com1` leads to the door's console, by the terminal's name and by /dev/tty:
  "Device unavailable" with status 1, and no lock is taken.

Run as the unprivileged user nobody (a copy of the binary and the boards
outside the checkout, the modem's pseudo-terminal given to nobody), as the
board's account runs the door:

- a stale lock of root (its process has ended), which nobody may not remove
  from the sticky lock directory, a lock of root's that nobody may not read,
  and a directory of the lock's name: each is
  "Device unavailable" naming the lock, the device never opened (nothing sent,
  its settings untouched) and the lock left as it was; two doors started
  together on such a line both refuse it;
- the control run: without a lock, the same door as nobody opens the device
  and takes the line, so the refusals above come from the lock;
- two doors started together on one line without a lock: exactly one opens
  it, the other is told the first one's process holds it (by its lock file or
  its flock).

The lock cases are skipped, with the reason, when the system has no lock
directory the tests can write; every lock a case made is removed on every way
out.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess, check_ends_with, ended_process_id, fatal_line, hdb
from scenario import CRLF, LINE, Bbs, Dialogue


def lock_directory():
    """The system's lock directory, or None with the reason it cannot be used."""
    for directory in ("/run/lock", "/var/lock"):
        if os.path.isdir(directory):
            break
    else:
        return None, "the system has no lock directory /run/lock or /var/lock"
    try:
        with tempfile.NamedTemporaryFile(dir=directory, prefix="LTMP."):
            pass
    except OSError as e:
        return None, f"the lock directory {directory} is not writable: {e}"
    return directory, None


class LockedModem:
    """A modem behind `com1` of a fresh sample BBS, its lock's path in the
    system's lock directory, and the console; the lock is removed, whoever
    made it, when the block is left."""

    def __init__(self, directory, place=None):
        self.root = tempfile.mkdtemp(prefix="tolvane-lock-", dir=place and place.root)
        self.console, self.modem = scenario.peers(with_modem=True)
        self.modem_open = True
        self.bbs = Bbs(self.root, b"2400 ")
        self.com1 = self.modem.link(self.bbs.node)
        device = os.path.realpath(self.modem.slave_path)
        self.lock = os.path.join(directory, "LCK.." + os.path.basename(device))
        self.user = None
        if place is not None:
            # The board and the modem's line belong to the door's account.
            self.user = place.user
            faultutil.chown_tree(self.root, *place.user)
            os.chown(device, *place.user)

    def door(self, binary, console=None, config=None):
        return DoorProcess(binary, config or self.bbs.config, (console or self.console).slave,
                           self.root, user=self.user)

    def write_lock(self, content):
        with open(self.lock, "wb") as f:
            f.write(content)
        return os.stat(self.lock).st_ino

    def lock_content(self):
        """The lock's bytes, or None when there is none."""
        try:
            return ptyutil.read(self.lock)
        except FileNotFoundError:
            return None

    def close_modem(self):
        self.modem.close()
        self.modem_open = False

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        try:
            if os.path.isdir(self.lock) and not os.path.islink(self.lock):
                os.rmdir(self.lock)
            else:
                os.unlink(self.lock)
        except FileNotFoundError:
            pass
        self.console.close()
        if self.modem_open:
            self.modem.close()
        shutil.rmtree(self.root, ignore_errors=True)
        return False


def at_menu(modem):
    caller = Dialogue(modem)
    caller.to_menu()
    return caller


def abort_at_menu(modem):
    at_menu(modem)
    modem.answer(b"A")


def check_own_lock(line, door):
    content = line.lock_content()
    assert content == hdb(door.pid), f"lock {line.lock}: {content!r}, door {door.pid}"
    mode = os.stat(line.lock).st_mode & 0o777
    assert mode == 0o644, f"lock {line.lock}: mode {mode:o}"


def check_no_lock(line):
    content = line.lock_content()
    assert content is None, f"lock {line.lock} left behind: {content!r}"


def ends_at_menu_with_own_lock(line, door):
    """The door holds its own lock at the menu, ends there by A, and leaves
    no lock behind."""
    try:
        at_menu(line.modem)
        check_own_lock(line, door)
        line.modem.answer(b"A")
        door.wait(timeout=20)
    finally:
        door.kill()
    door.check_status(0)
    check_no_lock(line)


def planned_ending(binary, directory):
    with LockedModem(directory) as line:
        line.write_lock(hdb(ended_process_id()))
        ends_at_menu_with_own_lock(line, line.door(binary))


def callback(binary, directory):
    with LockedModem(directory) as line:
        door = line.door(binary)
        try:
            caller = Dialogue(line.modem)
            caller.front_screens(b"C")
            caller.number_entry(b"212", b"555", b"1234", b"N")
            check_own_lock(line, door)
            taken = os.stat(line.lock).st_ino
            caller.expect(LINE[21] + CRLF)
            line.modem.caller_hangs_up([])
            deadline = time.monotonic() + 40
            while not line.modem.commands and time.monotonic() < deadline:
                time.sleep(0.05)
            assert line.modem.commands, "the door never dialed"
            # Dialing on the re-opened port, under the same lock.
            check_own_lock(line, door)
            assert os.stat(line.lock).st_ino == taken, "the lock was made anew"
            line.close_modem()
            door.wait(timeout=30)
        finally:
            door.kill()
        door.check_status(1)
        check_ends_with("console", line.console.received(),
                        fatal_line(b"Device I/O error", line.com1))
        check_no_lock(line)


def signal_ending(binary, directory):
    with LockedModem(directory) as line:
        door = line.door(binary)
        try:
            at_menu(line.modem)
            check_own_lock(line, door)
            door.signal(signal.SIGTERM)
            door.wait(timeout=10)
        finally:
            door.kill()
        door.check_status(128 + signal.SIGTERM)
        check_no_lock(line)


def foreign_holder(binary, directory):
    with LockedModem(directory) as line:
        holder = subprocess.Popen(["sleep", "600"])
        # The device as its holder set it up.
        settings = DeviceSettings(line)
        try:
            held = line.write_lock(hdb(holder.pid))
            mode_before = line.console.mode()
            door = line.door(binary)
            try:
                door.wait(timeout=10)
            finally:
                door.kill()
            door.check_status(1)
            check_ends_with("console", line.console.received(),
                            fatal_line(b"Device unavailable",
                                       line.com1 + f" (locked by process {holder.pid} in "
                                       f"{line.lock})"))
            sent = line.modem.received()
            assert sent == b"", f"the caller was sent {sent!r}"
            settings.check_untouched()
            assert line.console.mode() == mode_before, (mode_before, line.console.mode())
            assert line.lock_content() == hdb(holder.pid), line.lock_content()
            assert os.stat(line.lock).st_ino == held, "the lock was made anew"
        finally:
            settings.close()
            holder.kill()
            holder.wait()


def ancestor_holder(binary, directory, through_script=False):
    with LockedModem(directory) as line:
        # The test starts the door: it stands for the host holding the line, or
        # for an emulator that runs the door entry's script, which runs the door.
        held = line.write_lock(hdb(os.getpid()))
        if through_script:
            script = os.path.join(line.root, "door-entry")
            with open(script, "w") as f:
                f.write(f'#!/bin/sh\n"{binary}" "$@"\nexit $?\n')
            os.chmod(script, 0o755)
            binary = script
        door = line.door(binary)
        try:
            abort_at_menu(line.modem)
            door.wait(timeout=20)
        finally:
            door.kill()
        door.check_status(0)
        shown = line.console.received()
        note = (b"Tolvane: " + line.com1.encode() +
                b" shared under the lock of process %d\r\n" % os.getpid())
        assert shown.count(note) == 1, f"{note!r} not shown once: {shown[:400]!r}"
        assert line.lock_content() == hdb(os.getpid()), line.lock_content()
        assert os.stat(line.lock).st_ino == held, "the lock was made anew"


class DeviceSettings:
    """The modem's device as another program left it (cooked, hang-up-on-close,
    9600), to show that a refused door never opened it."""

    def __init__(self, line):
        self.fd = os.open(line.modem.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attrs = termios.tcgetattr(self.fd)
        attrs[2] |= termios.HUPCL
        attrs[4] = attrs[5] = termios.B9600
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.before = termios.tcgetattr(self.fd)

    def check_untouched(self):
        after = termios.tcgetattr(self.fd)
        assert after == self.before, f"device settings {self.before} then {after}"

    def close(self):
        os.close(self.fd)


def make_root_stale_lock(line):
    """A lock of root's whose process has ended: nobody may not remove it."""
    pid = ended_process_id()
    line.write_lock(hdb(pid))
    os.chown(line.lock, 0, 0)
    return f"stale lock {line.lock} of ended process {pid} cannot be removed: " \
           "Operation not permitted"


def make_unreadable_lock(line):
    """A lock of root's that only root may read: its holder cannot be told."""
    line.write_lock(hdb(ended_process_id()))
    os.chown(line.lock, 0, 0)
    os.chmod(line.lock, 0o600)
    return f"lock {line.lock} cannot be read: Permission denied"


def make_lock_directory(line):
    os.mkdir(line.lock, 0o755)
    # Old enough that no program can be still writing a lock there.
    old = time.time() - 60
    os.utime(line.lock, (old, old))
    return f"lock {line.lock} is a directory, not a lock file"


def second_board(line):
    """A second node of its own whose com1 leads to the same line, with its own
    console: gives (console, configuration path)."""
    root = tempfile.mkdtemp(prefix="second-", dir=line.root)
    bbs = Bbs(root, b"2400 ")
    line.modem.link(bbs.node)
    if line.user is not None:
        faultutil.chown_tree(root, *line.user)
    console, _ = scenario.peers(with_modem=False)
    return console, bbs


def refused_as_user(binary, directory, place, make_lock, together):
    """Doors as nobody on a line whose lock they cannot use: each ends with
    "Device unavailable" naming the lock, and the device is never opened."""
    with LockedModem(directory, place) as line:
        settings = DeviceSettings(line)
        consoles = [line.console]
        configs = [line.bbs.config]
        try:
            if together:
                console, bbs = second_board(line)
                consoles.append(console)
                configs.append(bbs.config)
            why = make_lock(line)
            before = os.lstat(line.lock)
            doors = [line.door(binary, console, config)
                     for console, config in zip(consoles, configs)]
            try:
                for door in doors:
                    door.wait(timeout=10)
            finally:
                for door in doors:
                    door.kill()
            for door, console, config in zip(doors, consoles, configs):
                door.check_status(1)
                com1 = os.path.join(os.path.dirname(config), "com1")
                check_ends_with("console", console.received(),
                                fatal_line(b"Device unavailable", f"{com1} ({why})"))
            sent = line.modem.received()
            assert sent == b"", f"the caller was sent {sent!r}"
            settings.check_untouched()
            after = os.lstat(line.lock)
            assert (after.st_ino, after.st_mode, after.st_uid) == (
                before.st_ino, before.st_mode, before.st_uid), "the lock was changed"
        finally:
            for console in consoles[1:]:
                console.close()
            settings.close()


def opened_as_user(binary, directory, place):
    """The control run: the same door as nobody, without a lock, opens the
    device and takes the line."""
    with LockedModem(directory, place) as line:
        ends_at_menu_with_own_lock(line, line.door(binary))


def together_as_user(binary, directory, place):
    """Two doors started together on one unlocked line: exactly one opens it."""
    with LockedModem(directory, place) as line:
        console, bbs = second_board(line)
        try:
            doors = [line.door(binary), line.door(binary, console, bbs.config)]
            winner, loser = faultutil.one_door_takes_the_line(doors, line.modem)
            loser_console, loser_com1 = ((line.console, line.com1) if loser is doors[0] else
                                         (console, os.path.join(bbs.node, "com1")))
            # The loser finds the winner's lock file, or, when the winner had
            # opened the line by then, its flock first.
            shown = loser_console.received()
            refusals = [fatal_line(b"Device unavailable", f"{loser_com1} ({why})")
                        for why in (f"locked by process {winner.pid} in {line.lock}",
                                    f"locked by process {winner.pid} with flock")]
            assert any(shown.endswith(r) for r in refusals), \
                f"console ends with neither of {refusals}: ...{shown[-300:]!r}"
            check_no_lock(line)
        finally:
            console.close()


def own_console(binary, directory, target):
    with tempfile.TemporaryDirectory(prefix="tolvane-lock-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"2400 ")
            com1 = os.path.join(bbs.node, "com1")
            os.symlink(console.slave_path if target == "console" else target, com1)
            locks_before = set(os.listdir(directory)) if directory else set()
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                door.wait(timeout=10)
            finally:
                door.kill()
            door.check_status(1)
            reason = ("it is the door's console" if target == "console" else
                      "it is the door's controlling terminal")
            check_ends_with("console", console.received(),
                            fatal_line(b"Device unavailable", f"{com1} ({reason})"))
            assert console.mode() == mode_before, (mode_before, console.mode())
            if directory:
                # No lock of the console's terminal was taken (other tests'
                # locks come and go meanwhile).
                name = "LCK.." + os.path.basename(os.path.realpath(console.slave_path))
                assert name not in set(os.listdir(directory)) - locks_before, name
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    directory, reason = lock_directory()
    cases = [("com1 to the console's terminal", binary, directory, "console"),
             ("com1 to /dev/tty", binary, directory, "/dev/tty")]
    lock_cases = [("a planned ending", planned_ending),
                  ("the callback's re-open and a fatal ending", callback),
                  ("a signal", signal_ending),
                  ("another live holder", foreign_holder),
                  ("the door's parent holds the lock", ancestor_holder),
                  ("the door's grandparent holds the lock, through the door entry's script",
                   lambda binary, directory: ancestor_holder(binary, directory, True))]
    user_cases = [
        ("as nobody: root's stale lock", refused_as_user, make_root_stale_lock, False),
        ("as nobody: root's stale lock, two doors together", refused_as_user,
         make_root_stale_lock, True),
        ("as nobody: a directory of the lock's name", refused_as_user, make_lock_directory,
         False),
        ("as nobody: root's lock that nobody may read", refused_as_user, make_unreadable_lock,
         False),
        ("as nobody: no lock, the device opens", opened_as_user),
        ("as nobody: two doors together on an unlocked line", together_as_user),
    ]
    place = None
    if directory is None:
        for name, *_ in lock_cases + user_cases:
            print(f"skipped: {name}: {reason}")
    else:
        cases += [(name, binary, directory, run) for name, run in lock_cases]
        place = faultutil.PlaceForUser.open(binary, "nobody")
        if place is not None:
            cases += [(name, place.binary, directory, (run, place, *rest))
                      for name, run, *rest in user_cases]

    def run_case(name, binary, directory, how):
        if isinstance(how, tuple):
            how[0](binary, directory, *how[1:])
        elif callable(how):
            how(binary, directory)
        else:
            own_console(binary, directory, how)

    try:
        started = time.monotonic()
        failures = faultutil.run_cases(cases, run_case)
    finally:
        if place is not None:
            place.close()
    print(f"{len(cases) - len(failures)} of {len(cases)} cases passed "
          f"({time.monotonic() - started:.1f} s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
