"""End to end: the door under job control: stopped with Ctrl-Z under a shell,
put in the background, brought back to the foreground or ended there; and
stopped by kill on a console that is not its controlling terminal.

A real interactive shell runs on a fresh console pseudo-terminal as its
controlling terminal, in a session of its own, as a terminal emulator starts
it, and runs a local login of the door in the foreground.

Stopped and brought back, under bash without line editing and under dash
(neither changes the terminal's settings at its prompt; bash sets its own back
when a job stops, dash does not, so under dash what the terminal holds while
the door is stopped is what the door left). At the menu:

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

Ended in the background, under bash with its line editor: stopped in the
notice's 15-second wait and continued in the background, where the greeting
and the password prompt come due, the door gets SIGTERM while the shell reads
a command line. Checked: it ends within a second with status 143 (as the shell
reports it), wrote nothing in the background, left the terminal in the line
editor's mode, and the log holds its header only.

Not the controlling terminal: a door started in a new session without one is
sent SIGTSTP and SIGCONT with kill at the menu; it gives the console back and
takes it again, the menu takes C, and SIGTERM ends it with status 143 and the
terminal as it was.
"""

import datetime
import os
import shutil
import signal
import subprocess
import tempfile
import termios
import time

import faultutil
import ptyutil
import scenario
from launcher import launched
from scenario import (DATE, LINE, LOG_HEADER, MENU_PROMPT, PAUSE_TEXT, TIME, Bbs, Dialogue,
                      check_bytes, check_files, match_stamped, name_entry, read)

PROMPT = b"tolvane-shell$ "
# The door's command line as the shell is given it (and shows it again for
# fg): no capital C in it, so that the door's echo of C is not mistaken.
COMMAND = b'"$door" "$conf"'

SHELLS = [
    ("bash", ["bash", "--norc", "--noprofile", "--noediting", "+o", "history", "-i"]),
    ("dash", ["dash", "-i"]),
]
# With its line editor, which keeps the terminal in a mode of its own while it
# reads a command line.
LINE_EDITING_BASH = ["bash", "--norc", "--noprofile", "+o", "history", "-i"]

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


class ShellSession:
    """An interactive shell on the console, a session of its own with the
    console as its controlling terminal; `door` and `conf` in its environment
    name the binary and the BBS's configuration. Ends the door and the shell
    when the block is left."""

    def __init__(self, console, root, shell_argv, binary, bbs):
        self.console = console
        self.binary = binary
        self.door_pid = None
        env = {k: v for k, v in os.environ.items() if k not in ("ENV", "BASH_ENV")}
        env.update(LC_ALL="C.UTF-8", TERM="xterm", PS1=PROMPT.decode(), HISTFILE="/dev/null",
                   door=binary, conf=bbs.config)
        self.process = subprocess.Popen(
            launched(shell_argv),
            stdin=console.slave, stdout=console.slave, stderr=console.slave, cwd=root,
            env=env, start_new_session=True, close_fds=True)
        self.user = Dialogue(console)
        self._at_prompt = False

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        # After a failed step: the door (a child of the live shell, so its id
        # is still its own) and the shell's session go.
        if self.door_pid is not None and faultutil.process_state(self.door_pid) not in (None,
                                                                                        "Z"):
            os.kill(self.door_pid, signal.SIGKILL)
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        return False

    def prompt(self):
        """Waits for the shell's prompt after the last command line."""
        if not self._at_prompt:
            self.user.expect(PROMPT)
            self._at_prompt = True

    def type_line(self, line):
        os.write(self.console.master, line + b"\r")
        self._at_prompt = False

    def command(self, line):
        """Types a command line at the shell's next prompt."""
        self.prompt()
        self.type_line(line)

    def start_door(self):
        """Runs the door in the foreground from the next prompt; gives its id."""
        self.command(COMMAND)
        self.door_pid = wait_until("the door started by the shell",
                                   lambda: child_running(self.process.pid, self.binary))
        return self.door_pid

    def stop_door(self):
        """Ctrl-Z, and the door stopped."""
        os.write(self.console.master, b"\x1a")
        wait_until("the door stopped", lambda: faultutil.process_state(self.door_pid) == "T")

    def exit(self):
        self.command(b"exit")
        self.process.wait(timeout=5)


