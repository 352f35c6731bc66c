"""Shared parts of the end-to-end scenarios of the whole door: a sample BBS in a
temporary directory, the door run between two pseudo-terminals (the sysop's
console and the modem), the caller's side of the dialogue, and the expected
texts and files.

The expected bytes are built from the door's display rules, stage by stage,
for the caller's line and for the console at once (`Transcript`). Log and list
lines that carry the date and time are compared with `match_stamped`, which
accepts any date and time text between the clock readings taken around the run.
"""

import contextlib
import datetime
import os
import sys
import tempfile
import time
import traceback

import host_records
import ptyutil
from door_texts import (BANNER, CRLF, LOCAL_SUCCESS, MENU_PROMPT, PAUSE_TEXT, REFUSED,
                        RETURNING, VERSION)
from hayes_modem import Console, HayesModem, echo_of
from host_records import user_record
from ptyutil import read

LOG_HEADER = b"*" * 27 + b" Tolvane " + b"*" * 27 + CRLF
BOARD_NAME = b"The Test Board"
USER_NAME = b"JOHN SMITH".ljust(25)
PASSWORD = b"SECRET"
RECORD_NUMBER = 2
NEW_USER_LEVEL = 10
VERIFIED_LEVEL = 20
DOOR_INFO_VALUE = 7

# The welcome text: PC characters (u with diaeresis, sharp s) reach the caller
# as they are and the console in UTF-8.
WELCOME = [b"Welcome to the callback verifier of The Test Board.",
           b"Have your voice number ready, with its area code.",
           b"Gr\x81\xe1e an alle Anrufer!"]

# The door's text lines, 1 to 28; the lines the door never shows hold remarks.
TEXT_LINES = {
    1: b"; Tolvane text lines for The Test Board",
    2: b";",
    3: b"We will now verify your voice number by calling you back.",
    4: b";",
    5: b"Enter your area code (3 digits):",
    6: b";",
    7: b"Enter the first three digits of your number:",
    8: b";",
    9: b"Enter the last four digits of your number:",
    10: b"Is this a long-distance call for us (Y/N)?",
    11: b"You entered:",
    12: b"(long distance)",
    13: b"(local call)",
    14: b"(R)e-enter, (A)bort or (C)ontinue?",
    15: b";",
    16: b";",
    17: b"That number has already been verified.",
    18: b"The system will now hang up and call you back.",
    19: b"Hang up your modem, then set it to answer.",
    20: b"When it connects you will be asked for your password.",
    21: b"Calling back in 15 seconds...",
    22: b"This is the callback from",
    23: b";",
    24: b";",
    25: b"Enter your password:",
    26: b"Incorrect password.",
    27: b"Password check failed.",
    28: b"Verified. Your long-distance call will now be disconnected.",
}
LINE = TEXT_LINES

# Blocked patterns that let the test number through, with a remark after one.
ZELKNAL_OPEN = b"900-???-???? premium numbers\r\n976-???-????\r\n"
ZELKAL = (b"???-???-????,N,1,ATDT%01%02%003\r\n"
          b"???-???-????,Y,1,ATDT1%01%02%003\r\n")
ZELKTIME = b"1,00:00,24:00\r\n"
OTHER_VERIFIED = b'"312-555-0188","MARY JONES","01-02-2024"\r\n'

DATE = "date"  # a date text in a stamped pattern, mm-dd-yyyy
TIME = "time"  # a time text in a stamped pattern, hh:mm:ss

DOOR_TIMEOUT = 150


# ---- The sample BBS ----------------------------------------------------------

USERS = [
    user_record(b"SYSOP", b"NEW YORK, NY", b"BOSS", b"212-555-0100", 110, b"", b" "),
    user_record(USER_NAME.rstrip(), b"BROOKLYN, NY", PASSWORD, b"212-555-1234",
                NEW_USER_LEVEL, b"FIRST CALL", b"\x00"),
    user_record(b"MARY JONES", b"CHICAGO, IL", b"ROSE", b"312-555-0188", VERIFIED_LEVEL,
                b"312-555-0188 (REZOR10)", b" "),
]


