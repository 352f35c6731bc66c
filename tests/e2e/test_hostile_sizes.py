"""End to end: text files of hostile sizes.

A local login at the console, in parallel cases:
- a welcome file whose first line is 300 MiB long: the door shows the line's
  first 4096 characters and then the next line, and reaches the pause; SIGTERM
  sent once the pause is shown (or 20 s after the start, whichever is first)
  ends it within 2 s with status 143;
- a door text file whose area-code prompt (line 5) is 300 MiB long: the prompt
  shows its first 4096 characters; SIGTERM there ends the door;
- a sparse welcome file of 64 GiB, all holes, which read as NULs that the line
  reader drops: the door is still reading its first line when SIGTERM comes 0.5 s
  after the banner, and it ends within 1 s.
Checked for each: exit status 143 in time, the door's peak resident memory (from
wait4, which also counts the launcher the door is exec'ed from) under 64 MiB,
and nothing shown after the point where the signal came.
"""

import os
import signal
import tempfile
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess, check_ends_with
from scenario import BANNER, CRLF, LINE, PAUSE_TEXT, TEXT_LINES, VERSION, Bbs, Dialogue

MIB = 1024 * 1024
HUGE = 300 * MIB
LIMIT = 4096  # the most characters of a line the door keeps
PEAK_LIMIT_KIB = 64 * 1024
# The version line as the UTF-8 console shows it.
VERSION_SHOWN = VERSION.decode("cp437").encode("utf-8")


def write_long_line(path, size, char, before=b"", after=b""):
    """A file of `before`, one line of `size` characters `char` with its CR LF,
    and `after`, written in large blocks."""
    block = char * (4 * MIB)
    with open(path, "wb") as f:
        f.write(before)
        left = size
        while left > 0:
            f.write(block[:min(left, len(block))])
            left -= min(left, len(block))
        f.write(CRLF + after)


def run_case(name, binary, case):
    with tempfile.TemporaryDirectory(prefix="tolvane-sizes-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local")
            welcome = os.path.join(bbs.door, "welcome")
            if case == "welcome line":
                write_long_line(welcome, HUGE, b"x", after=b"The line after it" + CRLF)
            elif case == "door text line":
                zelktext = os.path.join(bbs.door, "zelktext")
                write_long_line(zelktext, HUGE, b"y",
                                before=b"".join(TEXT_LINES[n] + CRLF for n in range(1, 5)),
                                after=b"".join(TEXT_LINES[n] + CRLF for n in range(6, 29)))
            else:
                with open(welcome, "wb") as f:
                    f.truncate(64 * 1024 * MIB)
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                sysop = Dialogue(console)
                if case == "welcome line":
                    # The pause, or 20 s, whichever comes first.
                    try:
                        sysop.expect(PAUSE_TEXT, timeout=20)
                    except AssertionError:
                        pass
                    allowed = 2.0
                elif case == "door text line":
                    sysop.front_screens(b"C")
                    sysop.expect(LINE[3], timeout=20)
                    sysop.expect(b"y" * LIMIT + b" ", timeout=20)
                    time.sleep(0.3)  # the door waits for the answer
                    allowed = 2.0
                else:
                    sysop.expect(VERSION_SHOWN + CRLF)
                    time.sleep(0.5)
                    allowed = 1.0
                shown = console.received()
                sent_at = time.monotonic()
                door.signal(signal.SIGTERM)
                door.wait(timeout=30)
            finally:
                door.kill()
            door.check_status(128 + signal.SIGTERM)
            took = door.ended_mono - sent_at
            assert took <= allowed, f"the door ended {took:.2f} s after SIGTERM"
            peak = door.rusage.ru_maxrss
            assert peak < PEAK_LIMIT_KIB, f"peak resident memory {peak / 1024:.1f} MiB"
            print(f"     {name}: peak {peak / 1024:.1f} MiB, "
                  f"{door.cpu_seconds():.2f} s of processor time, ended {took:.2f} s after "
                  "SIGTERM", flush=True)
            scenario.check_bytes("console after the signal", console.received()[len(shown):], b"")
            if case == "welcome line":
                check_ends_with("console", shown,
                                b"x" * LIMIT + CRLF + b"The line after it" + CRLF +
                                CRLF * 18 + PAUSE_TEXT + CRLF)
            elif case == "door text line":
                check_ends_with("console", shown, CRLF + b"y" * LIMIT + b" ")
            else:
                check_ends_with("console", shown, BANNER + CRLF + VERSION_SHOWN + CRLF)
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    faultutil.main([
        ("a welcome line of 300 MiB", binary, "welcome line"),
        ("a door text line of 300 MiB", binary, "door text line"),
        ("a sparse welcome file of 64 GiB", binary, "welcome holes"),
    ], run_case)


if __name__ == "__main__":
    main()
