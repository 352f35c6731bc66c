"""Lab, through ftdi_sio: the caller's carrier falls (the modem drops DCD).

Four places, each on an adapter of its own, all in one guest: at the menu,
at number entry, at the password prompt after the callback's CONNECT, and
during the commit.
Checked each time: the console ends with "Loss of Carrier has been detected."
within half a second of the drop, exit status 0, the terminal given back,
nothing reached the modem after the drop, DTR was not lowered after it, and the
log's last entry is the lost-carrier entry (none at the menu, where no log is
open yet).

During the commit: the commit takes a few milliseconds, less than its own line
ends take to leave the adapter at 2400 bit/s, so the test holds the
verified-numbers list's lock (as another node would) once the password prompt
is shown; the caller hangs up the moment the modem receives the line ends that
follow the password, and the lock is released half a second later. The commit
then goes through: the caller is verified, the success is shown on the console
and not sent, the log holds the success and then the lost-carrier entry, and
the ending follows within half a second of the lock's release.
"""

import fcntl
import os
import time

import ftdi
import labkit
from scenario import (CRLF, DATE, LINE, LOCAL_SUCCESS, LOG_HEADER, MENU_PROMPT, OTHER_VERIFIED,
                      PAUSE_TEXT, RETURNING, TIME, DoorRun, check_verified, match_stamped,
                      name_entry, read, verified_line, verified_local_entry)

LOSS = b"Loss of Carrier has been detected.\r\n"


def lost_entry():
    return name_entry(DATE, b" ", TIME, b" Loss of carrier")


def run_case(binary, port, stage):
    with labkit.lab_bbs(ftdi.Ft232r, port, log=None) as (bbs, console, modem, chip, tty):
        modem.callback_script = [(1.0, b"CONNECT 2400")]
        with DoorRun(binary, bbs, console) as door:
            caller = labkit.Dialogue(modem)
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
            if stage == "commit":
                with open(bbs.zelkver, "r+b") as held:
                    fcntl.lockf(held, fcntl.LOCK_EX)
                    # The callback's DTR drop set dropped_at already: the
                    # caller's own hang-up is the next one.
                    callback_drop = modem.dropped_at
                    modem.drop_on(CRLF + CRLF, caller.pos)
                    modem.answer(b"secret", masked=True)
                    ends_due = time.monotonic() + 10
                    while modem.dropped_at == callback_drop:
                        assert time.monotonic() < ends_due, "the line ends never arrived"
                        time.sleep(0.01)
                    time.sleep(0.5)
                    released = time.monotonic()
            else:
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
        # The ending closes the link with the close's register write.
        assert modem.dtr_record[-1][1:] == (True, False), modem.dtr_record
        assert RETURNING not in modem.received()
        took = shown_at - dropped
        assert after == [], f"sent after the drop: {after}"
        if stage == "commit":
            took = shown_at - released
            assert LOCAL_SUCCESS in shown and LOCAL_SUCCESS not in modem.received()
            check_verified(bbs, door, [OTHER_VERIFIED, *verified_line()])
            match_stamped("log", read(bbs.log), [
                LOG_HEADER, *name_entry(DATE, b" ", TIME, b" 2125551234"), b"CONNECT", CRLF,
                *verified_local_entry(), *lost_entry()], door.started, door.ended)
        elif stage == "menu":
            assert not os.path.exists(bbs.log), "a log was written at the menu"
        else:
            pattern = [LOG_HEADER]
            if stage == "password":
                pattern += [*name_entry(DATE, b" ", TIME, b" 2125551234"), b"CONNECT", CRLF]
            match_stamped("log", read(bbs.log), pattern + lost_entry(), door.started,
                          door.ended)
        print(f"carrier lost at the {stage}: the ending shown {took:.3f} s after "
              f"{'the lock was released' if stage == 'commit' else 'the drop'}")
        assert took <= 0.5, f"{took:.3f} s"


def at_menu(binary, port):
    run_case(binary, port, "menu")


def at_number_entry(binary, port):
    run_case(binary, port, "number")


def at_password(binary, port):
    run_case(binary, port, "password")


def during_commit(binary, port):
    run_case(binary, port, "commit")


if __name__ == "__main__":
    labkit.main([at_menu, at_number_entry, at_password, during_commit])
