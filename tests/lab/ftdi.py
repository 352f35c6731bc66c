"""An FTDI FT232R USB serial adapter, as the kernel's ftdi_sio driver sees it,
with a modem on its serial side.

The chip presents vendor 0x0403, product 0x6001, bcdDevice 0x0600 (from which
the driver picks the FT232R), one interface of class 0xFF with bulk-in 0x81
and bulk-out 0x02 of 64 bytes at full speed. It answers the vendor requests
on endpoint 0 at once, while it holds the driver's bulk-in URBs:

  0x00 reset            0x01 modem control (DTR bit 0, RTS bit 1, their
  0x02 flow control          change masks bits 8 and 9)
  0x03 baud rate        0x04 data format        0x05 modem status (2 bytes)
  0x06/0x07 event and error characters          0x09/0x0A latency timer
  0x0B bit mode         0x0C read pins          0x90 EEPROM word

Every bulk-in packet starts with two status bytes: the modem status (bit 0
always set, CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80) and the line status
(THRE 0x20 and TEMT 0x40 while nothing waits to be sent), then up to 62 data
bytes. The FT232R sends a packet when its latency timer runs out, with data or
without; the emulated chip sends one without data only when the modem status
has changed (the driver keeps nothing of an unchanged status packet: it
compares each with the last one), which spares the guest some 60 packets a
second per adapter. A bulk-out URB completes only once its bytes have
left at the set speed (10 bits a byte in 8N1); with RTS/CTS flow control
enabled by the driver the chip sends nothing while CTS is low (and without it
pays CTS no heed).

Every request on endpoint 0 is recorded as (time, request, value, index).
"""

import struct
import time

from usb_ch9 import (USB_CLASS_PER_INTERFACE, USB_CLASS_VENDOR_SPEC, USB_CONFIG_ATT_ONE,
                     USB_CONFIG_ATT_WAKEUP, USB_DIR_IN, USB_ENDPOINT_XFER_BULK,
                     USB_TYPE_VENDOR, config_descriptor, device_descriptor,
                     endpoint_descriptor, interface_descriptor)
from usbip import STALL
from usbserial import UsbSerialDevice

RESET, MODEM_CTRL, SET_FLOW_CTRL, SET_BAUD, SET_DATA, GET_MODEM_STATUS = 0, 1, 2, 3, 4, 5
SET_EVENT_CHAR, SET_ERROR_CHAR, SET_LATENCY, GET_LATENCY = 6, 7, 9, 0x0A
SET_BITMODE, READ_PINS, READ_EEPROM = 0x0B, 0x0C, 0x90
NAMES = {RESET: "RESET", MODEM_CTRL: "MODEM_CTRL", SET_FLOW_CTRL: "SET_FLOW_CTRL",
         SET_BAUD: "SET_BAUD", SET_DATA: "SET_DATA", GET_MODEM_STATUS: "GET_MODEM_STATUS",
         SET_EVENT_CHAR: "SET_EVENT_CHAR", SET_ERROR_CHAR: "SET_ERROR_CHAR",
         SET_LATENCY: "SET_LATENCY", GET_LATENCY: "GET_LATENCY", SET_BITMODE: "SET_BITMODE",
         READ_PINS: "READ_PINS", READ_EEPROM: "READ_EEPROM"}
CTS, DSR, RI, DCD = 0x10, 0x20, 0x40, 0x80
THRE, TEMT = 0x20, 0x40
RTS_CTS = 0x01  # high byte of SET_FLOW_CTRL's index
PACKET = 64
# The chip's clock for the baud divisor: 3 MHz, in eighths by a 3-bit fraction.
BASE_CLOCK = 3000000
FRACTIONS = (0, 4, 2, 1, 3, 5, 6, 7)  # index: the code's bits; value: eighths

DEVICE = device_descriptor(
    bcdUSB=0x0200, bDeviceClass=USB_CLASS_PER_INTERFACE, bDeviceSubClass=0, bDeviceProtocol=0,
    bMaxPacketSize0=8, idVendor=0x0403, idProduct=0x6001, bcdDevice=0x0600, iManufacturer=1,
    iProduct=2, iSerialNumber=3, bNumConfigurations=1)
CONFIG = config_descriptor(
    interface_descriptor(bInterfaceNumber=0, bAlternateSetting=0, bNumEndpoints=2,
                         bInterfaceClass=USB_CLASS_VENDOR_SPEC,
                         bInterfaceSubClass=USB_CLASS_VENDOR_SPEC,
                         bInterfaceProtocol=USB_CLASS_VENDOR_SPEC, iInterface=2) +
    endpoint_descriptor(bEndpointAddress=USB_DIR_IN | 1, bmAttributes=USB_ENDPOINT_XFER_BULK,
                        wMaxPacketSize=PACKET, bInterval=0) +
    endpoint_descriptor(bEndpointAddress=2, bmAttributes=USB_ENDPOINT_XFER_BULK,
                        wMaxPacketSize=PACKET, bInterval=0),
    bNumInterfaces=1, bConfigurationValue=1, iConfiguration=0,
    bmAttributes=USB_CONFIG_ATT_ONE | USB_CONFIG_ATT_WAKEUP, bMaxPower=45)
