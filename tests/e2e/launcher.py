"""The one launcher of the door, or of a shell, as a host or a terminal
emulator starts it: a small Python program exec'ed before the program itself.
Importing this sets no clock: the demo uses it too.
"""

import sys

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
