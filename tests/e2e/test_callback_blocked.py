"""End to end: a caller on the modem whose number matches a blocked pattern.

The caller sends an escape (ignored) before answering the menu, and corrects a
typing error in the area code with backspace (code 8 on the line). The number
212-555-1234 matches the pattern "212-555-1234 prank calls" (a remark after its
twelve characters); the door refuses it without dialing. Checked: exit status
0, the line and the console, the log appended at its end, and that nothing else
changed.
"""

import time

import scenario
from scenario import (DATE, LINE, LOG_HEADER, MENU_PROMPT, PAUSE_TEXT, TIME, DoorRun,
                      Dialogue, Transcript, check_bytes, check_console, check_files,
                      match_stamped, name_entry, read)

ZELKNAL = b"900-???-????\r\n212-555-1234 prank calls\r\n976-???-????\r\n"
OLD_LOG = b"An earlier run's last line\r\n"


def run(binary):
    with scenario.modem_bbs(b"2400 ", zelknal=ZELKNAL, log=OLD_LOG) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            caller = Dialogue(modem)
            caller.expect(PAUSE_TEXT)
            time.sleep(1.5)
            modem.press_enter()
            caller.expect(MENU_PROMPT)
            modem.send_ignored(b"\x1b")
            modem.answer(b"C")
            caller.expect(LINE[5])
            modem.answer(b"23\b12")
            caller.answer(LINE[7], b"555")
            caller.answer(LINE[9], b"1234")
            caller.answer(LINE[10], b"N")
            caller.answer(LINE[14], b"C")
            door.wait(timeout=30)
        door.check_ended(0)

        expected = Transcript(local=False)
        expected.continued_from_menu(b"C")
        expected.introduction()
        expected.prompt(5)
        expected.typed(b"23\b12")
        for n, part in ((7, b"555"), (9, b"1234"), (10, b"N")):
            expected.prompt(n)
            expected.typed(part)
        expected.confirmation(b"212", b"555", b"1234", b"N")
        expected.typed(b"C")
        expected.blank()
        expected.refused()
        expected.common_exit()
        check_bytes("line", modem.received(), bytes(expected.caller))
        check_console(console.received(), bytes(expected.console))

        match_stamped("log", read(bbs.log), [
            OLD_LOG, LOG_HEADER,
            *name_entry(DATE, b" ", TIME,
                        b" 212-555-1234 N Found ZELKNAL match. Not dialed."),
        ], door.started, door.ended)
        check_files(bbs, {bbs.log})
        if modem.resends:
            print(f"keys sent again: {modem.resends}")


if __name__ == "__main__":
    scenario.main(run)
