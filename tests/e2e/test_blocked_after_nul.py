"""End to end: a blocked pattern after a CR, NUL, LF line end.

zelknal holds an empty first line ended by CR, NUL, LF, then the pattern
212-555-0123. NULs are dropped before a line end is told, so the pattern is
line 2 and blocks the number. A local login asks for 212-555-0123; checked:
exit status 0, the refusal on the console, the blocked entry in the log, every
other file unchanged; and `tolvane-check --explain` (when CTest names it in
TOLVANE_CHECK) reports the same line blocking.
"""

import os
import subprocess
import tempfile

import scenario
from faultutil import DoorProcess
from scenario import (DATE, LOG_HEADER, REFUSED, TIME, Bbs, Dialogue, check_files,
                      match_stamped, name_entry, read)

ZELKNAL = b"\r\0\n212-555-0123\r\n"
NUMBER = (b"212", b"555", b"0123")


def explain(checker, config):
    result = subprocess.run([checker, config, "--explain", "212-555-0123", "N", "--at", "12:00"],
                            capture_output=True, timeout=30)
    lines = result.stdout.decode().splitlines()
    assert lines[1:] == ['zelknal line 2: "212-555-0123" matches: blocked',
                         "Verdict: blocked. The door logs the number as blocked and refuses it."], (
        result.stdout, result.stderr)


def run(binary):
    with tempfile.TemporaryDirectory(prefix="tolvane-nul-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", zelknal=ZELKNAL)
            checker = os.environ.get("TOLVANE_CHECK")
            if checker:
                explain(checker, bbs.config)
            else:
                print("note: TOLVANE_CHECK names no checker (the test is run outside CTest): "
                      "tolvane-check is not run")
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                sysop = Dialogue(console)
                sysop.front_screens(b"C")
                sysop.number_entry(*NUMBER, b"N")
                sysop.expect(REFUSED)
                door.wait(timeout=30)
            finally:
                door.kill()
            door.check_status(0)
            match_stamped("log", read(bbs.log), [
                LOG_HEADER,
                *name_entry(DATE, b" ", TIME, b" 212-555-0123 N Found ZELKNAL match. Not dialed."),
            ], door.started_at, door.ended_at)
            check_files(bbs, {bbs.log})
        finally:
            console.close()


if __name__ == "__main__":
    scenario.main(run)
