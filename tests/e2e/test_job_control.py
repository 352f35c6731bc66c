"""End to end: the door stopped with Ctrl-Z under a shell with job control, put
in the background, and brought back to the foreground.

A real interactive shell (bash without line editing, and dash) runs on a fresh
console pseudo-terminal as its controlling terminal, in a session of its own,
as a terminal emulator starts it. Neither shell changes the terminal's
settings at its prompt; bash sets its own back when a job stops, dash does
not, so under dash what the terminal holds while the door is stopped is what
the door left. The shell runs a local login of the door in the foreground. At
the menu:

- while the door runs, the terminal has the door's key-by-key mode, yet the
  file description the door shares with the shell (the test's own descriptor
  of the slave is that description too) never has O_NONBLOCK set;
- Ctrl-Z stops the door (its state in /proc is T) with the terminal's
  settings exactly as the shell had them and O_NONBLOCK clear;
- `bg` continues it in the background: for a second (several of the door's
  foreground checks) it runs without stopping again and without taking the
  terminal, which keeps the shell's settings, and the shell reads the next
  command line itself;
- `fg` brings it back: the door takes its mode again, and the menu takes C
  (the door's echo, the introduction and the area-code prompt follow).

The door then goes through the number entry and is left with the abort at the
confirmation. Checked: the shell reports exit status 0, the terminal has the
shell's settings again with O_NONBLOCK clear, the log holds its header and the
abort's entry, and no other file changed.
"""

import datetime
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
from scenario import (DATE, LINE, LOG_HEADER, MENU_PROMPT, PAUSE_TEXT, TIME, Bbs, Dialogue,
                      check_files, match_stamped, name_entry, read)

PROMPT = b"tolvane-shell$ "
# The door's command line as the shell is given it (and shows it again for
# fg): no capital C in it, so that the door's echo of C is not mistaken.
COMMAND = b'"$door" "$conf"'

SHELLS = [
    ("bash", ["bash", "--norc", "--noprofile", "--noediting", "+o", "history", "-i"]),
    ("dash", ["dash", "-i"]),
]

# Makes the console the controlling terminal of the new session, gives every
# signal its default action and blocks none, as a terminal emulator starts its
# shell (a shell passes the signals it found ignored on to its jobs), then
# becomes the shell.
_LAUNCHER = """
import fcntl, os, signal, sys, termios
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
for number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
    try:
        signal.signal(number, signal.SIG_DFL)
    except (OSError, ValueError):
        pass  # one the C library keeps for itself
signal.pthread_sigmask(signal.SIG_SETMASK, set())
os.execvp(sys.argv[1], sys.argv[1:])
"""


def wait_until(what, condition, timeout=5):
    """Polls `condition` until it gives a true value, and gives that value."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout} s")
        time.sleep(0.01)
    return value


def child_running(parent, binary):
    """The process id of `parent`'s child that runs `binary`, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(b")") + 2:].split()[1])
            if ppid == parent and os.readlink(f"/proc/{entry}/exe") == binary:
                return int(entry)
        except (OSError, ValueError):
            continue  # gone meanwhile, or not ours to look at
    return None


def key_by_key(attributes):
    """Whether terminal settings are the door's: no line editing, no echo."""
    lflag = attributes[3]
    return not lflag & (termios.ICANON | termios.ECHO)


