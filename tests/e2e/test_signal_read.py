"""End to end: a terminating signal while the door waits for an answer.

A local login reaches the area-code prompt (the log has its header by then);
then, in parallel cases: SIGHUP, SIGTERM, SIGUSR1 and the first and last
real-time signals sent with kill, Ctrl-C and Ctrl-\\ typed at the console (the
terminal sends SIGINT and SIGQUIT), and the console's pseudo-terminal hung up
(its master closed: the door, as the session leader of that terminal, gets
SIGHUP, and its attempt to give the terminal back fails and is ignored).
Checked: the door exits (a signal did not kill it) with status 128 plus the
signal's number within a second, nothing more shown after the prompt, the
terminal given back as it was (its settings, and O_NONBLOCK clear on its file
description, when it still exists), and nothing more written: the log holds
its header only and no other file changed.

One more case starts the door with SIGHUP ignored, as a host may start it: the
door leaves it ignored, so a SIGHUP at the prompt changes nothing; the door
still takes keys and ends through the abort at the confirmation, with status
0, the abort's log entry and the terminal given back.
"""

import os
import signal
import tempfile
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess, check_ends_with
from scenario import (DATE, LINE, LOG_HEADER, TIME, Bbs, Dialogue, check_bytes, check_files,
                      match_stamped, name_entry)

OLD_LOG = b"An earlier run's last line\r\n"


def to_area_code(console):
    """From the welcome pause to the area-code prompt, with 21 typed."""
    sysop = Dialogue(console)
    sysop.front_screens(b"C")
    sysop.expect(LINE[5])
    console.type_keys(b"21")
    time.sleep(0.3)  # the door is blocked in its wait for the next key
    return sysop


def run_case(name, binary, how, signal_number):
    if how == "ignored":
        run_ignored_case(binary, signal_number)
        return
    with tempfile.TemporaryDirectory(prefix="tolvane-signal-") as root:
        console, _ = scenario.peers(with_modem=False)
        console_open = True
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            mode_before = console.mode()
            assert not mode_before[1] & os.O_NONBLOCK, mode_before
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                to_area_code(console)
                shown = console.received()
                sent_at = time.monotonic()
                if how == "kill":
                    door.signal(signal_number)
                elif how == "hang-up":
                    console.close()
                    console_open = False
                else:  # a key the terminal turns into a signal
                    console.send_ignored(how)
                door.wait(timeout=10)
            finally:
                door.kill()
            door.check_status(128 + signal_number)
            assert door.ended_mono - sent_at <= 1.0, (
                f"the door ended {door.ended_mono - sent_at:.2f} s after the signal")
            if console_open:
                check_ends_with("console", console.received(), LINE[5] + b" 21")
                check_bytes("console after the signal", console.received()[len(shown):], b"")
                assert console.mode() == mode_before, (mode_before, console.mode())
            check_bytes("log", ptyutil.read(bbs.log), OLD_LOG + LOG_HEADER)
            check_files(bbs, {bbs.log})
        finally:
            if console_open:
                console.close()


def run_ignored_case(binary, signal_number):
    with tempfile.TemporaryDirectory(prefix="tolvane-signal-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root, ignore=[signal_number])
            try:
                sysop = to_area_code(console)
                # Ignored by the launcher before exec, and left so by the door.
                assert signal_number in faultutil.ignored_signals(door.pid), (
                    faultutil.ignored_signals(door.pid))
                door.signal(signal_number)
                time.sleep(1)
                state = faultutil.process_state(door.pid)
                assert state not in (None, "Z"), f"the door has ended (state {state})"
                console.answer(b"2")
                for n, part in ((7, b"555"), (9, b"1234"), (10, b"N")):
                    sysop.answer(LINE[n], part)
                sysop.answer(LINE[14], b"A")
                door.wait(timeout=10)
            finally:
                door.kill()
            door.check_status(0)
            assert console.mode() == mode_before, (mode_before, console.mode())
            match_stamped("log", ptyutil.read(bbs.log), [
                OLD_LOG, LOG_HEADER, *name_entry(DATE, b" ", TIME, b" 212 555 1234 N Aborted"),
            ], door.started_at, door.ended_at)
            check_files(bbs, {bbs.log})
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    faultutil.main([
        ("SIGHUP by kill", binary, "kill", signal.SIGHUP),
        ("SIGTERM by kill", binary, "kill", signal.SIGTERM),
        ("SIGUSR1 by kill", binary, "kill", signal.SIGUSR1),
        ("SIGRTMIN by kill", binary, "kill", signal.SIGRTMIN),
        ("SIGRTMAX by kill", binary, "kill", signal.SIGRTMAX),
        ("Ctrl-C at the console", binary, b"\x03", signal.SIGINT),
        ("Ctrl-\\ at the console", binary, b"\x1c", signal.SIGQUIT),
        ("the console hung up", binary, "hang-up", signal.SIGHUP),
        ("SIGHUP ignored by the host", binary, "ignored", signal.SIGHUP),
    ], run_case)


if __name__ == "__main__":
    main()
