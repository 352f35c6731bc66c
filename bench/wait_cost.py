"""What waiting costs: the processor time the door uses while it waits.

Runs the built door on a sample BBS with a local login, its console on a
pseudo-terminal, and answers the pause and the menu ("A") at once, so that the
run is almost all waiting: 1 second after the pause text, then the common
exit's 2 + 2 seconds. Measures the door's user and system time (from wait4)
against the wall time of the run and prints both and their ratio. The goal is
a ratio under 0.5 %: a door that spins would use the whole processor instead.

    PYTHONPATH=tests/e2e:tools python3 bench/wait_cost.py --tolvane build/default/tolvane [--runs 3]
"""

import argparse
import os
import subprocess
import tempfile
import time

from hayes_modem import Console
from scenario import PAUSE_TEXT, Bbs

GOAL = 0.005


def one_run(binary):
    with tempfile.TemporaryDirectory(prefix="tolvane-bench-") as root:
        bbs = Bbs(root, b"Local")
        terminal = Console()
        try:
            env = dict(os.environ, LC_ALL="C.UTF-8")
            # The door itself is the child (no launcher), so that wait4 measures
            # the door alone.
            start = time.monotonic()
            door = subprocess.Popen([binary, bbs.config], stdin=terminal.slave,
                                    stdout=terminal.slave, stderr=subprocess.DEVNULL,
                                    cwd=root, env=env, start_new_session=True)
            terminal.wait_for(PAUSE_TEXT, 10)
            # Console keys are not discarded: the pause's Enter and the menu's
            # answer can be typed ahead.
            os.write(terminal.master, b"\rA\r")
            _, status, usage = os.wait4(door.pid, 0)
            wall = time.monotonic() - start
            # Reaped here: Popen must not wait for it again.
            door.returncode = os.waitstatus_to_exitcode(status)
            if door.returncode != 0:
                raise SystemExit(f"the door ended with status {door.returncode}")
            return usage.ru_utime + usage.ru_stime, wall
        finally:
            terminal.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvane", required=True, help="the built door binary")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.abspath(args.tolvane)

    total_cpu = total_wall = 0.0
    for i in range(args.runs):
        cpu, wall = one_run(binary)
        total_cpu += cpu
        total_wall += wall
        print(f"run {i + 1}: cpu {cpu * 1000:8.2f} ms  wall {wall:6.3f} s  "
              f"ratio {cpu / wall:.4%}")
    ratio = total_cpu / total_wall
    verdict = "goal met" if ratio < GOAL else "GOAL MISSED"
    print(f"all:   cpu {total_cpu * 1000:8.2f} ms  wall {total_wall:6.3f} s  "
          f"ratio {ratio:.4%}  (goal < {GOAL:.1%}: {verdict})")


if __name__ == "__main__":
    main()
