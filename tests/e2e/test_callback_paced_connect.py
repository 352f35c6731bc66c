"""End to end: the callback's CONNECT line at line speed, then the right
password.

As a real modem does at 2400 bits per second, the modem sends its result in
verbose form, CR LF "CONNECT 2400" CR LF, one byte every 4.2 ms: the door finds
the word before the line is over, and must drop the rest of the line (" 2400"
and its line end) before it greets, or the password prompt would take it as a
first, wrong answer. The caller enters 212-555-1234 for a local call; the first
dial command is answered with CONNECT, and the person called types the
password once. Checked: the line never carries the wrong-password text, the log
has no wrong-password entry; exit status 0, every byte on the line and the
console, the log, the verified-numbers list, the user record, the
door-information file and the terminal's mode, as after a verification at the
first try.
"""

import time

import scenario
from scenario import (CRLF, DATE, LINE, LOG_HEADER, OTHER_VERIFIED, TIME, Dialogue, DoorRun,
                      check_bytes, check_console, check_verified, match_stamped, name_entry,
                      read, verified_callback_transcript, verified_line, verified_local_entry)

COMMAND = b"atDT2125551234\r"
CONNECT = b"CONNECT 2400"
BYTE_INTERVAL = 0.0042  # a byte of 10 bits at 2400 bits per second
# The person called reads the prompt before typing: the modem's line (16 bytes,
# 67 ms) is long over by then, and whatever of it the door left would be the
# start of the answer.
BEFORE_TYPING = 0.5


def run(binary):
    with scenario.modem_bbs(b"2400 ", log=None,
                            modem_options=dict(verbose=True, byte_interval=BYTE_INTERVAL)
                            ) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            caller = Dialogue(modem)
            caller.front_screens(b"C")
            caller.number_entry(b"212", b"555", b"1234", b"N")
            caller.expect(LINE[21] + CRLF)
            modem.caller_hangs_up([(0.5, CONNECT)])
            caller.expect(LINE[25], timeout=60)
            time.sleep(BEFORE_TYPING)
            modem.answer(b"SECRET", masked=True)
            door.wait()
        door.check_ended(0)

        (_, result), = modem.results
        assert result == CRLF + CONNECT + CRLF, result
        line = modem.received()
        assert LINE[26] not in line, f"the password was refused: {line[-300:]!r}"
        log = read(bbs.log)
        assert b"Incorrect Password" not in log, log

        expected = verified_callback_transcript(COMMAND, dials=1, menu_key=b"C",
                                                long_distance_key=b"N", password=b"SECRET")
        check_bytes("line", line, bytes(expected.caller))
        check_console(console.received(), bytes(expected.console))
        assert [c for _, c in modem.commands] == [COMMAND], modem.commands

        match_stamped("log", log, [
            LOG_HEADER,
            *name_entry(DATE, b" ", TIME, b" 2125551234"),
            b"CONNECT", CRLF,
            *verified_local_entry(),
        ], door.started, door.ended)
        check_verified(bbs, door, [OTHER_VERIFIED, *verified_line()])
        if modem.resends:
            print(f"keys sent again: {modem.resends}")


if __name__ == "__main__":
    scenario.main(run)
