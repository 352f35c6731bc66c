"""End to end: a verified-numbers list and a log edited by hand, then a caller.

The sysop guide lets lines be added to zelkver by hand; an editor or a copy from
DOS may leave the last line without its CR LF, with a CR alone, or with a Ctrl-Z
after it. For each such ending (a quoted and an unquoted last line among them)
a local login is verified: the door ends the last line of zelkver and of the log
before it appends, so its record and its header are lines of their own and the
old last lines stay as they were. Then, as a second caller's screening,
`tolvane-check --explain` (the door's own screening; TOLVANE_CHECK names it)
finds both numbers already verified, and `tolvane-check` reports no error in
either file (the unquoted line the sysop wrote keeps its warning).
"""

import os
import subprocess
import tempfile

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess
from scenario import (CRLF, LOG_HEADER, PASSWORD, Bbs, Dialogue, check_host_files,
                      match_stamped, read, verified_line, verified_local_entry)

QUOTED = b'"312-555-0188","MARY JONES","01-02-2024"'
UNQUOTED = b"312-555-0188,MARY JONES,01-02-2024"
LOG_LINE = b"An earlier run's last line"

# name, zelkver before, its text the new record follows, log before, its text
# the header follows
CASES = [
    ("a quoted last line without its line end", QUOTED, QUOTED + CRLF, LOG_LINE,
     LOG_LINE + CRLF),
    ("an unquoted last line without its line end", UNQUOTED, UNQUOTED + CRLF, LOG_LINE,
     LOG_LINE + CRLF),
    ("a last line ended by a CR alone", QUOTED + b"\r", QUOTED + CRLF, LOG_LINE + b"\r",
     LOG_LINE + CRLF),
    ("a Ctrl-Z after the last line", QUOTED + b"\x1a", QUOTED + CRLF, LOG_LINE + b"\x1a",
     LOG_LINE + CRLF),
    ("a Ctrl-Z after the last line end", QUOTED + CRLF + b"\x1a", QUOTED + CRLF,
     LOG_LINE + CRLF + b"\x1a", LOG_LINE + CRLF),
]


def checker_lines(checker, *args):
    result = subprocess.run([checker, *args], capture_output=True, timeout=60)
    return result.stdout.decode(errors="replace").splitlines()


def run_case(name, binary, checker, zelkver, zelkver_kept, log, log_kept):
    with tempfile.TemporaryDirectory(prefix="tolvane-hand-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", zelkver=zelkver, log=log)
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                sysop = Dialogue(console)
                faultutil.local_run_to_password(sysop)
                console.answer(PASSWORD, masked=True)
                door.wait(timeout=30)
            finally:
                door.kill()
            door.check_status(0)
            match_stamped("verified numbers", read(bbs.zelkver), [zelkver_kept, *verified_line()],
                          door.started_at, door.ended_at)
            match_stamped("log", read(bbs.log), [log_kept, LOG_HEADER, *verified_local_entry()],
                          door.started_at, door.ended_at)
            check_host_files(bbs, user_record=True, door_info=True)
            if not checker:
                return
            for number in (b"312-555-0188", b"212-555-1234"):
                verdict = checker_lines(checker, bbs.config, "--explain", number.decode(), "N",
                                        "--at", "12:00")
                assert "Verdict: already verified." in " ".join(verdict), (number, verdict)
            about = [line for line in checker_lines(checker, bbs.config)
                     if ": error:" in line and (bbs.zelkver in line or bbs.log in line)]
            assert not about, about
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    checker = os.environ.get("TOLVANE_CHECK")
    if not checker:
        print("note: TOLVANE_CHECK names no checker (the test is run outside CTest): "
              "tolvane-check is not run")
    faultutil.main([(name, binary, checker, *case) for name, *case in CASES], run_case)


if __name__ == "__main__":
    main()
