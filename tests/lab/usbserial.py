"""What the lab's USB serial devices share, whatever their chip or class: the
standard requests on endpoint 0, the held URBs, and a transmitter that lets a
bulk-out URB's bytes leave at the set speed (10 bits a byte) before the URB
completes. A device adds its own requests (`_request`), and its receiver
(`_receive`): how bytes from the modem and the modem lines reach the driver.
"""

import threading
import time

import usbip
from usb_ch9 import (USB_DT_CONFIG, USB_DT_DEVICE, USB_DT_STRING, USB_REQ_CLEAR_FEATURE,
                     USB_REQ_GET_CONFIGURATION, USB_REQ_GET_DESCRIPTOR, USB_REQ_GET_STATUS,
                     USB_REQ_SET_ADDRESS, USB_REQ_SET_CONFIGURATION, USB_REQ_SET_FEATURE,
                     USB_REQ_SET_INTERFACE, USB_TYPE_STANDARD)
from usbip import DIR_IN, STALL


def string_descriptor(strings, index):
    """String descriptor `index` of `strings` (index: text); 0 is the language
    list, US English only."""
    if index == 0:
        return bytes([4, USB_DT_STRING, 0x09, 0x04])
    text = strings[index].encode("utf-16-le")
    return bytes([2 + len(text), USB_DT_STRING]) + text


def standard_control(setup, device, config, string):
    """The answers of a USB device's standard requests: (status, data)."""
    if setup.kind != USB_TYPE_STANDARD:
        return None
    if setup.request == USB_REQ_GET_DESCRIPTOR:
        kind, index = setup.value >> 8, setup.value & 0xFF
        if kind == USB_DT_DEVICE:
            return 0, device[:setup.length]
        if kind == USB_DT_CONFIG:
            return 0, config[:setup.length]
        if kind == USB_DT_STRING:
            try:
                return 0, string(index)[:setup.length]
            except KeyError:
                return STALL, b""
        return STALL, b""
    if setup.request == USB_REQ_GET_STATUS:
        return 0, b"\x00\x00"[:setup.length]
    if setup.request == USB_REQ_GET_CONFIGURATION:
        return 0, b"\x01"
    if setup.request in (USB_REQ_CLEAR_FEATURE, USB_REQ_SET_FEATURE, USB_REQ_SET_ADDRESS,
                         USB_REQ_SET_CONFIGURATION, USB_REQ_SET_INTERFACE):
        return 0, b""
    return STALL, b""


