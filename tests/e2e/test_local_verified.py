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

import tempfile

import scenario
from scenario import (DATE, LINE, LOG_HEADER, OTHER_VERIFIED, TIME, USER_NAME, Bbs,
                      DoorRun, Dialogue, Transcript, check_bytes, check_console,
                      check_created_mode, check_files, match_stamped, name_entry)


def run(binary):
    scenario.wait_out_midnight()
    with tempfile.TemporaryDirectory(prefix="tolvane-e2e-") as root:
        console, modem = scenario.peers(with_modem=True)
        try:
            bbs = Bbs(root, b"Local", log=None)
            modem.link(bbs.node)
            door = DoorRun(binary, bbs, console)
            try:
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
            finally:
                door.kill()
            door.check_ended(0)
            assert greeting_at - notice_at >= 15 - 0.2, (
                f"greeted {greeting_at - notice_at:.2f} s after the notice")

            expected = Transcript(local=True)
            expected.front_screens()
            expected.blank()
            expected.menu_prompt()
            expected.typed(b"C")
            expected.blank()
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

            with open(bbs.log, "rb") as f:
                log = f.read()
            match_stamped("log", log, [
                LOG_HEADER,
                *name_entry(b"Successful Verify on ", DATE, b" ", TIME,
                            b" Local call returned to PCBoard"),
            ], door.started, door.ended)
            check_created_mode(bbs.log, door.umask)
            with open(bbs.zelkver, "rb") as f:
                verified = f.read()
            match_stamped("verified numbers", verified, [
                OTHER_VERIFIED, b'"212-555-1234","', USER_NAME.rstrip(), b'","', DATE, b'"',
                b"\r\n"], door.started, door.ended)
            with open(bbs.users, "rb") as f:
                check_bytes("users", f.read(), bbs.committed_users(b"212-555-1234"))
            with open(bbs.info, "rb") as f:
                check_bytes("door information", f.read(), bbs.committed_info())
            check_files(bbs, {bbs.log, bbs.zelkver, bbs.users, bbs.info})
            if console.resends:
                print(f"keys sent again: {console.resends}")
        finally:
            console.close()
            modem.close()


if __name__ == "__main__":
    scenario.main(run)
