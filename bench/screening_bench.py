#!/usr/bin/env python3
"""Screening benchmark: the verified-numbers list read whole, against grep.

Generates a door directory whose verified-numbers list (zelkver) holds N records
"AAA-PPP-SSSS","NAME","mm-dd-yyyy" CR LF, screens a number that is not in it (so
the whole list is read) with the screening_bench program, and times
`LC_ALL=C grep -c -F '"NUMBER"' zelkver` on the same file in the same run. Both
are whole processes, best of 5 on a warm cache. Reports both times, their ratio,
and the peak resident memory of the screening process for every list size, so
that memory not growing with the list shows.

    cmake --preset default && cmake --build --preset default --target screening_bench
    python3 bench/screening_bench.py --binary build/default/bench/screening_bench

Goals: at most 3 times grep's time for the largest list, under 8 MiB peak.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

NOT_LISTED = "999-999-9999"  # the generator never writes area code 999


def write_lists(directory, records, seed=1):
    """Writes the four lists; zelkver with `records` records. Returns its path."""
    crlf = "\r\n"
    with open(os.path.join(directory, "zelknal"), "w", newline="") as f:
        f.write("900-???-????  premium numbers" + crlf)
    with open(os.path.join(directory, "zelkal"), "w", newline="") as f:
        f.write('"???-???-????","N","1","ATDT%01%02%003"' + crlf)
    with open(os.path.join(directory, "zelktime"), "w", newline="") as f:
        f.write('"1","00:00","23:59"' + crlf)
    rng = random.Random(seed)
    names = ["JOHN DOE", "MARY SMITH", "ANN LEE", "BOB BROWN", "SYSOP", "A. CALLER"]
    path = os.path.join(directory, "zelkver")
    with open(path, "wb") as f:
        chunk = []
        for i in range(records):
            number = "%03d-%03d-%04d" % (rng.randrange(200, 999), rng.randrange(200, 1000),
                                         rng.randrange(10000))
            date = "%02d-%02d-%04d" % (rng.randrange(1, 13), rng.randrange(1, 29),
                                       rng.randrange(1990, 2025))
            chunk.append('"%s","%s","%s"\r\n' % (number, names[i % len(names)], date))
            if len(chunk) == 10000:
                f.write("".join(chunk).encode("ascii"))
                chunk = []
        f.write("".join(chunk).encode("ascii"))
    return path


def run_once(argv, env=None):
    """Runs a whole process; gives (seconds, stdout)."""
    start = time.perf_counter()
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    elapsed = time.perf_counter() - start
    # grep -c exits 1 when it counts no line; anything else is a failure.
    if proc.returncode not in (0, 1):
        sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode,
                                         proc.stderr.decode(errors="replace")))
    return elapsed, proc.stdout.decode(errors="replace")


def peak_rss(output):
    """The screening program's own report of its peak resident memory, in KiB."""
    for line in output.splitlines():
        if line.startswith("peak-rss-kib "):
            return int(line.split()[1])
    sys.exit("no peak-rss-kib line in: " + output)


def best_of(n, argv, env=None):
    runs = [run_once(argv, env) for _ in range(n)]
    return min(r[0] for r in runs), [r[1] for r in runs]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/default/bench/screening_bench",
                        help="the screening_bench program (a release build)")
    parser.add_argument("--sizes", default="100000,1000000",
                        help="list sizes in records, comma-separated")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit("no screening_bench program at %s (build the target first)" % binary)

    grep_env = dict(os.environ, LC_ALL="C")
    rows = []
    work = tempfile.mkdtemp(prefix="screening-bench-")
    try:
        for records in [int(s) for s in args.sizes.split(",")]:
            door = os.path.join(work, "door%d" % records)
            os.mkdir(door)
            zelkver = write_lists(door, records)
            screen_argv = [binary, door, NOT_LISTED, "N", "12:00"]
            grep_argv = ["grep", "-c", "-F", '"%s"' % NOT_LISTED, zelkver]
            # Warm the cache, and check that the whole list is read to a verdict.
            _, verdict = run_once(screen_argv)
            if not verdict.startswith("allowed"):
                sys.exit("unexpected verdict for %d records: %s" % (records, verdict))
            _, count = run_once(grep_argv, grep_env)
            if count.strip() != "0":
                sys.exit("the screened number is in the generated list")
            screen_s, outputs = best_of(args.runs, screen_argv)
            screen_rss = max(peak_rss(o) for o in outputs)
            grep_s, _ = best_of(args.runs, grep_argv, grep_env)
            rows.append((records, os.path.getsize(zelkver), screen_s, grep_s, screen_rss))
    finally:
        shutil.rmtree(work)

    print("screening benchmark, best of %d, warm cache" % args.runs)
    print("%10s %10s %12s %10s %7s %14s" % ("records", "MiB", "screening ms", "grep ms",
                                             "ratio", "peak RSS KiB"))
    for records, size, screen_s, grep_s, rss in rows:
        print("%10d %10.1f %12.1f %10.1f %7.2f %14d" % (records, size / 2**20, screen_s * 1e3,
                                                          grep_s * 1e3, screen_s / grep_s, rss))


if __name__ == "__main__":
    main()