class UsbSerialDevice:
    """A USB serial device with `line` (the modem) on its serial side: the line
    is told `from_door(bytes)` as bytes leave, `door_lines(dtr, rts)` on every
    change, and gives `lines()` as a set of "cts", "dsr", "ri", "dcd" that are
    high. A subclass sets its own state before calling this constructor, which
    starts the device's clock."""

    TTY = None
    DEVICE = CONFIG = STRINGS = REQUEST_KIND = None
    NOTIFY_ENDPOINT = None  # an interrupt-in endpoint whose URBs `_held_notify` keeps

    def __init__(self, line):
        self.line = line
        line.attach_chip(self)
        self.requests = []
        self.bulk_out = []  # (monotonic time, bytes) of every bulk-out URB submitted
        self.dtr = False
        self.rts = False
        self.baud = 9600.0
        self._lock = threading.Condition()
        self._held_in = []
        self._held_notify = []
        self._out = []       # bulk-out URBs in order, the first one leaving
        self._out_sent = 0   # bytes of the first one that have left
        self._to_door = bytearray()
        self._to_door_since = None  # when the oldest byte waiting for the driver came
        self._gone = False
        self._next_byte = time.monotonic()
        self._idle = True
        self.server = None
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def plug(self, port=0):
        self.server = usbip.UsbipServer(self, port=port)
        return self

    def unplug(self):
        """Unplugs the device; returns the monotonic time it went."""
        return self.server.detach()

    def to_door(self, data):
        """Bytes from the modem, arrived at the device's receiver."""
        with self._lock:
            if not self._to_door:
                self._to_door_since = time.monotonic()
            self._to_door += data
            self._lock.notify_all()

    def lines_changed(self):
        with self._lock:
            self._lock.notify_all()

    def _set_door_lines(self, dtr, rts):
        """Takes the driver's DTR and RTS (under the lock): True when either changed."""
        changed = (dtr, rts) != (self.dtr, self.rts)
        self.dtr, self.rts = dtr, rts
        return changed

    # ---- USB -------------------------------------------------------------

    def control(self, setup, data):
        """Endpoint 0: the standard requests from the device's DEVICE, CONFIG and
        STRINGS, those of its REQUEST_KIND (USB_TYPE_CLASS or USB_TYPE_VENDOR) from `_request`,
        a stall for any other."""
        answer = standard_control(setup, self.DEVICE, self.CONFIG,
                                  lambda index: string_descriptor(self.STRINGS, index))
        if answer is not None:
            return answer
        if setup.kind != self.REQUEST_KIND:
            return STALL, b""
        return self._request(setup, data)

    def submit(self, urb):
        with self._lock:
            if self.NOTIFY_ENDPOINT is not None and urb.endpoint == self.NOTIFY_ENDPOINT:
                self._held_notify.append(urb)
            elif urb.direction == DIR_IN:
                self._held_in.append(urb)
            else:
                self.bulk_out.append((time.monotonic(), urb.data))
                self._out.append(urb)
            self._lock.notify_all()

    def unlink(self, seqnum):
        with self._lock:
            for queue in (self._held_in, self._held_notify, self._out):
                for i, urb in enumerate(queue):
                    if urb.seqnum == seqnum:
                        if queue is self._out and i == 0:
                            self._out_sent = 0
                        del queue[i]
                        self._lock.notify_all()
                        return True
        return False

    def disconnected(self):
        with self._lock:
            self._gone = True
            self._held_in.clear()
            self._held_notify.clear()
            self._out.clear()
            self._lock.notify_all()

    # ---- The device's clock ----------------------------------------------

    def _may_send(self):
        """Whether the transmitter may send now (under the lock)."""
        return True

    def _transmit(self, now, to_send):
        """The transmitter (under the lock): bytes leave one every 10 bit times;
        gives the bytes that left and when it next falls due (None: idle)."""
        if not (self._out and self._may_send()):
            self._idle = True
            return b"", None
        urb = self._out[0]
        byte_time = 10.0 / self.baud
        if self._idle:
            self._next_byte, self._idle = now, False
        # The transmitter stays busy while bytes wait: a late wake-up sends
        # what fell due meanwhile.
        count = min(len(urb.data) - self._out_sent,
                    max(0, int((now - self._next_byte) / byte_time)))
        self._next_byte += count * byte_time
        leaving = urb.data[self._out_sent:self._out_sent + count]
        self._out_sent += count
        if self._out_sent >= len(urb.data):
            self._out.pop(0)
            self._out_sent = 0
            to_send.append((urb, b""))
        # Woken for a few bytes at a time, at most every 10 ms; with none due
        # yet (the line was idle), when the first has had its 10 bits.
        if count == 0:
            return leaving, self._next_byte + byte_time
        return leaving, self._next_byte + max(byte_time, 0.01)

    def _receive(self, now, to_send, wake):
        """The receiver (under the lock): appends (urb, data) to complete and
        gives when it next falls due, no later than `wake`."""
        raise NotImplementedError

    def _run(self):
        while True:
            to_send = []
            with self._lock:
                if self._gone:
                    return
                now = time.monotonic()
                leaving, wake = self._transmit(now, to_send)
                wake = self._receive(now, to_send, wake)
            if leaving:
                self.line.from_door(leaving)
            for urb, data in to_send:
                self.server.complete(urb, 0, data)
            if to_send or leaving:
                continue
            with self._lock:
                if not self._gone:
                    self._lock.wait(None if wake is None else max(0.0, wake - time.monotonic()))
