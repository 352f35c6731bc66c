"""Shared helpers of the fault, signal and many-node tests of the real door.

The door is started as the host starts it (a new session whose controlling
terminal is the console's pseudo-terminal, through the launcher), optionally under fiu-run so that
the named failure points of its file writes can be enabled by name, before the
start (`fiu=[...]`) or while it runs (`DoorProcess.fiu_ctrl`, through libfiu's
remote control), and optionally under another user id (`PlaceForUser` gives
that user a copy of the binary and room for its boards under /tmp). Its end is
collected with wait4, so that a test can check the processor time it used.

`local_run_to_password` drives a local login at the console from the welcome
pause to the password prompt: the cheapest way to reach every write.
"""

import datetime
import os
import pwd
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback

from launcher import launched
from ptyutil import read
from scenario import (DATE, LINE, MENU_PROMPT, OTHER_VERIFIED, PAUSE_TEXT, TIME, Dialogue,
                      check_bytes, check_host_files, match_stamped, name_entry, verified_line)

# The point names of the door's file writes; each also has "<name>/fsync".
POINT_LOG = "tolvane/write/log"
POINT_VERIFIED_LIST = "tolvane/write/verified-list"
POINT_USER_RECORD = "tolvane/write/user-record"
POINT_DOOR_INFO = "tolvane/write/door-info"

NUMBER = (b"212", b"555", b"1234")
FORMATTED = b"212-555-1234"

def require_fiu():
    """The path of fiu-run; exits 77 (skipped) in a build without the failure
    points."""
    fiu_run = os.environ.get("FIU_RUN", "")
    if os.environ.get("TOLVANE_HAVE_FIU") != "ON" or not os.access(fiu_run, os.X_OK):
        print("skipped: the door was built without libfiu's failure points; install the "
              "Debian packages fiu-utils and libfiu-dev and configure again")
        sys.exit(77)
    return fiu_run


def under_fiu(fiu_run, options, argv, env):
    """The command line and environment that run `argv` under fiu-run with
    `options`. fiu-run sets LD_PRELOAD to its own library alone; a library
    preloaded already (libfaketime, when the suite runs under a faked clock)
    must stay, or the door would run on another clock than its test. Then
    fiu-run's settings are taken from its dry run (-n) and the inherited
    preloads added after its own."""
    inherited = env.get("LD_PRELOAD", "").strip()
    if not inherited:
        return [fiu_run, *options, *argv], env
    dry = subprocess.run([fiu_run, "-n", *options, *argv], capture_output=True, text=True,
                         check=True, env=env)
    words = shlex.split(dry.stdout.replace("\\\n", " "))  # one command, continued lines
    env = dict(env)
    while words and "=" in words[0] and words[0].split("=", 1)[0].isidentifier():
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    assert words == list(argv), f"fiu-run -n: {dry.stdout!r}"
    env["LD_PRELOAD"] = f"{env['LD_PRELOAD'].strip()} {inherited}"
    return list(argv), env


def require_root():
    if os.geteuid() != 0:
        print("skipped: running the door as another user needs root")
        sys.exit(77)


