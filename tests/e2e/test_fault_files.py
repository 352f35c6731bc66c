"""End to end: file faults the real file system can show, without libfiu.

Each case is a local login at the console that runs into one fault:
- the activity log on /dev/full (a device that is always full);
- a file-size limit on the door (RLIMIT_FSIZE, SIGXFSZ ignored), so that a
  write stops part-way, as on a device that fills up during it: in the log's
  header line, which grows the file, and in the middle of the caller's user
  record, which is written over in place;
- the door run as the unprivileged user nobody (the tests run as root) with a
  root-owned 0600 host user file, a root-owned 0600 log, or a door-information
  file it may read but not write (found only at the commit); nobody runs a copy
  of the binary, on a board in a directory of its own under /tmp, so that these
  cases do not depend on where the checkout lies;
- the log locked by another process for longer than the door's 10 seconds;
- the dial-rule list removed while the caller is at the confirmation;
- during the notice wait, the door-information file removed, or the host user
  file cut to 600 bytes (the caller's record 2 half there): the commit opens and
  checks its files before it writes any, so nothing is committed.
Checked: the console ends with the one line "Tolvane: <text>: <file>", exit
status 1, the terminal given back as it was, and every file holding exactly what
was written before the fault (no partial line or record, nothing undone).
"""

import fcntl
import os
import pwd
import tempfile
import time

import faultutil
import ptyutil
import scenario
from faultutil import (DoorProcess, check_commit, check_ends_with, check_partial_commit, fatal_line,
                       set_config_line)
from scenario import (LINE, LOG_HEADER, PASSWORD, RECORD_NUMBER, Bbs, Dialogue, check_bytes,
                      check_files, read)

OLD_LOG = b"An earlier run's last line\r\n"
DISK_FULL = b"Disk full"
DENIED = b"Permission denied"

# How far a case's run goes: the menu's C (the set-up opens the user file and
# the log), the confirmation's C (screening reads the lists), or the password.
SETUP, SCREENING, COMMIT = "set-up", "screening", "commit"
# What each run has written when its fault comes.
NOTHING, HEADER, VERIFIED_LINE, USER_RECORD = range(4)


def prepare_dev_full(bbs, ctx):
    set_config_line(bbs, 9, b"/dev/full")
    ctx["failing"] = "/dev/full"


def prepare_header_cut_short(bbs, ctx):
    # The header line (65 bytes) gets 10 bytes in before the limit.
    ctx["limit"] = len(OLD_LOG) + 10


def prepare_record_cut_short(bbs, ctx):
    # The record's first 120 bytes go in (its security level at byte 107 with
    # them), then the limit stops the write before the comment at byte 153.
    ctx["limit"] = (RECORD_NUMBER - 1) * 400 + 120


def as_nobody(bbs, ctx):
    """The node's files belong to nobody; the door directory stays root's but
    readable. Gives nobody's ids."""
    nobody = pwd.getpwnam("nobody")
    os.chmod(bbs.root, 0o755)
    faultutil.chown_tree(bbs.node, nobody.pw_uid, nobody.pw_gid)
    ctx["user"] = (nobody.pw_uid, nobody.pw_gid)
    return nobody


def root_only(path):
    os.chown(path, 0, 0)
    os.chmod(path, 0o600)


def prepare_users_root_only(bbs, ctx):
    as_nobody(bbs, ctx)
    root_only(bbs.users)


def prepare_log_root_only(bbs, ctx):
    as_nobody(bbs, ctx)
    root_only(bbs.log)


def prepare_info_read_only(bbs, ctx):
    nobody = as_nobody(bbs, ctx)
    os.chown(bbs.zelkver, nobody.pw_uid, nobody.pw_gid)
    os.chown(bbs.info, 0, 0)
    os.chmod(bbs.info, 0o644)


def prepare_log_locked(bbs, ctx):
    # Another node holds the log's lock for as long as this run lasts.
    holder = open(bbs.log, "r+b")
    fcntl.lockf(holder, fcntl.LOCK_EX)
    ctx["cleanup"] = holder.close
    ctx["min_seconds"] = 10
    ctx["cause"] = b" (locked by another program for 10 s)"


def prepare_vanishing_list(bbs, ctx):
    ctx["at_confirmation"] = lambda: os.remove(os.path.join(bbs.door, "zelkal"))
    ctx["failing"] = os.path.join(bbs.door, "zelkal")
    ctx["vanished"] = os.path.join(bbs.door, "zelkal")


def prepare_info_removed(bbs, ctx):
    ctx["in_notice"] = lambda: os.remove(bbs.info)
    ctx["vanished"] = bbs.info


def prepare_users_cut_short(bbs, ctx):
    def cut():
        with open(bbs.users, "r+b") as f:
            f.truncate(600)
        bbs.files[bbs.users] = bbs.files[bbs.users][:600]
    ctx["in_notice"] = cut


