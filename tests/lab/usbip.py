"""A user-space USB device served to the guest kernel's vhci-hcd over USB/IP.

`UsbipServer` plugs a device into a vhci-hcd port: it makes a connected pair of
stream sockets, writes "PORT FD DEVID SPEED" to the controller's sysfs
`attach` file (this process keeps both descriptors open: the kernel takes the
one named from this process's table), and then answers the kernel on the other
end. Every message is a 48-byte header of big-endian 32-bit words:
command, seqnum, devid, direction (0 out, 1 in), endpoint, then for
CMD_SUBMIT transfer flags, buffer length, start frame, packets, interval and
the 8 setup bytes; an OUT transfer's data follows its header, an IN transfer's
data follows the RET_SUBMIT header (status, actual length, start frame,
packets, error count). CMD_UNLINK names the seqnum of a submitted URB; it is
always answered with RET_UNLINK (-ECONNRESET when the URB was still held, 0
when it had completed), or the kernel waits for it for ever: every last close
of a tty unlinks the bulk-in URBs the device holds.

The device object decides everything else. It gets `control(setup, data)`
for endpoint 0 and answers at once with (status, data); `submit(urb)` for the
other endpoints, which it may hold and complete later with `complete`;
`unlink(seqnum)` tells it to drop a held URB (True when it held it).
"""

import errno
import os
import socket
import struct
import threading
import time

from usb_ch9 import USB_DIR_IN, USB_TYPE_MASK

CMD_SUBMIT, CMD_UNLINK, RET_SUBMIT, RET_UNLINK = 1, 2, 3, 4
DIR_OUT, DIR_IN = 0, 1
SPEED_FULL = 2
VHCI = "/sys/devices/platform/vhci_hcd.0"
HEADER = struct.Struct(">IIIII")
SUBMIT = struct.Struct(">IiiiI8s")
RET = struct.Struct(">iiiii8x")
UNLINK = struct.Struct(">I24x")
RET_UNLINK_TAIL = struct.Struct(">i24x")

# A stall, as the kernel's host controllers report it.
STALL = -errno.EPIPE


class Setup:
    """The 8 setup bytes of a control transfer."""

    def __init__(self, raw):
        (self.request_type, self.request, self.value, self.index,
         self.length) = struct.unpack("<BBHHH", raw)

    @property
    def device_to_host(self):
        return bool(self.request_type & USB_DIR_IN)

    @property
    def kind(self):
        """USB_TYPE_STANDARD, USB_TYPE_CLASS or USB_TYPE_VENDOR."""
        return self.request_type & USB_TYPE_MASK


class Urb:
    def __init__(self, seqnum, endpoint, direction, length, data):
        self.seqnum = seqnum
        self.endpoint = endpoint
        self.direction = direction
        self.length = length
        self.data = data


def _read_exactly(sock, size):
    data = bytearray()
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return bytes(data)


class UsbipServer:
    """One device on one vhci-hcd port, served from a thread of its own."""

    def __init__(self, device, port=0, devid=(1 << 16) | 2, speed=SPEED_FULL):
        self.device = device
        self.port = port
        self.devid = devid
        self._send_lock = threading.Lock()
        self._ours, self._kernels = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        self.attached = False
        self.closed = threading.Event()
        self._control_answered = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()
        with open(os.path.join(VHCI, "attach"), "w") as f:
            f.write(f"{port} {self._kernels.fileno()} {devid} {speed}")
        self.attached = True

    # ---- Sending ----------------------------------------------------------

    def _send(self, data):
        with self._send_lock:
            try:
                self._ours.sendall(data)
            except OSError:
                pass  # unplugged: the kernel has gone

    def complete(self, urb, status=0, data=b"", actual=None):
        """RET_SUBMIT for `urb`: IN data (cut to the URB's length), or for OUT the
        count of bytes taken."""
        if urb.direction == DIR_IN:
            data = data[:urb.length]
            actual = len(data)
        else:
            data = b""
            actual = len(urb.data) if actual is None else actual
        self._send(HEADER.pack(RET_SUBMIT, urb.seqnum, 0, 0, 0) +
                   RET.pack(status, actual, 0, 0, 0) + data)

    # ---- Receiving --------------------------------------------------------

    def _serve(self):
        try:
            while True:
                header = _read_exactly(self._ours, 48)
                command, seqnum, _, direction, endpoint = HEADER.unpack(header[:20])
                if command == CMD_SUBMIT:
                    _, length, _, packets, _, setup = SUBMIT.unpack(header[20:])
                    data = b""
                    if direction == DIR_OUT and length > 0:
                        data = _read_exactly(self._ours, length)
                    if packets > 0:  # isochronous descriptors: none of ours has any
                        data += _read_exactly(self._ours, 16 * packets)
                    urb = Urb(seqnum, endpoint, direction, length, data)
                    if endpoint == 0:
                        status, reply = self.device.control(Setup(setup), data)
                        self.complete(urb, status, reply or b"")
                        self._control_answered.set()
                    else:
                        self.device.submit(urb)
                elif command == CMD_UNLINK:
                    (victim,) = UNLINK.unpack(header[20:])
                    held = self.device.unlink(victim)
                    self._send(HEADER.pack(RET_UNLINK, seqnum, 0, 0, 0) +
                               RET_UNLINK_TAIL.pack(-errno.ECONNRESET if held else 0))
        except (EOFError, OSError):
            pass
        finally:
            self.closed.set()
            self.device.disconnected()

    def detach(self):
        """Unplugs the device: the port's `detach` file, as `usbip detach` does.
        Returns the monotonic time of the unplug.

        The unplug is made right after a control request has been answered, so
        that none is in flight: a real host controller fails a transfer in flight
        when its device goes, while vhci-hcd leaves a control request it could not
        send any more until the driver's 5-second time-out, and a driver that
        reads the modem lines (ftdi_sio's TIOCMGET is a control transfer) then
        holds its disconnect that long. The door reads the lines at least every
        250 ms, so the wait is short."""
        self._control_answered.clear()
        self._control_answered.wait(1.0)
        unplugged_at = time.monotonic()
        try:
            with open(os.path.join(VHCI, "detach"), "w") as f:
                f.write(str(self.port))
        except OSError:
            pass
        self.closed.wait(5)
        self.close()
        return unplugged_at

    def close(self):
        for s in (self._ours, self._kernels):
            try:
                s.close()
            except OSError:
                pass


def wait_for_path(path, timeout=20):
    """Waits for a device node to appear (the driver has bound)."""
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} did not appear within {timeout} s")
        time.sleep(0.05)
