"""Lab, through ftdi_sio: CTS or DSR held low while the door's output is due,
and the adapter unplugged.

At the menu the modem holds CTS (or DSR) low and types a key whose echo is
due. Held for half a second or for one and a half: the echo is queued, and
queued output only pauses, so it leaves only once the line is up, and every
byte of the run (the key was a, for abort, then Enter) arrives once, in order.
Then the adapter is unplugged while the door waits at the menu: "Device I/O
error" on the console within a second, status 1, the terminal given back, no
lock left.
"""

import os
import time

import ftdi
import labkit
from faultutil import check_ends_with, fatal_line
from scenario import (MENU_PROMPT, PAUSE_TEXT, DoorRun, Transcript, check_bytes,
                      check_console)


def at_menu(modem):
    caller = labkit.Dialogue(modem)
    caller.expect(PAUSE_TEXT)
    time.sleep(1.5)
    modem.press_enter()
    caller.expect(MENU_PROMPT)
    time.sleep(0.3)


def held_low(binary, port, line, seconds):
    with labkit.lab_bbs(ftdi.Ft232r, port) as (bbs, console, modem, chip, tty):
        with DoorRun(binary, bbs, console) as door:
            at_menu(modem)
            modem.hold_low(line)
            modem._write(b"a")
            mark = modem.position()
            time.sleep(seconds)
            released = time.monotonic()
            modem.release(line)
            modem.wait_for(b"A", 5, mark)
            modem.press_enter()
            door.wait(timeout=30)
        door.check_ended(0)
        expected = Transcript(local=False)
        expected.front_screens()
        expected.blank()
        expected.menu_prompt()
        expected.typed(b"a")
        expected.common_exit()
        check_bytes("line", modem.received(), bytes(expected.caller))
        check_console(console.received(), bytes(expected.console))
        echo_at = modem.arrival_time(mark)
        assert echo_at >= released - 0.05, (
            f"the echo left {released - echo_at:.2f} s before {line} rose")
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


def cts_low_long(binary, port):
    held_low(binary, port, "cts", 1.5)


def dsr_low_long(binary, port):
    held_low(binary, port, "dsr", 1.5)


def cts_low_briefly(binary, port):
    held_low(binary, port, "cts", 0.5)


def dsr_low_briefly(binary, port):
    held_low(binary, port, "dsr", 0.5)


def unplugged(binary, port):
    with labkit.lab_bbs(ftdi.Ft232r, port) as (bbs, console, modem, chip, tty):
        com1 = os.path.join(bbs.node, "com1")
        with DoorRun(binary, bbs, console) as door:
            at_menu(modem)
            unplugged_at = chip.unplug()
            door.wait(timeout=30)
        door.check_ended(1)
        tail = fatal_line(b"Device I/O error", com1)
        shown = console.received()
        check_ends_with("console", shown, tail)
        took = console.arrival_time(len(shown) - 1) - unplugged_at
        print(f"unplugged: \"Device I/O error\" shown {took:.3f} s later")
        assert took <= 1.0, f"{took:.3f} s"
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


if __name__ == "__main__":
    labkit.main([cts_low_long, dsr_low_long, cts_low_briefly, dsr_low_briefly,
                 unplugged])
