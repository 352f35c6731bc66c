"""How late the fixed waits end: the common exit's two 2-second waits, seen on
the serial pseudo-terminal.

Runs the built door with a caller on a modem (a pseudo-terminal as `com1`), the
caller answering the pause and the menu ("A") at once, so that the run goes
through the common exit: 2 seconds, CR LF to the caller, 2 seconds, "Returning
to PCBoard.". A reader thread stamps every byte that arrives on the modem side
with the monotonic clock. Reported per run: the first wait, from the menu
answer's Enter sent to the door to the CR LF (it holds the door's reading of the
answer too), and the second, from the CR LF to "Returning", which the door sends
around nothing but the wait; then the best of the runs. The goal is that each
wait lasts between 1.9998 and 2.001 seconds.

    python3 bench/wait_lateness.py --tolvane build/default/tolvane [--runs 3]
"""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import ptyutil  # noqa: E402

RETURNING = b"Returning to PCBoard."


class StampedReader:
    """Every chunk from a pseudo-terminal master with the time it arrived."""

    def __init__(self, fd):
        self.fd = fd
        self.chunks = []
        self.done = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.done:
            ready, _, _ = select.select([self.fd], [], [], 0.02)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                time.sleep(0.005)
                continue
            self.chunks.append((time.monotonic(), chunk))

    def text(self):
        return b"".join(c for _, c in self.chunks)

    def time_of(self, text, start=0):
        """When the first byte of `text` at or after offset `start` arrived."""
        at = self.text().find(text, start)
        if at < 0:
            return None, -1
        offset = 0
        for stamp, chunk in self.chunks:
            if offset + len(chunk) > at:
                return stamp, at
            offset += len(chunk)
        return None, -1


def one_run(binary):
    with tempfile.TemporaryDirectory(prefix="tolvane-bench-") as root:
        master, slave = os.openpty()
        slave_path = os.ttyname(slave)
        os.close(slave)
        config = ptyutil.make_bbs(root, b"2400", [b"Welcome."], serial_target=slave_path)
        reader = StampedReader(master)
        try:
            door = subprocess.Popen([binary, config], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    cwd=root, env=dict(os.environ, LC_ALL="C.UTF-8"),
                                    start_new_session=True)
            deadline = time.monotonic() + 20
            while ptyutil.PAUSE_TEXT not in reader.text():
                if time.monotonic() > deadline:
                    raise SystemExit("the pause never came")
                time.sleep(0.01)
            time.sleep(1.2)  # the pause throws away what comes in its first second
            os.write(master, b"\r")
            while b"PCBoard " not in reader.text():
                time.sleep(0.01)
            time.sleep(0.2)
            # A piece is everything the link had waiting: the Enter goes alone.
            os.write(master, b"A")
            time.sleep(0.2)
            sent_at = time.monotonic()
            os.write(master, b"\r")
            if door.wait(timeout=20) != 0:
                raise SystemExit(f"the door ended with status {door.returncode}")
            time.sleep(0.1)
        finally:
            reader.done = True
            reader.thread.join()
            os.close(master)
        text = reader.text()
        answer_end = text.rfind(b"PCBoard A") + len(b"PCBoard A")
        crlf_at, crlf_pos = reader.time_of(b"\r\n", answer_end)
        returning_at, _ = reader.time_of(RETURNING, crlf_pos)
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
