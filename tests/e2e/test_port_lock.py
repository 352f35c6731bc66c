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
from faultutil import DoorProcess, check_ends_with, fatal_line
from scenario import CRLF, LINE, MENU_PROMPT, PAUSE_TEXT, Bbs, Dialogue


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


def hdb(pid):
    return b"%10d\n" % pid


def ended_process_id():
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class LockedModem:
    """A modem behind `com1` of a fresh sample BBS, its lock's path in the
    system's lock directory, and the console; the lock is removed, whoever
    made it, when the block is left."""

    def __init__(self, directory):
        self.root = tempfile.mkdtemp(prefix="tolvane-lock-")
        self.console, self.modem = scenario.peers(with_modem=True)
        self.modem_open = True
        self.bbs = Bbs(self.root, b"2400 ")
        self.com1 = self.modem.link(self.bbs.node)
        device = os.path.realpath(self.modem.slave_path)
        self.lock = os.path.join(directory, "LCK.." + os.path.basename(device))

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
    caller.expect(PAUSE_TEXT)
    time.sleep(1.5)
    modem.press_enter()
    caller.expect(MENU_PROMPT)
    return caller


def abort_at_menu(modem):
    at_menu(modem)
    time.sleep(0.5)
    modem.answer(b"A")


def check_own_lock(line, door):
    content = line.lock_content()
    assert content == hdb(door.pid), f"lock {line.lock}: {content!r}, door {door.pid}"
    mode = os.stat(line.lock).st_mode & 0o777
    assert mode == 0o644, f"lock {line.lock}: mode {mode:o}"


def check_no_lock(line):
    content = line.lock_content()
    assert content is None, f"lock {line.lock} left behind: {content!r}"


def planned_ending(binary, directory):
    with LockedModem(directory) as line:
        line.write_lock(hdb(ended_process_id()))
        door = DoorProcess(binary, line.bbs.config, line.console.slave, line.root)
        try:
            at_menu(line.modem)
            check_own_lock(line, door)
            time.sleep(0.5)
            line.modem.answer(b"A")
            door.wait(timeout=20)
        finally:
            door.kill()
        door.check_status(0)
        check_no_lock(line)


def callback(binary, directory):
    with LockedModem(directory) as line:
        door = DoorProcess(binary, line.bbs.config, line.console.slave, line.root)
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
        door = DoorProcess(binary, line.bbs.config, line.console.slave, line.root)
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
        device = os.open(line.modem.slave_path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            # The device as its holder set it up: cooked, hang-up-on-close, 9600.
            attrs = termios.tcgetattr(device)
            attrs[2] |= termios.HUPCL
            attrs[4] = attrs[5] = termios.B9600
            termios.tcsetattr(device, termios.TCSANOW, attrs)
            before = termios.tcgetattr(device)
            held = line.write_lock(hdb(holder.pid))
            mode_before = line.console.mode()
            door = DoorProcess(binary, line.bbs.config, line.console.slave, line.root)
            try:
                door.wait(timeout=10)
            finally:
                door.kill()
            door.check_status(1)
            check_ends_with("console", line.console.received(),
                            fatal_line(b"Device unavailable",
                                       line.com1 + f" (locked by process {holder.pid})"))
            sent = line.modem.received()
            assert sent == b"", f"the caller was sent {sent!r}"
            after = termios.tcgetattr(device)
            assert after == before, f"device settings {before} then {after}"
            assert line.console.mode() == mode_before, (mode_before, line.console.mode())
            assert line.lock_content() == hdb(holder.pid), line.lock_content()
            assert os.stat(line.lock).st_ino == held, "the lock was made anew"
        finally:
            os.close(device)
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
        door = DoorProcess(binary, line.bbs.config, line.console.slave, line.root)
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
            check_ends_with("console", console.received(),
                            fatal_line(b"Device unavailable", com1))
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
    if directory is None:
        for name, _ in lock_cases:
            print(f"skipped: {name}: {reason}")
    else:
        cases += [(name, binary, directory, run) for name, run in lock_cases]

    def run_case(name, binary, directory, how):
        if callable(how):
            how(binary, directory)
        else:
            own_console(binary, directory, how)

    started = time.monotonic()
    failures = faultutil.run_cases(cases, run_case)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases passed "
          f"({time.monotonic() - started:.1f} s)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
