"""End to end: a FIFO where the door expects a file never holds it.

Each case replaces one of a local login's files by a FIFO that nothing ever
writes (mkfifo): the configuration, the welcome file and the door-information
file, which the start-up opens; the activity log, which the set-up opens after
the menu's C; the dial-rule list, which screening opens after the
confirmation's C. Opening such a file used to wait for a writer for ever, with
the door's signals blocked. Checked: the console ends with the one line
"Tolvane: Path/File access error: <file>", exit status 1 within 5 seconds of
the start (or of the answer that leads to the open), the terminal given back
as it was, and no file of the board changed. The checker, tolvane-check, is run
on the same boards beside the door and must answer within 5 seconds as well,
with the FIFO reported as an error.
"""

import os
import subprocess
import tempfile
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess, check_ends_with, fatal_line
from scenario import LOG_HEADER, Bbs, Dialogue, check_bytes, check_files, read

NO_ACCESS = b"Path/File access error"
OLD_LOG = b"An earlier run's last line\r\n"
LIMIT = 5  # seconds the door and the checker may take to answer

START_UP, SETUP, SCREENING = "start-up", "set-up", "screening"

# The checker's exit statuses: at least one error; the configuration unreadable.
CHECK_ERRORS, CHECK_CANNOT_RUN = 1, 2


def door_file(name):
    return lambda bbs: os.path.join(bbs.door, name)


# name, the file made a FIFO, how far the run goes before the door opens it,
# the checker's status and the line it must print (stdout, or stderr when it
# cannot run), with {path} for the FIFO's path
CASES = [
    ("configuration", lambda bbs: bbs.config, START_UP, CHECK_CANNOT_RUN,
     "tolvane-check: cannot read the configuration: Path/File access error: {path} "
     "(a FIFO, not a plain file)"),
    ("welcome file", door_file("welcome"), START_UP, CHECK_ERRORS,
     "{path}: error: is a FIFO, not a plain file: the door ends at start-up with "
     "\"Path/File access error\""),
    ("door-information file", lambda bbs: bbs.info, START_UP, CHECK_ERRORS,
     "{path}: error: the door-information file of configuration line 4 is a FIFO, not a "
     "plain file: the door ends at start-up with \"Path/File access error\""),
    ("activity log", lambda bbs: bbs.log, SETUP, CHECK_ERRORS,
     "{path}: error: the activity log of configuration line 9 is a FIFO, not a plain file: "
     "the door ends with \"Path/File access error\""),
    ("dial-rule list", door_file("zelkal"), SCREENING, CHECK_ERRORS,
     "{path}: error: is a FIFO, not a plain file: the door ends when it screens a number "
     "with \"Path/File access error\""),
]


def make_fifo(bbs, path):
    if os.path.exists(path):
        os.remove(path)
    os.mkfifo(path, 0o660)
    # The board's record of its files: the FIFO is checked to stay one.
    bbs.files.pop(path, None)


def run_checker(checker, config, status, line):
    started = time.monotonic()
    try:
        result = subprocess.run([checker, config], capture_output=True, timeout=LIMIT)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"tolvane-check did not answer within {LIMIT} s") from None
    took = time.monotonic() - started
    output = result.stderr if status == CHECK_CANNOT_RUN else result.stdout
    lines = output.decode(errors="replace").splitlines()
    assert result.returncode == status, (result.returncode, result.stdout, result.stderr)
    assert line in lines, f"tolvane-check printed {lines!r}, not {line!r}"
    return took


def run_case(name, binary, checker, fifo_of, goes_to, check_status, check_line):
    with tempfile.TemporaryDirectory(prefix="tolvane-fifo-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            fifo = fifo_of(bbs)
            make_fifo(bbs, fifo)
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                sysop = Dialogue(console)
                if goes_to == SETUP:
                    sysop.front_screens(b"C")
                elif goes_to == SCREENING:
                    sysop.front_screens(b"C")
                    sysop.number_entry(b"212", b"555", b"1234", b"N", confirm=b"C")
                answered = time.monotonic() if goes_to != START_UP else door.started_mono
                door.wait(timeout=LIMIT + 10)
            finally:
                door.kill()
            door.check_status(1)
            took = door.ended_mono - answered
            assert took <= LIMIT, f"the door ended {took:.2f} s after it met the FIFO"
            check_ends_with("console", console.received(), fatal_line(NO_ACCESS, fifo))
            assert console.mode() == mode_before, (mode_before, console.mode())
            assert os.path.exists(fifo) and not os.path.isfile(fifo), "the FIFO is gone"
            if goes_to == SCREENING:
                # The set-up began the run's log entry before screening.
                check_bytes("log", read(bbs.log), OLD_LOG + LOG_HEADER)
                check_files(bbs, {bbs.log})
            else:
                check_files(bbs)

            if checker is not None:
                run_checker(checker, bbs.config, check_status, check_line.format(path=fifo))
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    checker = os.environ.get("TOLVANE_CHECK")
    if not checker:
        print("note: TOLVANE_CHECK names no checker (the test is run outside CTest): "
              "tolvane-check is not run")
    elif not os.access(checker, os.X_OK):
        print(f"TOLVANE_CHECK names no executable: {checker}")
        raise SystemExit(1)
    faultutil.main([(name, binary, checker, *rest) for name, *rest in CASES], run_case)


if __name__ == "__main__":
    main()