def config_text(door, info, users, log):
    """A node's 23 configuration lines: its door directory, door-information
    file, host user file and activity log, port 1 at 2400, the sample board's
    name, levels and door-information value."""
    lines = [b"; spare"] * 23
    lines[0] = door.encode()
    lines[1] = b"1"
    lines[2] = b"2400"
    lines[3] = info.encode()
    lines[5] = BOARD_NAME
    lines[7] = users.encode()
    lines[8] = log.encode()
    lines[9] = str(NEW_USER_LEVEL).encode()
    lines[10] = str(VERIFIED_LEVEL).encode()
    lines[11] = str(DOOR_INFO_VALUE).encode()
    lines[21] = b"0"
    return b"".join(line + CRLF for line in lines)


class Bbs:
    """A node directory and a door directory under `root`, as a host sets them
    up. `files` maps each file's path to its bytes (None: absent) before the run."""

    def __init__(self, root, connect_speed, *, zelknal=ZELKNAL_OPEN, log=None,
                 zelkver=OTHER_VERIFIED, zelktext=True, upper_case_names=False,
                 door_dir_backslashes=False):
        self.root = root
        self.node = os.path.join(root, "node1")
        self.door = os.path.join(root, "door")
        os.makedirs(self.node)
        os.makedirs(self.door)

        def door_file(name):
            return os.path.join(self.door, name.upper() if upper_case_names else name)

        self.info = os.path.join(self.node, "pcboard.sys")
        self.users = os.path.join(self.node, "users")
        self.log = os.path.join(self.node, "tolvane.log")
        self.zelkver = door_file("zelkver")
        self.config = os.path.join(self.node, "tolvane.cfg")
        contents = {
            door_file("welcome"): b"".join(line + CRLF for line in WELCOME),
            door_file("zelknal"): zelknal,
            door_file("zelkal"): ZELKAL,
            door_file("zelktime"): ZELKTIME,
            self.zelkver: zelkver,
            door_file("zelktext"): b"".join(TEXT_LINES[n] + CRLF for n in range(1, 29)),
            self.info: host_records.door_info(connect_speed, RECORD_NUMBER, PASSWORD),
            self.users: b"".join(USERS),
            self.log: log,
        }
        if not zelktext:
            self.zelktext = door_file("zelktext")
            contents[self.zelktext] = None
        door_line = self.door.replace("/", "\\") if door_dir_backslashes else self.door
        contents[self.config] = config_text(door_line, self.info, self.users, self.log)
        for path, data in contents.items():
            if data is not None:
                with open(path, "wb") as f:
                    f.write(data)
        self.files = contents

    def after(self):
        """Every file of the two directories now, and every file that was there."""
        found = {}
        for directory in (self.node, self.door):
            for name in os.listdir(directory):
                path = os.path.join(directory, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        found[path] = f.read()
        for path in self.files:
            found.setdefault(path, None)
        return found

    def committed_users(self, number):
        """The user file after a commit for `number` (AAA-PPP-SSSS)."""
        users = list(USERS)
        users[RECORD_NUMBER - 1] = host_records.verified_user_record(
            USERS[RECORD_NUMBER - 1], VERIFIED_LEVEL, number)
        return b"".join(users)

    def committed_info(self):
        return host_records.verified_door_info(self.files[self.info], DOOR_INFO_VALUE)


# ---- Expected texts ----------------------------------------------------------

class Transcript:
    """The expected bytes of the caller's line and of the console, built stage
    by stage from the door's display rules. Console lines end with the
    terminal's CR LF; door texts reach a UTF-8 console from the PC character
    set. In a local login nothing goes to the line."""

    def __init__(self, local):
        self.local = local
        self.caller = bytearray()
        self.console = bytearray()

    def show(self, pc_text):
        self.console += pc_text.decode("cp437").encode("utf-8")

    def line(self, pc_text=b""):
        self.show(pc_text)
        self.console += CRLF

    def send(self, data):
        if not self.local:
            self.caller += data

    def typed(self, keys, masked=False):
        """The echo of keys typed one at a time, on the line or, in a local
        login, at the console."""
        for i in range(len(keys)):
            echo = echo_of(keys[i:i + 1], masked, at_console=self.local)
            self.console += echo
            self.send(echo)

    def front_screens(self):
        self.line(BANNER)
        self.line(VERSION)
        self.send(BANNER + CRLF + VERSION + CRLF)
        for n in range(20):
            text = WELCOME[n] if n < len(WELCOME) else b""
            self.line(text)
            self.send(text + CRLF)
        self.line(PAUSE_TEXT)
        self.send(PAUSE_TEXT + CRLF)

    def continued_from_menu(self, key):
        """The front screens, the menu answered with `key` (c or C), and the
        blank line with which the verification set-up begins."""
        self.front_screens()
        self.blank()
        self.menu_prompt()
        self.typed(key)
        self.blank()

    def blank(self):
        """A blank console line and crlf to the caller."""
        self.line()
        self.send(CRLF)

    def menu_prompt(self):
        self.line()
        self.show(MENU_PROMPT)
        self.send(CRLF + MENU_PROMPT)

    def introduction(self):
        self.line()
        self.line(LINE[3])
        self.send(CRLF + LINE[3] + CRLF)

    def prompt(self, n):
        self.line()
        self.show(LINE[n] + b" ")
        self.send(CRLF + LINE[n] + b" ")

    def confirmation(self, area, exchange, line_number, long_distance):
        tail = LINE[12] if long_distance == b"Y" else LINE[13]
        text = b" ".join([LINE[11], area, exchange, line_number, tail])
        self.line()
        self.line()
        self.line(text)
        self.line()
        self.send(CRLF + text + CRLF)
        self.show(LINE[14] + b" ")
        self.send(LINE[14] + b" ")

    def number_entry(self, area, exchange, line_number, long_distance, long_distance_key=None):
        self.introduction()
        for n, part in ((5, area), (7, exchange), (9, line_number)):
            self.prompt(n)
            self.typed(part)
        self.prompt(10)
        self.typed(long_distance_key or long_distance)
        self.confirmation(area, exchange, line_number, long_distance)

    def notice(self):
        for n in (18, 19, 20, 21):
            self.line(LINE[n])
            self.send(LINE[n] + CRLF)

    def dialing(self, shown):
        self.line()
        self.line(b"Dialing: " + shown)

    def modem_command(self, command):
        self.caller += command

    def greeting(self):
        text = LINE[22] + b" " + BOARD_NAME
        self.line()
        self.line(text)
        self.line()
        self.send(CRLF + text + CRLF + CRLF)

    def password_prompt(self):
        self.show(LINE[25] + b" ")
        self.send(LINE[25])

    def commit(self):
        self.send(CRLF + CRLF)
        self.line()
        self.line(b"Updating user record.  ")
        self.line(b"Upgrading User File Security Level")
        self.line(b" " + str(DOOR_INFO_VALUE).encode())

    def verified_local(self):
        self.line(LOCAL_SUCCESS)
        self.line()
        self.send(LOCAL_SUCCESS + CRLF)

    def verified_long_distance(self):
        self.line(LINE[28])
        self.send(LINE[28] + CRLF)
        self.line(b"Dropping DTR")
        self.line(b"Hanging up")

    def refused(self):
        self.line(REFUSED)
        self.send(REFUSED)

    def common_exit(self):
        self.blank()
        self.line(RETURNING)
        self.send(RETURNING)


def verified_callback_transcript(command, dials=2, menu_key=b"c", long_distance=False,
                                 long_distance_key=None, password=b"secret",
                                 interjected=lambda expected, stage: None):
    """What the caller's line and the console show in a verified callback to
    212-555-1234: the menu answered with `menu_key`, the number (a local call,
    N, or with `long_distance` Y, dialled with a 1 in front; the answer typed
    as `long_distance_key`, by default n or y), C, the notice, `dials` dial
    commands `command` (a BUSY for each but the last, which connects), the
    `password`, the commit, the ending of a local or a long-distance call and
    the common exit.

    `interjected(expected, stage)` adds to the transcript what comes of a
    caller's extra keys where the door waits for an answer, before the answer
    the door takes: at "pause", "menu", each number prompt's line number (5, 7,
    9, 10), "choice" (the confirmation's question) and "password"; and it sees
    the transcript at "exit", before the common exit."""
    expected = Transcript(local=False)
    expected.front_screens()
    interjected(expected, "pause")
    expected.blank()
    expected.menu_prompt()
    interjected(expected, "menu")
    expected.typed(menu_key)
    expected.blank()
    expected.introduction()
    for n, part in ((5, b"212"), (7, b"555"), (9, b"1234")):
        expected.prompt(n)
        interjected(expected, n)
        expected.typed(part)
    expected.prompt(10)
    interjected(expected, 10)
    expected.typed(long_distance_key or (b"y" if long_distance else b"n"))
    expected.confirmation(b"212", b"555", b"1234", b"Y" if long_distance else b"N")
    interjected(expected, "choice")
    expected.typed(b"c")
    expected.blank()  # the reaction to C
    expected.notice()
    expected.dialing(b"12125551234" if long_distance else b"2125551234")
    for _ in range(dials):
        expected.modem_command(command)
    expected.greeting()
    expected.password_prompt()
    interjected(expected, "password")
    expected.typed(password, masked=True)
    expected.commit()
    if long_distance:
        expected.verified_long_distance()
    else:
        expected.verified_local()
    interjected(expected, "exit")
    expected.common_exit()
    return expected


def name_entry(*event):
    """A log entry with its name line: the 25 bytes of the user name as stored."""
    return [USER_NAME, CRLF, *event, CRLF]


def verified_line(formatted=b"212-555-1234", name=USER_NAME):
    """The verified-numbers line of a commit, with a DATE item for match_stamped."""
    return [b'"' + formatted + b'","', name.rstrip(), b'","', DATE, b'"', CRLF]


def verified_local_entry():
    """The log entry of a verification on a local call, with DATE and TIME items."""
    return name_entry(b"Successful Verify on ", DATE, b" ", TIME,
                      b" Local call returned to PCBoard")


# ---- Comparisons -------------------------------------------------------------

def check_bytes(what, actual, expected):
    """Exact comparison, reporting where the two first differ."""
    if actual == expected:
        return
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b),
              min(len(actual), len(expected)))
    raise AssertionError(
        f"{what}: differs at byte {at} of {len(actual)} (expected {len(expected)})\n"
        f"  context  {bytes(expected[max(0, at - 80):at])!r}\n"
        f"  got      {bytes(actual[at:at + 120])!r}\n"
        f"  expected {bytes(expected[at:at + 120])!r}")


