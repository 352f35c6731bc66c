#!/usr/bin/env python3
"""What hostile sizes cost: the door's peak memory and processor time with huge
files and a modem that floods.

Each case writes a sample BBS in a fresh temporary directory with one file made
huge, runs the built door on it (its console and its modem on pseudo-terminals),
drives it to the point where the huge file has been read, sends SIGTERM there
(or when the case's time cap has passed, whichever comes first) and reaps the
door with wait4. Reported per case: the exit status, the peak resident memory
(ru_maxrss, which also counts the python launcher the door is exec'ed from,
about 20 MiB: the door alone peaked at 3.4 MiB with the 300 MiB welcome line),
the processor time (user + system), the wall time of the run, the bytes the
console received (the local cases), and
how long the door took to end after the signal; a door still running 30 s after
it (90 s after the drive, for the case left to end by itself) is killed and
reported so.

    PYTHONPATH=tests/e2e:tools python3 bench/hostile_sizes.py --tolvane build/default/tolvane [--case NAME]...

Cases (sizes in MiB, `--scale` multiplies them):
  welcome-line   one welcome line of 300 MiB; SIGTERM once the pause is shown
  welcome-lines  1 GiB of 80-character welcome lines; the pause answered, then
                 SIGTERM at the menu or 60 s later, whichever comes first (the
                 console, a pseudo-terminal, takes about 8 MB/s of lines)
  welcome-nuls   a sparse welcome file of 64 GiB (holes read as NULs, which the
                 line reader drops); SIGTERM 1 s after the banner
  zelktext       1 GiB of zelktext lines after the 28 the door uses; SIGTERM at
                 the area-code prompt
  zelknal        one blocked-pattern line of 1 GiB; SIGTERM at the notice
  zelkal         a dial template of 100 MiB; the run is left to end by itself
  flood          a modem that floods 1.5 MB/s without a result word for 20 s
                 after the first dial command, then SIGTERM

Goals: under 64 MiB peak for every case, processor time linear in what is read
(no case pins a core), and an end within 1 s of the signal.
"""

import argparse
import os
import signal
import tempfile
import time

import faultutil
import scenario
from hayes_modem import CRLF, KeyboardPeer
from scenario import LINE, MENU_PROMPT, PAUSE_TEXT, TEXT_LINES, Bbs, Dialogue

MIB = 1024 * 1024
# A door still running this many seconds after the signal (or after the drive,
# for a case left to end by itself) is ended with SIGKILL and reported so.
END_CAP = 30
CHUNK = 4 * MIB


class TailConsole(KeyboardPeer):
    """A console pseudo-terminal that keeps only a count and the last bytes of
    what the door shows, so that hundreds of MiB of output cost the bench
    nothing; texts are looked for in what arrived since the last look."""

    at_console = True
    KEEP = 64 * 1024

    def __init__(self):
        self.count = 0
        self._seen = set()
        self._watch = [PAUSE_TEXT, MENU_PROMPT, LINE[5], LINE[18], scenario.BANNER]
        super().__init__("console", keep_slave=True)

    def _store(self, chunk):
        window = bytes(self._data[-200:]) + chunk
        for text in self._watch:
            if text in window:
                self._seen.add(text)
        self._data += chunk
        del self._data[:-self.KEEP]
        self.count += len(chunk)

    def seen(self, text, timeout):
        deadline = time.monotonic() + timeout
        with self._cond:
            while text not in self._seen:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
            return True