def to_menu(user, console):
    user.expect(PAUSE_TEXT)
    time.sleep(1.5)
    console.press_enter()
    user.expect(MENU_PROMPT)
    time.sleep(0.3)  # the door waits for the menu's key


def stopped_and_brought_back(binary, shell_argv):
    with tempfile.TemporaryDirectory(prefix="tolvane-job-control-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=None)
            with ShellSession(console, root, shell_argv, binary, bbs) as shell:
                user = shell.user

                def check_shells_mode(when):
                    mode = console.mode()
                    assert mode == shell_mode, (
                        f"{when}: the terminal has {mode}, the shell had {shell_mode}")

                shell.prompt()
                shell_mode = console.mode()
                assert not key_by_key(shell_mode[0]) and not shell_mode[1] & os.O_NONBLOCK, (
                    shell_mode)
                started = datetime.datetime.now()
                door_pid = shell.start_door()

                to_menu(user, console)
                mode = console.mode()
                assert key_by_key(mode[0]), f"the door runs with the terminal in {mode}"
                assert not mode[1] & os.O_NONBLOCK, (
                    f"the shell's description has flags {mode[1]:o}")

                shell.stop_door()
                check_shells_mode("the door stopped")
                shell.prompt()
                check_shells_mode("the shell's prompt after the stop")

                shell.type_line(b"bg")
                wait_until("the door continued",
                           lambda: faultutil.process_state(door_pid) != "T")
                time.sleep(1)
                state = faultutil.process_state(door_pid)
                assert state in ("S", "R"), f"the door in the background is in state {state}"
                check_shells_mode("the door in the background")
                shell.command(b"echo shell-$((6*7))")
                user.expect(b"shell-42\r\n")

                shell.command(b"fg")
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
                shell.prompt()
                check_shells_mode("the shell's prompt after the door")
                shell.command(b"echo door-status:$?")
                user.expect(b"door-status:0\r\n")

                match_stamped("log", read(bbs.log), [
                    LOG_HEADER, *name_entry(DATE, b" ", TIME, b" 212 555 1234 N Aborted"),
                ], started, ended)
                check_files(bbs, {bbs.log})
                shell.exit()
        finally:
            console.close()


def started_in_the_background(binary, shell_argv):
    """Started with `&`, the door leaves the terminal to the shell until `fg`
    gives it the terminal; then it takes its mode and the pause takes a key."""
    with tempfile.TemporaryDirectory(prefix="tolvane-job-control-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=None)
            with ShellSession(console, root, shell_argv, binary, bbs) as shell:
                user = shell.user
                shell.prompt()
                shell_mode = console.mode()
                shell.command(COMMAND + b" &")
                shell.door_pid = wait_until(
                    "the door started by the shell",
                    lambda: child_running(shell.process.pid, binary))
                time.sleep(1)
                assert console.mode() == shell_mode, (
                    f"the door in the background took the terminal: {console.mode()}")
                shell.command(b"echo shell-$((6*7))")
                user.expect(b"shell-42\r\n")
                shell.command(b"fg")
                wait_until("the door in the foreground takes its mode",
                           lambda: key_by_key(console.mode()[0]))
                to_menu(user, console)
                console.answer(b"A")
                user.expect(scenario.RETURNING)
                wait_until("the door ended",
                           lambda: faultutil.process_state(shell.door_pid) is None, timeout=10)
                shell.prompt()
                assert console.mode() == shell_mode, (console.mode(), shell_mode)
                shell.exit()
        finally:
            console.close()


def ended_in_the_background(binary, shell_argv):
    with tempfile.TemporaryDirectory(prefix="tolvane-job-control-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=None)
            with ShellSession(console, root, shell_argv, binary, bbs) as shell:
                user = shell.user
                door_pid = shell.start_door()
                to_menu(user, console)
                console.answer(b"C")
                user.number_entry(b"212", b"555", b"1234", b"N")
                notice_end = user.expect(LINE[21])
                notice_at = console.arrival_time(notice_end - 1)
                shell.stop_door()
                shell.command(b"bg")
                shell.prompt()
                # Past the notice's 15 seconds: the password stage has begun.
                time.sleep(max(0.0, notice_at + 15 + 2 - time.monotonic()))
                assert faultutil.process_state(door_pid) in ("S", "R")
                line_editors_mode = console.mode()
                sent_at = time.monotonic()
                os.kill(door_pid, signal.SIGTERM)
                wait_until("the door ended",
                           lambda: faultutil.process_state(door_pid) in (None, "Z"), timeout=5)
                assert time.monotonic() - sent_at <= 1.0, (
                    f"the door ended {time.monotonic() - sent_at:.2f} s after SIGTERM")
                time.sleep(0.3)
                assert console.mode() == line_editors_mode, (
                    f"the terminal had {line_editors_mode} at the shell's prompt, then "
                    f"{console.mode()} after the door's end")
                assert LINE[22] not in console.received(), "the door wrote in the background"
                check_bytes("log", read(bbs.log), LOG_HEADER)
                check_files(bbs, {bbs.log})
                # The shell tells of its job's end at the next command line.
                shell.type_line(b"echo shell-$((6*7))")
                user.expect(b"Exit 143")
                shell.exit()
        finally:
            console.close()


def not_the_controlling_terminal(binary, _):
    with tempfile.TemporaryDirectory(prefix="tolvane-job-control-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=None)
            mode_before = console.mode()
            door = subprocess.Popen(
                launched([binary, bbs.config], ctty=False),
                stdin=console.slave, stdout=console.slave, stderr=subprocess.DEVNULL, cwd=root,
                env=dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm"), start_new_session=True,
                close_fds=True)
            try:
                user = Dialogue(console)
                to_menu(user, console)
                # The kernel does not stop a process whose group no parent in its
                # session watches: the door goes on at once, without SIGCONT.
                door.send_signal(signal.SIGTSTP)
                time.sleep(0.3)
                door.send_signal(signal.SIGCONT)
                console.answer(b"C")
                user.expect(LINE[3])
                user.expect(LINE[5])
                door.send_signal(signal.SIGTERM)
                status = door.wait(timeout=5)
            finally:
                if door.poll() is None:
                    door.kill()
                    door.wait()
            assert status == 128 + signal.SIGTERM, status
            assert console.mode() == mode_before, (mode_before, console.mode())
        finally:
            console.close()


def run_case(name, binary, case, shell_argv):
    case(os.path.realpath(binary), shell_argv)


def main():
    binary = ptyutil.tolvane_binary()
    cases = [(f"stopped and brought back under {name}", binary, stopped_and_brought_back, argv)
             for name, argv in SHELLS]
    cases += [(f"started in the background under {name}", binary, started_in_the_background,
               argv) for name, argv in SHELLS]
    cases.append(("ended in the background under bash with line editing", binary,
                  ended_in_the_background, LINE_EDITING_BASH))
    missing = [case for case in cases if not shutil.which(case[3][0])]
    for case in missing:
        print(f"not run: {case[0]} ({case[3][0]} is not installed)")
    cases = [case for case in cases if case not in missing]
    cases.append(("SIGTSTP and SIGCONT by kill, the console not the controlling terminal",
                  binary, not_the_controlling_terminal, None))
    faultutil.main(cases, run_case)


if __name__ == "__main__":
    main()