def check_console(actual, expected):
    """The console opens with the screen cleared by ANSI sequences; then come
    exactly the expected bytes."""
    body = actual
    while body.startswith(b"\x1b["):
        end = 2
        while end < len(body) and body[end:end + 1] in b"0123456789;":
            end += 1
        body = body[end + 1:]
    if body is actual:
        raise AssertionError(f"console: the screen was not cleared first: {actual[:40]!r}")
    check_bytes("console", body, expected)


def match_stamped(what, actual, pattern, started, ended):
    """Compares `actual` with a pattern of bytes, DATE and TIME items. A date
    or time text is accepted when it lies between the clock readings `started`
    and `ended` (local datetimes; a time may read up to one second late, being
    rounded, and 24:00:00 stands for midnight). Gives the datetimes read."""
    low = started - datetime.timedelta(seconds=1)
    high = ended + datetime.timedelta(seconds=1)
    pos = 0
    stamps = []
    day = None

    def fail(message):
        raise AssertionError(f"{what} at byte {pos}: {message}\n  got {actual!r}")

    for item in pattern:
        if item == DATE:
            text = actual[pos:pos + 10].decode("latin-1")
            try:
                day = datetime.datetime.strptime(text, "%m-%d-%Y").date()
            except ValueError:
                fail(f"{text!r} is no date text mm-dd-yyyy")
            if not started.date() <= day <= ended.date():
                fail(f"date {text} is not the date of the run")
            pos += 10
        elif item == TIME:
            text = actual[pos:pos + 8].decode("latin-1")
            parts = text.split(":")
            if len(text) != 8 or len(parts) != 3 or not all(
                    len(p) == 2 and p.isdigit() for p in parts):
                fail(f"{text!r} is no time text hh:mm:ss")
            seconds = int(parts[0]) * 3600 + int(parts[1]) * 60 + int(parts[2])
            days = [day] if day is not None else [started.date(), ended.date()]
            moments = [datetime.datetime.combine(d, datetime.time()) +
                       datetime.timedelta(seconds=seconds) for d in days]
            inside = [m for m in moments if low <= m <= high]
            if not inside:
                fail(f"time {text} lies outside the run ({started} to {ended})")
            stamps.append(inside[0])
            day = None
            pos += 8
        else:
            if actual[pos:pos + len(item)] != item:
                fail(f"expected {item!r}, got {actual[pos:pos + len(item) + 20]!r}")
            pos += len(item)
    if pos != len(actual):
        fail(f"unexpected bytes after the end: {actual[pos:]!r}")
    if stamps != sorted(stamps):
        raise AssertionError(f"{what}: times out of order: {stamps}")
    return stamps


