"""End to end: the commit's files removed or replaced while it writes.

A local login types the right password while strace holds one of the commit's
three flushes to disk for 3 seconds, as a slow disk would: the verified-numbers
line's, the user record's or the door-information value's. In that window, right
after the write before it, the test removes the three files from their paths, or
renames a FIFO over each. The commit writes through the descriptors it opened and
checked before its first write and looks no path up again, so every case ends
whole: status 0 and the success text, the line, the record and the value in the
files that were opened (kept under a second name by a hard link), the success
entry in the log, and the FIFOs at the paths never opened.
"""

import os
import shutil
import stat
import sys
import tempfile
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess
from scenario import (LOCAL_SUCCESS, LOG_HEADER, OTHER_VERIFIED, PASSWORD, RECORD_NUMBER,
                      VERIFIED_LEVEL, DOOR_INFO_VALUE, Bbs, Dialogue, check_bytes,
                      match_stamped, read, verified_line, verified_local_entry)

OLD_LOG = b"An earlier run's last line\r\n"
DELAY_US = 3_000_000
KEPT = ".opened"


def written(bbs, flush):
    """Whether the write before the held flush has been made, as the files that
    were opened show it."""
    if flush == "zelkver":
        return read(bbs.zelkver + KEPT) != OTHER_VERIFIED
    if flush == "users":
        return read(bbs.users + KEPT)[(RECORD_NUMBER - 1) * 400 + 107] == VERIFIED_LEVEL
    return read(bbs.info + KEPT)[78] == DOOR_INFO_VALUE


def run_case(name, binary, strace, flush, action):
    with tempfile.TemporaryDirectory(prefix="tolvane-replaced-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            paths = (bbs.zelkver, bbs.users, bbs.info)
            for path in paths:
                os.link(path, path + KEPT)
            held = {"zelkver": bbs.zelkver, "users": bbs.users, "info": bbs.info}[flush]
            prefix = [strace, "-qq", "-o", "/dev/null", "-P", held, "-e", "trace=fsync",
                      "-e", f"inject=fsync:delay_enter={DELAY_US}:when=1"]
            # A library preloaded for the suite (libfaketime, under a faked
            # clock) goes to the door alone: strace's own delay must run on the
            # real clock.
            preload = os.environ.get("LD_PRELOAD", "").strip()
            if preload:
                prefix += ["-E", f"LD_PRELOAD={preload}"]
            # A sanitizer build's leak check cannot run under ptrace.
            asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
            door = DoorProcess(binary, bbs.config, console.slave, root, prefix=prefix,
                               env={"ASAN_OPTIONS": asan, "LD_PRELOAD": ""})
            try:
                sysop = Dialogue(console)
                faultutil.local_run_to_password(sysop)
                console.answer(PASSWORD, masked=True)
                deadline = time.monotonic() + DELAY_US / 1e6
                while not written(bbs, flush):
                    assert time.monotonic() < deadline, f"no {flush} write within the delay"
                    time.sleep(0.002)
                for path in paths:
                    if action == "removed":
                        os.unlink(path)
                    else:
                        os.mkfifo(path + ".fifo")
                        os.rename(path + ".fifo", path)
                door.wait(timeout=30)
            finally:
                door.kill()
            door.check_status(0)
            assert LOCAL_SUCCESS in console.received(), "no success text"
            match_stamped("verified numbers", read(bbs.zelkver + KEPT),
                          [OTHER_VERIFIED, *verified_line()], door.started_at, door.ended_at)
            check_bytes("users", read(bbs.users + KEPT), bbs.committed_users(b"212-555-1234"))
            check_bytes("door information", read(bbs.info + KEPT), bbs.committed_info())
            match_stamped("log", read(bbs.log), [OLD_LOG, LOG_HEADER, *verified_local_entry()],
                          door.started_at, door.ended_at)
            for path in paths:
                if action == "removed":
                    assert not os.path.lexists(path), f"{path} was created again"
                else:
                    assert stat.S_ISFIFO(os.lstat(path).st_mode), f"{path} is no longer the FIFO"
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    strace = shutil.which("strace")
    if strace is None:
        print("skipped: holding the commit's flushes needs strace (Debian package strace)")
        sys.exit(77)
    cases = [(f"{action} during the {flush} flush", binary, strace, flush, action)
             for flush in ("zelkver", "users", "info") for action in ("removed", "FIFO")]
    faultutil.main(cases, run_case)


if __name__ == "__main__":
    main()
