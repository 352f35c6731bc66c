"""End to end: a fatal error, the door text file missing.

A caller on the modem answers the menu with C; the verification set-up sends
its line end and then opens the zelktext file, which is missing. That is its
second step, before the host user file and the activity log are opened, so the
run ends with "File not found" before anything is logged: one console line
naming the file, exit status 1 at once (no common exit, nothing more to the
caller), no log created, no file changed, and the terminal given back in its
first state.
"""

import tempfile

import scenario
from scenario import (Bbs, DoorRun, Dialogue, Transcript, check_bytes,
                      check_console, check_files)


def run(binary):
    with tempfile.TemporaryDirectory(prefix="tolvane-e2e-") as root:
        console, modem = scenario.peers(with_modem=True)
        try:
            bbs = Bbs(root, b"2400 ", log=None, zelktext=False)
            modem.link(bbs.node)
            door = DoorRun(binary, bbs, console)
            try:
                caller = Dialogue(modem)
                caller.front_screens(b"C")
                door.wait(timeout=10)
            finally:
                door.kill()
            door.check_ended(1)

            expected = Transcript(local=False)
            expected.front_screens()
            expected.blank()
            expected.menu_prompt()
            expected.typed(b"C")
            expected.blank()
            expected.line(b"Tolvane: File not found: " + bbs.zelktext.encode())
            check_bytes("line", modem.received(), bytes(expected.caller))
            check_console(console.received(), bytes(expected.console))
            check_files(bbs)
        finally:
            console.close()
            modem.close()


if __name__ == "__main__":
    scenario.main(run)