def check_files(bbs, checked_elsewhere=()):
    """Every file of the BBS is as it was before the run (an absent one still
    absent), except the paths the caller checks itself."""
    after = bbs.after()
    for path in sorted(after):
        if path in checked_elsewhere:
            continue
        before = bbs.files.get(path)
        if before is None:
            if after[path] is not None:
                raise AssertionError(f"{path} should not exist; it holds {after[path]!r}")
        elif after[path] is None:
            raise AssertionError(f"{path} is gone")
        else:
            check_bytes(path, after[path], before)


def check_host_files(bbs, user_record, door_info, number=b"212-555-1234"):
    """The host user file and the door-information file after a run: each holds
    the commit's write for `number` (AAA-PPP-SSSS) where the run wrote it, and
    its bytes from before the run where it did not."""
    check_bytes("users", read(bbs.users),
                bbs.committed_users(number) if user_record else bbs.files[bbs.users])
    check_bytes("door information", read(bbs.info),
                bbs.committed_info() if door_info else bbs.files[bbs.info])


def check_verified(bbs, door, verified_lines):
    """After a verified call: zelkver holds `verified_lines` (its date between the
    run's start and end), the user record and the door-information file hold the
    commit, and every other file but the log is as it was."""
    match_stamped("verified numbers", read(bbs.zelkver), verified_lines, door.started,
                  door.ended)
    check_host_files(bbs, user_record=True, door_info=True)
    check_files(bbs, {bbs.log, bbs.zelkver, bbs.users, bbs.info})