class PlaceForUser:
    """A fresh directory under /tmp for runs of the door as an unprivileged
    user, removed with all in it by `close`. The checkout, and so the built
    binary, may lie where that user cannot reach (under a home directory of
    mode 0700): the binary is copied here (`binary`), and the sample boards of
    those runs are made here too (`root`). `user` is the user's (uid, gid).

    `open` gives the place for the user `name`, or None with the reason printed
    when there is no such user, the tests do not run as root, or the user
    cannot run the copy. Call it before starting threads: it forks to check as
    that user."""

    def __init__(self, binary, user):
        self.user = user
        self.root = tempfile.mkdtemp(prefix="tolvane-as-user-", dir="/tmp")
        try:
            os.chmod(self.root, 0o755)
            self.binary = os.path.join(self.root, os.path.basename(binary))
            shutil.copyfile(binary, self.binary)
            os.chmod(self.binary, 0o755)
        except BaseException:
            self.close()
            raise

    @classmethod
    def open(cls, binary, name="nobody"):
        if os.geteuid() != 0:
            print(f"skipped: the cases run as {name} need root (the tests run as uid "
                  f"{os.geteuid()})")
            return None
        try:
            entry = pwd.getpwnam(name)
        except KeyError:
            print(f"skipped: the cases run as {name} need that user, and this system has "
                  "none")
            return None
        try:
            place = cls(binary, (entry.pw_uid, entry.pw_gid))
        except OSError as e:
            print(f"skipped: the cases run as {name} need a directory of their own under "
                  f"/tmp: {e}")
            return None
        if not place._runnable_by_user():
            print(f"skipped: the cases run as {name} need a directory that user can reach, "
                  f"and {name} cannot run {place.binary}")
            place.close()
            return None
        return place

    def _runnable_by_user(self):
        pid = os.fork()
        if pid == 0:
            try:
                os.setgroups([])
                os.setgid(self.user[1])
                os.setuid(self.user[0])
                os._exit(0 if os.access(self.binary, os.X_OK) else 1)
            finally:
                os._exit(2)
        _, status = os.waitpid(pid, 0)
        return os.waitstatus_to_exitcode(status) == 0

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class DoorProcess:
    """One run of the door on the console pseudo-terminal `console_slave`.

    `fiu`: remote-control commands run by fiu-run before the door starts (an
    empty list still starts it under fiu-run, for `fiu_ctrl` later), with the
    control pipes under `fifo_dir` (default `cwd`); `user`: a (uid, gid) pair
    to run as; `file_size_limit`: RLIMIT_FSIZE in bytes; `ignore`: signals set to
    SIG_IGN before the door starts, as a host may leave them; `prefix`: a program
    with its options that runs the door (strace)."""

    def __init__(self, binary, config, console_slave, cwd, *, fiu=None, fifo_dir=None,
                 user=None, env=None, file_size_limit=None, ignore=(), prefix=()):
        argv = [*prefix, binary, config]
        self.fifo_prefix = None
        full_env = dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm")
        if fiu is not None:
            # fiu-run preloads its own library ahead of a sanitizer build's
            # runtime, and that library keeps one allocation for the life of
            # the process: let a sanitizer build start under it.
            full_env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0"
        full_env.update(env or {})
        if fiu is not None:
            fiu_run = require_fiu()
            self.fiu_ctrl_path = os.path.join(os.path.dirname(fiu_run), "fiu-ctrl")
            self.fifo_prefix = os.path.join(fifo_dir or cwd, "fiu-ctrl")
            options = ["-f", self.fifo_prefix]
            for command in fiu:
                options += ["-c", command]
            argv, full_env = under_fiu(fiu_run, options, argv, full_env)
        self.started_at = datetime.datetime.now()
        self.started_mono = time.monotonic()
        self.process = subprocess.Popen(
            launched(argv, file_size_limit=file_size_limit, user=user, ignore=ignore),
            stdin=console_slave, stdout=console_slave, stderr=subprocess.PIPE,
            cwd=cwd, env=full_env, start_new_session=True, close_fds=True)
        self.pid = self.process.pid
        self.status = None
        self._reaping = threading.Lock()
        self.rusage = None
        self.ended_at = None
        self.ended_mono = None
        self.stderr = ""

    def fiu_ctrl(self, command):
        """Runs a libfiu remote-control command in the running door."""
        fifo = f"{self.fifo_prefix}-{self.pid}.in"
        deadline = time.monotonic() + 5
        while not os.path.exists(fifo):
            if time.monotonic() > deadline:
                raise AssertionError(f"no libfiu control pipe {fifo}")
            time.sleep(0.02)
        result = subprocess.run([self.fiu_ctrl_path, "-f", self.fifo_prefix, "-c", command,
                                 str(self.pid)], capture_output=True, timeout=10)
        if result.returncode != 0:
            raise AssertionError(f"fiu-ctrl {command!r}: {result.stdout!r} {result.stderr!r}")

    def signal(self, signal_number):
        """Sends a signal unless the door has already been reaped (its process
        id could name another process by then); gives whether it was sent."""
        with self._reaping:
            if self.status is not None:
                return False
            os.kill(self.pid, signal_number)
            return True

    def wait(self, timeout):
        """Waits for the end of the door; gives its exit status (the signal's
        number, negative, when a signal killed it). Kills it after `timeout`."""
        deadline = time.monotonic() + timeout
        while True:
            with self._reaping:
                pid, status, usage = os.wait4(self.pid, os.WNOHANG)
                if pid == self.pid:
                    self.status = os.waitstatus_to_exitcode(status)
                    break
            if time.monotonic() > deadline:
                with self._reaping:
                    os.kill(self.pid, 9)
                    _, status, usage = os.wait4(self.pid, 0)
                    self.status = os.waitstatus_to_exitcode(status)
                self._reaped(usage)
                raise AssertionError(f"the door did not end within {timeout} s")
            time.sleep(0.005)
        self._reaped(usage)
        return self.status

    def _reaped(self, usage):
        self.ended_mono = time.monotonic()
        self.ended_at = datetime.datetime.now()
        self.rusage = usage
        self.process.returncode = self.status
        self.stderr = self.process.stderr.read().decode(errors="replace")
        self.process.stderr.close()
        # Whatever the door wrote last reaches the recorders.
        time.sleep(0.3)

    def kill(self):
        """Ends a door that is still running (a failed test's cleanup)."""
        if self.rusage is None:
            try:
                self.wait(0)
            except AssertionError:
                pass

    def cpu_seconds(self):
        return self.rusage.ru_utime + self.rusage.ru_stime

    def check_status(self, expected):
        if self.status != expected:
            raise AssertionError(f"exit status {self.status}, expected {expected}; "
                                 f"stderr {self.stderr!r}")


