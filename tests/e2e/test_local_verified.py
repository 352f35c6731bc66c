"""End to end: a local login, verified.

The caller sits at the console: every key is typed on the console's
pseudo-terminal, including the console's Backspace key (code 127) to correct
the line number. The door never dials: after the notice and its 15-second wait
it greets and asks for the password at once. A modem is linked as `com1` all
the same, to show that a local login sends nothing to the port. Checked: exit
status 0, the console, the created log (mode 0660 less the umask) with the
header and the verified entry and no dial entries, the verified-numbers list,
the user record, the door-information file and the terminal's mode.
"""

import scenario
from scenario import (LINE, LOG_HEADER, OTHER_VERIFIED, Dialogue, DoorRun, Transcript, check_bytes,
                      check_console, check_created_mode, check_verified, match_stamped, read,
                      verified_line, verified_local_entry)


def run(binary):
    with scenario.modem_bbs(b"Local", log=None) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            sysop = Dialogue(console)
            sysop.front_screens(b"C")
            sysop.expect(LINE[3])
            sysop.answer(LINE[5], b"212")
            sysop.answer(LINE[7], b"555")
            sysop.answer(LINE[9], b"1235\x7f4")
            sysop.answer(LINE[10], b"N")
            sysop.answer(LINE[14], b"C")
            notice_end = sysop.expect(LINE[21])
            notice_at = console.arrival_time(notice_end - 1)
            greeting_end = sysop.expect(LINE[22], timeout=30)
            greeting_at = console.arrival_time(greeting_end - 1)
            sysop.answer(LINE[25], b"Secret", masked=True)
            door.wait(timeout=30)
        door.check_ended(0)
        assert greeting_at - notice_at >= 15 - 0.2, (
            f"greeted {greeting_at - notice_at:.2f} s after the notice")

        expected = Transcript(local=True)
        expected.continued_from_menu(b"C")
        expected.introduction()
        for n, part in ((5, b"212"), (7, b"555"), (9, b"1235\x7f4"), (10, b"N")):
            expected.prompt(n)
            expected.typed(part)
        expected.confirmation(b"212", b"555", b"1234", b"N")
        expected.typed(b"C")
        expected.blank()
        expected.notice()
        expected.greeting()
        expected.password_prompt()
        expected.typed(b"Secret", masked=True)
        expected.commit()
        expected.verified_local()
        expected.common_exit()
        assert not expected.caller
        check_console(console.received(), bytes(expected.console))
        check_bytes("line", modem.received(), b"")

        match_stamped("log", read(bbs.log), [
            LOG_HEADER,
            *verified_local_entry(),
        ], door.started, door.ended)
        check_created_mode(bbs.log, door.umask)
        check_verified(bbs, door, [OTHER_VERIFIED, *verified_line()])
        if console.resends:
            print(f"keys sent again: {console.resends}")


if __name__ == "__main__":
    scenario.main(run)
