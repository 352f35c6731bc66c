"""End to end: a caller on the modem is verified on a long-distance call.

The door directory is written with backslashes in the configuration and its
files in upper case (WELCOME, ZELKTEXT, ...), as file sets often come; the log
does not exist yet and the verified-numbers list is empty (a missing list is a
file error at screening). The caller enters 212-555-1234
and y; the first dial command is answered with CONNECT 2400. After the commit
the door hangs up: 5 s, the DTR drop (which a pseudo-terminal cannot show),
15 s, then the common exit. Checked: exit status 0, the line and the console,
the created log with its mode, the list appended to in its upper-case name, the user record, the door-information
file, and the waits of the hang-up.
"""

import scenario
from scenario import (CRLF, DATE, LINE, LOG_HEADER, RETURNING, TIME, Dialogue, DoorRun,
                      check_bytes, check_console, check_created_mode, check_verified, match_stamped,
                      name_entry, read, verified_callback_transcript, verified_line)

COMMAND = b"atDT12125551234\r"


def run(binary):
    with scenario.modem_bbs(b"2400 ", log=None, zelkver=b"", upper_case_names=True,
                            door_dir_backslashes=True) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            caller = Dialogue(modem)
            caller.front_screens(b"C")
            caller.number_entry(b"212", b"555", b"1234", b"y")
            caller.expect(LINE[21] + CRLF)
            modem.caller_hangs_up([(1.0, b"CONNECT 2400")])
            caller.answer(LINE[25], b"SECRET", masked=True, timeout=60)
            verified_end = caller.expect(LINE[28] + CRLF, timeout=10)
            verified_at = modem.arrival_time(verified_end - 1)
            door.wait()
        door.check_ended(0)
        assert door.ended_mono - verified_at >= 5 + 15 + 2 + 2 - 0.2, (
            f"ended {door.ended_mono - verified_at:.2f} s after the last text")

        hang_up = {}

        def at_exit(expected, stage):
            if stage == "exit":
                hang_up["line"] = bytes(expected.caller)

        expected = verified_callback_transcript(COMMAND, dials=1, menu_key=b"C",
                                                long_distance=True, password=b"SECRET",
                                                interjected=at_exit)
        until_hang_up = hang_up["line"]
        check_console(console.received(), bytes(expected.console))
        # After the DTR drop the door's last texts may or may not leave the
        # port; a pseudo-terminal takes them.
        line = modem.received()
        if line != until_hang_up:
            check_bytes("line", line, bytes(expected.caller))
        print("the common exit's texts", "left" if line != until_hang_up else "did not leave",
              "the port after the DTR drop")
        assert until_hang_up.endswith(LINE[28] + CRLF)
        assert bytes(expected.caller).endswith(CRLF + RETURNING)
        assert [c for _, c in modem.commands] == [COMMAND], modem.commands

        match_stamped("log", read(bbs.log), [
            LOG_HEADER,
            *name_entry(DATE, b" ", TIME, b" 12125551234"),
            b"CONNECT", CRLF,
            *name_entry(b"Successful verify on ", DATE, b" ", TIME,
                        b" Long distance call disconnected"),
        ], door.started, door.ended)
        check_created_mode(bbs.log, door.umask)
        check_verified(bbs, door, verified_line())
        if modem.resends:
            print(f"keys sent again: {modem.resends}")


if __name__ == "__main__":
    scenario.main(run)
