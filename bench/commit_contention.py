#!/usr/bin/env python3
"""Commit benchmark: the verification's commit among readers and other commits.

Builds boards in a temporary directory (every node a configuration directory of
its own with its door-information file; the door directory with its lists, the
host user file and the activity log shared) and runs the real door, a local
login on a pseudo-terminal console per node, up to the password prompt. The
time measured is a commit's: from the password's Enter to the arrival of "You
are now verified!" on that node's console. Three settings, in one run:

- alone: one node, a short verified-numbers list, --rounds times (the median is
  "one commit's time measured alone");
- together: --nodes nodes (16) press Enter at the same instant; each one's
  commit time, their median and maximum, and the gaps between successive
  completions;
- among readers: a verified-numbers list of --large records (10,000,000, about
  450 MB) with two and with four other processes screening a number that is not
  listed in a loop (bench/screening_bench, the door's own screening, a whole
  process each time, so each reads the whole list under its shared lock), and
  one of --medium records (1,000,000) with four; the commit must succeed, and
  at 1,000,000 records within 0.1 s.

Last, `tolvane-verified remove` of a number whose record holds a name of --name
bytes (100 MB): its status and peak resident memory (bench/peak_rss.c, built
with cc), goal under 16 MiB.

    cmake --preset default && cmake --build --preset default
    PYTHONPATH=tests/e2e:tools python3 bench/commit_contention.py --tolvane build/default/tolvane \\
        --screener build/default/bench/screening_bench \\
        --verified build/default/tools/verified/tolvane-verified

Each door run spends some 17 s in the front screens and the notice's wait before
its password; the whole benchmark takes a few minutes and about 1 GB of disk
under $TMPDIR.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import faultutil
import scenario
from host_records import door_info, user_record
from scenario import (CRLF, LOCAL_SUCCESS, NEW_USER_LEVEL, OTHER_VERIFIED, TEXT_LINES, WELCOME,
                      ZELKAL, ZELKNAL_OPEN, ZELKTIME, Dialogue)

HERE = os.path.dirname(os.path.abspath(__file__))

NOT_LISTED = "999-999-9999"  # the readers' number: never in a generated list
FIRST_RECORD = 2  # the sysop's record is 1


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def caller(i):
    """Password, number parts and name of node i's caller (record FIRST_RECORD + i)."""
    line = f"{1000 + i:04d}".encode()
    return f"PW{i:02d}K".encode(), (b"212", b"555", line), f"CALLER {i:02d}".encode()


def write_list(path, records):
    """A verified-numbers list of `records` records, none of them a caller's."""
    with open(path, "wb") as f:
        f.write(OTHER_VERIFIED)
        chunk = []
        for i in range(records - 1):
            chunk.append(b'"%03d-555-%04d","CALLER %07d","12-23-2026"\r\n'
                         % (300 + i // 10000 % 600, i % 10000, i))
            if len(chunk) == 100_000:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))


def make_board(root, nodes, records):
    """The shared files and `nodes` node directories; gives the door directory
    and the nodes' configuration paths."""
    door = os.path.join(root, "door")
    os.makedirs(door)
    write(os.path.join(door, "welcome"), b"".join(line + CRLF for line in WELCOME))
    write(os.path.join(door, "zelknal"), ZELKNAL_OPEN)
    write(os.path.join(door, "zelkal"), ZELKAL)
    write(os.path.join(door, "zelktime"), ZELKTIME)
    write(os.path.join(door, "zelktext"), b"".join(TEXT_LINES[n] + CRLF for n in range(1, 29)))
    write_list(os.path.join(door, "zelkver"), records)
    users = os.path.join(root, "users")
    records_ = [user_record(b"SYSOP", b"NEW YORK, NY", b"BOSS", b"212-555-0100", 110, b"", b" ")]
    for i in range(nodes):
        password, _, name = caller(i)
        records_.append(user_record(name, b"BROOKLYN, NY", password, b"212-555-%04d" % (1000 + i),
                                    NEW_USER_LEVEL, b"", b" "))
    write(users, b"".join(records_))
    log = os.path.join(root, "tolvane.log")
    configs = []
    for i in range(nodes):
        node = os.path.join(root, f"node{i:02d}")
        os.makedirs(node)
        info = os.path.join(node, "pcboard.sys")
        write(info, door_info(b"Local", FIRST_RECORD + i, caller(i)[0]))
        config = os.path.join(node, "tolvane.cfg")
        write(config, scenario.config_text(door, info, users, log))
        configs.append(config)
    return door, configs


