"""The speed of answering: how long a typed key takes to come back as its echo.

Runs the built door for a caller on a pseudo-terminal modem behind `com1` (its
console on a second pseudo-terminal, drained by cat) and, at the number-entry
prompts of a real run, types keys one at a time: each key is written to the
modem's master and timed until its echo is read back there. A long answer is
fine at every prompt (the area code takes the first three digits of one); each
read gets 250 keys, within the 255 characters an answer takes (a key past
them has no echo) and well inside its 30-second limit, then Enter; the
long-distance question gets an N first and the confirmation an R, which starts
the entry afresh, so the run goes on for as long as keys are wanted.

Next to it, the same figure for the floor: a minimal C program doing the door's
work per key (bench/echo_floor.c: wait in ppoll, read, echo upper-cased to its
serial pseudo-terminal and to a console pseudo-terminal of its own, also
drained by cat), built with cc into a temporary directory. Door and floor are
timed alternately key by key, the first of the two changing every key, so that
both meet the same load. Prints the median and the 99th percentile of both,
the ratio of the medians, and the door's processor time over the wall time of
its run. Goal: the door's median within 1.1 times the floor's, its 99th
percentile under 1 ms.

    PYTHONPATH=tests/e2e:tools python3 bench/echo_latency.py --tolvane build/default/tolvane [--keys 10000]
"""

import argparse
import errno
import os
import pty
import select
import shutil
import signal
import statistics
import subprocess
import tempfile
import time
import types

import ptyutil
import scenario
from scenario import LINE, MENU_PROMPT, PAUSE_TEXT

HERE = os.path.dirname(os.path.abspath(__file__))

# Within the door's answer limit of 255 characters: every key is echoed.
KEYS_PER_READ = 250
ECHO_WAIT = 0.5
P99_GOAL_US = 1000
MEDIAN_RATIO_GOAL = 1.1
# The prompts of number entry in their order, with the key that must come
# first in the answer: N for the long-distance question, R (re-enter) at the
# confirmation, which leads back to the area code.
PROMPTS = [(LINE[5], b""), (LINE[7], b""), (LINE[9], b""), (LINE[10], b"N"), (LINE[14], b"R")]
DIGITS = b"0123456789"


class Master:
    """The master side of a pseudo-terminal, read directly by the timing loop."""

    def __init__(self, fd, name):
        self.fd = fd
        self.name = name
        self.seen = bytearray()

    def expect(self, text, timeout):
        """Reads until `text` has arrived; drops what came before and with it."""
        deadline = time.monotonic() + timeout
        while text not in self.seen:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.fd], [], [], max(left, 0))
            if not ready:
                raise SystemExit(f"{self.name}: {text!r} did not arrive; got "
                                 f"{bytes(self.seen[-200:])!r}")
            try:
                self.seen += os.read(self.fd, 4096)
            except OSError as e:
                if e.errno != errno.EIO:
                    raise
                time.sleep(0.01)  # the door has not opened its side yet
        del self.seen[:self.seen.index(text) + len(text)]

    def round_trip(self, key):
        """Nanoseconds from writing `key` to reading its echo; None when no echo
        came (the key was typed before the read began and was discarded)."""
        start = time.perf_counter_ns()
        os.write(self.fd, key)
        got = b""
        while len(got) < len(key):
            ready, _, _ = select.select([self.fd], [], [], ECHO_WAIT)
            if not ready:
                return None
            got += os.read(self.fd, 64)
        end = time.perf_counter_ns()
        if got != key:
            raise SystemExit(f"{self.name}: echo {got!r} for {key!r}")
        return end - start

    def timed_key(self, key):
        """Times one key; a key without an echo is typed again."""
        for _ in range(5):
            t = self.round_trip(key)
            if t is not None:
                return t
        raise SystemExit(f"{self.name}: no echo of {key!r}")

    def timed_keys(self, keys):
        return [self.timed_key(keys[i:i + 1]) for i in range(len(keys))]


def timed_alternately(door, floor, keys, door_times, floor_times):
    """Types each key of `keys` at the door and at the floor, one right after
    the other, the door first at even keys and the floor first at odd ones."""
    for i in range(len(keys)):
        key = keys[i:i + 1]
        if i % 2 == 0:
            door_times.append(door.timed_key(key))
            floor_times.append(floor.timed_key(key))
        else:
            floor_times.append(floor.timed_key(key))
            door_times.append(door.timed_key(key))


