"""End to end, with libfiu's failure points: a full disk (ENOSPC) and an I/O
error (EIO) at every write of a verification run, and at every flush to stable
storage.

Each case is a local login at the console that goes as far as the failing
write: the log's header line (the menu's C), an entry (the aborted entry at
the confirmation, or the success entry after the commit), the
verified-numbers line, the user record or the door-information value, or the
fsync after one of the last three. The point is enabled by name with fiu-run
at the start, or, for a log entry after the header, through libfiu's remote
control once the header is in. Checked: the one console line
"Tolvane: <text>: <file>" ends the console, exit status 1, the terminal given
back as it was, and every file holding exactly what was written before the
fault: no partial line or record, nothing undone. An append whose flush fails
is cut back like one whose write fails. A failure after the commit's first
write is named before that line, on the console and in the log, with which of
the commit's writes were made before it.
"""

import tempfile

import faultutil
import ptyutil
import scenario
from faultutil import (POINT_DOOR_INFO, POINT_LOG, POINT_USER_RECORD, POINT_VERIFIED_LIST,
                       DoorProcess, check_commit, check_ends_with, check_partial_commit,
                       fatal_line)
from scenario import LOG_HEADER, PASSWORD, Bbs, Dialogue, check_bytes, check_files, read

OLD_LOG = b"An earlier run's last line\r\n"
ERRORS = ((28, b"Disk full"), (5, b"Path/File access error"))

# What a run has written when its fault comes: nothing, the log's header, then
# the commit's three writes in their order.
NOTHING, HEADER, VERIFIED_LINE, USER_RECORD, DOOR_INFO = range(5)

# name, point, when it is enabled (start, confirmation, password), how far the
# run goes (abort at the confirmation, or the password), the failing file, and
# what was written before the fault.
WRITES = [
    ("log header", POINT_LOG, "start", "abort", "log", NOTHING),
    ("aborted entry", POINT_LOG, "confirmation", "abort", "log", HEADER),
    ("verified-numbers line", POINT_VERIFIED_LIST, "start", "password", "zelkver", HEADER),
    ("verified-numbers fsync", POINT_VERIFIED_LIST + "/fsync", "start", "password", "zelkver",
     HEADER),
    ("user record", POINT_USER_RECORD, "start", "password", "users", VERIFIED_LINE),
    ("user record fsync", POINT_USER_RECORD + "/fsync", "start", "password", "users",
     USER_RECORD),
    ("door-information value", POINT_DOOR_INFO, "start", "password", "info", USER_RECORD),
    ("door-information fsync", POINT_DOOR_INFO + "/fsync", "start", "password", "info",
     DOOR_INFO),
    ("success entry", POINT_LOG, "password", "password", "log", DOOR_INFO),
]


def run_case(name, binary, point, enable_at, goes_to, failing, written, failinfo, text):
    with tempfile.TemporaryDirectory(prefix="tolvane-fault-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            paths = {"log": bbs.log, "zelkver": bbs.zelkver, "users": bbs.users,
                     "info": bbs.info}
            command = f"enable name={point},failinfo={failinfo}"
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root,
                               fiu=[command] if enable_at == "start" else [])
            try:
                sysop = Dialogue(console)
                if written == NOTHING:
                    sysop.front_screens(b"C")
                elif goes_to == "abort":
                    sysop.front_screens(b"C")
                    sysop.number_entry(b"212", b"555", b"1234", b"N", confirm=None)
                    if enable_at == "confirmation":
                        door.fiu_ctrl(command)
                    console.answer(b"A")
                else:
                    faultutil.local_run_to_password(sysop)
                    if enable_at == "password":
                        door.fiu_ctrl(command)
                    console.answer(PASSWORD, masked=True)
                door.wait(timeout=40)
            finally:
                door.kill()
            door.check_status(1)
            check_ends_with("console", console.received(), fatal_line(text, paths[failing]))
            assert console.mode() == mode_before, (mode_before, console.mode())

            log = read(bbs.log)
            if written == NOTHING:
                check_bytes("log", log, OLD_LOG)
            elif written >= VERIFIED_LINE and failing != "log":
                # A write after the commit's first names what was written before it.
                check_partial_commit(console.received(), log, OLD_LOG + LOG_HEADER, door,
                                     failing, paths[failing], text)
            else:
                check_bytes("log", log, OLD_LOG + LOG_HEADER)
            check_commit(bbs, door, verified=written >= VERIFIED_LINE,
                         user_record=written >= USER_RECORD, door_info=written >= DOOR_INFO)
            check_files(bbs, set(paths.values()))
        finally:
            console.close()


def main():
    faultutil.require_fiu()
    binary = ptyutil.tolvane_binary()
    cases = [(f"{label.decode()} at the {name}", binary, point, enable_at, goes_to, failing,
              written, failinfo, label)
             for failinfo, label in ERRORS
             for name, point, enable_at, goes_to, failing, written in WRITES]
    faultutil.main(cases, run_case)


if __name__ == "__main__":
    main()
