"""How long `tolvane-verified CONFIG remove` holds the doors' lock on a large
verified-numbers list.

Writes a door directory whose zelkver holds RECORDS records (1,000,000 by
default, about 44 MiB) with the number to remove at the start, in the middle and
at the end, and runs the real program on it while a probe process stands for a
door: it takes and releases the same exclusive POSIX record lock every
millisecond, as a node's append would, and records how long each take waited.
The longest wait is the time the removal held the lock (the doors give up after
10 s). --runs runs, each on a fresh copy of the list written to disk first;
the median time of the removal and the longest wait over all runs.

    PYTHONPATH=tests/e2e:tools python3 bench/verified_remove_bench.py --binary build/default/tools/verified/tolvane-verified
"""

import argparse
import fcntl
import multiprocessing
import os
import shutil
import subprocess
import tempfile
import time

NUMBER = "212-555-0123"


def write_board(root, records):
    door = os.path.join(root, "door")
    os.makedirs(door)
    lines = ["; not used"] * 23
    lines[0] = door
    with open(os.path.join(root, "tolvane.cfg"), "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode())
    positions = {0, records // 2, records - 1}
    with open(os.path.join(door, "zelkver"), "wb") as f:
        for i in range(records):
            number = NUMBER if i in positions else f"{300 + i // 10000:03d}-555-{i % 10000:04d}"
            f.write(f'"{number}","CALLER {i:07d}","12-23-2026"\r\n'.encode())
    return os.path.join(root, "tolvane.cfg"), os.path.join(door, "zelkver")


def probe(path, stop, result):
    """A door's lock, taken and released every millisecond; the longest wait."""
    longest = 0.0
    with open(path, "r+b") as f:
        while not stop.is_set():
            started = time.monotonic()
            fcntl.lockf(f, fcntl.LOCK_EX)
            longest = max(longest, time.monotonic() - started)
            fcntl.lockf(f, fcntl.LOCK_UN)
            time.sleep(0.001)
    result.value = longest


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="tolvane-bench-") as root:
        config, path = write_board(os.path.join(root, "board"), args.records)
        size = os.path.getsize(path)
        pristine = os.path.join(root, "zelkver.pristine")
        shutil.copyfile(path, pristine)
        runs = []
        for _ in range(args.runs):
            shutil.copyfile(pristine, path)
            os.sync()  # a list long on disk: the removal's fsync writes only its records
            stop = multiprocessing.Event()
            longest = multiprocessing.Value("d", 0.0)
            door = multiprocessing.Process(target=probe, args=(path, stop, longest))
            door.start()
            time.sleep(0.2)
            started = time.monotonic()
            done = subprocess.run([args.binary, config, "remove", NUMBER], capture_output=True,
                                  text=True)
            elapsed = time.monotonic() - started
            stop.set()
            door.join()
            if done.returncode != 0 or done.stdout.count("Removed") != 3:
                raise SystemExit(f"the removal failed: {done.stdout}{done.stderr}")
            runs.append((elapsed, longest.value))
            print(f"removal {elapsed * 1000:.1f} ms, the door's longest wait for the lock "
                  f"{longest.value * 1000:.1f} ms")
        times = sorted(r[0] for r in runs)
        print(f"{args.records} records ({size / 2**20:.1f} MiB), {args.runs} runs: removal "
              f"{times[len(times) // 2] * 1000:.1f} ms (median), the door's longest wait for the "
              f"lock {max(r[1] for r in runs) * 1000:.1f} ms")


if __name__ == "__main__":
    main()