def commit_times(binary, root, configs):
    """Runs one door per configuration up to the password prompt, presses every
    Enter at one instant, and gives each commit's (Enter, success) monotonic
    times, in the nodes' order."""
    ready = threading.Barrier(len(configs))
    results = [None] * len(configs)
    errors = []

    def node(i, config):
        console = scenario.Console()
        try:
            door = faultutil.DoorProcess(binary, config, console.slave, root)
            try:
                password, number, _ = caller(i)
                sysop = Dialogue(console)
                faultutil.local_run_to_password(sysop, number=number)
                console.type_keys(password, masked=True)
                ready.wait(timeout=120)
                mark = console.position()
                entered = time.monotonic()
                console.press_enter()
                end = console.wait_for(LOCAL_SUCCESS, timeout=30, start=mark)
                results[i] = (entered, console.arrival_time(end - 1))
                door.wait(timeout=30)
            finally:
                door.kill()
            door.check_status(0)
        except Exception as e:  # reported with the node's number
            errors.append(f"node {i}: {e}")
            ready.abort()
        finally:
            console.close()

    threads = [threading.Thread(target=node, args=(i, c)) for i, c in enumerate(configs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("; ".join(errors))
    return results


class Readers:
    """`count` processes screening NOT_LISTED against `door` in a loop."""

    def __init__(self, screener, door, count):
        self.stop = threading.Event()
        self.runs = 0
        self.failures = []
        self.threads = [threading.Thread(target=self._loop, args=(screener, door))
                        for _ in range(count)]
        for t in self.threads:
            t.start()

    def _loop(self, screener, door):
        while not self.stop.is_set():
            r = subprocess.run([screener, door, NOT_LISTED], stdin=subprocess.DEVNULL,
                               capture_output=True)
            if r.returncode != 0 or not r.stdout.startswith(b"allowed"):
                self.failures.append(r.stdout + r.stderr)
            self.runs += 1

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join()


def ms(seconds):
    return f"{seconds * 1000:.1f} ms"


def alone_and_together(args, base):
    alone = []
    for _ in range(args.rounds):
        with tempfile.TemporaryDirectory(prefix="tolvane-commit-", dir=base) as root:
            _, configs = make_board(root, 1, 2)
            (entered, done), = commit_times(args.tolvane, root, configs)
            alone.append(done - entered)
    one = statistics.median(alone)
    print(f"alone: median {ms(one)} of {args.rounds} ({', '.join(ms(t) for t in alone)})")

    with tempfile.TemporaryDirectory(prefix="tolvane-commit-", dir=base) as root:
        _, configs = make_board(root, args.nodes, 2)
        results = commit_times(args.tolvane, root, configs)
    times = sorted(done - entered for entered, done in results)
    start = min(entered for entered, _ in results)
    completions = sorted(done - start for _, done in results)
    gaps = [b - a for a, b in zip(completions, completions[1:])]
    print(f"{args.nodes} at once: median {ms(statistics.median(times))}, maximum "
          f"{ms(times[-1])} ({times[-1] / one:.1f} times alone; goal at most {args.nodes})")
    print(f"  completions after the first Enter: {', '.join(ms(t) for t in completions)}")
    print(f"  gaps between successive completions: largest {ms(max(gaps))}, median "
          f"{ms(statistics.median(gaps))}")


def among_readers(args, base, records, reader_counts, goal):
    with tempfile.TemporaryDirectory(prefix="tolvane-commit-", dir=base) as root:
        started = time.monotonic()
        door, configs = make_board(root, 1, records)
        size = os.path.getsize(os.path.join(door, "zelkver"))
        print(f"{records:,} records ({size / 2**20:.0f} MiB) written in "
              f"{time.monotonic() - started:.1f} s")
        screening = time.monotonic()
        r = subprocess.run([args.screener, door, NOT_LISTED], capture_output=True, check=True)
        print(f"  one screening alone: {ms(time.monotonic() - screening)} "
              f"({r.stdout.split()[0].decode()})")
        for count in reader_counts:
            readers = Readers(args.screener, door, count)
            try:
                time.sleep(1)
                try:
                    (entered, done), = commit_times(args.tolvane, root, configs)
                    outcome = ms(done - entered)
                    if goal is not None:
                        met = "met" if done - entered <= goal else "NOT met"
                        outcome += f" (goal within {ms(goal)}: {met})"
                except RuntimeError as e:
                    outcome = f"FAILED: {e}"
            finally:
                readers.end()
            print(f"  with {count} readers in a loop: commit {outcome}; {readers.runs} screenings, "
                  f"{len(readers.failures)} failed")
            reset_caller(root)


def reset_caller(root):
    """The caller back at the new-user level and the list without the last
    verification, so that the next setting verifies again."""
    users = os.path.join(root, "users")
    data = bytearray(open(users, "rb").read())
    data[(FIRST_RECORD - 1) * 400 + 107] = NEW_USER_LEVEL
    write(users, bytes(data))
    zelkver = os.path.join(root, "door", "zelkver")
    with open(zelkver, "r+b") as f:
        f.seek(0, os.SEEK_END)
        size = f.tell()
        f.seek(max(0, size - 200))
        tail = f.read()
        cut = tail.rfind(b"\r\n", 0, len(tail) - 2)
        f.truncate(size - len(tail) + cut + 2)


def removal(args, base):
    with tempfile.TemporaryDirectory(prefix="tolvane-remove-", dir=base) as root:
        peak = os.path.join(root, "peak_rss")
        subprocess.run(["cc", "-O2", "-o", peak, os.path.join(HERE, "peak_rss.c")], check=True)
        door = os.path.join(root, "door")
        os.makedirs(door)
        lines = [b"; not used"] * 23
        lines[0] = door.encode()
        config = os.path.join(root, "tolvane.cfg")
        write(config, b"".join(line + CRLF for line in lines))
        with open(os.path.join(door, "zelkver"), "wb") as f:
            f.write(OTHER_VERIFIED + b'"212-555-0123","')
            piece = b"N" * 2**20
            for _ in range(args.name // len(piece)):
                f.write(piece)
            f.write(b"N" * (args.name % len(piece)) + b'","12-23-2026"\r\n' + OTHER_VERIFIED)
        started = time.monotonic()
        r = subprocess.run([peak, args.verified, config, "remove", "212-555-0123"],
                           capture_output=True)
        took = time.monotonic() - started
        kib = int(r.stderr.split(b"peak-rss-kib")[1].split()[0])
        print(f"remove of a {args.name / 2**20:.0f} MiB name: status {r.returncode}, "
              f"{took:.2f} s, peak {kib / 1024:.1f} MiB (goal under 16 MiB)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvane", required=True)
    parser.add_argument("--screener", required=True)
    parser.add_argument("--verified", required=True)
    parser.add_argument("--nodes", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--large", type=int, default=10_000_000)
    parser.add_argument("--medium", type=int, default=1_000_000)
    parser.add_argument("--name", type=int, default=100 * 2**20)
    args = parser.parse_args()
    for path in (args.tolvane, args.screener, args.verified):
        if not os.access(path, os.X_OK):
            sys.exit(f"not an executable: {path}")
    args.tolvane = os.path.abspath(args.tolvane)
    args.screener = os.path.abspath(args.screener)
    args.verified = os.path.abspath(args.verified)
    base = os.environ.get("TMPDIR") or tempfile.gettempdir()
    removal(args, base)
    alone_and_together(args, base)
    among_readers(args, base, args.medium, (4,), 0.1)
    among_readers(args, base, args.large, (2, 4), None)


if __name__ == "__main__":
    main()
