#!/usr/bin/env python3
"""What a caller who never presses Enter costs: the door's own peak memory while
keys arrive without pause at the menu.

The door runs on a fresh sample BBS with its modem on a pseudo-terminal. The
caller answers the first page, and once the menu's question is shown the
modem's side writes keys (printable letters, no carriage return) as fast as the
pseudo-terminal takes them, for 25 seconds (`--seconds`). The door's own peak
resident memory is VmHWM of /proc/<pid>/status, read every 20 ms while it runs
from the door's exec on (the kernel resets it at exec; samples taken while the
process is still the python launcher it is started from are left out); wait4's ru_maxrss, which does count the launcher, is shown
beside it. The menu's answer ends at its 30-second time-out, when the question
is shown again; the caller then answers A and the door ends through the common
exit.

    PYTHONPATH=tests/e2e:tools python3 bench/answer_flood.py --tolvane build/default/tolvane \
        [--seconds 25] [--count-allocations]

Reported: the keys written, the door's peak memory, the time from the question
to its second showing, what the door echoed to the caller and to the console
after the question, the processor time and the exit status.

With --count-allocations the door runs with bench/alloc_count.c preloaded (built
with cc -shared into a temporary directory), which counts the door's calls of
the C allocator (operator new among them) and of read(2) over the whole run;
both are reported, with the allocations per thousand reads. A door that
allocates at every take from the device shows about one or two per read; one
that reuses its buffers shows the start-up's and the screens' few hundred,
whatever the flood's length.

A sanitizer build keeps freed blocks in its quarantine (256 MiB by default): a
door that allocated at every read would level off at that size plus the shadow,
while one that reuses its buffers stays near its own memory either way;
ASAN_OPTIONS=quarantine_size_mb=8 shows the door's own memory.

Goals: under 8 MiB of the door's own peak memory, flat in the flood's length;
the menu's answer ends at its 30-second time-out; the echo stops at the
answer's limit of 255 characters.
"""

import argparse
import os
import select
import subprocess
import tempfile
import threading
import time

import faultutil
import scenario
from scenario import MENU_PROMPT, PAUSE_TEXT, Dialogue

MIB = 1024 * 1024
HERE = os.path.dirname(os.path.abspath(__file__))


def vm_hwm_kib(pid, binary):
    """The process's peak resident memory in KiB, or None while it is not yet
    the door (the launcher before its exec) and once it has gone."""
    try:
        if os.readlink(f"/proc/{pid}/exe") != binary:
            return None
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError, PermissionError):
        return None
    return None


class PeakWatch:
    """Reads the door's VmHWM every 20 ms until stopped; keeps the highest."""

    def __init__(self, pid, binary):
        self.pid = pid
        self.binary = binary
        self.peak_kib = 0
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            kib = vm_hwm_kib(self.pid, self.binary)
            if kib is not None:
                self.peak_kib = max(self.peak_kib, kib)
                self.samples += 1
            self._stop.wait(0.02)

    def stop(self):
        self._stop.set()
        self._thread.join()


def flood(master, seconds):
    """Writes keys to the pseudo-terminal's master as fast as it takes them;
    gives the bytes written."""
    piece = bytes(b"abcdefghijklmnopqrstuvwxyz"[i % 26] for i in range(4096))
    written = 0
    stop_at = time.monotonic() + seconds
    while True:
        left = stop_at - time.monotonic()
        if left <= 0:
            return written
        _, ready, _ = select.select([], [master], [], min(left, 0.1))
        if ready:
            try:
                written += os.write(master, piece)
            except BlockingIOError:
                pass


def build_counter(directory):
    """Builds bench/alloc_count.c as a shared object in `directory`."""
    compiler = os.environ.get("CC", "cc")
    library = os.path.join(directory, "alloc_count.so")
    subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", library,
                    os.path.join(HERE, "alloc_count.c")], check=True)
    return library


def read_counts(path):
    """The counter's "allocations N reads M", as a dict; empty when the door
    ended without writing it."""
    try:
        with open(path) as f:
            words = f.read().split()
    except FileNotFoundError:
        return {}
    return {words[i]: int(words[i + 1]) for i in range(0, len(words) - 1, 2)}


def run(binary, seconds, counter_dir=None):
    env = None
    counts_path = None
    if counter_dir is not None:
        counts_path = os.path.join(counter_dir, "counts")
        env = {"LD_PRELOAD": build_counter(counter_dir), "ALLOC_COUNT_FILE": counts_path}
    with scenario.modem_bbs(b"2400 ") as (bbs, console, modem):
        door = faultutil.DoorProcess(binary, bbs.config, console.slave, bbs.root, env=env)
        watch = PeakWatch(door.pid, os.path.realpath(binary))
        try:
            caller = Dialogue(modem)
            caller.expect(PAUSE_TEXT)
            time.sleep(1.5)
            modem.press_enter()
            caller.expect(MENU_PROMPT)
            asked = time.monotonic()
            modem_from = modem.position()
            os.set_blocking(modem.master, False)
            written = flood(modem.master, seconds)
            os.set_blocking(modem.master, True)
            # The second showing of the question follows the answer's time-out.
            modem.wait_for(MENU_PROMPT, timeout=40, start=modem_from)
            ended_at = time.monotonic() - asked
            # What each screen showed between the question and its second
            # showing.
            echoed = modem.received().split(MENU_PROMPT)[1]
            shown = console.received().split(MENU_PROMPT)[1]
            time.sleep(0.5)
            modem.answer(b"A")
            door.wait(timeout=20)
        finally:
            watch.stop()
            door.kill()
    result = {
        "keys MB": written / 1e6,
        "door peak MiB": watch.peak_kib / 1024,
        "wait4 peak MiB (launcher included)": door.rusage.ru_maxrss / 1024,
        "menu answer ended after s": ended_at,
        "echoed to the caller bytes": len(echoed.strip(b"\r\n")),
        "shown on the console bytes": len(shown.strip(b"\r\n")),
        "cpu s": door.cpu_seconds(),
        "status": door.status,
        "samples": watch.samples,
    }
    if counts_path is not None:
        counts = read_counts(counts_path)
        if not counts:
            result["allocations"] = "not counted (the door wrote no counts)"
        else:
            result["allocations"] = counts["allocations"]
            result["reads"] = counts["reads"]
            result["allocations per 1000 reads"] = 1000.0 * counts["allocations"] / max(
                1, counts["reads"])
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tolvane", required=True, help="the built door binary")
    parser.add_argument("--seconds", type=float, default=25.0)
    parser.add_argument("--count-allocations", action="store_true",
                        help="preload bench/alloc_count.c and report the door's allocations")
    args = parser.parse_args()
    if args.count_allocations:
        with tempfile.TemporaryDirectory() as counter_dir:
            result = run(os.path.abspath(args.tolvane), args.seconds, counter_dir)
    else:
        result = run(os.path.abspath(args.tolvane), args.seconds)
    print(", ".join(f"{k} {v:.2f}" if isinstance(v, float) else f"{k} {v}"
                    for k, v in result.items()), flush=True)


if __name__ == "__main__":
    main()
