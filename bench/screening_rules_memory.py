#!/usr/bin/env python3
"""Screening memory against many dial rules: the door keeps no trace.

Generates a door directory whose zelkal holds N dial rules that all match the
number but are for long-distance calls only, so that screening a local number
tries every rule (one step each) and ends with no dialing window. Runs the
screening_bench program (the door's screening, keeping no trace) and reports its
peak resident memory for each N, so that memory not growing with the rules
shows; with --trace the same with every step printed, as the checker's
explanation streams them.

    cmake --preset default && cmake --build --preset default --target screening_bench
    PYTHONPATH=tests/e2e:tools python3 bench/screening_rules_memory.py --binary build/default/bench/screening_bench

Goal: flat, under 8 MiB, at 100,000 rules.
"""

import argparse
import os
import subprocess
import sys
import tempfile


def write_lists(directory, rules):
    crlf = "\r\n"
    with open(os.path.join(directory, "zelknal"), "w", newline="") as f:
        f.write("900-???-????" + crlf)
    with open(os.path.join(directory, "zelkal"), "w", newline="") as f:
        f.write("".join('"???-???-????","Y","%d","ATDT%%01%%02%%003"%s' % (i % 7, crlf)
                        for i in range(rules)))
    with open(os.path.join(directory, "zelktime"), "w", newline="") as f:
        f.write('"1","00:00","23:59"' + crlf)
    with open(os.path.join(directory, "zelkver"), "w", newline="") as f:
        f.write("")


def peak_rss_kib(binary, directory, trace):
    argv = [binary, directory, "212-555-1234", "N", "12:00"] + (["trace"] if trace else [])
    proc = subprocess.run(argv, capture_output=True, check=True, text=True)
    lines = proc.stdout.splitlines()
    if "no dialing window" not in lines:
        sys.exit("unexpected verdict: " + proc.stdout[:200])
    return int(lines[-1].split()[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--trace", action="store_true")
    args = parser.parse_args()
    for rules in (1_000, 10_000, 100_000):
        with tempfile.TemporaryDirectory(prefix="tolvane-rules-") as directory:
            write_lists(directory, rules)
            kib = peak_rss_kib(args.binary, directory, args.trace)
            print("%7d rules: peak %.1f MiB" % (rules, kib / 1024))


if __name__ == "__main__":
    main()
