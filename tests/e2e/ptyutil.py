"""What every end-to-end test shares before anything else: the clock of a
fixed time zone, the built binary from the command line, and the one launcher
that starts the door (or a shell) as a host starts it.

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


# Makes the console the controlling terminal of the new session (with "ctty"
# as the first argument), gives every signal its default action and blocks
# none, as a host or a terminal emulator starts its program (an ignored
# disposition and the mask last through exec, and the tests may run with some
# ignored: a shell's background job ignores SIGINT and SIGQUIT, nohup SIGHUP),
# sets the file-size limit when one is asked for (with SIGXFSZ ignored, so that
# a write past it is cut short or fails with EFBIG, as a write onto a full
# device is), ignores the signals a host would have ignored (a comma-separated
# list of numbers, possibly empty), takes on another user id when one is asked
# for, then becomes the program named next (found on PATH when it has no
# slash).
_LAUNCHER = """
import fcntl, os, resource, signal, sys, termios
ctty, limit, uid, gid, ignored = sys.argv[1:6]
if ctty == "ctty":
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
for number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
    try:
        signal.signal(number, signal.SIG_DFL)
    except (OSError, ValueError):
        pass  # one the C library keeps for itself
signal.pthread_sigmask(signal.SIG_SETMASK, set())
limit, uid, gid = int(limit), int(uid), int(gid)
if limit >= 0:
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
for number in filter(None, ignored.split(",")):
    signal.signal(int(number), signal.SIG_IGN)
if uid >= 0:
    os.setgroups([])
    os.setgid(gid)
    os.setuid(uid)
os.execvp(sys.argv[6], sys.argv[6:])
"""


def launched(argv, *, ctty=True, file_size_limit=None, user=None, ignore=()):
    """The command line that runs `argv` through the launcher: with its
    standard input as the controlling terminal (`ctty`), RLIMIT_FSIZE at
    `file_size_limit` bytes, as `user` (a (uid, gid) pair), with the signals
    `ignore` set to SIG_IGN. Start it with start_new_session=True."""
    uid, gid = (-1, -1) if user is None else user
    return [sys.executable, "-c", _LAUNCHER, "ctty" if ctty else "-",
            str(-1 if file_size_limit is None else file_size_limit), str(uid), str(gid),
            ",".join(str(int(s)) for s in ignore), *argv]


def start_door(binary, config, console, cwd):
    """Starts the door with the console's slave as its controlling terminal and
    its standard input and output, as the host would, on a UTF-8 console."""
    env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm")
    return subprocess.Popen(
        launched([binary, config]),
        stdin=console.slave, stdout=console.slave, stderr=subprocess.PIPE,
        cwd=cwd, env=env, start_new_session=True, close_fds=True)