def process_state(pid):
    """The state letter of a process from /proc (R, S, T, Z, ...), or None when
    there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except (FileNotFoundError, ProcessLookupError):
        # Gone before the open, or between the open and the read (reaped).
        return None
    # The command name in parentheses may hold blanks and parentheses itself.
    return stat[stat.rindex(b")") + 2:][:1].decode()


def ignored_signals(pid):
    """The signals a process has set to SIG_IGN, from /proc."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("SigIgn:"):
                mask = int(line.split()[1], 16)
                return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    raise AssertionError(f"no SigIgn line for process {pid}")


def fatal_line(text, path):
    """The console line of a fatal error."""
    subject = path.encode() if isinstance(path, str) else path
    return b"Tolvane: " + text + b": " + subject + b"\r\n"


def check_ends_with(what, data, tail):
    """`data` ends with `tail`, and `tail` appears in it only there."""
    if not data.endswith(tail):
        raise AssertionError(f"{what} does not end with {tail!r}: ...{data[-300:]!r}")
    if data.count(tail) != 1:
        raise AssertionError(f"{what} holds {tail!r} {data.count(tail)} times")


# The commit's files in the order of its writes, and how a partial commit names
# each write.
COMMIT_ORDER = ["zelkver", "users", "info", "log"]
COMMIT_STEPS = {"zelkver": b"the verified-numbers line", "users": b"the user record",
                "info": b"the door-information value", "log": b"the success entry"}


def check_partial_commit(console, log, logged_before, door, failing, failing_path, text):
    """A write after the commit's first failed at `failing` (a COMMIT_ORDER
    key): the console line before the fatal one, and the log's entry after
    `logged_before`, name it and the writes made before it."""
    what = (COMMIT_STEPS[failing] + b" failed (" + failing_path.encode() + b"); written: " +
            b", ".join(COMMIT_STEPS[f] for f in COMMIT_ORDER[:COMMIT_ORDER.index(failing)]))
    fatal = fatal_line(text, failing_path)
    check_ends_with("console", console[:-len(fatal)],
                    b"The commit is incomplete: " + what + b"\r\n")
    match_stamped("log", log, [logged_before, *name_entry(
        DATE, b" ", TIME, b" Commit incomplete: " + what)], door.started_at, door.ended_at)


