#!/usr/bin/env python3
"""Screening benchmark: the verified-numbers list read whole, in every form a
list may hold its records, against grep and two C floors.

For each form below and each size, generates a door directory whose
verified-numbers list (zelkver) holds N records of that form, and a
configuration naming it, in a temporary directory (never in the tree). A number
that is not in the list (so that the whole list is read) is screened by

- `tolvane-check CONFIG --explain NUMBER N --at 12:00` (the checker reads the
  list as the door does), and
- with --tolvane, the door itself on a sample BBS, the caller on a scripted
  modem over a pseudo-terminal: the time from the Enter after the number's
  confirmation to the first byte of the next line the caller is shown,

next to, in the same run and on the same file, `LC_ALL=C grep -c -F` of the
number as the form writes it, and the two floors of bench/screening_floor.c
(built with cc): the line floor (reads 256 KiB at a time and finds each line end
with memchr, the least any line-by-line reader does) and the pass floor (reads
and looks for the Ctrl-Z mark only). With --base-checker and --base-tolvane, the
same programs of another build (the one before a change) are measured in the
same rounds.

The commands are run in turn, round after round, each round in another order,
so that each meets the same load on a shared machine; 7 rounds on a warm cache
by default (the door 3), the median of each reported, with the ratios to grep's
and to the floors' medians, and the machine's load average. The peak memory of
the checker is taken by bench/peak_rss.c (built with cc), the door's as VmHWM
of /proc/PID/status once the line has come.

    cmake --preset default && cmake --build --preset default
    PYTHONPATH=tests/e2e:tools python3 bench/screening_bench.py --checker build/default/tools/check/tolvane-check \\
        --tolvane build/default/tolvane [--sizes 1000000,10000000] [--forms common,...]

Goals: every form at most 1.0x grep through --explain and through the door;
the common form at most 1.5x the line floor; peak memory under 8 MiB.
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

import sample_bbs

HERE = os.path.dirname(os.path.abspath(__file__))

NOT_LISTED = "999-999-9999"  # the generator never writes area code 999
GREP_GOAL = 1.0
LINE_FLOOR_GOAL = 1.5
PEAK_GOAL_KIB = 8 * 1024

# Each form: the record's layout (number, name, date), its line end, and the
# name's length when it is not the generator's own.
FORMS = {
    "common": ('"{0}","{1}","{2}"', "\r\n"),
    "blank-before-comma": ('"{0}" ,"{1}" ,"{2}"', "\r\n"),
    "blank-after-comma": ('"{0}", "{1}", "{2}"', "\r\n"),
    "blanks-before-fields": ('  "{0}",  "{1}",  "{2}"', "\r\n"),
    "quoted-lf": ('"{0}","{1}","{2}"', "\n"),
    "unquoted-crlf": ("{0},{1},{2}", "\r\n"),
    "unquoted-lf": ("{0},{1},{2}", "\n"),
    "long-name": ('"{0}","{1}","{2}"', "\r\n"),
    "lone-cr": ('"{0}","{1}","{2}"', "\r"),
}
NAMES = ["JOHN DOE", "MARY SMITH", "ANN LEE", "BOB BROWN", "SYSOP", "A. CALLER"]


def write_list(path, form, records, seed=1):
    layout, line_end = FORMS[form]
    names = [n.ljust(200, "X") for n in NAMES] if form == "long-name" else NAMES
    rng = random.Random(seed)
    with open(path, "wb") as f:
        chunk = []
        for i in range(records):
            number = "%03d-%03d-%04d" % (rng.randrange(200, 999), rng.randrange(200, 1000),
                                         rng.randrange(10000))
            date = "%02d-%02d-%04d" % (rng.randrange(1, 13), rng.randrange(1, 29),
                                       rng.randrange(1990, 2025))
            chunk.append(layout.format(number, names[i % len(names)], date) + line_end)
            if len(chunk) == 10000:
                f.write("".join(chunk).encode("ascii"))
                chunk = []
        f.write("".join(chunk).encode("ascii"))


def write_door(directory, zelkver_source):
    """The three other lists and a configuration whose door directory is
    `directory`, its zelkver a link to the generated list. Gives the
    configuration's path."""
    crlf = "\r\n"
    with open(os.path.join(directory, "zelknal"), "w", newline="") as f:
        f.write("900-???-????  premium numbers" + crlf)
    with open(os.path.join(directory, "zelkal"), "w", newline="") as f:
        f.write('"???-???-????","N","1","ATDT%01%02%003"' + crlf)
    with open(os.path.join(directory, "zelktime"), "w", newline="") as f:
        f.write('"1","00:00","23:59"' + crlf)
    os.link(zelkver_source, os.path.join(directory, "zelkver"))
    config = os.path.join(directory, "tolvane.cfg")
    lines = sample_bbs.config_lines(directory, os.path.join(directory, "PCBOARD.SYS"),
                                    os.path.join(directory, "USERS"),
                                    os.path.join(directory, "tolvane.log"))
    with open(config, "wb") as f:
        f.write(sample_bbs.text_file(lines))
    return config


