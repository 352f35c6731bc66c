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
the driver reads DSR low until its first notification. Made with
`state_at_open=False`, it is one of the modems that send SERIAL_STATE only when
a line changes, and none when the host raises DTR at the open. Bulk data carries no
header; a bulk-out URB completes once its bytes have left at the line coding's
speed (10 bits a byte). There is no CTS: cdc_acm always reports it high.

Every request on endpoint 0 is recorded as (time, request, value, index, data).
"""

import struct
import time

from usb_ch9 import (USB_CDC_ACM_PROTO_AT_V25TER, USB_CDC_CAP_LINE, USB_CDC_NOTIFY_SERIAL_STATE,
                     USB_CDC_REQ_GET_LINE_CODING, USB_CDC_REQ_SEND_BREAK,
                     USB_CDC_REQ_SET_CONTROL_LINE_STATE, USB_CDC_REQ_SET_LINE_CODING,
                     USB_CDC_SERIAL_STATE_DCD, USB_CDC_SERIAL_STATE_DSR, USB_CDC_SUBCLASS_ACM,
                     USB_CLASS_CDC_DATA, USB_CLASS_COMM, USB_CONFIG_ATT_ONE,
                     USB_CONFIG_ATT_WAKEUP, USB_DIR_IN, USB_ENDPOINT_XFER_BULK,
                     USB_ENDPOINT_XFER_INT, USB_RECIP_INTERFACE, USB_TYPE_CLASS,
                     cdc_acm_descriptor, cdc_call_mgmt_descriptor, cdc_header_desc,
                     cdc_union_desc, config_descriptor, device_descriptor, endpoint_descriptor,
                     interface_descriptor)
from usbip import STALL
from usbserial import UsbSerialDevice

NAMES = {USB_CDC_REQ_SET_LINE_CODING: "SET_LINE_CODING",
         USB_CDC_REQ_GET_LINE_CODING: "GET_LINE_CODING",
         USB_CDC_REQ_SET_CONTROL_LINE_STATE: "SET_CONTROL_LINE_STATE",
         USB_CDC_REQ_SEND_BREAK: "SEND_BREAK"}
PACKET = 64
NOTIFY_ENDPOINT, IN_ENDPOINT, OUT_ENDPOINT = 3, 1, 2

DEVICE = device_descriptor(
    bcdUSB=0x0200, bDeviceClass=USB_CLASS_COMM, bDeviceSubClass=0, bDeviceProtocol=0,
    bMaxPacketSize0=64, idVendor=0x1209, idProduct=0x0A11, bcdDevice=0x0100, iManufacturer=1,
    iProduct=2, iSerialNumber=3, bNumConfigurations=1)
CONFIG = config_descriptor(
    interface_descriptor(bInterfaceNumber=0, bAlternateSetting=0, bNumEndpoints=1,
                         bInterfaceClass=USB_CLASS_COMM, bInterfaceSubClass=USB_CDC_SUBCLASS_ACM,
                         bInterfaceProtocol=USB_CDC_ACM_PROTO_AT_V25TER, iInterface=0) +
    cdc_header_desc(bcdCDC=0x0110) +
    cdc_call_mgmt_descriptor(bmCapabilities=0, bDataInterface=1) +
    cdc_acm_descriptor(bmCapabilities=USB_CDC_CAP_LINE) +
    cdc_union_desc(bMasterInterface0=0, bSlaveInterface0=1) +
    endpoint_descriptor(bEndpointAddress=USB_DIR_IN | NOTIFY_ENDPOINT,
                        bmAttributes=USB_ENDPOINT_XFER_INT, wMaxPacketSize=16, bInterval=16) +
    interface_descriptor(bInterfaceNumber=1, bAlternateSetting=0, bNumEndpoints=2,
                         bInterfaceClass=USB_CLASS_CDC_DATA, bInterfaceSubClass=0,
                         bInterfaceProtocol=0, iInterface=0) +
    endpoint_descriptor(bEndpointAddress=USB_DIR_IN | IN_ENDPOINT,
                        bmAttributes=USB_ENDPOINT_XFER_BULK, wMaxPacketSize=PACKET, bInterval=0) +
    endpoint_descriptor(bEndpointAddress=OUT_ENDPOINT, bmAttributes=USB_ENDPOINT_XFER_BULK,
                        wMaxPacketSize=PACKET, bInterval=0),
    bNumInterfaces=2, bConfigurationValue=1, iConfiguration=0,
    bmAttributes=USB_CONFIG_ATT_ONE | USB_CONFIG_ATT_WAKEUP, bMaxPower=50)
STRINGS = {1: "Lab Modems", 2: "Lab USB Modem 2400", 3: "LABACM01"}


class CdcAcmModem(UsbSerialDevice):
    """The USB modem; `line` is the modem inside (see usbserial.UsbSerialDevice
    for what it is told and asked)."""

    TTY = "ttyACM"
    DEVICE, CONFIG, STRINGS, REQUEST_KIND = DEVICE, CONFIG, STRINGS, USB_TYPE_CLASS
    NOTIFY_ENDPOINT = NOTIFY_ENDPOINT

    def __init__(self, line, state_at_open=True):
        self.state_at_open = state_at_open
        self.line_coding = struct.pack("<IBBB", 9600, 0, 0, 8)
        self._notify_due = False
        self._state_sent = None
        super().__init__(line)  # requests: (monotonic time, request, value, index, data)

    def serial_state(self):
        high = self.line.lines()
        return ((USB_CDC_SERIAL_STATE_DCD if "dcd" in high else 0) |
                (USB_CDC_SERIAL_STATE_DSR if "dsr" in high else 0))

    def requests_named(self, request):
        return [(at, value, index, data) for at, r, value, index, data in self.requests
                if r == request]

    # ---- USB -------------------------------------------------------------

    def _request(self, setup, data):
        request = setup.request
        with self._lock:
            self.requests.append((time.monotonic(), request, setup.value, setup.index, data))
            if request == USB_CDC_REQ_SET_LINE_CODING:
                if len(data) != 7:
                    return STALL, b""
                self.line_coding = data
                self.baud = float(max(1, struct.unpack("<I", data[:4])[0]))
                return 0, b""
            if request == USB_CDC_REQ_GET_LINE_CODING:
                return 0, self.line_coding
            if request == USB_CDC_REQ_SEND_BREAK:
                return 0, b""
            if request != USB_CDC_REQ_SET_CONTROL_LINE_STATE:
                return STALL, b""
            changed = self._set_door_lines(bool(setup.value & 1), bool(setup.value & 2))
            self._notify_due = self.state_at_open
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
        if self._state_sent is None and not self.state_at_open:
            self._state_sent = state  # a change from here on is notified, nothing before
        if self._held_notify and (self._notify_due or state != self._state_sent):
            urb = self._held_notify.pop(0)
            notice = struct.pack("<BBHHHH", USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE,
                                 USB_CDC_NOTIFY_SERIAL_STATE, 0, 0, 2, state)
            to_send.append((urb, notice))
            self._notify_due = False
            self._state_sent = state
        return wake
