"""Lab, through cdc_acm: a USB modem of the CDC-ACM class.

Also DSR falling for 0.8 s and for 3 s in the middle of a long welcome text,
as through ftdi_sio (test_ftdi_flow.py; cdc_acm has no CTS), and a modem that
sends its serial state only when a line changes and none at the open: the
driver reports DSR low, and the door ends with "Device timeout" after its
10-second wait for DSR instead of hanging (the sysop guide names what the
sysop sees and the remedy).

A whole callback verification (the caller stays on line until the door's DTR
drop ends the call, BUSY, then CONNECT 2400, then the password), and a carrier
lost at the password prompt after the callback, each on a modem of its own.
Checked for the callback: the line and the console byte for byte, the
verified files, the modem's record of requests (printed): SET_LINE_CODING
2400 8N1 before the dial commands, DTR low once, for the 3 s of the hang-up,
and never at a close or at the end; `LCK..ttyACM<n>` while the door ran, gone
after; -hupcl left on the device. For the carrier: the lost-carrier ending
within half a second of the drop, status 0, nothing sent after it, DTR raised.
"""

import functools
import os
import struct
import time

import cdc_acm
import labkit
import test_ftdi_flow
from faultutil import check_ends_with, fatal_line
from usb_ch9 import USB_CDC_REQ_SET_LINE_CODING
from scenario import (CRLF, DATE, LINE, LOG_HEADER, TIME, DoorRun, match_stamped, name_entry,
                      read)

LOSS = b"Loss of Carrier has been detected.\r\n"


def request_table(modem_device, start):
    return "\n".join(f"  {at - start:8.3f} s  {cdc_acm.NAMES.get(r, hex(r)):22} value 0x{v:04X} "
                     f"index 0x{i:04X} {data.hex()}" for at, r, v, i, data in
                     modem_device.requests)


def verified_callback(binary, port):
    with labkit.lab_bbs(cdc_acm.CdcAcmModem, port) as (bbs, console, modem, device, tty):
        def at_menu(door):
            assert os.path.exists(labkit.lock_of(tty)), f"no {labkit.lock_of(tty)}"

        door, start = labkit.verified_callback(binary, bbs, console, modem, at_menu)
        print(f"{tty}: the modem's requests, from the first one plugged in:")
        print(request_table(device, start))
        labkit.check_verified_callback(bbs, console, modem, door)

        first_dial = modem.commands[0][0]
        codings = [data for at, _, _, data in device.requests_named(USB_CDC_REQ_SET_LINE_CODING)
                   if at < first_dial]
        assert codings and codings[-1] == struct.pack("<IBBB", 2400, 0, 0, 8), codings
        drops = modem.dtr_drops()
        assert len(drops) == 1, f"DTR fell {len(drops)} times: {modem.dtr_record}"
        low, high = drops[0]
        assert high is not None and 2.9 <= high - low <= 3.5, drops
        assert high < first_dial and modem.dtr_record[-1][1], modem.dtr_record
        assert "-hupcl" in labkit.stty(tty).split(), labkit.stty(tty)
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


def carrier_lost_at_password(binary, port):
    with labkit.lab_bbs(cdc_acm.CdcAcmModem, port, log=None) as (
            bbs, console, modem, device, tty):
        with labkit.callback_door(binary, bbs, console, modem) as (door, caller):
            caller.expect(LINE[25], timeout=60)
            time.sleep(0.5)
            modem.drop_call()
            door.wait(timeout=60)
        dropped = modem.dropped_at
        shown = console.received()
        assert shown.endswith(LOSS), shown[-200:]
        took = console.arrival_time(len(shown) - 1) - dropped
        print(f"cdc_acm, carrier lost at the password: the ending shown {took:.3f} s later")
        assert took <= 0.5, f"{took:.3f} s"
        after = [chunk for at, chunk in modem.chunks if at > dropped + 0.01]
        assert after == [], f"sent after the drop: {after}"
        assert not [r for r in modem.dtr_record if r[0] > dropped and not r[1]], modem.dtr_record
        match_stamped("log", read(bbs.log), [
            LOG_HEADER, *name_entry(DATE, b" ", TIME, b" 2125551234"), b"CONNECT", CRLF,
            *name_entry(DATE, b" ", TIME, b" Loss of carrier")], door.started, door.ended)


def dsr_falls_briefly(binary, port):
    test_ftdi_flow.mid_text(binary, port, "dsr", 0.8, cdc_acm.CdcAcmModem)


def dsr_falls_for_long(binary, port):
    test_ftdi_flow.mid_text(binary, port, "dsr", 3, cdc_acm.CdcAcmModem)


def no_serial_state_at_open(binary, port):
    quiet_modem = functools.partial(cdc_acm.CdcAcmModem, state_at_open=False)
    with labkit.lab_bbs(quiet_modem, port) as (bbs, console, modem, device, tty):
        com1 = os.path.join(bbs.node, "com1")
        with DoorRun(binary, bbs, console) as door:
            door.wait(timeout=40)
        door.check_ended(1)
        check_ends_with("console", console.received(), fatal_line(b"Device timeout", com1))
        took = door.ended_mono - door.started_mono
        print(f"cdc_acm without a serial state at the open: \"Device timeout\" {took:.3f} s "
              "after the start")
        assert 10.0 <= took <= 15.0, f"{took:.3f} s"
        assert modem.received() == b"", modem.received()[:200]
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


if __name__ == "__main__":
    labkit.main([verified_callback, carrier_lost_at_password, dsr_falls_briefly,
                 dsr_falls_for_long, no_serial_state_at_open])
