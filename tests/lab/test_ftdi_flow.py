"""Lab, through ftdi_sio: the door's output as a modem honouring flow control
sees it, byte by byte.

- CTS (or DSR) falls for 0.8 s in the middle of a long welcome text at 2400
  bit/s: at most 16 bytes reach the modem after the fall (counted from the
  modem's own record of what left the adapter), none more until the line
  rises, and the text then resumes whole.
- CTS (or DSR) falls for 3 s in the middle of that text, while the door still
  has more of it than its 512-character queue holds: "Device timeout" within
  1.5 s of the fall, status 1, no lock left.
- DSR low from the start: the open waits for it and ends with "Device
  timeout" after its 10 seconds, nothing sent.
- A key typed at the menu at 2400 bit/s: its echo reaches the modem within
  20 ms of the key. The door asks the driver for low latency, which sets the
  adapter's latency timer to 1 ms (it holds received bytes up to 16 ms
  otherwise).
- At 300 bit/s with four 200-character callback-notice lines: every one of the
  808 notice bytes reaches the modem before DTR falls for the callback, and the
  close's register write (DTR raised, RTS lowered) comes before that fall.
"""

import os
import signal
import time

import ftdi
import labkit
from faultutil import check_ends_with, fatal_line
from scenario import CRLF, MENU_PROMPT, PAUSE_TEXT, DoorRun

# The welcome: 30 numbered lines of 60 characters; the 20 before the pause are
# far more than the door's 512-character transmit queue.
WELCOME_LINES = [b"%02d " % n + bytes([65 + n % 26]) * 57 for n in range(30)]
WELCOME = b"".join(line + CRLF for line in WELCOME_LINES)
BEFORE_PAUSE = b"".join(line + CRLF for line in WELCOME_LINES[:20]) + PAUSE_TEXT
# Where the fall comes: once this line has reached the modem.
FALL_AFTER = WELCOME_LINES[4]
MOST_AFTER_FALL = 16


def long_welcome(bbs):
    with open(os.path.join(bbs.door, "welcome"), "wb") as f:
        f.write(WELCOME)


def bytes_between(modem, start, end):
    return sum(len(chunk) for at, chunk in modem.chunks if start < at <= end)


def mid_text(binary, port, line, seconds, device=ftdi.Ft232r):
    """`line` ("cts" or "dsr") held low for `seconds` from the fifth welcome
    line on, on an adapter of `device`'s class."""
    with labkit.lab_bbs(device, port) as (bbs, console, modem, chip, tty):
        long_welcome(bbs)
        com1 = os.path.join(bbs.node, "com1")
        with DoorRun(binary, bbs, console) as door:
            modem.wait_for(FALL_AFTER, 30)
            modem.hold_low(line)
            fell = time.monotonic()
            if seconds > 1:
                door.wait(timeout=30)
            else:
                time.sleep(seconds)
                rose = time.monotonic()
                modem.release(line)
                caller = labkit.Dialogue(modem)
                caller.expect(PAUSE_TEXT)
                time.sleep(1.5)
                modem.press_enter()
                caller.expect(MENU_PROMPT)
                modem.answer(b"a")
                door.wait(timeout=30)
        after_fall = bytes_between(modem, fell, fell + seconds)
        print(f"{line} low {seconds} s mid-text: {after_fall} bytes reached the modem after "
              f"the fall")
        if seconds > 1:
            door.check_ended(1)
            check_ends_with("console", console.received(), fatal_line(b"Device timeout", com1))
            took = door.ended_mono - fell
            print(f"{line} low {seconds} s mid-text: \"Device timeout\" {took:.3f} s after the fall")
            # The character that times out may have been waiting for room since
            # the last piece left, up to a piece's line time (33 ms at 2400
            # bit/s) before the fall: the bound is a second from then.
            assert 0.9 <= took <= 1.5, f"{took:.3f} s"
        else:
            door.check_ended(0)
            late = bytes_between(modem, fell + 0.1, rose)
            assert late == 0, f"{late} bytes left while {line} was low"
            received = modem.received()
            assert BEFORE_PAUSE in received and received.count(FALL_AFTER) == 1, received[:200]
        assert after_fall <= MOST_AFTER_FALL, f"{after_fall} bytes after the fall"
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


def cts_falls_briefly(binary, port):
    mid_text(binary, port, "cts", 0.8)


def dsr_falls_briefly(binary, port):
    mid_text(binary, port, "dsr", 0.8)


