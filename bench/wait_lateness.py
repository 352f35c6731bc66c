"""How late the fixed waits end: the common exit's two 2-second waits, seen on
the serial pseudo-terminal.

Runs the built door with a caller on a modem (a pseudo-terminal as `com1`), the
caller answering the pause and the menu ("A") at once, so that the run goes
through the common exit: 2 seconds, CR LF to the caller, 2 seconds, "Returning
to PCBoard.". The modem's recorder stamps every byte that arrives on the modem
side with the monotonic clock. Reported per run: the first wait, from the menu
answer's Enter sent to the door to the CR LF (it holds the door's reading of the
answer too), and the second, from the CR LF to "Returning", which the door sends
around nothing but the wait; then the best of the runs. The goal is that each
wait lasts between 1.9998 and 2.001 seconds.

    PYTHONPATH=tests/e2e:tools python3 bench/wait_lateness.py --tolvane build/default/tolvane [--runs 3]
"""

import argparse
import os
import subprocess
import tempfile
import time

from hayes_modem import HayesModem
from scenario import MENU_PROMPT, PAUSE_TEXT, RETURNING, Bbs


def one_run(binary):
    with tempfile.TemporaryDirectory(prefix="tolvane-bench-") as root:
        modem = HayesModem()
        try:
            bbs = Bbs(root, b"2400 ")
            modem.link(bbs.node)
            door = subprocess.Popen([binary, bbs.config], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    cwd=root, env=dict(os.environ, LC_ALL="C.UTF-8"),
                                    start_new_session=True)
            at = modem.wait_for(PAUSE_TEXT, 20)
            time.sleep(1.2)  # the pause throws away what comes in its first second
            modem.press_enter()
            at = modem.wait_for(MENU_PROMPT, 20, at)
            # A piece is everything the link had waiting: the Enter goes alone.
            modem.type_keys(b"A")
            answer_end = modem.position()
            time.sleep(0.2)
            sent_at = time.monotonic()
            modem.press_enter()
            if door.wait(timeout=20) != 0:
                raise SystemExit(f"the door ended with status {door.returncode}")
            time.sleep(0.1)
            crlf_end = modem.wait_for(b"\r\n", 1, answer_end)
            returning_end = modem.wait_for(RETURNING, 1, crlf_end)
            crlf_at = modem.arrival_time(crlf_end - 2)
            returning_at = modem.arrival_time(returning_end - len(RETURNING))
        finally:
            modem.close()
        return crlf_at - sent_at, returning_at - crlf_at


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvane", required=True, help="the built door binary")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    binary = os.path.abspath(args.tolvane)
    firsts, seconds = [], []
    for i in range(args.runs):
        first, second = one_run(binary)
        firsts.append(first)
        seconds.append(second)
        print(f"run {i + 1}: first wait {first:.6f} s, second wait {second:.6f} s")
    best_first = min(firsts, key=lambda w: abs(w - 2))
    best_second = min(seconds, key=lambda w: abs(w - 2))
    ok = all(1.9998 <= w <= 2.001 for w in (best_first, best_second))
    print(f"best: first {best_first:.6f} s, second {best_second:.6f} s "
          f"(goal 1.9998 to 2.001 s: {'met' if ok else 'MISSED'})")


if __name__ == "__main__":
    main()
