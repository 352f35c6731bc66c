"""End to end: the serial device disappears while the door waits on it.

The modem is a pseudo-terminal behind `com1`; closing its master hangs the
door's side up, as unplugging a USB serial adapter does. Three waits, in
parallel: the caller's answer at the menu, the modem's result after the dial
command (the modem never answers), and the password after the callback
connected on the re-opened port. Checked: the console ends with
"Tolvane: Device I/O error: <com1 link>", exit status 1 within two seconds of
the hang-up, the door's processor time stays small (it blocks, never spins),
the terminal is given back as it was, and the log holds exactly the entries
written before.
"""

import tempfile
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess, check_ends_with, fatal_line
from scenario import (CRLF, DATE, LINE, LOG_HEADER, MENU_PROMPT, PAUSE_TEXT, TIME, Bbs,
                      Dialogue, check_files, match_stamped, name_entry)

# Processor time a whole run may use: a door that spun for the second it takes
# to notice would use more than this alone.
CPU_LIMIT = 0.5


def run_case(name, binary, waits_at):
    with tempfile.TemporaryDirectory(prefix="tolvane-fault-") as root:
        console, modem = scenario.peers(with_modem=True)
        modem_open = True
        try:
            bbs = Bbs(root, b"2400 ", log=None)
            com1 = modem.link(bbs.node)
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                caller = Dialogue(modem)
                if waits_at == "menu":
                    caller.expect(PAUSE_TEXT)
                    time.sleep(1.5)
                    modem.press_enter()
                    caller.expect(MENU_PROMPT)
                else:
                    caller.front_screens(b"C")
                    caller.number_entry(b"212", b"555", b"1234", b"N")
                    caller.expect(LINE[21] + CRLF)
                    if waits_at == "dial result":
                        modem.caller_hangs_up([])
                        deadline = time.monotonic() + 40
                        while not modem.commands and time.monotonic() < deadline:
                            time.sleep(0.05)
                        assert modem.commands, "the door never dialed"
                    else:
                        modem.caller_hangs_up([(1.0, b"CONNECT 2400")])
                        caller.expect(LINE[25], timeout=40)
                time.sleep(0.5)  # the door is blocked in its wait by now
                modem.close()
                modem_open = False
                hung_up = time.monotonic()
                door.wait(timeout=30)
            finally:
                door.kill()
            door.check_status(1)
            noticed = door.ended_mono - hung_up
            assert noticed <= 2.0, f"the door ended {noticed:.2f} s after the hang-up"
            assert door.cpu_seconds() < CPU_LIMIT, (
                f"the door used {door.cpu_seconds():.2f} s of processor time")
            check_ends_with("console", console.received(),
                            fatal_line(b"Device I/O error", com1))
            assert console.mode() == mode_before, (mode_before, console.mode())

            if waits_at == "menu":
                check_files(bbs)
                return
            dial = name_entry(DATE, b" ", TIME, b" 2125551234")
            connect = [b"CONNECT", CRLF] if waits_at == "password" else []
            match_stamped("log", ptyutil.read(bbs.log), [LOG_HEADER, *dial, *connect],
                          door.started_at, door.ended_at)
            check_files(bbs, {bbs.log})
        finally:
            console.close()
            if modem_open:
                modem.close()


def main():
    binary = ptyutil.tolvane_binary()
    faultutil.main([(f"hang-up while waiting for the {w}", binary, w)
                    for w in ("menu", "dial result", "password")], run_case)


if __name__ == "__main__":
    main()
