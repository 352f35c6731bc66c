"""End to end: the built door starts, shows its front screens, is answered with
Abort, and goes back to the host through the common exit.

Two runs in parallel: a local login (the caller answers at the console) and a
modem caller at 2400 bits per second on a pseudo-terminal behind `com1`. Each
checks what the console and the caller saw, the exit status 0 after the
common exit's 2 + 2 seconds, and that the console's terminal is given back as
it was.
"""

import os
import sys
import tempfile
import threading
import time
import traceback

import ptyutil
from ptyutil import CRLF, MENU_PROMPT, PAUSE_TEXT, RETURNING

WELCOME = [b"Welcome to the callback verifier.", b"Have your voice number ready.",
           b"Long-distance calls are returned too."]

# The door discards what the modem sent before each answer is read (1 second
# after the pause text, right after the menu prompt); a key is typed only after
# that, as a person would.
AFTER_PAUSE_TEXT = 2.0
AFTER_PROMPT = 0.5
BETWEEN_KEYS = 0.3


def run_case(binary, local):
    with tempfile.TemporaryDirectory(prefix="tolvane-e2e-") as root:
        terminal = ptyutil.Terminal()
        modem = None if local else ptyutil.Modem()
        try:
            config = ptyutil.make_bbs(
                root, b"Local" if local else b"2400 ", WELCOME,
                serial_target=None if local else modem.slave_path)
            mode_before = terminal.mode()
            door = ptyutil.start_door(binary, config, terminal, cwd=root)
            try:
                keys_fd = terminal.master if local else modem.master
                screen = terminal.reader
                caller = screen if local else modem.reader

                pos = screen.wait_for(PAUSE_TEXT, 10)
                time.sleep(AFTER_PAUSE_TEXT)
                os.write(keys_fd, b"\r")
                pos = screen.wait_for(MENU_PROMPT, 10, pos)
                time.sleep(AFTER_PROMPT)
                os.write(keys_fd, b"A")
                screen.wait_for(b"A", 5, pos)  # the echo of the answer
                time.sleep(BETWEEN_KEYS)
                answered = time.monotonic()
                os.write(keys_fd, b"\r")
                status = door.wait(timeout=20)
                elapsed = time.monotonic() - answered
            finally:
                if door.poll() is None:
                    door.kill()
                    door.wait()
            stderr = door.stderr.read().decode(errors="replace")
            door.stderr.close()
            screen.stop()
            if modem is not None:
                modem.reader.stop()

            shown = screen.snapshot()
            assert status == 0, f"exit status {status}; stderr {stderr!r}; console {shown!r}"
            assert 3.9 <= elapsed <= 7.0, f"the common exit took {elapsed:.2f} s"
            assert b"Version 1.00\xc3\x9f\r\n" in shown, shown  # code 225 as UTF-8
            for line in WELCOME:
                assert line + b"\r\n" in shown, (line, shown)
            assert shown.index(PAUSE_TEXT) < shown.index(MENU_PROMPT), shown
            assert shown.rstrip(b"\r\n").endswith(RETURNING), shown[-200:]
            assert terminal.mode() == mode_before, (mode_before, terminal.mode())

            if modem is not None:
                sent = modem.reader.snapshot()
                assert b"Version 1.00\xe1" + CRLF in sent, sent  # the caller gets the PC byte
                for line in WELCOME:
                    assert line + CRLF in sent, (line, sent)
                assert PAUSE_TEXT + CRLF in sent, sent
                assert CRLF + MENU_PROMPT + b"A" in sent, sent  # prompt, then the echo
                assert sent.endswith(CRLF + RETURNING), sent[-120:]
        finally:
            terminal.close()
            if modem is not None:
                modem.close()


def main():
    binary = ptyutil.tolvane_binary()
    failures = []

    def case(name, local):
        try:
            run_case(binary, local)
            print(f"ok   {name}")
        except Exception:  # report every case, then fail
            failures.append(name)
            print(f"FAIL {name}\n{traceback.format_exc()}")

    threads = [threading.Thread(target=case, args=(name, local))
               for name, local in (("local login", True), ("modem caller", False))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
