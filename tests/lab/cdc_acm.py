"""A USB modem of the CDC-ACM class, as the kernel's cdc_acm driver sees it,
with the modem of line_modem.py inside.

The device has a communication interface (class 2, subclass 2 ACM, protocol 1
AT commands) with the CDC header, call management, ACM (line coding and serial
state) and union descriptors and an interrupt-in endpoint 0x83, and a data
interface (class 0x0A) with bulk-in 0x81 and bulk-out 0x02 of 64 bytes at full
speed. It answers the class requests on endpoint 0 at once:

  0x20 SET_LINE_CODING (7 bytes: speed, stop bits, parity, data bits)
  0x21 GET_LINE_CODING
  0x22 SET_CONTROL_LINE_STATE (wValue: DTR bit 0, RTS bit 1)
  0x23 SEND_BREAK

and sends a SERIAL_STATE notification (DCD bit 0, DSR bit 1) on the interrupt
endpoint after every SET_CONTROL_LINE_STATE and whenever DCD or DSR changes:
the driver reads DSR low until its first notification. Bulk data carries no
header; a bulk-out URB completes once its bytes have left at the line coding's
speed (10 bits a byte). There is no CTS: cdc_acm always reports it high.

Every request on endpoint 0 is recorded as (time, request, value, index, data).
"""

import struct
import time

from usbip import STALL
from usbserial import UsbSerialDevice

SET_LINE_CODING, GET_LINE_CODING, SET_CONTROL_LINE_STATE, SEND_BREAK = 0x20, 0x21, 0x22, 0x23
NAMES = {SET_LINE_CODING: "SET_LINE_CODING", GET_LINE_CODING: "GET_LINE_CODING",
         SET_CONTROL_LINE_STATE: "SET_CONTROL_LINE_STATE", SEND_BREAK: "SEND_BREAK"}
SERIAL_STATE = 0x20
STATE_DCD, STATE_DSR = 0x01, 0x02
PACKET = 64
NOTIFY_ENDPOINT, IN_ENDPOINT, OUT_ENDPOINT = 3, 1, 2

DEVICE = struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 2, 0, 0, 64, 0x1209, 0x0A11, 0x0100,
                     1, 2, 3, 1)
_INTERFACES = (
    struct.pack("<BBBBBBBBB", 9, 4, 0, 0, 1, 2, 2, 1, 0) +
    struct.pack("<BBBH", 5, 0x24, 0x00, 0x0110) +      # header, CDC 1.10
    struct.pack("<BBBBB", 5, 0x24, 0x01, 0x00, 1) +    # call management
    struct.pack("<BBBB", 4, 0x24, 0x02, 0x02) +        # ACM: line coding, serial state
    struct.pack("<BBBBB", 5, 0x24, 0x06, 0, 1) +       # union: 0 controls 1
    struct.pack("<BBBBHB", 7, 5, 0x80 | NOTIFY_ENDPOINT, 3, 16, 16) +
    struct.pack("<BBBBBBBBB", 9, 4, 1, 0, 2, 0x0A, 0, 0, 0) +
    struct.pack("<BBBBHB", 7, 5, 0x80 | IN_ENDPOINT, 2, PACKET, 0) +
    struct.pack("<BBBBHB", 7, 5, OUT_ENDPOINT, 2, PACKET, 0))
CONFIG = struct.pack("<BBHBBBBB", 9, 2, 9 + len(_INTERFACES), 2, 1, 0, 0xA0, 50) + _INTERFACES
STRINGS = {1: "Lab Modems", 2: "Lab USB Modem 2400", 3: "LABACM01"}


class CdcAcmModem(UsbSerialDevice):
    """The USB modem; `line` is the modem inside (see usbserial.UsbSerialDevice
    for what it is told and asked)."""

    TTY = "ttyACM"
    DEVICE, CONFIG, STRINGS, REQUEST_KIND = DEVICE, CONFIG, STRINGS, 1
    NOTIFY_ENDPOINT = NOTIFY_ENDPOINT

    def __init__(self, line):
        self.line_coding = struct.pack("<IBBB", 9600, 0, 0, 8)
        self._notify_due = False
        self._state_sent = None
        super().__init__(line)  # requests: (monotonic time, request, value, index, data)

    def serial_state(self):
        high = self.line.lines()
        return (STATE_DCD if "dcd" in high else 0) | (STATE_DSR if "dsr" in high else 0)

    def requests_named(self, request):
        return [(at, value, index, data) for at, r, value, index, data in self.requests
                if r == request]

    # ---- USB -------------------------------------------------------------

    def _request(self, setup, data):
        request = setup.request
        with self._lock:
            self.requests.append((time.monotonic(), request, setup.value, setup.index, data))
            if request == SET_LINE_CODING:
                if len(data) != 7:
                    return STALL, b""
                self.line_coding = data
                self.baud = float(max(1, struct.unpack("<I", data[:4])[0]))
                return 0, b""
            if request == GET_LINE_CODING:
                return 0, self.line_coding
            if request == SEND_BREAK:
                return 0, b""
            if request != SET_CONTROL_LINE_STATE:
                return STALL, b""
            changed = self._set_door_lines(bool(setup.value & 1), bool(setup.value & 2))
            self._notify_due = True
            self._lock.notify_all()
        if changed:
            self.line.door_lines(self.dtr, self.rts)
        return 0, b""

    # ---- The modem's clock -------------------------------------------------

    def _receive(self, now, to_send, wake):
        # Bytes as soon as a bulk-in URB waits; a notification after every
        # SET_CONTROL_LINE_STATE and whenever DCD or DSR changed.
        if self._held_in and self._to_door:
            urb = self._held_in.pop(0)
            data = bytes(self._to_door[:urb.length])
            del self._to_door[:len(data)]
            to_send.append((urb, data))
        state = self.serial_state()
        if self._held_notify and (self._notify_due or state != self._state_sent):
            urb = self._held_notify.pop(0)
            notice = struct.pack("<BBHHHH", 0xA1, SERIAL_STATE, 0, 0, 2, state)
            to_send.append((urb, notice))
            self._notify_due = False
            self._state_sent = state
        return wake