def run_case(name, binary, shell_argv):
    binary = os.path.realpath(binary)
    with tempfile.TemporaryDirectory(prefix="tolvane-job-control-") as root:
        console, _ = scenario.peers(with_modem=False)
        shell = None
        door_pid = None
        try:
            bbs = Bbs(root, b"Local", log=None)
            env = {k: v for k, v in os.environ.items() if k not in ("ENV", "BASH_ENV")}
            env.update(LC_ALL="C.UTF-8", TERM="xterm", PS1=PROMPT.decode(), HISTFILE="/dev/null",
                       door=binary, conf=bbs.config)
            shell = subprocess.Popen(
                [sys.executable, "-c", _LAUNCHER, *shell_argv],
                stdin=console.slave, stdout=console.slave, stderr=console.slave, cwd=root,
                env=env, start_new_session=True, close_fds=True)
            user = Dialogue(console)

            def type_line(line):
                os.write(console.master, line + b"\r")

            def check_shells_mode(when):
                mode = console.mode()
                assert mode == shell_mode, (
                    f"{when}: the terminal has {mode}, the shell had {shell_mode}")

            user.expect(PROMPT)
            shell_mode = console.mode()
            assert not key_by_key(shell_mode[0]) and not shell_mode[1] & os.O_NONBLOCK, (
                shell_mode)
            started = datetime.datetime.now()
            type_line(COMMAND)
            door_pid = wait_until("the door started by the shell",
                                  lambda: child_running(shell.pid, binary))

            user.expect(PAUSE_TEXT)
            time.sleep(1.5)
            console.press_enter()
            user.expect(MENU_PROMPT)
            time.sleep(0.3)  # the door waits for the menu's key
            mode = console.mode()
            assert key_by_key(mode[0]), f"the door runs with the terminal in {mode}"
            assert not mode[1] & os.O_NONBLOCK, f"the shell's description has flags {mode[1]:o}"

            os.write(console.master, b"\x1a")  # Ctrl-Z
            wait_until("the door stopped", lambda: faultutil.process_state(door_pid) == "T")
            check_shells_mode("the door stopped")
            user.expect(PROMPT)
            check_shells_mode("the shell's prompt after the stop")

            type_line(b"bg")
            wait_until("the door continued", lambda: faultutil.process_state(door_pid) != "T")
            user.expect(PROMPT)
            time.sleep(1)
            state = faultutil.process_state(door_pid)
            assert state in ("S", "R"), f"the door in the background is in state {state}"
            check_shells_mode("the door in the background")
            type_line(b"echo shell-$((6*7))")
            user.expect(b"shell-42\r\n")
            user.expect(PROMPT)

            type_line(b"fg")
            wait_until("the door in the foreground takes its mode again",
                       lambda: key_by_key(console.mode()[0]))
            assert not console.mode()[1] & os.O_NONBLOCK, console.mode()
            console.answer(b"C")
            user.expect(LINE[3])
            for n, part in ((5, b"212"), (7, b"555"), (9, b"1234"), (10, b"N")):
                user.answer(LINE[n], part)
            user.answer(LINE[14], b"A")
            user.expect(scenario.RETURNING)
            wait_until("the door ended", lambda: faultutil.process_state(door_pid) is None,
                       timeout=10)
            ended = datetime.datetime.now()
            user.expect(PROMPT)
            check_shells_mode("the shell's prompt after the door")
            type_line(b"echo door-status:$?")
            user.expect(b"door-status:0\r\n")

            match_stamped("log", read(bbs.log), [
                LOG_HEADER, *name_entry(DATE, b" ", TIME, b" 212 555 1234 N Aborted"),
            ], started, ended)
            check_files(bbs, {bbs.log})
            user.expect(PROMPT)
            type_line(b"exit")
            shell.wait(timeout=5)
        finally:
            # After a failed step: the door (a child of the live shell, so its
            # id is still its own) and the shell's session go.
            if door_pid is not None and faultutil.process_state(door_pid) not in (None, "Z"):
                os.kill(door_pid, signal.SIGKILL)
            if shell is not None and shell.poll() is None:
                os.killpg(shell.pid, signal.SIGKILL)
                shell.wait()
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    cases = [(name, binary, argv) for name, argv in SHELLS if shutil.which(argv[0])]
    for name, argv in SHELLS:
        if not shutil.which(argv[0]):
            print(f"not run: under {name} (not installed)")
    if not cases:
        print("skipped: neither bash nor dash is installed")
        sys.exit(77)
    faultutil.main(cases, run_case)


if __name__ == "__main__":
    main()
