"""A private view of the machine for tests that run the door beside the serial
programs a sysop keeps (picocom, minicom, cu, mgetty): a mount namespace of the
test's own, in which /dev is a small tmpfs holding only what the programs need,
the test's modem lines are device nodes there under names of their own, and
/run and the lock directory in it are tmpfs of their own. Nothing of the machine's /dev, lock
directory or /etc is touched; every mount ends with the namespace, when the
test's process ends.

`enter` re-runs the calling test in such a namespace (through `unshare -m` with
private propagation), or exits 77, naming the reason, when it cannot: not
root, or a program missing. In CI (CI=true) a missing package is a failure.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

import faultutil
from hayes_modem import Console, HayesModem
from scenario import Bbs

_MARK = "TOLVANE_PRIVATE_LINE"
LOCK_DIRECTORY = "/run/lock"

# The character devices the door, the peers and the shell need, as the kernel
# numbers them.
_DEVICES = [("null", 1, 3), ("zero", 1, 5), ("full", 1, 7), ("random", 1, 8),
            ("urandom", 1, 9), ("tty", 5, 0), ("ptmx", 5, 2)]


def skip(reason, package=None):
    """Ends the test as skipped naming `reason`, or as failed in CI when the
    reason is a missing package."""
    if package is not None and os.environ.get("CI") == "true":
        print(f"FAIL: {reason} (install the Debian package {package})")
        sys.exit(1)
    print(f"skipped: {reason}")
    sys.exit(77)


def require_programs(programs):
    """Skips (fails in CI) unless every (program, package) pair is installed;
    gives each program's path by name."""
    found = {}
    for program, package in programs:
        path = shutil.which(program, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        if path is None:
            skip(f"{program} is not installed", package)
        found[program] = path
    return found


def mount(*argv):
    # Without a library the test run preloads (libfaketime, in CI's second
    # pass): until the new /dev has the machine's /dev/shm again, such a
    # library cannot find its shared memory there and ends the program.
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    subprocess.run(["mount", *argv], check=True, env=env)


def enter():
    """Runs the calling test again in a private mount namespace with the
    private /dev and lock directory, and ends with its status; in the
    namespace, makes them and returns."""
    if os.environ.get(_MARK) == "entered":
        os.environ[_MARK] = "made"
        _make_private()
        return
    if os.geteuid() != 0:
        skip("device nodes, mounts and peers run as root need root "
             f"(the tests run as uid {os.geteuid()})")
    unshare = shutil.which("unshare")
    if unshare is None:
        skip("unshare is not installed", "util-linux")
    env = dict(os.environ, **{_MARK: "entered"})
    result = subprocess.run([unshare, "--mount", "--propagation", "private", sys.executable,
                             *sys.argv], env=env)
    sys.exit(result.returncode)


def _make_private():
    # The machine's /dev stays reachable only while its pseudo-terminal file
    # system is bound into the new one.
    machine_dev = tempfile.mkdtemp(prefix="tolvane-machine-dev-")
    mount("--rbind", "/dev", machine_dev)
    mount("-t", "tmpfs", "-o", "mode=755,size=1m", "tolvane-dev", "/dev")
    # The machine's shared memory stays: a clock library preloaded into every
    # program of the run keeps its state there.
    os.mkdir("/dev/shm")
    mount("--bind", f"{machine_dev}/shm", "/dev/shm")
    for name, major, minor in _DEVICES:
        os.mknod(f"/dev/{name}", 0o666 | stat.S_IFCHR, os.makedev(major, minor))
        os.chmod(f"/dev/{name}", 0o666)
    os.mkdir("/dev/pts")
    mount("--bind", f"{machine_dev}/pts", "/dev/pts")
    os.symlink("/proc/self/fd", "/dev/fd")
    for number, name in enumerate(("stdin", "stdout", "stderr")):
        os.symlink(f"/proc/self/fd/{number}", f"/dev/{name}")
    subprocess.run(["umount", "-l", machine_dev], check=True)
    os.rmdir(machine_dev)
    # /run too is the test's own: the pid files and the utmp of a getty, and
    # the lock directory in it.
    mount("-t", "tmpfs", "-o", "mode=755,size=1m", "tolvane-run", "/run")
    os.mkdir(LOCK_DIRECTORY)
    lock_directory(size="256k")


def lock_directory(size, mode=0o1777):
    """A fresh tmpfs of `size` over the lock directory (/run/lock, which
    /var/lock leads to on Debian; a /var/lock of its own gets the same), of the
    given mode, as Debian makes it."""
    for directory in (LOCK_DIRECTORY, "/var/lock"):
        if directory != LOCK_DIRECTORY and (os.path.islink(directory) or
                                            not os.path.isdir(directory)):
            continue
        mount("-t", "tmpfs", "-o", f"mode={mode:o},size={size}", "tolvane-lock", directory)


def device_node(name, slave_path, owner=(0, 0), mode=0o660):
    """The pseudo-terminal at `slave_path` as /dev/<name>, as udev makes a
    node for a serial adapter: bound there, since the kernel opens a
    pseudo-terminal only through its own file system; gives the path."""
    path = f"/dev/{name}"
    with open(path, "wb"):
        pass
    mount("--bind", slave_path, path)
    os.chown(path, *owner)
    os.chmod(path, mode)
    return path


def by_id_link(name, device):
    """/dev/serial/by-id/<name> leading to `device`, as udev links a USB
    adapter; gives the link's path."""
    directory = "/dev/serial/by-id"
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name)
    os.symlink(os.path.relpath(device, directory), path)
    return path


