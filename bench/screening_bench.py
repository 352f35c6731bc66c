#!/usr/bin/env python3
"""Screening benchmark: the verified-numbers list read whole, against grep.

Generates a door directory whose verified-numbers list (zelkver) holds N records
"AAA-PPP-SSSS","NAME","mm-dd-yyyy" CR LF, and a configuration naming it. A
number that is not in the list (so that the whole list is read) is screened by
two whole processes: the screening_bench program (the door's screening, keeping
no trace) and the checker's `tolvane-check CONFIG --explain NUMBER N --at 12:00`.
Next to them, in the same run and on the same file, `LC_ALL=C grep -c -F
'"NUMBER"' zelkver` and, as the floor of reading the file at all, `wc -l`.

The four are run in turn, round after round, so that each meets the same load
on a shared machine; 11 rounds on a warm cache by default, the median of each
reported, with the ratios of the door's and the checker's medians to grep's.
The peak resident memory of both readers is measured apart from the timed
rounds: the screening program reports its own, the checker's is taken by the
small bench/peak_rss.c, built with cc.

    cmake --preset default && cmake --build --preset default
    python3 bench/screening_bench.py --binary build/default/bench/screening_bench \
        --checker build/default/tools/check/tolvane-check

Goals: the checker's --explain within 1.2 times grep's time at 1,000,000
records, peak memory under 8 MiB and flat.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
import sample_bbs  # noqa: E402

NOT_LISTED = "999-999-9999"  # the generator never writes area code 999
EXPLAIN_GOAL = 1.2
PEAK_GOAL_KIB = 8 * 1024


def write_lists(directory, records, seed=1):
    """Writes the four lists, zelkver with `records` records, and a
    configuration whose door directory is `directory`. Gives the paths of
    zelkver and of the configuration."""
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
    config = os.path.join(directory, "tolvane.cfg")
    lines = sample_bbs.config_lines(directory, os.path.join(directory, "PCBOARD.SYS"),
                                    os.path.join(directory, "USERS"),
                                    os.path.join(directory, "tolvane.log"))
    with open(config, "wb") as f:
        f.write(sample_bbs.text_file(lines))
    return path, config


def run_once(argv, env=None):
    """Runs a whole process; gives (seconds, stdout, stderr)."""
    start = time.perf_counter()
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    elapsed = time.perf_counter() - start
    # grep -c exits 1 when it counts no line; anything else is a failure.
    if proc.returncode not in (0, 1):
        sys.exit("%s failed (%d): %s" % (argv[0], proc.returncode,
                                         proc.stderr.decode(errors="replace")))
    return elapsed, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


def peak_rss(output):
    """The "peak-rss-kib N" line of a program's output, in KiB."""
    for line in output.splitlines():
        if line.startswith("peak-rss-kib "):
            return int(line.split()[1])
    sys.exit("no peak-rss-kib line in: " + output)


def build_peak_rss(directory):
    compiler = os.environ.get("CC", "cc")
    if shutil.which(compiler) is None:
        sys.exit("no C compiler %r to build peak_rss" % compiler)
    program = os.path.join(directory, "peak_rss")
    subprocess.run([compiler, "-O2", "-o", program, os.path.join(HERE, "peak_rss.c")],
                   check=True)
    return program


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default="build/default/bench/screening_bench",
                        help="the screening_bench program (a release build)")
    parser.add_argument("--checker", default="build/default/tools/check/tolvane-check",
                        help="the tolvane-check program of the same build")
    parser.add_argument("--sizes", default="100000,1000000",
                        help="list sizes in records, comma-separated")
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    checker = os.path.abspath(args.checker)
    for program in (binary, checker):
        if not os.access(program, os.X_OK):
            sys.exit("no program at %s (build it first)" % program)

    c_env = dict(os.environ, LC_ALL="C")
    rows = []
    work = tempfile.mkdtemp(prefix="screening-bench-")
    try:
        measure_peak = build_peak_rss(work)
        for records in [int(s) for s in args.sizes.split(",")]:
            door = os.path.join(work, "door%d" % records)
            os.mkdir(door)
            zelkver, config = write_lists(door, records)
            commands = {
                "screening": ([binary, door, NOT_LISTED, "N", "12:00"], None),
                "explain": ([checker, config, "--explain", NOT_LISTED, "N", "--at", "12:00"],
                            None),
                "grep": (["grep", "-c", "-F", '"%s"' % NOT_LISTED, zelkver], c_env),
                "wc -l": (["wc", "-l", zelkver], c_env),
            }
            # Warm the cache, and check that each reads the whole list to its answer.
            _, out, _ = run_once(*commands["screening"])
            if not out.startswith("allowed"):
                sys.exit("unexpected verdict for %d records: %s" % (records, out))
            screen_peak = peak_rss(out)
            _, out, err = run_once([measure_peak] + commands["explain"][0])
            if "Verdict: allowed" not in out:
                sys.exit("unexpected explanation for %d records: %s" % (records, out))
            explain_peak = peak_rss(err)
            _, out, _ = run_once(*commands["grep"])
            if out.strip() != "0":
                sys.exit("the screened number is in the generated list")
            run_once(*commands["wc -l"])

            times = {name: [] for name in commands}
            names = list(commands)
            for round_number in range(args.rounds):
                # Each round in another order, so that no program always follows
                # the same one.
                shift = round_number % len(names)
                for name in names[shift:] + names[:shift]:
                    times[name].append(run_once(*commands[name])[0])
            medians = {name: statistics.median(t) for name, t in times.items()}
            rows.append((records, os.path.getsize(zelkver), medians, screen_peak, explain_peak))
    finally:
        shutil.rmtree(work)

    print("screening benchmark: median of %d rounds, each program in turn, warm cache"
          % args.rounds)
    print("%9s %6s %10s %9s %8s %7s %11s %9s %9s %11s" % (
        "records", "MiB", "screen ms", "check ms", "grep ms", "wc ms", "screen/grep",
        "check/grep", "screen KiB", "check KiB"))
    met = True
    for records, size, m, screen_peak, explain_peak in rows:
        explain_ratio = m["explain"] / m["grep"]
        print("%9d %6.1f %10.1f %9.1f %8.1f %7.1f %11.2f %9.2f %9d %11d" % (
            records, size / 2**20, m["screening"] * 1e3, m["explain"] * 1e3, m["grep"] * 1e3,
            m["wc -l"] * 1e3, m["screening"] / m["grep"], explain_ratio, screen_peak,
            explain_peak))
        met = met and max(screen_peak, explain_peak) < PEAK_GOAL_KIB
    largest = rows[-1][2]
    met = met and largest["explain"] / largest["grep"] <= EXPLAIN_GOAL
    print("goal (the checker's --explain within %.1fx grep at %d records, peak under 8 MiB): %s"
          % (EXPLAIN_GOAL, rows[-1][0], "met" if met else "missed"))


if __name__ == "__main__":
    main()
