"""End to end: terminating signals during the commit of a verification.

A local login reaches the password prompt and types the right password; from
the moment its Enter is typed (or a few milliseconds earlier or later) SIGHUP,
SIGTERM, SIGQUIT or SIGUSR1, or SIGQUIT and SIGUSR1 in turn, is sent every
millisecond until the door ends. The commit holds the signals from the
verified-numbers line to the door-information value, so each run ends one of
two ways: nothing committed, or all three files committed, never part of it.
Checked in every run: exit status 128 plus the number of one of the signals
sent (0 would only be right had the door ended first), the three files either
all as before or all committed, the log its header with at most the whole
success entry after it, the terminal given back as it was, and which outcome
came.
"""

import signal
import tempfile
import threading
import time

import faultutil
import ptyutil
import scenario
from faultutil import DoorProcess, check_commit
from scenario import (LOG_HEADER, OTHER_VERIFIED, PASSWORD, Bbs, Dialogue, check_files,
                      match_stamped, read, verified_local_entry)

OLD_LOG = b"An earlier run's last line\r\n"
# Milliseconds between the password's Enter and the first signal; the storm of
# the negative one begins before the Enter, so that the door ends at the
# password's read with nothing committed.
STORM_DELAYS = (-2, 0, 1, 2, 5)
outcomes = []
outcomes_lock = threading.Lock()


def run_case(name, binary, signal_numbers, delay_ms):
    with tempfile.TemporaryDirectory(prefix="tolvane-signal-") as root:
        console, _ = scenario.peers(with_modem=False)
        try:
            bbs = Bbs(root, b"Local", log=OLD_LOG)
            mode_before = console.mode()
            door = DoorProcess(binary, bbs.config, console.slave, root)
            sent = [0]

            def storm():
                time.sleep(max(delay_ms, 0) / 1000)
                while door.signal(signal_numbers[sent[0] % len(signal_numbers)]):
                    sent[0] += 1
                    time.sleep(0.001)

            try:
                sysop = Dialogue(console)
                faultutil.local_run_to_password(sysop)
                console.type_keys(PASSWORD, masked=True)
                storm_thread = threading.Thread(target=storm)
                if delay_ms < 0:
                    storm_thread.start()
                    time.sleep(-delay_ms / 1000)
                    console.press_enter()
                else:
                    console.press_enter()
                    storm_thread.start()
                door.wait(timeout=15)
                storm_thread.join()
            finally:
                door.kill()
            assert door.status in (0, *(128 + s for s in signal_numbers)), (
                f"exit status {door.status}; stderr {door.stderr!r}")
            assert sent[0] > 0
            assert console.mode() == mode_before, (mode_before, console.mode())

            committed = read(bbs.zelkver) != OTHER_VERIFIED
            check_commit(bbs, door, verified=committed, user_record=committed,
                         door_info=committed)
            log = read(bbs.log)
            entry = [] if log == OLD_LOG + LOG_HEADER else verified_local_entry()
            assert committed or not entry, "a success entry without the commit"
            match_stamped("log", log, [OLD_LOG, LOG_HEADER, *entry], door.started_at,
                          door.ended_at)
            check_files(bbs, {bbs.log, bbs.zelkver, bbs.users, bbs.info})
            with outcomes_lock:
                outcomes.append((name, "committed" if committed else "nothing committed",
                                 "with the success entry" if entry else "", sent[0],
                                 door.status))
        finally:
            console.close()


def main():
    binary = ptyutil.tolvane_binary()
    storms = [(signal.SIGHUP,), (signal.SIGTERM,), (signal.SIGQUIT,), (signal.SIGUSR1,),
              (signal.SIGQUIT, signal.SIGUSR1)]
    cases = [(f"{' and '.join(s.name for s in storm)} from {abs(d)} ms "
              f"{'before' if d < 0 else 'after'} Enter", binary, storm, d)
             for storm in storms for d in STORM_DELAYS]
    failures = faultutil.run_cases(cases, run_case)
    for name, outcome, entry, sent, status in sorted(outcomes):
        print(f"     {name}: {outcome} {entry} ({sent} signals sent, status {status})")
    raise SystemExit(1 if failures else 0)


if __name__ == "__main__":
    main()
