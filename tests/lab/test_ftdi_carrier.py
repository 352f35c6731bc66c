"""Lab, through ftdi_sio: the caller's carrier falls (the modem drops DCD).

Three places, each on an adapter of its own, all in one guest: at the menu,
at number entry, and at the password prompt after the callback's CONNECT.
Checked each time: the console ends with "Loss of Carrier has been detected."
within half a second of the drop, exit status 0, the terminal given back,
nothing reached the modem after the drop, DTR was not lowered after it, and the
log's last entry is the lost-carrier entry (none at the menu, where no log is
open yet).

A drop "during the commit" cannot be placed through a real driver: the commit
takes a few milliseconds, less than its own line ends take to leave the
adapter at 2400 bit/s, so the door has handed over its success text before the
modem has heard them.
"""

import os
import time

import ftdi
import labkit
from scenario import (CRLF, DATE, LINE, LOG_HEADER, MENU_PROMPT, PAUSE_TEXT, RETURNING, TIME,
                      Dialogue, DoorRun, match_stamped, name_entry, read)

LOSS = b"Loss of Carrier has been detected.\r\n"


def lost_entry():
    return name_entry(DATE, b" ", TIME, b" Loss of carrier")


def run_case(binary, port, stage):
    with labkit.lab_bbs(ftdi.Ft232r, port, log=None) as (bbs, console, modem, chip, tty):
        modem.callback_script = [(1.0, b"CONNECT 2400")]
        with DoorRun(binary, bbs, console) as door:
            caller = Dialogue(modem)
            if stage == "menu":
                caller.expect(PAUSE_TEXT)
                time.sleep(1.5)
                modem.press_enter()
                caller.expect(MENU_PROMPT)
            else:
                caller.front_screens(b"c")
                if stage == "number":
                    caller.expect(LINE[5])
                else:
                    caller.number_entry(b"212", b"555", b"1234", b"n")
                    caller.expect(LINE[25], timeout=60)
            time.sleep(0.5)
            modem.drop_call()
            door.wait(timeout=60)
        door.check_ended(0)
        dropped = modem.dropped_at
        assert dropped is not None, "the carrier never fell"
        shown = console.received()
        assert shown.endswith(LOSS), shown[-200:]
        shown_at = console.arrival_time(len(shown) - 1)
        after = [chunk for at, chunk in modem.chunks if at > dropped + 0.01]
        low_after = [r for r in modem.dtr_record if r[0] > dropped and not r[1]]
        assert not low_after, f"DTR lowered after the drop: {low_after}"
        assert RETURNING not in modem.received()
        took = shown_at - dropped
        assert after == [], f"sent after the drop: {after}"
        if stage == "menu":
            assert not os.path.exists(bbs.log), "a log was written at the menu"
        else:
            pattern = [LOG_HEADER]
            if stage == "password":
                pattern += [*name_entry(DATE, b" ", TIME, b" 2125551234"), b"CONNECT", CRLF]
            match_stamped("log", read(bbs.log), pattern + lost_entry(), door.started,
                          door.ended)
        print(f"carrier lost at the {stage}: the ending shown {took:.3f} s after the drop")
        assert took <= 0.5, f"{took:.3f} s"


def at_menu(binary, port):
    run_case(binary, port, "menu")


def at_number_entry(binary, port):
    run_case(binary, port, "number")


def at_password(binary, port):
    run_case(binary, port, "password")


if __name__ == "__main__":
    labkit.main([at_menu, at_number_entry, at_password])
