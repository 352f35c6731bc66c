"""Lab, through ftdi_sio: the door's hang-ups by DTR, seen by the modem.

A long-distance verification: after line 28 the door drops DTR ("Dropping
DTR") and the modem drops the call (DCD falls with it); DTR was low twice, the
callback's 3 s and this one, and is high again at the end. A modem set to
ignore DTR (&D0) keeps the call and DCD up through the hang-up before the
callback: the door sends no dial command and ends with the console line and
log entry for a modem that did not hang up, then the common exit.
"""

import re

import ftdi
import labkit
from scenario import (CRLF, DATE, LINE, LOG_HEADER, RETURNING, TIME,
                      check_verified, match_stamped, name_entry, read, verified_line)

COMMAND = b"atDT12125551234\r"
NOT_HUNG_UP = (b"Modem did not hang up: carrier is still high after DTR was lowered "
               b"(set the modem to &D2 and &C1).\r\n")


def long_distance(binary, port):
    with labkit.lab_bbs(ftdi.Ft232r, port, log=None, zelkver=b"") as (
            bbs, console, modem, chip, tty):
        with labkit.callback_door(binary, bbs, console, modem, b"C", b"y") as (door, caller):
            caller.answer(LINE[25], b"SECRET", masked=True, timeout=60)
            caller.expect(LINE[28] + CRLF, timeout=10)
            door.wait()
        shown = console.received()
        assert b"Dropping DTR\r\nHanging up\r\n" in shown, shown[-300:]
        assert shown.endswith(RETURNING + CRLF), shown[-100:]
        assert [c for _, c in modem.commands] == [COMMAND], modem.commands
        drops = modem.dtr_drops()
        assert len(drops) == 2 and all(high is not None for _, high in drops), (
            modem.dtr_record)
        assert 2.9 <= drops[0][1] - drops[0][0] <= 3.5, drops
        falls = [at for at, up in modem.carrier_record if not up]
        assert len(falls) == 2 and all(abs(f - d[0]) < 0.1 for f, d in zip(falls, drops)), (
            f"carrier fell at {falls}, DTR at {drops}")
        assert not modem.carrier, "the modem kept the call"
        match_stamped("log", read(bbs.log), [
            LOG_HEADER,
            *name_entry(DATE, b" ", TIME, b" 12125551234"),
            b"CONNECT", CRLF,
            *name_entry(b"Successful verify on ", DATE, b" ", TIME,
                        b" Long distance call disconnected"),
        ], door.started, door.ended)
        check_verified(bbs, door, verified_line())


def modem_ignores_dtr(binary, port):
    with labkit.lab_bbs(ftdi.Ft232r, port, log=None, modem_options={"ignores_dtr": True}) as (
            bbs, console, modem, chip, tty):
        with labkit.callback_door(binary, bbs, console, modem) as (door, _):
            # The ending follows the 15 s notice, the 3 s hang-up and the re-open.
            door.wait(timeout=60)
        assert len(modem.dtr_drops()) == 1, modem.dtr_record
        assert modem.carrier and not modem.carrier_record, modem.carrier_record
        assert modem.commands == [], f"dial commands sent: {modem.commands}"
        shown = console.received()
        assert NOT_HUNG_UP in shown, shown[-400:]
        assert shown.endswith(RETURNING + CRLF), shown[-100:]
        log = read(bbs.log)
        assert re.search(rb"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d Modem did not hang up\r\n", log), log
        assert b"Loss of carrier" not in log, log


if __name__ == "__main__":
    labkit.main([long_distance, modem_ignores_dtr])