def check_created_mode(path, umask):
    """A file the door created holds names and numbers: mode 0660 less the umask."""
    mode = os.stat(path).st_mode & 0o777
    if mode != 0o660 & ~umask:
        raise AssertionError(f"{path}: mode {mode:o}, expected {0o660 & ~umask:o}")


# ---- Running the door --------------------------------------------------------

class DoorRun:
    """The door started as the host starts it, on the console's pseudo-terminal,
    with the clock read around the run and the terminal's mode before it."""

    def __init__(self, binary, bbs, console, umask=0o027, prefix=()):
        self.umask = umask
        os.umask(umask)
        self.mode_before = console.mode()
        self.console = console
        self.started = datetime.datetime.now()
        self.started_mono = time.monotonic()
        self.process = ptyutil.start_door(binary, bbs.config, console, cwd=bbs.root,
                                          prefix=prefix)
        self.status = None
        self.stderr = ""
        self.ended = None
        self.ended_mono = None

    def wait(self, timeout=DOOR_TIMEOUT):
        try:
            self.status = self.process.wait(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.ended_mono = time.monotonic()
            self.ended = datetime.datetime.now()
            self.stderr = self.process.stderr.read().decode(errors="replace")
            self.process.stderr.close()
        # Whatever the door wrote last has reached the recorders.
        time.sleep(0.3)
        return self.status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    # As a context: a door still running when the block is left (a failed
    # step) is killed.
    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.kill()
        return False

    def check_ended(self, status):
        if self.status != status:
            raise AssertionError(f"exit status {self.status}, expected {status}; "
                                 f"stderr {self.stderr!r}")
        if self.console.mode() != self.mode_before:
            raise AssertionError(f"terminal not given back as it was: "
                                 f"{self.mode_before} then {self.console.mode()}")


class Dialogue:
    """One side of the conversation on a recorded pseudo-terminal: waits for
    the door's texts in order and answers them."""

    def __init__(self, peer):
        self.peer = peer
        self.pos = 0

    def expect(self, text, timeout=10):
        self.pos = self.peer.wait_for(text, timeout, self.pos)
        return self.pos

    def answer(self, prompt, keys, masked=False, timeout=10):
        self.expect(prompt, timeout)
        self.peer.answer(keys, masked)

    def to_menu(self):
        """The welcome pause (Enter once the door's 1-second wait is surely
        over), up to the menu's prompt."""
        self.expect(PAUSE_TEXT)
        time.sleep(1.5)
        self.peer.press_enter()
        self.expect(MENU_PROMPT)

    def front_screens(self, menu_keys=b"c"):
        """The welcome pause and the menu, answered with `menu_keys`."""
        self.to_menu()
        self.peer.answer(menu_keys)

    def number_entry(self, area, exchange, line_number, long_distance_key, confirm=b"c"):
        """The four answers and `confirm` to the confirmation's question; with
        `confirm` None, up to the question, left unanswered."""
        self.expect(LINE[3])
        for n, part in ((5, area), (7, exchange), (9, line_number), (10, long_distance_key)):
            self.answer(LINE[n], part)
        if confirm is None:
            self.expect(LINE[14])
        else:
            self.answer(LINE[14], confirm)


def main(scenario):
    """Runs one scenario function with the binary from the command line: exit
    status 0 when it passes, 1 when it fails (77, skipped, without a binary)."""
    binary = ptyutil.tolvane_binary()
    started = time.monotonic()
    try:
        scenario(binary)
    except Exception:
        print(f"FAIL after {time.monotonic() - started:.1f} s\n{traceback.format_exc()}")
        sys.exit(1)
    print(f"ok   ({time.monotonic() - started:.1f} s)")
    sys.exit(0)


def peers(with_modem, **modem_options):
    """The console and, for a caller on the modem, the modem (`HayesModem` with
    `modem_options`)."""
    return Console(), HayesModem(**modem_options) if with_modem else None


@contextlib.contextmanager
def modem_bbs(connect_speed, modem_options=None, **options):
    """A sample BBS (`Bbs` with `options`) in a fresh temporary directory, with
    the console and a modem (`HayesModem` with `modem_options`) linked as its
    com1: gives (bbs, console, modem) and closes both peers when the block is
    left."""
    with tempfile.TemporaryDirectory(prefix="tolvane-e2e-") as root:
        console, modem = peers(with_modem=True, **(modem_options or {}))
        try:
            bbs = Bbs(root, connect_speed, **options)
            modem.link(bbs.node)
            yield bbs, console, modem
        finally:
            console.close()
            modem.close()
