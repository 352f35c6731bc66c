"""Lab, through ftdi_sio: a whole callback verification on an FT232R with a
Hayes modem behind it, and what the adapter and the modem saw of it.

The caller stays on line after the notice; the door's DTR drop before the
callback ends the call (the modem drops carrier), the first dial command gets
BUSY, the second CONNECT 2400, and the person called types the password.
Checked: every byte on the line and the console as the end-to-end test of the
same run checks them, the log and the files, and from the adapter's record of
requests (printed): the dial commands left at 2400 bit/s with SET_BAUD 0x04E2
index 0, SET_DATA 0x0008 and no flow control; DTR was low exactly once, for
the 3 s of the hang-up, before the first dial, and never fell at a close or at
the end; `LCK..ttyUSB0` was there while the door ran and a second door on
the same adapter was refused; afterwards the device reads 2400 8N1, CLOCAL,
-hupcl, -crtscts, and the lock is gone.

Beside it the adapter itself: 1000 bytes written at 2400 bit/s leave at
240 +- 24 bytes a second, TIOCOUTQ falls as they leave, and CTS held low stops
the chip's output only when the driver enabled RTS/CTS flow control.
"""

import fcntl
import os
import re
import struct
import tempfile
import termios
import time

import ftdi
import labkit
import scenario
from hayes_modem import Console
from scenario import DoorRun, read


def second_door_refused(binary, tty, first_pid):
    with tempfile.TemporaryDirectory(prefix="tolvane-lab-second-") as root:
        bbs = scenario.Bbs(root, b"2400 ")
        com1 = os.path.join(bbs.node, "com1")
        os.symlink(tty, com1)
        console = Console()
        try:
            with DoorRun(binary, bbs, console) as door:
                door.wait(timeout=30)
            door.check_ended(1)
            # Named after the process that holds it: by its flock, which the
            # second door finds first, or by its lock file.
            expected = (re.escape(f"Tolvane: Device unavailable: {com1} (locked by process "
                                  f"{first_pid}") +
                        "(" + re.escape(f" in {labkit.lock_of(tty)}") + "| with flock" +
                        r")\)\r\n$")
            assert re.search(expected.encode(), console.received()), console.received()[-200:]
        finally:
            console.close()


def verified_callback(binary, port):
    with labkit.lab_bbs(ftdi.Ft232r, port) as (bbs, console, modem, chip, tty):
        assert tty == "/dev/ttyUSB0", tty
        def at_menu(door):
            lock = labkit.lock_of(tty)
            assert os.path.exists(lock), f"no {lock} while the door runs"
            assert int(read(lock).split()[0]) == door.process.pid, read(lock)
            second_door_refused(binary, tty, door.process.pid)

        door, start = labkit.verified_callback(binary, bbs, console, modem, at_menu)
        print(f"{tty}: the adapter's requests, from the first one plugged in:")
        print(labkit.request_table(chip, start, ftdi.NAMES, ftdi.GET_MODEM_STATUS))
        labkit.check_verified_callback(bbs, console, modem, door)

        # The dial commands, at the speed and format the door set.
        first_dial = modem.commands[0][0]
        before_dial = [(r, v, i) for at, r, v, i in chip.requests if at < first_dial]
        last = {r: (v, i) for r, v, i in before_dial}
        assert last[ftdi.SET_BAUD] == (0x04E2, 0), last[ftdi.SET_BAUD]
        assert last[ftdi.SET_DATA] == (0x0008, 0), last[ftdi.SET_DATA]
        assert last[ftdi.SET_FLOW_CTRL][1] >> 8 == 0, last[ftdi.SET_FLOW_CTRL]

        # DTR: low once, for the hang-up's 3 seconds, and high at the end.
        drops = modem.dtr_drops()
        assert len(drops) == 1, f"DTR fell {len(drops)} times: {modem.dtr_record}"
        low, high = drops[0]
        assert high is not None and 2.9 <= high - low <= 3.5, (
            f"DTR low for {None if high is None else round(high - low, 3)} s")
        assert high < first_dial, "DTR was still low at the dial"
        assert modem.dtr_record[-1][1], "DTR left low"
        fall = [at for at, up in modem.carrier_record if not up]
        assert fall and abs(fall[0] - low) < 0.1, (modem.carrier_record, low)

        settings = labkit.stty(tty)
        words = settings.replace(";", " ").split()
        assert "speed 2400 baud" in settings, settings
        for flag in ("cs8", "-parenb", "-cstopb", "clocal", "-hupcl", "-crtscts"):
            assert flag in words, f"{flag} not in stty: {settings}"
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


def adapter_pace(binary, port):
    from line_modem import LineModem
    # Plugged in after the door's adapter, which so becomes ttyUSB0.
    labkit.tty_of_port(0)
    modem = LineModem()
    chip = ftdi.Ft232r(modem).plug(port)
    try:
        tty = labkit.tty_of_port(port)
        fd = os.open(tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            t = termios.tcgetattr(fd)
            t[0], t[1], t[3] = 0, 0, 0
            t[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
            t[4] = t[5] = termios.B2400
            termios.tcsetattr(fd, termios.TCSANOW, t)
            data = bytes(i % 251 for i in range(1000))
            written = 0
            queued = []
            while written < len(data):
                try:
                    written += os.write(fd, data[written:])
                except BlockingIOError:
                    time.sleep(0.01)
            while True:
                q = struct.unpack("i", fcntl.ioctl(fd, termios.TIOCOUTQ, b"\0" * 4))[0]
                queued.append(q)
                if q == 0:
                    break
                time.sleep(0.2)
            termios.tcdrain(fd)
            # CTS low holds the chip's output only under RTS/CTS flow control.
            for crtscts, held in ((True, True), (False, False)):
                t[2] = termios.CS8 | termios.CREAD | termios.CLOCAL | (
                    termios.CRTSCTS if crtscts else 0)
                termios.tcsetattr(fd, termios.TCSANOW, t)
                modem.hold_low("cts")
                mark = modem.position()
                os.write(fd, b"held?")
                time.sleep(0.5)
                arrived = modem.received()[mark:]
                modem.release("cts")
                assert arrived == (b"" if held else b"held?"), (crtscts, arrived)
                modem.wait_for(b"held?", 5, mark)
        finally:
            os.close(fd)
        assert modem.received()[:len(data)] == data, "the bytes did not arrive once each, in order"
        ends = []
        total = 0
        for at, chunk in modem.chunks:
            total += len(chunk)
            ends.append((at, total))
            if total >= len(data):
                break
        (first, first_total), (last, last_total) = ends[0], ends[-1]
        rate = (last_total - first_total) / (last - first)
        print(f"1000 bytes at 2400 bit/s: {rate:.1f} bytes a second; TIOCOUTQ {queued}")
        assert 216 <= rate <= 264, f"{rate:.1f} bytes a second"
        assert queued == sorted(queued, reverse=True), queued
        assert len(set(queued)) >= 3, f"TIOCOUTQ did not fall as bytes left: {queued}"
    finally:
        chip.unplug()


if __name__ == "__main__":
    labkit.main([verified_callback, adapter_pace])
