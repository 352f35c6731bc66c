"""Runs Tolvane on a fresh sample BBS, so that a newcomer sees the whole
dialogue and can then look at the files the door changed.

    tools/demo                     build the door, then a local login
    tools/demo --modem             build the door, then a caller on a modem
    tools/demo --tolvane PATH      use an already built binary instead

The local form runs the door as if the new caller had logged in at the host's
own console: the door talks to this terminal only, and the callback is played
as a local login does (the notice and the password prompt, no dialing).

The modem form runs the door for a caller on the modem. The node's com1 link
points at a pseudo-terminal played by the end-to-end tests' Hayes-modem
simulator (tests/e2e/hayes_modem.py): the simulated caller answers the door,
hangs up, the modem answers the door's dial commands (BUSY once, then CONNECT
2400) and the person called gives the password. Nobody types: the door's
console, on a pseudo-terminal of its own, is relayed to this terminal, with a
marked trace of the line between its lines. The com1 link is removed when the
demo ends, however it ends.

Each run creates a new sample BBS in a new directory under $TMPDIR (named on
screen, never removed by the demo), so a second run is as fresh as the first.
TOLVANE_BINARY in the environment names a built binary like --tolvane.

Run through tools/demo, which puts this folder (the sample board) and
tests/e2e (the modem simulator) on PYTHONPATH. The demo keeps the time zone
it is given: its log shows the user's own local time.

Standard library only.
"""

import argparse
import datetime
import errno
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

import sample_bbs

REPO = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))


def say(text=""):
    print(text, flush=True)


# ---------------------------------------------------------------------------
# Building and finding the door


