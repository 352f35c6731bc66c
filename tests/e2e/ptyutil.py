"""What every end-to-end test shares before anything else: the clock of a
fixed time zone, the built binary from the command line, and the door started
as a host starts it (through the one launcher, launcher.py).

The door's console is a pseudo-terminal, as a terminal emulator gives it: the
door's standard input and output are its slave, made the door's controlling
terminal; the test reads the screen and types keys on the master
(hayes_modem.Console). The modem is a second pseudo-terminal whose slave the
`com1` link beside the configuration file points to; the test plays the modem
on its master (hayes_modem.HayesModem).
"""

import argparse
import os
import subprocess
import sys
import time

from launcher import launched


def zone_at(hour):
    """A time zone (a POSIX TZ value) in which local time is now about
    `hour`:00, a fixed offset from UTC chosen from the current time; and that
    offset, local time less UTC, in minutes."""
    of_utc_day = time.time() % 86400
    minutes = round((hour * 3600 - of_utc_day) / 60)  # local time = UTC + minutes
    # POSIX writes the offset to add to local time to get UTC: west positive.
    sign = "-" if minutes >= 0 else "+"
    hours, rest = divmod(abs(minutes), 60)
    return f"TST{sign}{hours:02d}:{rest:02d}", minutes


def local_clock_at_midday():
    """Sets a time zone (TZ) for this process and every program it starts in
    which local time is now about 12:00. The door reads local time through the
    C library, so its dialing windows, its log stamps and the test's own clock
    readings all agree and stay hours away from midnight, where a window
    written 00:00-24:00 is closed and the date changes, whatever the hour the
    suite starts at."""
    os.environ["TZ"] = zone_at(12)[0]
    time.tzset()


# Every end-to-end test imports this module before it reads the clock or
# starts a program.
local_clock_at_midday()


def tolvane_binary():
    """The binary named by --tolvane on the command line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvane", required=True)
    args, _ = parser.parse_known_args()
    path = os.path.abspath(args.tolvane)
    if not os.access(path, os.X_OK):
        print(f"not an executable: {path}", file=sys.stderr)
        sys.exit(77)
    return path


def read(path):
    """The whole content of a file."""
    with open(path, "rb") as f:
        return f.read()


def start_door(binary, config, console, cwd, prefix=()):
    """Starts the door with the console's slave as its controlling terminal and
    its standard input and output, as the host would, on a UTF-8 console;
    `prefix` is a command line the door runs under (strace)."""
    env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm")
    return subprocess.Popen(
        launched([*prefix, binary, config]),
        stdin=console.slave, stdout=console.slave, stderr=subprocess.PIPE,
        cwd=cwd, env=env, start_new_session=True, close_fds=True)