def cts_falls_for_long(binary, port):
    mid_text(binary, port, "cts", 3)


def dsr_falls_for_long(binary, port):
    mid_text(binary, port, "dsr", 3)


def dsr_low_at_open(binary, port):
    with labkit.lab_bbs(ftdi.Ft232r, port) as (bbs, console, modem, chip, tty):
        com1 = os.path.join(bbs.node, "com1")
        modem.hold_low("dsr")
        with DoorRun(binary, bbs, console) as door:
            door.wait(timeout=40)
        door.check_ended(1)
        check_ends_with("console", console.received(), fatal_line(b"Device timeout", com1))
        # The open's own raising of DTR and RTS starts its wait for DSR.
        raised = [at for at, request, value, _ in chip.requests
                  if request == ftdi.MODEM_CTRL and value & 0x0303 == 0x0303]
        assert raised, chip.requests
        took = door.ended_mono - raised[0]
        print(f"DSR low at the open: \"Device timeout\" {took:.3f} s after DTR and RTS rose")
        assert 10.0 <= took <= 10.5, f"{took:.3f} s"
        assert modem.received() == b"", modem.received()[:200]
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


def echo_of_a_key(binary, port):
    with labkit.lab_bbs(ftdi.Ft232r, port) as (bbs, console, modem, chip, tty):
        with DoorRun(binary, bbs, console) as door:
            caller = labkit.Dialogue(modem)
            caller.expect(PAUSE_TEXT)
            time.sleep(1.5)
            modem.press_enter()
            caller.expect(MENU_PROMPT)
            time.sleep(0.5)
            mark = modem.position()
            key_at = time.monotonic()
            modem._write(b"a")
            modem.wait_for(b"A", 5, mark)
            took = modem.arrival_time(mark) - key_at
            modem.press_enter()
            door.wait(timeout=30)
        door.check_ended(0)
        print(f"echo of a key at 2400 bit/s: at the modem {took * 1000:.1f} ms after the key "
              f"(latency timer {chip.latency} ms)")
        assert chip.latency == 1, f"latency timer {chip.latency} ms"
        assert took <= 0.020, f"{took * 1000:.1f} ms"


def slow_line_notice(binary, port):
    with labkit.lab_bbs(ftdi.Ft232r, port, connect_speed=b"300  ") as (
            bbs, console, modem, chip, tty):
        notice = [b"%d " % n + bytes([97 + n]) * 198 for n in range(4)]
        with open(bbs.config, "rb") as f:
            config = f.read().split(CRLF)
        config[2] = b"300"
        with open(bbs.config, "wb") as f:
            f.write(CRLF.join(config))
        zelktext = os.path.join(bbs.door, "zelktext")
        with open(zelktext, "rb") as f:
            text = f.read().split(CRLF)
        text[17:21] = notice
        with open(zelktext, "wb") as f:
            f.write(CRLF.join(text))
        modem.callback_script = [(1.0, b"NO CARRIER")]
        with DoorRun(binary, bbs, console) as door:
            caller = labkit.Dialogue(modem)
            caller.front_screens(b"c")
            caller.number_entry(b"212", b"555", b"1234", b"n")
            deadline = time.monotonic() + 120
            while not modem.dtr_drops() and time.monotonic() < deadline:
                time.sleep(0.1)
            drops = modem.dtr_drops()
            door.process.send_signal(signal.SIGTERM)
            door.wait(timeout=30)
        assert drops, "DTR never fell for the callback"
        fell = drops[0][0]
        sent = b"".join(line + CRLF for line in notice)
        before = b"".join(chunk for at, chunk in modem.chunks if at < fell)
        at = before.find(sent[:40])
        got = len(before) - at if at >= 0 else 0
        print(f"300 bit/s: {min(got, len(sent))} of {len(sent)} notice bytes at the modem "
              f"before DTR fell")
        assert at >= 0 and before[at:at + len(sent)] == sent, before[-300:]
        lines_before = [(dtr, rts) for t, dtr, rts in modem.dtr_record if t < fell]
        assert lines_before[-1] == (True, False), modem.dtr_record
        assert not os.path.exists(labkit.lock_of(tty)), "the lock is left"


if __name__ == "__main__":
    labkit.main([cts_falls_briefly, dsr_falls_briefly, cts_falls_for_long, dsr_falls_for_long,
                 dsr_low_at_open, echo_of_a_key, slow_line_notice])