def run_once(argv, env=None):
    """Runs a whole process; gives (seconds, stdout, stderr)."""
    start = time.perf_counter()
    proc = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, env=env)
    elapsed = time.perf_counter() - start
    # grep -c exits 1 when it counts no line, the checker 1 when the door would
    # end with an error (a list that runs its records together ends cut short);
    # anything else is a failure.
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


def build_c(directory, name):
    compiler = os.environ.get("CC", "cc")
    if shutil.which(compiler) is None:
        sys.exit("no C compiler %r to build %s" % (compiler, name))
    program = os.path.join(directory, name)
    subprocess.run([compiler, "-O2", "-o", program, os.path.join(HERE, name + ".c")],
                   check=True)
    return program


def vm_hwm_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        return 0
    return 0


def first_shown_after(peer, start, timeout):
    """The position of the first byte after `start` that is not a blank, CR or
    LF: the start of the next line shown."""
    deadline = time.monotonic() + timeout
    while True:
        data = peer.received()
        for at in range(start, len(data)):
            if data[at] not in b" \r\n":
                return at
        if time.monotonic() > deadline:
            sys.exit("no line after the number's confirmation within %d s; last bytes %r"
                     % (timeout, data[-200:]))
        time.sleep(0.001)


def door_once(binary, zelkver_source):
    """One run of the door up to the screening of NOT_LISTED: gives (seconds
    from the confirmation's Enter to the first byte of the next line on the
    sysop's console, the door's peak memory in KiB). The next line is the
    callback's announcement for a number let through, or the door's error for a
    list it cannot read to its end."""
    import faultutil
    import scenario
    from scenario import LINE, Dialogue

    with scenario.modem_bbs(b"2400 ", zelkver=b"") as (bbs, console, modem):
        os.unlink(bbs.zelkver)
        os.link(zelkver_source, bbs.zelkver)
        door = faultutil.DoorProcess(binary, bbs.config, console.slave, bbs.root)
        try:
            caller = Dialogue(modem)
            caller.front_screens()
            area, exchange, line = NOT_LISTED.split("-")
            caller.number_entry(area.encode(), exchange.encode(), line.encode(), b"N",
                                confirm=None)
            modem.type_keys(b"c")
            start = console.wait_for(LINE[14] + b" C", timeout=10)
            entered = time.monotonic()
            modem.press_enter()
            first = first_shown_after(console, start, timeout=300)
            seconds = console.arrival_time(first) - entered
            peak = vm_hwm_kib(door.pid)
        finally:
            door.kill()
    return seconds, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--checker", default="build/default/tools/check/tolvane-check",
                        help="tolvane-check of a release build")
    parser.add_argument("--tolvane", help="the door of the same build (times the door too)")
    parser.add_argument("--base-checker", help="tolvane-check of another build, beside it")
    parser.add_argument("--base-tolvane", help="the door of that build")
    parser.add_argument("--sizes", default="1000000,10000000",
                        help="list sizes in records, comma-separated")
    parser.add_argument("--forms", default=",".join(FORMS),
                        help="forms, comma-separated, of: " + ", ".join(FORMS))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--door-rounds", type=int, default=3)
    args = parser.parse_args()
    checkers = {"explain": args.checker}
    if args.base_checker:
        checkers["base explain"] = args.base_checker
    doors = {}
    if args.tolvane:
        doors["door"] = args.tolvane
    if args.base_tolvane:
        doors["base door"] = args.base_tolvane
    for program in list(checkers.values()) + list(doors.values()):
        if not os.access(program, os.X_OK):
            sys.exit("no program at %s (build it first)" % program)
    checkers = {k: os.path.abspath(v) for k, v in checkers.items()}
    doors = {k: os.path.abspath(v) for k, v in doors.items()}
    forms = args.forms.split(",")
    for form in forms:
        if form not in FORMS:
            sys.exit("no form %r; the forms: %s" % (form, ", ".join(FORMS)))

    c_env = dict(os.environ, LC_ALL="C")
    rows = []
    loads = []
    work = tempfile.mkdtemp(prefix="screening-bench-")
    try:
        measure_peak = build_c(work, "peak_rss")
        floor = build_c(work, "screening_floor")
        for records in [int(s) for s in args.sizes.split(",")]:
            for form in forms:
                zelkver = os.path.join(work, "zelkver")
                write_list(zelkver, form, records)
                door_dir = os.path.join(work, "door")
                os.mkdir(door_dir)
                config = write_door(door_dir, zelkver)
                pattern = NOT_LISTED if form.startswith("unquoted") else '"%s"' % NOT_LISTED
                line_end = "13" if form == "lone-cr" else "10"
                commands = {name: ([checker, config, "--explain", NOT_LISTED, "N", "--at",
                                    "12:00"], None) for name, checker in checkers.items()}
                commands["grep"] = (["grep", "-c", "-F", pattern, zelkver], c_env)
                commands["line floor"] = ([floor, "line", zelkver, line_end], None)
                commands["pass floor"] = ([floor, "pass", zelkver], None)
                # Warm the cache, check that the list is read to its end, and
                # take the checkers' peaks.
                peaks = {}
                verdicts = set()
                for name in checkers:
                    _, out, err = run_once([measure_peak] + commands[name][0])
                    verdict = [line for line in out.splitlines()
                               if line.startswith(("Verdict", "The door ends"))]
                    verdicts.add(verdict[-1] if verdict else out.strip()[-80:])
                    peaks[name] = peak_rss(err)
                if len(verdicts) != 1:
                    sys.exit("the builds disagree on %s: %s" % (form, verdicts))
                _, out, _ = run_once(*commands["grep"])
                if out.strip() != "0":
                    sys.exit("the screened number is in the generated list")
                run_once(*commands["line floor"])

                times = {name: [] for name in list(commands) + list(doors)}
                names = list(commands)
                for round_number in range(args.rounds):
                    shift = round_number % len(names)
                    for name in names[shift:] + names[:shift]:
                        times[name].append(run_once(*commands[name])[0])
                    loads.append(os.getloadavg()[0])
                door_names = list(doors)
                for round_number in range(args.door_rounds if doors else 0):
                    shift = round_number % len(door_names)
                    for name in door_names[shift:] + door_names[:shift]:
                        seconds, peak = door_once(doors[name], zelkver)
                        times[name].append(seconds)
                        peaks[name] = max(peaks.get(name, 0), peak)
                        # grep in the same stretch of time, for the door's ratio
                        times.setdefault("grep by the door", []).append(
                            run_once(*commands["grep"])[0])
                medians = {name: statistics.median(t) for name, t in times.items() if t}
                rows.append((records, form, os.path.getsize(zelkver), medians, peaks,
                             verdicts.pop()))
                os.unlink(os.path.join(door_dir, "zelkver"))
                shutil.rmtree(door_dir)
                os.unlink(zelkver)
    finally:
        shutil.rmtree(work)

    print("screening benchmark: medians of %d rounds (the door %d), commands in turn, warm "
          "cache; load average %.1f-%.1f on %d processors"
          % (args.rounds, args.door_rounds, min(loads), max(loads), os.cpu_count()))
    timed = list(checkers) + list(doors)
    header = "%9s %-20s %6s %8s %8s %8s" % ("records", "form", "MiB", "grep ms", "line ms",
                                           "pass ms")
    for name in timed:
        header += " %13s" % (name + " ms")
    for name in timed:
        header += " %10s" % (name + "/grep")
    header += " %12s %12s %10s" % ("explain/line", "explain/pass", "peak KiB")
    print(header)
    met = True
    for records, form, size, m, peaks, verdict in rows:
        line = "%9d %-20s %6.1f %8.1f %8.1f %8.1f" % (
            records, form, size / 2**20, m["grep"] * 1e3, m["line floor"] * 1e3,
            m["pass floor"] * 1e3)
        for name in timed:
            line += " %13.1f" % (m[name] * 1e3) if name in m else " %13s" % "-"
        ratios = {}
        for name in timed:
            grep = m["grep by the door"] if name in doors else m["grep"]
            if name in m:
                ratios[name] = m[name] / grep
                line += " %10.2f" % ratios[name]
            else:
                line += " %10s" % "-"
        to_line = m["explain"] / m["line floor"]
        line += " %12.2f %12.2f %10d" % (to_line, m["explain"] / m["pass floor"],
                                          max(peaks.values()))
        print(line + ("   (%s)" % verdict if not verdict.startswith("Verdict") else ""))
        met = met and all(ratios[name] <= GREP_GOAL for name in ("explain", "door")
                          if name in ratios)
        met = met and (form != "common" or to_line <= LINE_FLOOR_GOAL)
        met = met and peaks.get("explain", 0) < PEAK_GOAL_KIB and peaks.get("door", 0) < PEAK_GOAL_KIB
    print("goals (every form within %.1fx grep through --explain and the door, the common form "
          "within %.1fx the line floor, peak under 8 MiB): %s"
          % (GREP_GOAL, LINE_FLOOR_GOAL, "met" if met else "missed"))


if __name__ == "__main__":
    main()