def locks():
    """The names in the lock directory, without the Debian's subsys folder."""
    return sorted(n for n in os.listdir(LOCK_DIRECTORY) if n != "subsys")


_numbers = iter(range(1000))
_numbers_lock = threading.Lock()


def fresh_name():
    """A device name no other line of the test has."""
    with _numbers_lock:
        return f"ttyTV{next(_numbers)}"


class Line:
    """A scripted modem on a device node /dev/<name>, a sample board whose com1
    leads to it (through /dev/serial/by-id/<name>-<by_id_name> when given),
    and the door's console. `place` (faultutil.PlaceForUser): the board and
    the device belong to that account, and the door runs as it."""

    def __init__(self, name, by_id_name=None, place=None):
        self.name = name
        self.place = place
        self.root = tempfile.mkdtemp(prefix="tolvane-line-", dir=place and place.root)
        self.console = Console()
        self.modem = HayesModem()
        owner = place.user if place else (0, 0)
        self.device = device_node(name, self.modem.slave_path, owner)
        self.link = by_id_link(f"{name}-{by_id_name}", self.device) if by_id_name else None
        self.bbs = Bbs(self.root, b"2400 ")
        self.com1 = os.path.join(self.bbs.node, "com1")
        os.symlink(self.link or self.device, self.com1)
        if place:
            faultutil.chown_tree(self.root, *place.user)
        self.by_id_name = by_id_name

    def door(self, binary=None, console=None, config=None):
        """Starts the door (the place's copy when there is one) on this board,
        or on `config`, with the line's console or `console`."""
        return faultutil.DoorProcess(binary or self.place.binary, config or self.bbs.config,
                                     (console or self.console).slave, self.root,
                                     user=self.place.user if self.place else None)

    def lock_path(self, name=None):
        return os.path.join(LOCK_DIRECTORY, "LCK.." + (name or self.name))

    def own_locks(self):
        """The lock files in the lock directory under this line's names."""
        names = {f"LCK..{self.name}"}
        if self.by_id_name:
            names |= {f"LCK..{self.name}-{self.by_id_name}",
                      f"LCK..serial_by-id_{self.name}-{self.by_id_name}"}
        return sorted(n for n in locks() if n in names)

    def close(self):
        self.console.close()
        self.modem.close()
        subprocess.run(["umount", self.device], check=False)
        for path in (self.link, self.device):
            if path:
                os.unlink(path)
        for name in self.own_locks():
            os.unlink(os.path.join(LOCK_DIRECTORY, name))
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()
        return False
