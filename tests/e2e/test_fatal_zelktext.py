"""End to end: a fatal error, the door text file missing.

A caller on the modem answers the menu with C; the verification set-up sends
its line end and then opens the zelktext file, which is missing. That is its
second step, before the host user file and the activity log are opened, so the
run ends with "File not found" before anything is logged: one console line
naming the file, exit status 1 at once (no common exit, nothing more to the
caller), no log created, no file changed, and the terminal given back in its
first state.
"""

import scenario
from scenario import DoorRun, Dialogue, Transcript, check_bytes, check_console, check_files


def run(binary):
    with scenario.modem_bbs(b"2400 ", log=None, zelktext=False) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            caller = Dialogue(modem)
            caller.front_screens(b"C")
            door.wait(timeout=10)
        door.check_ended(1)

        expected = Transcript(local=False)
        expected.continued_from_menu(b"C")
        expected.line(b"Tolvane: File not found: " + bbs.zelktext.encode())
        check_bytes("line", modem.received(), bytes(expected.caller))
        check_console(console.received(), bytes(expected.console))
        check_files(bbs)


if __name__ == "__main__":
    scenario.main(run)
