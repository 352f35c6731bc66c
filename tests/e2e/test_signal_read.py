"""End to end: a terminating signal while the door waits for an answer.

A local login reaches the area-code prompt (the log has its header by then);
then, in parallel cases: SIGHUP and SIGTERM sent with kill, Ctrl-C typed at
the console (the terminal sends SIGINT), and the console's pseudo-terminal hung
up (its master closed: the door, as the session leader of that terminal, gets
SIGHUP, and its attempt to give the terminal back fails and is ignored).
Checked: exit status 128 plus the signal's number within a second, nothing
more shown after the prompt, the terminal given back as it was (when it still
exists), and nothing more written: the log holds its header only and no other
file changed.
"""

import signal
import tempfile
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess, check_ends_with
from scenario import LINE, LOG_HEADER, Bbs, Dialogue, check_bytes, check_files

OLD_LOG = b"An earlier run's last line\r\n"


def run_case(name, binary, how, signal_number):
    with tempfile.TemporaryDirectory(prefix="tolvane-signal-") as root:
        console, _ = scenario.peers(with_modem=False)
        console_open = True
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root)
            try:
                sysop = Dialogue(console)
                sysop.front_screens(b"C")
                sysop.expect(LINE[5])
                console.type_keys(b"21")
                time.sleep(0.3)  # the door is blocked in its wait for the next key
                shown = console.received()
                sent_at = time.monotonic()
                if how == "kill":
                    door.signal(signal_number)
                elif how == "ctrl-c":
                    console.send_ignored(b"\x03")
                else:
                    console.close()
                    console_open = False
                door.wait(timeout=10)
            finally:
                door.kill()
            door.check_status(128 + signal_number)
            assert door.ended_mono - sent_at <= 1.0, (
                f"the door ended {door.ended_mono - sent_at:.2f} s after the signal")
            if console_open:
                check_ends_with("console", console.received(), LINE[5] + b" 21")
                check_bytes("console after the signal", console.received()[len(shown):], b"")
                assert console.mode() == mode_before, (mode_before, console.mode())
            check_bytes("log", ptyutil.read(bbs.log), OLD_LOG + LOG_HEADER)
            check_files(bbs, {bbs.log})
        finally:
            if console_open:
                console.close()


def main():
    binary = ptyutil.tolvane_binary()
    faultutil.main([
        ("SIGHUP by kill", binary, "kill", signal.SIGHUP),
        ("SIGTERM by kill", binary, "kill", signal.SIGTERM),
        ("Ctrl-C at the console", binary, "ctrl-c", signal.SIGINT),
        ("the console hung up", binary, "hang-up", signal.SIGHUP),
    ], run_case)


if __name__ == "__main__":
    main()
