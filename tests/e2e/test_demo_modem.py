"""The modem form of the demo (tools/demo --modem), run in a terminal (a
pseudo-terminal here) as a newcomer would run it, without typing anything.

The simulated caller, modem and person called must carry the door through the
whole callback on the sample BBS: the screen shows the door's console with the
marked trace of the line (the dial command, BUSY, CONNECT 2400), the run ends
verified with status 0, the sample's files show the verification of a caller
on the modem, the log's dates and times are local time in the zone the demo
was given (the user's own; here one hour past the tests' noon), and the com1
link to the simulated modem is gone afterwards. A
Ctrl-C in the middle ends the door and the demo, and removes the link too.
"""

import datetime
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import ptyutil
import sample_bbs
from hayes_modem import Console
from host_records import record_of, verified_door_info, verified_user_record
from launcher import launched
from ptyutil import read

TOLVANE = ptyutil.tolvane_binary()
DEMO = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                    "tools", "demo")
SUCCESS = b"You are now verified! Enjoy the system..."
COMMAND = b'"atDT2125550123"'


class DemoInTerminal(unittest.TestCase):
    def start_demo(self):
        """tools/demo --modem with a terminal as its controlling terminal and
        standard input, output and error, its samples under a fresh TMPDIR."""
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.terminal = Console()
        self.addCleanup(self.terminal.close)
        self.mode_before = self.terminal.mode()
        # The demo keeps the zone it is given, the user's own: here one
        # hour past the tests' own noon, which its log stamps must show.
        zone, self.zone_minutes = ptyutil.zone_at(13)
        env = dict(os.environ, TMPDIR=self.tmp.name, LC_ALL="C.UTF-8", TERM="xterm", TZ=zone)
        env.pop("TOLVANE_BINARY", None)
        self.started = time.time()
        t = self.terminal
        self.demo = subprocess.Popen(
            launched([DEMO, "--modem", "--tolvane", TOLVANE]),
            stdin=t.slave, stdout=t.slave, stderr=t.slave,
            env=env, start_new_session=True, close_fds=True)
        self.addCleanup(lambda: self.demo.poll() is None and self.demo.kill())
        return t

    def finished_sample(self, out):
        """The sample directory the end of the demo names, with its com1 link gone."""
        found = re.search(r"Sample BBS: (\S+)", out)
        self.assertIsNotNone(found, out)
        root = found.group(1)
        self.assertEqual(os.path.dirname(root), os.path.realpath(self.tmp.name))
        self.assertTrue(os.path.isdir(os.path.join(root, "node1")))
        self.assertFalse(os.path.lexists(os.path.join(root, "node1", "com1")))
        self.assertEqual(self.terminal.mode(), self.mode_before,
                         "the terminal was not given back as it was")
        return root

    def test_whole_callback_on_the_modem(self):
        screen = self.start_demo()
        # The introduction names the link; the door gets to its success on its own.
        at = screen.wait_for(b"Sample BBS: ", 20)
        at = screen.wait_for(b"node1/com1 -> /dev/pts/", 5, at)
        # Midnight may hold the start back a minute; then about 45 seconds.
        at = screen.wait_for(SUCCESS, 180, at)
        self.assertEqual(self.demo.wait(timeout=30), 0)
        time.sleep(0.3)  # the demo's last lines reach the recorder
        out = screen.received().decode("utf-8", "replace")

        # The trace of the line, in the order the call went.
        traced = [line for line in out.splitlines() if "[line]" in line]
        steps = [f'the caller types "{sample_bbs.SAMPLE_NUMBER["area_code"]}"',
                 "the caller hangs up", COMMAND.decode(), '"BUSY"', COMMAND.decode(),
                 '"CONNECT 2400"', f'types "{sample_bbs.NEW_USER.password}"']
        position = 0
        for step in steps:
            hits = [i for i, line in enumerate(traced) if i >= position and step in line]
            self.assertTrue(hits, f"no trace of {step!r} after line {position}: {traced}")
            position = hits[0] + 1
        # The door's own console around it: the dialing, the greeting, the dots.
        self.assertIn("Dialing: 2125550123", out)
        self.assertIn(f"{sample_bbs.ZELKTEXT[22]} {sample_bbs.BOARD_NAME}", out)
        self.assertIn(f"{sample_bbs.ZELKTEXT[25]} " + "." * len(sample_bbs.NEW_USER.password),
                      out)
        self.assertIn("The door ended with status 0.", out)

        root = self.finished_sample(out)
        user = sample_bbs.NEW_USER
        number = "{area_code}-{exchange}-{line_number}".format(**sample_bbs.SAMPLE_NUMBER)
        verified = read(os.path.join(root, "door", "zelkver")).decode()
        self.assertRegex(verified, rf'^"{number}","{user.name}","\d\d-\d\d-\d{{4}}"\r\n$')
        # The caller's record and the door-information file of a caller on the
        # modem (not Local) as the sample made them, with the verification's
        # changes only.
        users = read(os.path.join(root, "main", "USERS"))
        before = sample_bbs.user_record(user)
        self.assertEqual(record_of(users, sample_bbs.NEW_USER_RECORD),
                         verified_user_record(before, sample_bbs.VERIFIED_LEVEL, number.encode()))
        info = read(os.path.join(root, "node1", "PCBOARD.SYS"))
        before = sample_bbs.door_info_record("2400", sample_bbs.NEW_USER_RECORD, user)
        self.assertEqual(info, verified_door_info(before, sample_bbs.DOOR_INFO_VALUE))
        log = read(os.path.join(root, "door", "tolvane.log")).decode("cp437")
        self.assertRegex(log, r"\d\d:\d\d:\d\d 2125550123\r\nBUSY \d\d:\d\d:\d\d\r\nCONNECT\r\n")
        self.assertIn("Local call returned to PCBoard", log)
        self.check_stamps_in_given_zone(log, time.time())
        # The change listing names the files the run changed.
        for name in ("door/tolvane.log", "door/zelkver", "main/USERS", "node1/PCBOARD.SYS"):
            self.assertIn(name, out)

    def check_stamps_in_given_zone(self, log, ended):
        """Every date and time in the log is local time in the demo's zone,
        between the demo's start and its end."""
        def local(t):
            return datetime.datetime.fromtimestamp(t, datetime.timezone.utc) + \
                datetime.timedelta(minutes=self.zone_minutes)
        low, high = local(self.started - 1), local(ended + 1)
        stamps = re.findall(r"(?:(\d\d-\d\d-\d{4}) )?(\d\d:\d\d:\d\d)", log)
        self.assertGreaterEqual(len(stamps), 3, log)
        for date, clock in stamps:
            day = datetime.datetime.strptime(date, "%m-%d-%Y").date() if date else low.date()
            at = datetime.datetime.combine(day, datetime.time.fromisoformat(clock),
                                           datetime.timezone.utc)
            self.assertTrue(low.replace(microsecond=0) <= at <= high,
                            f"{date} {clock} is not between {low} and {high} in the demo's zone")

    def test_ctrl_c_ends_door_and_removes_link(self):
        screen = self.start_demo()
        # Interrupted in the door's 15-second wait before the hang-up.
        at = screen.wait_for(sample_bbs.ZELKTEXT[21].encode(), 120)
        at = screen.wait_for(b"the caller hangs up", 5, at)
        os.write(self.terminal.master, b"\x03")
        self.assertEqual(self.demo.wait(timeout=30), 130)
        time.sleep(0.3)  # the demo's last lines reach the recorder
        out = screen.received().decode("utf-8", "replace")
        self.assertIn("The door ended with status 130.", out)
        self.assertNotIn("Dialing:", out)
        root = self.finished_sample(out)
        self.assertEqual(read(os.path.join(root, "door", "zelkver")), b"")
        users = read(os.path.join(root, "main", "USERS"))
        self.assertEqual(record_of(users, sample_bbs.NEW_USER_RECORD),
                         sample_bbs.user_record(sample_bbs.NEW_USER))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