def write_repeated(path, size, piece, head=b"", tail=CRLF):
    with open(path, "wb") as f:
        f.write(head)
        block = piece * (CHUNK // len(piece))
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
        f.write(tail)


def run_door(binary, bbs, console, drive, signal_at_end=True, end_cap=END_CAP):
    door = faultutil.DoorProcess(binary, bbs.config, console.slave, bbs.root)
    sent = None
    killed = False
    try:
        drive(door)
        if signal_at_end and door.signal(signal.SIGTERM):
            sent = time.monotonic()
        try:
            door.wait(timeout=end_cap)
        except AssertionError:
            killed = True  # still running end_cap seconds on: ended with SIGKILL
    finally:
        door.kill()
    return {
        "status": "killed" if killed else door.status,
        "peak MiB": door.rusage.ru_maxrss / 1024,
        "cpu s": door.cpu_seconds(),
        "wall s": door.ended_mono - door.started_mono,
        "end after signal s": None if sent is None else door.ended_mono - sent,
    }


def local_case(binary, scale, prepare, drive):
    with tempfile.TemporaryDirectory(prefix="tolvane-hostile-") as root:
        console = TailConsole()
        try:
            bbs = Bbs(root, b"Local")
            prepare(bbs, scale)
            result = run_door(binary, bbs, console, lambda door: drive(console, door))
            result["console MB"] = console.count / 1e6
            return result
        finally:
            console.close()


def welcome_path(bbs):
    return os.path.join(bbs.door, "welcome")


def pause_or(console, cap):
    console.seen(PAUSE_TEXT, cap)


def to_menu(console, cap):
    if console.seen(PAUSE_TEXT, cap):
        time.sleep(1.5)
        console._write(b"\r")
        console.seen(MENU_PROMPT, cap)


def to_confirmation(console, cap):
    to_menu(console, cap)
    console._write(b"C\r")
    if not console.seen(LINE[5], cap):
        return
    for answer in (b"212", b"555", b"1234", b"N", b"C"):
        time.sleep(0.3)
        console._write(answer + b"\r")


def case_welcome_line(binary, scale):
    def prepare(bbs, s):
        write_repeated(welcome_path(bbs), int(300 * MIB * s), b"x")
    return local_case(binary, scale, prepare, lambda c, d: pause_or(c, 20))


def case_welcome_lines(binary, scale):
    def prepare(bbs, s):
        write_repeated(welcome_path(bbs), int(1024 * MIB * s), b"w" * 78 + CRLF, tail=b"")
    return local_case(binary, scale, prepare, lambda c, d: to_menu(c, 60))


def case_welcome_nuls(binary, scale):
    def prepare(bbs, s):
        with open(welcome_path(bbs), "wb") as f:
            f.truncate(int(64 * 1024 * MIB * s))

    def drive(console, door):
        console.seen(scenario.BANNER, 10)
        time.sleep(1)
    return local_case(binary, scale, prepare, drive)


def case_zelktext(binary, scale):
    def prepare(bbs, s):
        head = b"".join(TEXT_LINES[n] + CRLF for n in range(1, 29))
        write_repeated(os.path.join(bbs.door, "zelktext"), int(1024 * MIB * s),
                       b"; a remark\r\n", head=head, tail=b"")

    def drive(console, door):
        to_menu(console, 60)
        console._write(b"C\r")
        console.seen(LINE[5], 60)
    return local_case(binary, scale, prepare, drive)


def case_zelknal(binary, scale):
    def prepare(bbs, s):
        write_repeated(os.path.join(bbs.door, "zelknal"), int(1024 * MIB * s), b"r",
                       head=b"900-???-???? ")

    def drive(console, door):
        to_confirmation(console, 60)
        console.seen(LINE[18], 120)
    return local_case(binary, scale, prepare, drive)


def case_zelkal(binary, scale):
    def prepare(bbs, s):
        write_repeated(os.path.join(bbs.door, "zelkal"), int(100 * MIB * s), b"9",
                       head=b"???-???-????,N,1,ATDT")

    def drive(console, door):
        to_confirmation(console, 60)
    with tempfile.TemporaryDirectory(prefix="tolvane-hostile-") as root:
        console = TailConsole()
        try:
            bbs = Bbs(root, b"Local")
            prepare(bbs, scale)
            result = run_door(binary, bbs, console, lambda door: drive(console, door),
                              signal_at_end=False, end_cap=90)
            result["console bytes"] = console.count
            result["log bytes"] = os.path.getsize(bbs.log) if os.path.exists(bbs.log) else 0
            return result
        finally:
            console.close()


def case_flood(binary, scale):
    rate = 1_500_000
    seconds = 20 * scale
    with scenario.modem_bbs(b"2400 ") as (bbs, console, modem):
        def drive(door):
            caller = Dialogue(modem)
            caller.front_screens(b"C")
            caller.number_entry(b"212", b"555", b"1234", b"N")
            caller.expect(LINE[21] + CRLF)
            modem.caller_hangs_up([])
            deadline = time.monotonic() + 60
            while not modem.commands and time.monotonic() < deadline:
                time.sleep(0.05)
            piece = b"garbage from the line, no result word here " * 100
            sent = 0
            started = time.monotonic()
            stop_at = started + seconds
            while time.monotonic() < stop_at:
                due = int((time.monotonic() - started) * rate)
                if sent < due:
                    try:
                        sent += os.write(modem.master, piece)
                    except BlockingIOError:
                        pass
                else:
                    time.sleep(0.002)
            drive.sent = sent
        result = run_door(binary, bbs, console, drive)
        result["flood MB"] = drive.sent / 1e6
        return result


CASES = {
    "welcome-line": case_welcome_line,
    "welcome-lines": case_welcome_lines,
    "welcome-nuls": case_welcome_nuls,
    "zelktext": case_zelktext,
    "zelknal": case_zelknal,
    "zelkal": case_zelkal,
    "flood": case_flood,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvane", required=True, help="the built door binary")
    parser.add_argument("--case", action="append", choices=sorted(CASES))
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    binary = os.path.abspath(args.tolvane)
    for name in args.case or CASES:
        result = CASES[name](binary, args.scale)
        shown = ", ".join(f"{k} {v:.2f}" if isinstance(v, float) else f"{k} {v}"
                          for k, v in result.items())
        print(f"{name:14} {shown}", flush=True)


if __name__ == "__main__":
    main()