def build():
    """Builds the door with the default preset, quietly; gives the binary."""
    if shutil.which("cmake") is None:
        sys.exit("demo: cmake is not installed (see Prerequisites in README.md)")
    say("Building tolvane (cmake --preset default; cmake --build build/default "
        "--target tolvane) ...")
    for command in (["cmake", "--preset", "default"],
                    ["cmake", "--build", "build/default", "--target", "tolvane"]):
        done = subprocess.run(command, cwd=REPO, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        if done.returncode != 0:
            sys.stdout.buffer.write(done.stdout)
            sys.exit(f"demo: the build failed: {' '.join(command)}")
    return os.path.join(REPO, "build", "default", "tolvane")


def door_binary(option):
    path = option or os.environ.get("TOLVANE_BINARY")
    if not path:
        return build()
    path = os.path.realpath(path)
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        sys.exit(f"demo: not an executable file: {path}")
    return path


# ---------------------------------------------------------------------------
# The sample BBS's dialing windows


def wait_out_midnight(ahead=10):
    """The sample's windows run from 00:00 to 24:00, and a window is open only
    strictly between its ends: the door refuses every number in the minute
    after midnight (from 23:59:59.5, when the time already reads 24:00). The
    demo starts the door only when `ahead` seconds of open window lie ahead."""
    now = datetime.datetime.now()
    seconds = now.hour * 3600 + now.minute * 60 + now.second + now.microsecond / 1e6
    if 60 <= seconds < 86400 - ahead:
        return
    until = 60 - seconds if seconds < 60 else 86400 + 60 - seconds
    say(f"It is {now:%H:%M:%S}: the sample's dialing windows (00:00 to 24:00) are")
    say(f"closed in the minute after midnight. Waiting {until:.0f} seconds ...")
    time.sleep(until)


# ---------------------------------------------------------------------------
# What the run changed


def snapshot(root):
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    files[os.path.relpath(path, root)] = f.read()
    return files


def text_lines(data):
    return [line.decode("cp437") for line in data.split(b"\r\n") if line]


USER_FIELDS = ((sample_bbs.SECURITY_LEVEL, 1, "security level"),
               (sample_bbs.COMMENT2.start, sample_bbs.COMMENT2.stop - sample_bbs.COMMENT2.start,
                "comment 2"))


def user_file_changes(old, new):
    out = []
    size = sample_bbs.USER_RECORD_SIZE
    for start in range(0, max(len(old), len(new)), size):
        a, b = old[start:start + size], new[start:start + size]
        if a == b:
            continue
        name = b[0:25].decode("cp437").rstrip()
        parts = []
        for offset, width, field in USER_FIELDS:
            before, after = a[offset:offset + width], b[offset:offset + width]
            if before == after:
                continue
            if width == 1:
                parts.append(f"{field} {before[0] if before else 0} -> {after[0] if after else 0}")
            else:
                parts.append(f'{field} "{after.decode("cp437").rstrip()}"')
        known = {o + i for o, w, _ in USER_FIELDS for i in range(w)}
        other = [i for i in range(len(b)) if i not in known and (i >= len(a) or a[i] != b[i])]
        if other:
            parts.append(f"{len(other)} other bytes")
        out.append(f"record {start // size + 1} ({name}): " + ", ".join(parts))
    return out


def door_info_changes(old, new):
    out = []
    field = sample_bbs.DOOR_VALUE
    if old[field] != new[field] and len(new) >= field.stop:
        before = struct.unpack("<h", old[field])[0] if len(old) >= field.stop else 0
        after = struct.unpack("<h", new[field])[0]
        out.append(f"offset {field.start} (credit minutes, the door's value): {before} -> {after}")
    other = [i for i in range(len(new))
             if not field.start <= i < field.stop and (i >= len(old) or old[i] != new[i])]
    if other:
        out.append(f"{len(other)} other bytes changed")
    return out


def describe(name, old, new):
    """A few lines saying how a file changed."""
    base = os.path.basename(name)
    if base == "USERS":
        return user_file_changes(old or b"", new)
    if base == "PCBOARD.SYS":
        return door_info_changes(old or b"", new)
    if old is None:
        return ["(new file)"] + text_lines(new)
    if new.startswith(old):
        return ["(lines appended)"] + text_lines(new[len(old):])
    return ["(rewritten)"] + text_lines(new)


def report_changes(root, before, after):
    changed = sorted(n for n in after if before.get(n) != after[n])
    if not changed:
        say("No file of the sample BBS was changed.")
        return
    say("Files the run changed:")
    for name in changed:
        say(f"  {name}")
        for line in describe(name, before.get(name), after[name]):
            say(f"      {line}")


# ---------------------------------------------------------------------------
# Running the door


def run_door(binary, bbs):
    """Runs the door in this terminal with the configuration path as its one
    argument, from the node directory as a host would. Ctrl-C goes to the door
    (it ends with status 130); the demo itself waits on and reports."""
    previous = signal.signal(signal.SIGINT, lambda *_: None)
    try:
        status = subprocess.run([binary, bbs.config_path], cwd=bbs.node_dir).returncode
        # A door killed by a signal it does not catch reports as a shell would.
        return 128 - status if status < 0 else status
    finally:
        signal.signal(signal.SIGINT, previous)


def guide(bbs):
    user = sample_bbs.NEW_USER
    number = sample_bbs.SAMPLE_NUMBER
    say()
    say("Tolvane demo: a local login on a sample BBS")
    say(f"  Sample BBS: {bbs.root}")
    say()
    say(f"The caller is {user.name}, a new user (level {sample_bbs.NEW_USER_LEVEL}), logged in at")
    say("the console. Answer as that caller; end every answer with Enter:")
    say("  1. After the welcome text:          just Enter")
    say("  2. (C)ontinue or (A)bort:            C")
    say(f"  3. Area code {number['area_code']}, exchange {number['exchange']}, "
        f"last 4 digits {number['line_number']}, long distance {number['long_distance']}")
    say("  4. (R)e-enter, (A)bort, (C)ontinue:  C")
    say("  5. The door gives its callback notice and waits 15 seconds; a local")
    say("     login dials nothing, so the \"callback\" comes straight to you.")
    say(f"  6. Enter your password:              {user.password}   (shown as dots)")
    say("A question left unanswered times out after 30 seconds. Ctrl-C ends the door.")
    say()


# ---------------------------------------------------------------------------
# The forms of the demo. Each form creates its sample BBS with
# `new_sample(...)`, takes a `snapshot` before the door runs, and ends with
# `finish(...)`, which names the directory and lists what the run changed. A
# form with a caller on a modem creates the sample with the connect speed of a
# modem call and `com1_target` naming the device the node's com1 link points at.


def new_sample(**options):
    """A new sample BBS in a new directory tolvane-demo-XXXXXX under $TMPDIR."""
    return sample_bbs.create(tempfile.mkdtemp(prefix="tolvane-demo-"), **options)


def finish(bbs, before, status):
    say()
    say(f"The door ended with status {status}.")
    say(f"Sample BBS: {bbs.root}")
    report_changes(bbs.root, before, snapshot(bbs.root))
    say(f"The configuration is explained line by line in {bbs.annotated_config_path}.")
    say(f"Remove the sample when done: rm -r {bbs.root}")
    return status


def local_form(binary):
    """The new caller logged in at the console: the door talks to this
    terminal only, and the "callback" comes straight to the password prompt."""
    bbs = new_sample()
    before = snapshot(bbs.root)
    guide(bbs)
    wait_out_midnight()
    if sys.stdin.isatty():
        # The door clears the screen when it starts: let the guide be read first.
        say("Press Enter to start the door (it clears the screen) ...")
        try:
            input()
        except (EOFError, KeyboardInterrupt):
            say()
            say(f"Not started. The sample BBS stays in {bbs.root}")
            return 1
    return finish(bbs, before, run_door(binary, bbs))


# ---------------------------------------------------------------------------
# The modem form: the door's console relayed to this terminal, a trace of the
# line between its lines, and the caller, the modem and the person called
# played by the end-to-end tests' simulator.

# The door clears the screen when it starts; the relay leaves that out, so the
# introduction above the door's output stays readable.
CLEAR_SCREEN = b"\x1b[H\x1b[2J"

# What the modem answers the door's dial commands: (delay in seconds, word).
MODEM_RESULTS = ((1.5, b"BUSY"), (1.5, b"CONNECT 2400"))

# Waits of the simulated caller, in seconds: for the door's next text while
# the caller is on line, and for the password prompt after the caller has hung
# up (15 s notice, 3 s hang-up, 9 s settle, two attempts with 3 s between).
NEXT_TEXT_WAIT = 40
CALLBACK_WAIT = 90
# After the password: the commit and the common exit's 2 + 2 seconds.
EXIT_WAIT = 30


def simulator():
    """The Hayes modem and its people, and the door's own texts, from the
    end-to-end tests (neither sets a clock of its own)."""
    import door_texts
    import hayes_modem
    return hayes_modem, door_texts


class Screen:
    """This terminal, written by the relay of the door's console and by the
    trace of the line. It keeps the door's open line (a prompt waiting for its
    answer), so that a trace line goes above it and the prompt stays whole."""

    def __init__(self):
        self.out = sys.stdout.buffer
        self.tty = sys.stdout.isatty() and os.environ.get("TERM", "dumb") != "dumb"
        self.encoding = sys.stdout.encoding or "utf-8"
        self.lock = threading.Lock()
        self.open_line = b""
        self.held = b""  # the start of what may be the clear-screen sequence
        # Called before console bytes are shown: the trace of what the modem
        # did comes first, since the door's output is its reaction to it.
        self.before_console = None

    def _write(self, data):
        self.out.write(data)
        self.out.flush()

    def console(self, data):
        """Bytes of the door's console, shown as they are but for its clear-screen."""
        if self.before_console is not None:
            self.before_console()
        with self.lock:
            data = (self.held + data).replace(CLEAR_SCREEN, b"")
            self.held = b""
            for size in range(len(CLEAR_SCREEN) - 1, 0, -1):
                if data.endswith(CLEAR_SCREEN[:size]):
                    self.held, data = data[-size:], data[:-size]
                    break
            self._write(data)
            cut = data.rfind(b"\n")
            self.open_line = data[cut + 1:] if cut >= 0 else self.open_line + data

    def trace(self, text):
        """One marked line about the phone line."""
        line = f"  [line] {text}"
        if self.tty:
            line = f"\x1b[1;36m{line}\x1b[0m"
        data = line.encode(self.encoding, "replace") + b"\n"
        with self.lock:
            if not self.open_line:
                self._write(data)
            elif self.tty:
                # Insert a line above the open one, write the trace there, and
                # write the open line again below it, the cursor at its end.
                self._write(b"\r\x1b[L" + data + self.open_line)
            else:
                self._write(b"\n" + data + self.open_line)

    def flush_held(self):
        with self.lock:
            self._write(self.held)
            self.held = b""


class ConsoleRelay:
    """The door's console: a pseudo-terminal whose slave is the door's standard
    input, output and error, and whose output a thread hands to the screen."""

    def __init__(self, screen):
        self.screen = screen
        self.master, self.slave = pty.openpty()
        if sys.stdout.isatty():
            size = fcntl.ioctl(sys.stdout.fileno(), termios.TIOCGWINSZ, bytes(8))
            fcntl.ioctl(self.slave, termios.TIOCSWINSZ, size)
        self._stop = False
        self._thread = threading.Thread(target=self._relay, daemon=True)
        self._thread.start()

    def _relay(self):
        while True:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                if self._stop:
                    return
                continue
            try:
                data = os.read(self.master, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                return
            self.screen.console(data)

    def start_door(self, binary, bbs):
        """The door as the host starts it, this console its controlling
        terminal, from the node directory; in a session of its own, so that
        a Ctrl-C here reaches the demo, which passes it on."""
        from launcher import launched  # the end-to-end tests' own, which sets no clock
        return subprocess.Popen(
            launched([binary, bbs.config_path]),
            stdin=self.slave, stdout=self.slave, stderr=self.slave, cwd=bbs.node_dir,
            start_new_session=True, close_fds=True)

    def close(self):
        """Relays what is still on its way, then closes both ends."""
        self._stop = True
        self._thread.join()
        self.screen.flush_held()
        os.close(self.master)
        os.close(self.slave)


class CallerGaveUp(Exception):
    """The simulated caller did not get what it waited for."""


class Interrupted(Exception):
    """The demo got SIGTERM or SIGHUP; the door is sent the same signal."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class CallerScript:
    """The caller, the modem and the person called, each move traced."""

    def __init__(self, modem, door, screen):
        self.modem = modem
        self.door = door
        self.screen = screen
        self.pos = 0
        self.commands_seen = 0
        self.results_seen = 0
        # Both this script and the console relay trace what the modem did.
        self._traced = threading.Lock()
        screen.before_console = self.trace_modem

    def trace_modem(self):
        """Traces the dial commands and result words that came since last time."""
        with self._traced:
            commands = self.modem.commands[self.commands_seen:]
            self.commands_seen += len(commands)
            for _, command in commands:
                shown = command.rstrip(b"\r").decode("ascii", "replace")
                self.screen.trace(f'the modem receives "{shown}" + CR and dials {shown[4:]}')
            results = self.modem.results[self.results_seen:]
            self.results_seen += len(results)
            for _, result in results:
                word = result.rstrip(b"\r\n").decode("ascii", "replace")
                if word.startswith("CONNECT"):
                    note = "someone has answered the callback"
                elif word.startswith("("):
                    note = "the door had the port closed"
                else:
                    note = "the door waits 3 seconds and dials again"
                self.screen.trace(f'the modem answers "{word}": {note}')

    def expect(self, text, timeout):
        """Waits until the door has sent `text` on the line, after what came
        before; gives the position after it."""
        deadline = time.monotonic() + timeout
        while True:
            self.trace_modem()
            at = self.modem.received().find(text, self.pos)
            if at >= 0:
                self.pos = at + len(text)
                return self.pos
            if self.door.poll() is not None:
                raise CallerGaveUp(f"the door ended before it sent {text!r}")
            if time.monotonic() > deadline:
                raise CallerGaveUp(f"the door did not send {text!r} within {timeout} s")
            time.sleep(0.05)

    def answer(self, prompt, keys, who="the caller", masked=False, timeout=NEXT_TEXT_WAIT):
        self.expect(prompt.encode("cp437"), timeout)
        echo = " (the door echoes dots)" if masked else ""
        self.screen.trace(f'{who} types "{keys}", then Enter{echo}')
        self.modem.answer(keys.encode("cp437"), masked)

    def play(self, texts):
        text = sample_bbs.ZELKTEXT
        number = sample_bbs.SAMPLE_NUMBER
        self.expect(texts.PAUSE_TEXT, NEXT_TEXT_WAIT)
        time.sleep(1.5)  # the door takes keys at its pause only after 1 second
        self.screen.trace("the caller presses Enter")
        self.modem.press_enter()
        self.answer(texts.MENU_PROMPT.decode("cp437"), "C")
        for n, part in ((5, "area_code"), (7, "exchange"), (9, "line_number"),
                        (10, "long_distance")):
            self.answer(text[n], number[part])
        self.answer(text[14], "C")
        self.expect(text[21].encode("cp437") + b"\r\n", NEXT_TEXT_WAIT)
        self.screen.trace("the caller hangs up and sets the modem to answer")
        self.screen.trace("the door waits 15 s, hangs up (DTR low 3 s), settles 9 s, dials")
        self.modem.caller_hangs_up(list(MODEM_RESULTS))
        self.answer(text[25], sample_bbs.NEW_USER.password, who="the person called",
                    masked=True, timeout=CALLBACK_WAIT)
        self.trace_modem()
        self.expect(texts.LOCAL_SUCCESS, EXIT_WAIT)
        self.screen.trace("the caller stays on line: the host takes the call over")


def door_status(code):
    """A signal's end as a shell reports it: 128 plus its number."""
    return 128 - code if code < 0 else code


def modem_introduction(bbs, slave_path):
    user = sample_bbs.NEW_USER
    say()
    say("Tolvane demo: a caller on the modem, on a sample BBS")
    say(f"  Sample BBS: {bbs.root}")
    say(f"  Modem:      {os.path.join(bbs.node_dir, 'com1')} -> {slave_path}")
    say("              a simulated Hayes modem; the link is removed when the demo ends")
    say()
    say(f"{user.name}, a new user (level {sample_bbs.NEW_USER_LEVEL}), has called in at 2400 bps.")
    say("Everything is played for you; nothing needs typing. The caller answers the door")
    say("and gives a voice number, the door hangs up and calls back (busy once, then the")
    say("modem connects), and the person who answers gives the password. Lines marked")
    say("[line] trace the phone line; everything else is the door's own console. About")
    say("45 seconds; Ctrl-C ends the door early.")
    say()


class QuietKeyboard:
    """While the demo plays, keys typed here are not echoed over the door's
    output (Ctrl-C still works); the terminal is given back as it was."""

    def __init__(self):
        self.fd = sys.stdin.fileno() if sys.stdin.isatty() else None
        self.saved = None

    def __enter__(self):
        if self.fd is not None:
            self.saved = termios.tcgetattr(self.fd)
            quiet = termios.tcgetattr(self.fd)
            quiet[3] &= ~(termios.ECHO | termios.ICANON)
            termios.tcsetattr(self.fd, termios.TCSADRAIN, quiet)
        return self

    def __exit__(self, *_):
        if self.saved is not None:
            try:
                termios.tcflush(self.fd, termios.TCIFLUSH)
                termios.tcsetattr(self.fd, termios.TCSADRAIN, self.saved)
            except termios.error:
                pass  # the terminal has gone (a hang-up)


def stop_door(door, signum):
    """Passes the demo's signal on to the door and waits for its end."""
    if door.poll() is None:
        door.send_signal(signum)
        try:
            door.wait(timeout=10)
        except subprocess.TimeoutExpired:
            door.kill()
            door.wait()
    return door.returncode


def raise_interrupted(signum, _frame):
    raise Interrupted(signum)


def modem_form(binary):
    """A caller on the modem: the whole callback played by the simulator."""
    hayes_modem, texts = simulator()
    modem = hayes_modem.HayesModem()
    link = None
    bbs = None
    problem = None
    status = 1
    previous = {s: signal.signal(s, raise_interrupted) for s in (signal.SIGTERM, signal.SIGHUP)}
    try:
        bbs = new_sample(connect_speed="2400", com1_target=modem.slave_path)
        link = os.path.join(bbs.node_dir, "com1")
        before = snapshot(bbs.root)
        modem_introduction(bbs, modem.slave_path)
        try:
            wait_out_midnight(ahead=30)
        except (KeyboardInterrupt, Interrupted):
            say()
            say(f"Not started. The sample BBS stays in {bbs.root}")
            return 130
        screen = Screen()
        relay = ConsoleRelay(screen)
        door = None
        try:
            with QuietKeyboard():
                say("---- the door's console " + "-" * 54)
                door = relay.start_door(binary, bbs)
                try:
                    CallerScript(modem, door, screen).play(texts)
                    door.wait(timeout=EXIT_WAIT)
                except CallerGaveUp as e:
                    problem = f"the simulated caller gave up: {e}"
                except subprocess.TimeoutExpired:
                    problem = f"the door did not end within {EXIT_WAIT} s of the verification"
                except KeyboardInterrupt:
                    problem = "interrupted (Ctrl-C)"
                    stop_door(door, signal.SIGINT)
                except Interrupted as e:
                    problem = f"interrupted ({e})"
                    stop_door(door, e.signum)
                status = door_status(stop_door(door, signal.SIGTERM))
                time.sleep(0.3)  # the door's last output reaches the relay
        finally:
            if door is not None and door.poll() is None:
                door.kill()
                door.wait()
            relay.close()
        say()
        say("---- end of the door's console " + "-" * 47)
    finally:
        if link is not None and os.path.lexists(link):
            os.unlink(link)
        modem.close()
        for s, handler in previous.items():
            signal.signal(s, handler)
    if problem:
        say(f"demo: {problem}")
    finish(bbs, before, status)
    say("The com1 link to the simulated modem has been removed.")
    return status if status != 0 or not problem else 1


def main():
    parser = argparse.ArgumentParser(
        description="Run Tolvane on a fresh sample BBS: a local login in this terminal, "
                    "or with --modem a caller on a simulated modem, played for you.")
    parser.add_argument("--modem", action="store_true",
                        help="a caller on a simulated Hayes modem: watch the whole callback")
    parser.add_argument("--tolvane", metavar="PATH",
                        help="an already built tolvane binary (default: build it; "
                             "the environment variable TOLVANE_BINARY does the same)")
    args = parser.parse_args()
    binary = door_binary(args.tolvane)
    return modem_form(binary) if args.modem else local_form(binary)


if __name__ == "__main__":
    sys.exit(main())
