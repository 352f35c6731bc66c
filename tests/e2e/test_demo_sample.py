"""The demo's sample BBS and the demo itself.

The sample BBS (tools/sample_bbs.py) must be what the door reads without a
stumble: 23 CR LF configuration lines with absolute paths and a new-user level
of digits only, a 128-byte door-information file for a local login, whole
400-byte user records, CR LF text files and comma lists without a trailing
empty line. The demo (tools/demo) is then run as a newcomer would run it, in a
terminal (a pseudo-terminal here), typing the answers its guide gives, and must
reach the verification and report the files it changed.
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import ptyutil
import sample_bbs
from hayes_modem import Console
from host_records import (DOOR_INFO_SIZE, USER_RECORD_SIZE, DoorInfo, UserRecord, get_short,
                          record_of, verified_door_info, verified_user_record)
from launcher import launched
from ptyutil import read
from scenario import MENU_PROMPT, PAUSE_TEXT, RETURNING

TOLVANE = ptyutil.tolvane_binary()
DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "tools", "demo")

# Lines of the configuration the door reads and uses; every other line may hold
# a remark.
PATH_LINES = (1, 4, 8, 9)
USED_LINES = (1, 2, 3, 4, 6, 8, 9, 10, 11, 12, 22)


def crlf_lines(data):
    """The lines of a CR LF text file; fails on a bare CR or LF."""
    assert data.endswith(b"\r\n"), "the last line has no CR LF"
    lines = data[:-2].split(b"\r\n")
    for line in lines:
        assert b"\r" not in line and b"\n" not in line, f"bare CR or LF in {line!r}"
    return lines


class SampleBbsFiles(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.bbs = sample_bbs.create(os.path.join(self.tmp.name, "bbs"))

    def tearDown(self):
        self.tmp.cleanup()

    def test_configuration(self):
        lines = crlf_lines(read(self.bbs.config_path))
        self.assertEqual(len(lines), 23)
        for n in PATH_LINES:
            path = lines[n - 1].decode()
            self.assertTrue(os.path.isabs(path), f"line {n} is not absolute: {path}")
            self.assertFalse(path.endswith("/"), f"line {n} ends with a slash")
        self.assertTrue(os.path.isdir(lines[0].decode()))
        for n in (4, 8):
            self.assertTrue(os.path.isfile(lines[n - 1].decode()))
        self.assertEqual(lines[1], b"1")
        self.assertEqual(lines[2], b"2400")
        self.assertEqual(lines[5], sample_bbs.BOARD_NAME.encode())
        # Line 10 is compared as text with the level's digits: a blank or any
        # other character turns every caller away.
        self.assertRegex(lines[9].decode(), r"^[0-9]+$")
        self.assertRegex(lines[10].decode(), r"^[0-9]+$")
        self.assertLessEqual(int(lines[10]), 255)
        self.assertRegex(lines[11].decode(), r"^-?[0-9]+$")
        self.assertEqual(lines[21], b"0")
        # The annotated copy names the same values, with a note for each line.
        notes = read(self.bbs.annotated_config_path)
        crlf_lines(notes)
        for n in USED_LINES:
            self.assertIn(lines[n - 1], notes)

    def test_host_files(self):
        # The sample writes the host's layouts on its own, as it ships alone:
        # read here field by field through the tests' layouts.
        info = read(self.bbs.door_info_path)
        self.assertEqual(len(info), DOOR_INFO_SIZE)
        self.assertEqual(info[DoorInfo.CONNECT_SPEED], b"Local")
        self.assertEqual(info[DoorInfo.MODEM_SPEED], b"Local")
        self.assertEqual(info[DoorInfo.COMM_PORT], b"0")
        record_number = get_short(info, DoorInfo.RECORD_NUMBER)
        password = info[DoorInfo.PASSWORD].split(b" ")[0]
        self.assertEqual(get_short(info, DoorInfo.DOOR_VALUE), 0)
        self.assertEqual(info[DoorInfo.FIRST_NAME].rstrip(b" "),
                         sample_bbs.NEW_USER.name.split(" ")[0].encode())
        self.assertEqual(info[DoorInfo.NODE_NUMBER], b"\x01")

        users = read(self.bbs.users_path)
        self.assertEqual(len(users) % USER_RECORD_SIZE, 0)
        self.assertEqual(len(users) // USER_RECORD_SIZE, len(sample_bbs.USERS))
        self.assertEqual(record_number, sample_bbs.NEW_USER_RECORD)
        config = crlf_lines(read(self.bbs.config_path))
        for number, user in enumerate(sample_bbs.USERS, start=1):
            record = record_of(users, number)
            for field, value in ((UserRecord.NAME, user.name), (UserRecord.CITY, user.city),
                                 (UserRecord.PASSWORD, user.password),
                                 (UserRecord.DATA_PHONE, user.data_phone),
                                 (UserRecord.VOICE_PHONE, user.voice_phone),
                                 (UserRecord.LAST_DATE, user.last_on),
                                 (UserRecord.COMMENT1, user.comment1),
                                 (UserRecord.COMMENT2, user.comment2)):
                self.assertEqual(record[field].rstrip(b" "), value.encode(), (number, field))
            self.assertEqual(record[UserRecord.SECURITY_LEVEL], user.level)
            self.assertEqual(get_short(record, UserRecord.TIMES_ON), user.times_on)
            self.assertEqual(record[UserRecord.DELETED], b"N")
        # The caller on line is at the new-user level; the others are not.
        record = record_of(users, record_number)
        self.assertEqual(str(record[UserRecord.SECURITY_LEVEL]).encode(), config[9])
        levels = [u.level for u in sample_bbs.USERS]
        self.assertEqual(levels.count(record[UserRecord.SECURITY_LEVEL]), 1)
        # The password the demo prints is the caller's, in upper case (answers
        # are upper-cased before the comparison).
        self.assertEqual(password, sample_bbs.NEW_USER.password.encode())
        self.assertEqual(password, password.upper())
        self.assertEqual(info[DoorInfo.USER_NAME].rstrip(b" "),
                         record[UserRecord.NAME].rstrip(b" "))

    def test_door_directory(self):
        door = self.bbs.door_dir
        welcome = read(os.path.join(door, "welcome"))
        crlf_lines(welcome)
        for box in (b"\xc9", b"\xcd", b"\xbb", b"\xba", b"\xc8", b"\xbc"):
            self.assertIn(box, welcome)
        text = crlf_lines(read(os.path.join(door, "zelktext")))
        self.assertGreaterEqual(len(text), 28)
        shown = (3, 5, 7, 9, 10, 11, 12, 13, 14, 17, 18, 19, 20, 21, 22, 25, 26, 27, 28)
        for n in shown:
            self.assertTrue(text[n - 1].strip(), f"zelktext line {n} is empty")
            self.assertFalse(text[n - 1].startswith(b";"), f"zelktext line {n} is a note")
        for name, fields in (("zelkal", 4), ("zelktime", 3)):
            data = read(os.path.join(door, name))
            # An empty line after the last record would start another record
            # and end the run with "Input past end of file".
            lines = crlf_lines(data)
            self.assertNotIn(b"", lines, name)
            for line in lines:
                self.assertEqual(len(re.findall(rb'"[^"]*"|[^,]+', line)), fields, line)
        for line in crlf_lines(read(os.path.join(door, "zelktime"))):
            self.assertRegex(line.decode(), r"^[^,]+,[0-2][0-9]:[0-5][0-9],[0-2][0-9]:[0-5][0-9]$")
        for line in crlf_lines(read(os.path.join(door, "zelknal"))):
            self.assertRegex(line[:12].decode(), r"^[0-9?]{3}-[0-9?]{3}-[0-9?]{4}$")
        self.assertEqual(read(os.path.join(door, "zelkver")), b"")

    def test_modes(self):
        # The guide's modes, for the group of the one who made the sample:
        # setgid group-writable directories and group-writable files, so that
        # the door's accounts of the board's group may read and write them.
        umask = os.umask(0o077)  # no umask takes a bit off
        try:
            bbs = sample_bbs.create(os.path.join(self.tmp.name, "strict"))
        finally:
            os.umask(umask)
        seen = {"directory": 0, "file": 0}
        for directory, _, names in os.walk(bbs.root):
            entries = [(directory, "directory", 0o2770)]
            entries += [(os.path.join(directory, n), "file", 0o660) for n in names]
            for path, kind, mode in entries:
                st = os.lstat(path)
                self.assertEqual(oct(st.st_mode & 0o7777), oct(mode), path)
                self.assertEqual(st.st_gid, os.getegid(), path)
                seen[kind] += 1
        self.assertEqual(seen, {"directory": 4, "file": 10})

    def test_never_overwrites(self):
        with self.assertRaises(FileExistsError):
            sample_bbs.create(self.bbs.root)
        with self.assertRaises(FileExistsError):
            sample_bbs.create(self.bbs.node_dir)


class DemoRun(unittest.TestCase):
    """tools/demo in a terminal, answered as its guide says."""

    def test_local_login_is_verified(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        screen = Console()
        self.addCleanup(screen.close)
        env = dict(os.environ, TMPDIR=tmp.name, LC_ALL="C.UTF-8", TERM="xterm")
        env.pop("TOLVANE_BINARY", None)
        demo = subprocess.Popen(
            launched([DEMO, "--tolvane", TOLVANE]),
            stdin=screen.slave, stdout=screen.slave, stderr=screen.slave,
            env=env, start_new_session=True, close_fds=True)
        self.addCleanup(lambda: demo.poll() is None and demo.kill())
        user = sample_bbs.NEW_USER
        number = sample_bbs.SAMPLE_NUMBER
        text = sample_bbs.ZELKTEXT

        def answer(prompt, keys, timeout=20):
            nonlocal at
            at = screen.wait_for(prompt, timeout, at)
            os.write(screen.master, keys)

        at = 0
        # The guide names the user, the password and the number to type.
        at = screen.wait_for(user.name.encode(), 20, at)
        at = screen.wait_for(user.password.encode(), 5, at)
        answer(b"Press Enter to start the door", b"\r")
        # The welcome text shows its box in UTF-8 on this UTF-8 console.
        at = screen.wait_for("╔══".encode(), 20, at)
        answer(PAUSE_TEXT, b"\r")
        answer(MENU_PROMPT, b"C\r")
        answer(text[5].encode(), number["area_code"].encode() + b"\r")
        answer(text[7].encode(), number["exchange"].encode() + b"\r")
        answer(text[9].encode(), number["line_number"].encode() + b"\r")
        answer(text[10].encode(), number["long_distance"].encode() + b"\r")
        answer(text[14].encode(), b"C\r")
        at = screen.wait_for(text[18].encode(), 20, at)
        # The notice waits 15 seconds before the "callback" greets the caller.
        at = screen.wait_for(f"{text[22]} {sample_bbs.BOARD_NAME}".encode(), 30, at)
        answer(text[25].encode(), user.password.lower().encode() + b"\r")
        at = screen.wait_for(b"You are now verified! Enjoy the system...", 20, at)
        at = screen.wait_for(RETURNING, 20, at)
        self.assertEqual(demo.wait(timeout=30), 0)
        out = screen.received()[at:].decode("utf-8", "replace")

        # The end of the demo names the sample directory and what changed in it.
        found = re.search(r"Sample BBS: (\S+)", out)
        self.assertIsNotNone(found, out)
        root = found.group(1)
        self.assertEqual(os.path.dirname(root), os.path.realpath(tmp.name))
        self.assertTrue(os.path.basename(root).startswith("tolvane-demo-"))
        for name in ("door/tolvane.log", "door/zelkver", "main/USERS", "node1/PCBOARD.SYS"):
            self.assertIn(name, out)
        self.assertNotIn("door/welcome", out)

        formatted = "{area_code}-{exchange}-{line_number}".format(**number)
        verified = read(os.path.join(root, "door", "zelkver")).decode()
        self.assertRegex(verified, rf'^"{formatted}","{user.name}","\d\d-\d\d-\d{{4}}"\r\n$')
        # The caller's record and the door-information file as the sample made
        # them, with the verification's changes only.
        users = read(os.path.join(root, "main", "USERS"))
        before = sample_bbs.user_record(sample_bbs.NEW_USER)
        self.assertEqual(record_of(users, sample_bbs.NEW_USER_RECORD),
                         verified_user_record(before, sample_bbs.VERIFIED_LEVEL,
                                              formatted.encode()))
        info = read(os.path.join(root, "node1", "PCBOARD.SYS"))
        before = sample_bbs.door_info_record("Local", sample_bbs.NEW_USER_RECORD,
                                             sample_bbs.NEW_USER)
        self.assertEqual(info, verified_door_info(before, sample_bbs.DOOR_INFO_VALUE))
        log = read(os.path.join(root, "door", "tolvane.log")).decode("cp437")
        self.assertIn("Successful Verify on ", log)
        self.assertIn("Local call returned to PCBoard", log)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