def build_floor(directory):
    compiler = os.environ.get("CC", "cc")
    if shutil.which(compiler) is None:
        raise SystemExit(f"no C compiler {compiler!r} to build the floor")
    program = os.path.join(directory, "echo_floor")
    subprocess.run([compiler, "-O2", "-o", program, os.path.join(HERE, "echo_floor.c")],
                   check=True)
    return program


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


def report(name, times):
    """Prints the figures of one side; gives its median and 99th percentile in us."""
    us = [t / 1000 for t in times]
    print(f"{name:6} {len(us)} keys: median {statistics.median(us):7.1f} us, "
          f"99th percentile {percentile(us, 99):7.1f} us, slowest {max(us):8.1f} us")
    return statistics.median(us), percentile(us, 99)


def measure(binary, keys):
    with tempfile.TemporaryDirectory(prefix="tolvane-bench-") as root:
        floor_program = build_floor(root)
        bbs = scenario.Bbs(root, b"2400 ")
        modem_master, modem_slave = pty.openpty()
        os.symlink(os.ttyname(modem_slave), os.path.join(bbs.node, "com1"))
        os.close(modem_slave)  # only the door holds it, as a port is held
        console_master, console_slave = pty.openpty()
        console = types.SimpleNamespace(slave=console_slave)  # what start_door needs
        drain = subprocess.Popen(["cat"], stdin=console_master, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        floor_master, floor_slave = pty.openpty()
        floor_path = os.ttyname(floor_slave)
        floor_console_master, floor_console_slave = pty.openpty()
        floor_drain = subprocess.Popen(["cat"], stdin=floor_console_master,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        floor = subprocess.Popen([floor_program, floor_path, os.ttyname(floor_console_slave)])
        os.close(floor_slave)
        os.close(floor_console_slave)

        door_side = Master(modem_master, "door")
        floor_side = Master(floor_master, "floor")
        door_times, floor_times = [], []
        started = time.monotonic()
        door = ptyutil.start_door(binary, bbs.config, console, cwd=root)
        try:
            door_side.expect(PAUSE_TEXT, 10)
            time.sleep(1.5)  # the pause discards what came in its first second
            os.write(modem_master, b"\r")
            door_side.expect(MENU_PROMPT, 10)
            time.sleep(0.1)
            door_side.timed_keys(b"C")
            os.write(modem_master, b"\r")
            time.sleep(0.2)  # the floor starts up meanwhile
            floor_side.timed_keys(b"0")  # the floor's own first key, not counted
            prompt = 0
            while len(door_times) < keys:
                text, first = PROMPTS[prompt]
                door_side.expect(text, 10)
                time.sleep(0.05)  # the door begins its read
                count = min(KEYS_PER_READ, keys - len(door_times))
                answer = (first + DIGITS * (count // len(DIGITS) + 1))[:count]
                timed_alternately(door_side, floor_side, answer, door_times, floor_times)
                os.write(modem_master, b"\r")
                prompt = (prompt + 1) % len(PROMPTS)
            ended = time.monotonic()
            door.send_signal(signal.SIGTERM)
            _, status, usage = os.wait4(door.pid, 0)
            door.returncode = os.waitstatus_to_exitcode(status)
        finally:
            if door.returncode is None:
                door.kill()
                door.wait()
            door.stderr.close()
            os.close(modem_master)
            os.close(floor_master)
            floor.wait()
            os.close(floor_console_master)
            floor_drain.wait()
            os.close(console_slave)
            os.close(console_master)
            drain.wait()
        return door_times, floor_times, usage.ru_utime + usage.ru_stime, ended - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvane", required=True, help="the built door binary")
    parser.add_argument("--keys", type=int, default=10000)
    args = parser.parse_args()
    door_times, floor_times, cpu, wall = measure(os.path.abspath(args.tolvane), args.keys)

    door_median, door_p99 = report("door", door_times)
    floor_median, floor_p99 = report("floor", floor_times)
    ratio = door_median / floor_median
    print(f"median, door over floor: {ratio:.2f}x; 99th percentile, door over floor: "
          f"{door_p99 / floor_p99:.2f}x")
    print(f"door processor time {cpu * 1000:.1f} ms over {wall:.2f} s of its run "
          f"({100 * cpu / wall:.2f} %)")
    met = door_p99 < P99_GOAL_US and ratio <= MEDIAN_RATIO_GOAL
    print(f"goal (median at most {MEDIAN_RATIO_GOAL}x the floor's, 99th percentile under "
          f"{P99_GOAL_US} us): {'met' if met else 'missed'}")


if __name__ == "__main__":
    main()
