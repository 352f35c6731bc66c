"""End to end: a caller on the modem is verified on a local call, after one
BUSY.

The caller answers the welcome pause and the menu (c, in lower case), enters
212-555-1234 and n for a local call, and confirms. After the four notice lines
the caller hangs up; the modem then answers the door's first dial command with
BUSY and its second with CONNECT 2400, and the person called types the password
in lower case. Checked: exit status 0, every byte on the line (the texts, the
echoes, the two dial commands), the console, the activity log (appended over
its end-of-file mark), the verified-numbers list, the user record, the
door-information file, the terminal's mode, and that the waits before the dial
(15 s notice, 3 s hang-up, 9 s settle) and between the attempts (3 s) were kept.
"""

import scenario
from scenario import (CRLF, DATE, LINE, LOG_HEADER, OTHER_VERIFIED, TIME, Dialogue, DoorRun,
                      check_bytes, check_console, check_verified, match_stamped,
                      name_entry, read, verified_callback_transcript, verified_line,
                      verified_local_entry)

OLD_LOG = b"An earlier run's last line\r\n\x1a"
COMMAND = b"atDT2125551234\r"


def run(binary):
    with scenario.modem_bbs(b"2400 ", log=OLD_LOG) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            caller = Dialogue(modem)
            caller.front_screens(b"c")
            caller.number_entry(b"212", b"555", b"1234", b"n")
            notice_end = caller.expect(LINE[21] + CRLF)
            notice_at = modem.arrival_time(notice_end - 1)
            modem.caller_hangs_up([(1.0, b"BUSY"), (1.5, b"CONNECT 2400")])
            callee = Dialogue(modem)
            callee.pos = notice_end
            callee.answer(LINE[25], b"secret", masked=True, timeout=60)
            door.wait()
        door.check_ended(0)

        expected = verified_callback_transcript(COMMAND)
        check_bytes("line", modem.received(), bytes(expected.caller))
        check_console(console.received(), bytes(expected.console))

        commands = [command for _, command in modem.commands]
        assert commands == [COMMAND, COMMAND], commands
        first_dial, second_dial = (at for at, _ in modem.commands)
        busy_at = modem.results[0][0]
        assert first_dial - notice_at >= 15 + 3 + 9 - 0.2, (
            f"dialed {first_dial - notice_at:.2f} s after the notice")
        assert second_dial - busy_at >= 3 - 0.2, (
            f"dialed again {second_dial - busy_at:.2f} s after BUSY")

        match_stamped("log", read(bbs.log), [
            OLD_LOG[:-1], LOG_HEADER,
            *name_entry(DATE, b" ", TIME, b" 2125551234"),
            b"BUSY ", TIME, CRLF,
            b"CONNECT", CRLF,
            *verified_local_entry(),
        ], door.started, door.ended)
        check_verified(bbs, door, [OTHER_VERIFIED, *verified_line()])
        if modem.resends:
            print(f"keys sent again: {modem.resends}")


if __name__ == "__main__":
    scenario.main(run)
