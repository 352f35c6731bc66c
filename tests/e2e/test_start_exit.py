"""End to end: the built door starts, shows its front screens, is answered with
Abort, and goes back to the host through the common exit.

Two runs in parallel: a local login (the caller answers at the console) and a
modem caller at 2400 bits per second on a pseudo-terminal behind `com1`. Each
checks what the console and the caller saw, the exit status 0 after the
common exit's 2 + 2 seconds, and that the console's terminal is given back as
it was.
"""

import sys
import tempfile
import threading
import time
import traceback

import ptyutil
import scenario
from scenario import (CRLF, MENU_PROMPT, PAUSE_TEXT, RETURNING, WELCOME, Bbs, Dialogue,
                      DoorRun)


def run_case(binary, local):
    with tempfile.TemporaryDirectory(prefix="tolvane-e2e-") as root:
        console, modem = scenario.peers(with_modem=not local)
        try:
            bbs = Bbs(root, b"Local" if local else b"2400 ")
            if modem is not None:
                modem.link(bbs.node)
            with DoorRun(binary, bbs, console) as door:
                caller = Dialogue(console if local else modem)
                caller.to_menu()
                caller.peer.type_keys(b"A")
                answered = time.monotonic()
                caller.peer.press_enter()
                door.wait(timeout=20)
            elapsed = door.ended_mono - answered
            door.check_ended(0)

            shown = console.received()
            assert 3.9 <= elapsed <= 7.0, f"the common exit took {elapsed:.2f} s"
            assert b"Version 1.00\xc3\x9f\r\n" in shown, shown  # code 225 as UTF-8
            for line in WELCOME[:2]:
                assert line + b"\r\n" in shown, (line, shown)
            assert shown.index(PAUSE_TEXT) < shown.index(MENU_PROMPT), shown
            assert shown.rstrip(b"\r\n").endswith(RETURNING), shown[-200:]

            if modem is not None:
                sent = modem.received()
                assert b"Version 1.00\xe1" + CRLF in sent, sent  # the caller gets the PC byte
                for line in WELCOME:
                    assert line + CRLF in sent, (line, sent)  # PC characters as they are
                assert PAUSE_TEXT + CRLF in sent, sent
                assert CRLF + MENU_PROMPT + b"A" in sent, sent  # prompt, then the echo
                assert sent.endswith(CRLF + RETURNING), sent[-120:]
        finally:
            console.close()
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