# The cases whose door runs as nobody.
AS_NOBODY = (prepare_users_root_only, prepare_log_root_only, prepare_info_read_only)

# name, preparation, how far the run goes, error text, failing file, written
CASES = [
    ("log on /dev/full", prepare_dev_full, SETUP, DISK_FULL, "log", NOTHING),
    ("header line cut short", prepare_header_cut_short, SETUP, DISK_FULL, "log", NOTHING),
    ("user record cut short", prepare_record_cut_short, COMMIT, DISK_FULL, "users",
     VERIFIED_LINE),
    ("user file root's own", prepare_users_root_only, SETUP, DENIED, "users", NOTHING),
    ("log root's own", prepare_log_root_only, SETUP, DENIED, "log", NOTHING),
    ("door-information file read-only", prepare_info_read_only, COMMIT, DENIED, "info",
     HEADER),
    ("door-information file removed", prepare_info_removed, COMMIT, b"File not found", "info",
     HEADER),
    ("user file cut to 600 bytes", prepare_users_cut_short, COMMIT,
     b"Path/File access error", "users", HEADER),
    ("log locked by another node", prepare_log_locked, SETUP, DENIED, "log", NOTHING),
    ("dial-rule list removed", prepare_vanishing_list, SCREENING, b"File not found", "zelkal",
     HEADER),
]


def run_case(name, binary, base, prepare, goes_to, text, failing, written):
    """One case, its board in a fresh directory under `base` (None: $TMPDIR)."""
    with tempfile.TemporaryDirectory(prefix="tolvane-fault-", dir=base) as root:
        console, _ = scenario.peers(with_modem=False)
        ctx = {}
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            paths = {"log": bbs.log, "zelkver": bbs.zelkver, "users": bbs.users,
                     "info": bbs.info}
            prepare(bbs, ctx)
            failing_path = ctx.get("failing", paths.get(failing))
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root, user=ctx.get("user"),
                               file_size_limit=ctx.get("limit"))
            try:
                sysop = Dialogue(console)
                if goes_to == SETUP:
                    sysop.front_screens(b"C")
                elif goes_to == SCREENING:
                    sysop.front_screens(b"C")
                    sysop.number_entry(b"212", b"555", b"1234", b"N", confirm=None)
                    ctx["at_confirmation"]()
                    console.answer(b"C")
                elif "in_notice" in ctx:
                    sysop.front_screens(b"C")
                    sysop.number_entry(*faultutil.NUMBER, b"N")
                    sysop.expect(LINE[21])
                    ctx["in_notice"]()
                    sysop.expect(LINE[25], timeout=30)
                    console.answer(PASSWORD, masked=True)
                else:
                    faultutil.local_run_to_password(sysop)
                    console.answer(PASSWORD, masked=True)
                answered = time.monotonic()
                door.wait(timeout=40)
            finally:
                door.kill()
                if "cleanup" in ctx:
                    ctx["cleanup"]()
            door.check_status(1)
            check_ends_with("console", console.received(),
                            fatal_line(text, failing_path.encode() + ctx.get("cause", b"")))
            assert console.mode() == mode_before, (mode_before, console.mode())
            waited = door.ended_mono - answered
            assert ctx.get("min_seconds", 0) - 0.2 <= waited <= ctx.get("min_seconds", 0) + 3, (
                f"the fault ended the door {waited:.2f} s after the answer")

            if written >= VERIFIED_LINE:
                check_partial_commit(console.received(), read(bbs.log), OLD_LOG + LOG_HEADER,
                                     door, failing, failing_path, text)
            elif failing_path != "/dev/full":
                log = read(bbs.log)
                check_bytes("log", log, OLD_LOG + (LOG_HEADER if written >= HEADER else b""))
            if ctx.get("vanished") == bbs.info:
                check_bytes("verified numbers", read(bbs.zelkver), bbs.files[bbs.zelkver])
                check_bytes("users", read(bbs.users), bbs.files[bbs.users])
            else:
                check_commit(bbs, door, verified=written >= VERIFIED_LINE,
                             user_record=written >= USER_RECORD, door_info=False)
            checked = set(paths.values())
            if "vanished" in ctx:
                checked.add(ctx["vanished"])
                assert not os.path.exists(ctx["vanished"])
            check_files(bbs, checked)
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    place = faultutil.PlaceForUser.open(binary, "nobody")
    try:
        cases = []
        for name, prepare, *rest in CASES:
            if prepare not in AS_NOBODY:
                cases.append((name, binary, None, prepare, *rest))
            elif place is not None:
                cases.append((name, place.binary, place.root, prepare, *rest))
        faultutil.main(cases, run_case)
    finally:
        if place is not None:
            place.close()


if __name__ == "__main__":
    main()
