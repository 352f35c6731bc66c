"""End to end: the caller's record lies beyond the end of the host user file.

The door-information file names record 3 of a user file of 2 records, and
configuration line 10 holds 0: the record reads as 400 zero bytes, so its
level 0 passes the new-user gate. A local login types the right password, and
the commit writes the record as the file's third record: zeros but for the
verified level and the comment, the first two records untouched. Checked too:
exit status 0, the verified-numbers line and the success entry (the user name
of 25 NULs, as read), the door-information value, every other file unchanged.
"""

import tempfile

import faultutil
import scenario
from faultutil import DoorProcess, set_config_line
from host_records import USER_RECORD_SIZE, door_info, verified_user_record
from scenario import (CRLF, LOG_HEADER, OTHER_VERIFIED, PASSWORD, USERS, VERIFIED_LEVEL, DATE,
                      TIME, Bbs, Dialogue, check_bytes, check_files, match_stamped, read)

NUL_NAME = b"\x00" * 25


def run(binary):
    with tempfile.TemporaryDirectory(prefix="tolvane-beyond-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local")
            two_records = b"".join(USERS[:2])
            for path, data in ((bbs.users, two_records),
                               (bbs.info, door_info(b"Local", 3, PASSWORD))):
                with open(path, "wb") as f:
                    f.write(data)
                bbs.files[path] = data
            set_config_line(bbs, 10, b"0")
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                sysop = Dialogue(console)
                faultutil.local_run_to_password(sysop)
                console.answer(PASSWORD, masked=True)
                door.wait(timeout=30)
            finally:
                door.kill()
            door.check_status(0)

            # The third record, past the end, is written whole: NUL bytes but
            # for the verification's fields.
            record = verified_user_record(bytes(USER_RECORD_SIZE), VERIFIED_LEVEL,
                                          faultutil.FORMATTED)
            check_bytes("users", read(bbs.users), two_records + record)
            check_bytes("door information", read(bbs.info), bbs.committed_info())
            match_stamped("verified numbers", read(bbs.zelkver),
                          [OTHER_VERIFIED, b'"' + faultutil.FORMATTED + b'","', NUL_NAME,
                           b'","', DATE, b'"', CRLF], door.started_at, door.ended_at)
            match_stamped("log", read(bbs.log),
                          [LOG_HEADER, NUL_NAME, CRLF, b"Successful Verify on ", DATE, b" ",
                           TIME, b" Local call returned to PCBoard", CRLF],
                          door.started_at, door.ended_at)
            check_files(bbs, {bbs.log, bbs.zelkver, bbs.users, bbs.info})
        finally:
            console.close()


if __name__ == "__main__":
    scenario.main(run)
