"""End to end: a local login that leaves at the menu.

At the console the caller first answers x, which the menu does not know (the
prompt is shown again), then a, in lower case. The run ends through the common
exit before the verification set-up. Checked: exit status 0, the console byte
for byte, that the activity log was never created and no other file changed,
that nothing reached the port, and the terminal's mode.
"""

import scenario
from scenario import (MENU_PROMPT, DoorRun, Dialogue, Transcript, check_bytes, check_console,
                      check_files)


def run(binary):
    with scenario.modem_bbs(b"local", log=None) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            sysop = Dialogue(console)
            sysop.front_screens(b"x")
            sysop.answer(MENU_PROMPT, b"a")
            door.wait(timeout=30)
        door.check_ended(0)

        expected = Transcript(local=True)
        expected.front_screens()
        expected.blank()
        for answer in (b"x", b"a"):
            expected.menu_prompt()
            expected.typed(answer)
        expected.common_exit()
        check_console(console.received(), bytes(expected.console))
        check_bytes("line", modem.received(), b"")
        check_files(bbs)


if __name__ == "__main__":
    scenario.main(run)
