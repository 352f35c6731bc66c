"""The modem form of the demo (tools/demo --modem), run in a terminal (a
pseudo-terminal here) as a newcomer would run it, without typing anything.

The simulated caller, modem and person called must carry the door through the
whole callback on the sample BBS: the screen shows the door's console with the
marked trace of the line (the dial command, BUSY, CONNECT 2400), the run ends
verified with status 0, the sample's files show the verification of a caller
on the modem, and the com1 link to the simulated modem is gone afterwards. A
Ctrl-C in the middle ends the door and the demo, and removes the link too.
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "tools"))

import ptyutil  # noqa: E402
import sample_bbs  # noqa: E402
from ptyutil import read  # noqa: E402

TOLVANE = ptyutil.tolvane_binary()
SUCCESS = b"You are now verified! Enjoy the system..."
COMMAND = b'"atDT2125550123"'


class DemoInTerminal(unittest.TestCase):
    def start_demo(self):
        """tools/demo --modem with a terminal as its controlling terminal and
        standard input, output and error, its samples under a fresh TMPDIR."""
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.terminal = ptyutil.Terminal()
        self.addCleanup(self.terminal.close)
        self.mode_before = self.terminal.mode()
        env = dict(os.environ, TMPDIR=self.tmp.name, LC_ALL="C.UTF-8", TERM="xterm")
        env.pop("TOLVANE_BINARY", None)
        launcher = ("import fcntl, os, sys, termios; fcntl.ioctl(0, termios.TIOCSCTTY, 0); "
                    "os.execv(sys.argv[1], sys.argv[1:])")
        t = self.terminal
        self.demo = subprocess.Popen(
            [sys.executable, "-c", launcher, sys.executable, os.path.join(REPO, "tools", "demo"),
             "--modem", "--tolvane", TOLVANE],
            stdin=t.slave, stdout=t.slave, stderr=t.slave,
            env=env, start_new_session=True, close_fds=True)
        self.addCleanup(lambda: self.demo.poll() is None and self.demo.kill())
        return t.reader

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
        screen.stop()
        out = screen.snapshot().decode("utf-8", "replace")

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
        users = read(os.path.join(root, "main", "USERS"))
        size = sample_bbs.USER_RECORD_SIZE
        record = users[(sample_bbs.NEW_USER_RECORD - 1) * size:sample_bbs.NEW_USER_RECORD * size]
        self.assertEqual(record[107], sample_bbs.VERIFIED_LEVEL)
        self.assertEqual(record[153:183], f"{number} (REZOR10)".ljust(30).encode())
        info = read(os.path.join(root, "node1", "PCBOARD.SYS"))
        self.assertEqual(info[18:23], b"2400 ")  # a caller on the modem, not Local
        self.assertEqual(struct.unpack("<h", info[78:80])[0], sample_bbs.DOOR_INFO_VALUE)
        log = read(os.path.join(root, "door", "tolvane.log")).decode("cp437")
        self.assertRegex(log, r"\d\d:\d\d:\d\d 2125550123\r\nBUSY \d\d:\d\d:\d\d\r\nCONNECT\r\n")
        self.assertIn("Local call returned to PCBoard", log)
        # The change listing names the files the run changed.
        for name in ("door/tolvane.log", "door/zelkver", "main/USERS", "node1/PCBOARD.SYS"):
            self.assertIn(name, out)

    def test_ctrl_c_ends_door_and_removes_link(self):
        screen = self.start_demo()
        # Interrupted in the door's 15-second wait before the hang-up.
        at = screen.wait_for(sample_bbs.ZELKTEXT[21].encode(), 120)
        at = screen.wait_for(b"the caller hangs up", 5, at)
        os.write(self.terminal.master, b"\x03")
        self.assertEqual(self.demo.wait(timeout=30), 130)
        screen.stop()
        out = screen.snapshot().decode("utf-8", "replace")
        self.assertIn("The door ended with status 130.", out)
        self.assertNotIn("Dialing:", out)
        root = self.finished_sample(out)
        self.assertEqual(read(os.path.join(root, "door", "zelkver")), b"")
        users = read(os.path.join(root, "main", "USERS"))
        size = sample_bbs.USER_RECORD_SIZE
        self.assertEqual(users[(sample_bbs.NEW_USER_RECORD - 1) * size + 107],
                         sample_bbs.NEW_USER_LEVEL)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])