STRINGS = {1: "FTDI", 2: "FT232R USB UART", 3: "LAB00001"}


def eeprom_words():
    """The chip's 64 EEPROM words as an FT232R leaves the factory: CBUS0-3 as
    TXLED, RXLED, TXDEN, PWREN (word 0x0A, bytes 0x14-0x15)."""
    words = [0] * 64
    words[0] = 0x4000
    words[1], words[2], words[3] = 0x0403, 0x6001, 0x0600
    words[4] = 0x2DA0
    words[0x0A] = 0x1023
    return words


def baud_of(value, index):
    """The speed an FT232R runs at for a SET_BAUD value and index."""
    divisor = value & 0x3FFF
    code = ((value >> 14) & 3) | ((index & 1) << 2)
    if divisor == 0 and code == 0:
        return 3000000
    if divisor == 1 and code == 0:
        return 2000000
    eighths = divisor * 8 + FRACTIONS[code]
    return BASE_CLOCK * 8 / eighths


class Ft232r(UsbSerialDevice):
    """The chip; `line` is what sits on its serial side (the modem, see
    usbserial.UsbSerialDevice)."""

    TTY = "ttyUSB"
    DEVICE, CONFIG, STRINGS, REQUEST_KIND = DEVICE, CONFIG, STRINGS, USB_TYPE_VENDOR

    def __init__(self, line):
        self.data_format = 0x0008
        self.flow = 0
        self.latency = 16
        self.eeprom = eeprom_words()
        self._status_sent = None
        super().__init__(line)  # requests: (monotonic time, request, value, index)

    # ---- What the line sees ------------------------------------------------

    def modem_status(self):
        high = self.line.lines()
        status = 0x01
        for name, bit in (("cts", CTS), ("dsr", DSR), ("ri", RI), ("dcd", DCD)):
            if name in high:
                status |= bit
        return status

    def line_status(self):
        return 0 if self._out else THRE | TEMT

    # ---- USB -------------------------------------------------------------

    def _request(self, setup, data):
        now = time.monotonic()
        request, value, index = setup.request, setup.value, setup.index
        with self._lock:
            self.requests.append((now, request, value, index))
            if request == RESET:
                if value in (0, 1):  # purge both, or the receive buffer
                    self._to_door.clear()
                return 0, b""
            if request == MODEM_CTRL:
                dtr, rts = self.dtr, self.rts
                if value & 0x100:
                    dtr = bool(value & 1)
                if value & 0x200:
                    rts = bool(value & 2)
                changed = self._set_door_lines(dtr, rts)
            elif request == SET_FLOW_CTRL:
                self.flow = index >> 8
                self._lock.notify_all()
            elif request == SET_BAUD:
                self.baud = baud_of(value, index)
            elif request == SET_DATA:
                self.data_format = value
            elif request == GET_MODEM_STATUS:
                return 0, bytes([self.modem_status(), self.line_status()])
            elif request == SET_LATENCY:
                self.latency = max(1, value & 0xFF)
            elif request == GET_LATENCY:
                return 0, bytes([self.latency])
            elif request == READ_EEPROM:
                if index >= len(self.eeprom):
                    return STALL, b""
                return 0, struct.pack("<H", self.eeprom[index])
            elif request == READ_PINS:
                return 0, b"\x00"
            elif request not in (SET_EVENT_CHAR, SET_ERROR_CHAR, SET_BITMODE):
                return STALL, b""
        if request == MODEM_CTRL and changed:
            self.line.door_lines(self.dtr, self.rts)
        return 0, b""

    # ---- The chip's clock ------------------------------------------------

    def _may_send(self):
        # Held while the driver asked for RTS/CTS flow control and CTS is low.
        return not ((self.flow & RTS_CTS) and "cts" not in self.line.lines())

    def _receive(self, now, to_send, wake):
        # A packet when 62 bytes wait, when the latency timer runs out on
        # fewer, or when the modem status changed.
        status = self.modem_status()
        if self._held_in and (self._to_door or status != self._status_sent):
            due = self._to_door_since + self.latency / 1000.0 if self._to_door else now
            if len(self._to_door) >= PACKET - 2 or status != self._status_sent:
                due = now
            if due <= now:
                urb = self._held_in.pop(0)
                data = bytes(self._to_door[:PACKET - 2])
                del self._to_door[:len(data)]
                self._to_door_since = now
                to_send.append((urb, bytes([status, self.line_status()]) + data))
                self._status_sent = status
                due = now if (self._to_door and self._held_in) else None
            if due is not None:
                wake = due if wake is None else min(wake, due)
        return wake
