"""End to end: rotating the activity log.

The door opens the log by its path once per run, when the run gets past the
menu, and appends to that open file until it ends. So a log renamed while a
run is in progress gets the rest of that run's entries, and the next run
creates a new log at the configured path. Two local logins, each aborted at the
confirmation: the first has its log renamed once its header is written, the
second runs after the rename.
"""

import os
import time

import scenario
from scenario import DATE, LOG_HEADER, TIME, Dialogue, DoorRun, match_stamped, name_entry


def aborted_run(binary, bbs, console, rename_to=None):
    """One local login, aborted at the confirmation; with `rename_to`, the log
    is renamed as soon as the run has written its header. Gives the run."""
    with DoorRun(binary, bbs, console) as door:
        sysop = Dialogue(console)
        sysop.pos = len(console.received())
        sysop.front_screens(b"C")
        if rename_to is not None:
            deadline = time.monotonic() + 10
            while not os.path.exists(bbs.log) or scenario.read(bbs.log) != LOG_HEADER:
                assert time.monotonic() < deadline, "the run wrote no log header"
                time.sleep(0.05)
            os.rename(bbs.log, rename_to)
        sysop.number_entry(b"212", b"555", b"1234", b"N", confirm=b"A")
        door.wait(timeout=30)
    door.check_ended(0)
    return door


def run(binary):
    with scenario.modem_bbs(b"Local", log=None) as (bbs, console, _):
        rotated = bbs.log + ".1"
        aborted = name_entry(DATE, b" ", TIME, b" 212 555 1234 N Aborted")

        first = aborted_run(binary, bbs, console, rename_to=rotated)
        assert not os.path.exists(bbs.log), "the run in progress opened the log again"
        match_stamped("renamed log", scenario.read(rotated), [LOG_HEADER, *aborted],
                      first.started, first.ended)

        second = aborted_run(binary, bbs, console)
        match_stamped("new log", scenario.read(bbs.log), [LOG_HEADER, *aborted],
                      second.started, second.ended)
        match_stamped("renamed log", scenario.read(rotated), [LOG_HEADER, *aborted],
                      first.started, first.ended)


if __name__ == "__main__":
    scenario.main(run)