def check_commit(bbs, door, verified, user_record, door_info):
    """The three files of a commit for FORMATTED after the run `door`: each holds
    the commit's write where the run wrote it (`verified`: the verified-numbers
    line, `user_record`, `door_info`), and its bytes from before where it did not."""
    zelkver = read(bbs.zelkver)
    if verified:
        match_stamped("verified numbers", zelkver, [OTHER_VERIFIED, *verified_line(FORMATTED)],
                      door.started_at, door.ended_at)
    else:
        check_bytes("verified numbers", zelkver, OTHER_VERIFIED)
    check_host_files(bbs, user_record, door_info, FORMATTED)


def local_run_to_password(sysop, number=NUMBER, long_distance=b"N", confirm=b"C"):
    """A local login at the console, from the welcome pause to the password
    prompt after the notice's 15 seconds (or to the confirmation's answer when
    `confirm` is not C)."""
    sysop.front_screens(b"C")
    sysop.number_entry(*number, long_distance, confirm=confirm)
    if confirm.upper() == b"C":
        sysop.expect(LINE[25], timeout=30)


def hdb(pid):
    """A UUCP lock's content naming `pid` in HDB form, as serial programs
    write it: the id in ten characters, then a newline."""
    return b"%10d\n" % pid


def ended_process_id():
    """The id of a process that has ended and been reaped."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def one_door_takes_the_line(doors, modem):
    """Two doors started together on the line of `modem`: while the caller
    waits at the first page, one of them ends (refused), and the other takes
    the caller to the menu, where A ends it. Gives (winner, loser); the caller
    saw the first page once."""
    try:
        caller = Dialogue(modem)
        caller.expect(PAUSE_TEXT)
        # The other door has been refused by now, or never will be.
        deadline = time.monotonic() + 10
        while all(process_state(d.pid) not in (None, "Z") for d in doors):
            assert time.monotonic() < deadline, "both doors are still running"
            time.sleep(0.05)
        time.sleep(1.5)
        modem.press_enter()
        caller.expect(MENU_PROMPT)
        time.sleep(0.5)
        modem.answer(b"A")
        for door in doors:
            door.wait(timeout=20)
    finally:
        for door in doors:
            door.kill()
    statuses = sorted(door.status for door in doors)
    assert statuses == [0, 1], f"exit statuses {statuses}"
    banner = modem.received().count(PAUSE_TEXT)
    assert banner == 1, f"the caller saw the first page {banner} times"
    winner, loser = sorted(doors, key=lambda d: d.status)
    return winner, loser


def run_cases(cases, run_case, parallel=None):
    """Runs `run_case(name, *args)` for every (name, *args) of `cases`, each in
    a thread of its own, at most `parallel` at once (None: all at once); prints
    ok/FAIL per case and gives the failed names."""
    failures = []
    lock = threading.Lock()
    slots = threading.BoundedSemaphore(parallel or max(len(cases), 1))

    def one(name, args):
        with slots:
            run_one(name, args)

    def run_one(name, args):
        started = time.monotonic()
        try:
            run_case(name, *args)
            with lock:
                print(f"ok   {name} ({time.monotonic() - started:.1f} s)", flush=True)
        except Exception:  # every case is reported, then the test fails
            with lock:
                failures.append(name)
                print(f"FAIL {name}\n{traceback.format_exc()}", flush=True)

    threads = [threading.Thread(target=one, args=(case[0], case[1:])) for case in cases]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return failures


def main(cases, run_case):
    """Runs the cases in parallel; exit status 0 when all pass, 1 otherwise."""
    started = time.monotonic()
    failures = run_cases(cases, run_case)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases passed "
          f"({time.monotonic() - started:.1f} s)")
    sys.exit(1 if failures else 0)


def set_config_line(bbs, n, value):
    """Replaces line `n` (from 1) of the BBS's configuration file."""
    lines = bbs.files[bbs.config].split(b"\r\n")
    lines[n - 1] = value
    bbs.files[bbs.config] = b"\r\n".join(lines)
    with open(bbs.config, "wb") as f:
        f.write(bbs.files[bbs.config])


def chown_tree(path, uid, gid):
    os.chown(path, uid, gid)
    for base, dirs, files in os.walk(path):
        for name in dirs + files:
            os.chown(os.path.join(base, name), uid, gid, follow_symlinks=False)
