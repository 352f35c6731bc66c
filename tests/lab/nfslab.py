"""The NFS lab: a board shared over NFS by two hosts, each a guest of the lab's
kind (labvm.py), joined by a network of their own and nothing else.

A test file of this lab is one program. Started on this machine it boots the
pair, both running the same file: `node-a` is the file server, exporting a
tmpfs (`root_squash`) with Debian's nfs-kernel-server, and mounts it itself
with NFS v4.2; `node-b` mounts it with NFS v3 and its lock manager. Both mount
it hard, at /run/board. The two guests' network is a pair of datagram sockets
in a private directory of this machine (qemu's `-netdev dgram`), so that lab
tests running in parallel never meet and no port of this machine is used. The
server's lock manager and NFSv4 grace periods are cut to 10 s.

Each host then gives up root for the board's account (the same uid and gid on
both) and answers the other host's requests on a fixed port of the pair's
network: a request names a function of this module or of the test file and
its arguments, and gets its result or its failure back, so that a scenario
running on one host does its steps on the other where it says so
(`other().call(...)`). The server runs the test file's scenarios at once, each
on a board of its own below /run/board, and checks the result through its own
file system (`on_server`); when all are done it ends the other host's program
and reports. A scenario's every wait is bounded, and the pair's boot is
bounded as a whole.
"""

import contextlib
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from multiprocessing.connection import Client, Listener

import labkit
import labvm
import scenario
from hayes_modem import Console
from host_records import door_info
from scenario import LINE, DoorRun

# The server's and the clients' userspace, beside the lab's own packages.
PACKAGES = ("nfs-kernel-server", "nfs-common", "rpcbind")
# Each guest's emulated processors: the pair is counted as four by CTest.
PROCESSORS = 2
SERVER, CLIENT = "node-a", "node-b"
ADDRESS = {SERVER: "10.0.2.1", CLIENT: "10.0.2.2"}
MAC = {SERVER: "52:54:00:4e:46:01", CLIENT: "52:54:00:4e:46:02"}
NETWORK = "10.0.2.0/24"
EXPORT = "/run/export"  # the server's exported tmpfs
BOARD = "/run/board"  # where each host mounts it
FULL = "full"  # the small file system below the export, and its mount below each board
FULL_SIZE = "1m"
BOARD_NOLOCK = "/run/board-nolock"  # node-b's mount of it with nolock, never used by a door
EXPORT_SIZE = "64m"
# The board's account on both hosts, by number and by the name the guide uses.
BOARD_UID = BOARD_GID = 4000
BOARD_ACCOUNT = "bbs"
# The pair's own ports: the control channel, and fixed ports for the NFS
# daemons that would otherwise take any free port (mountd, statd, the lock
# manager), so that none of them can take the control channel's.
CONTROL_PORT = 7700
NFS_PORTS = {"mountd": 20048, "statd": 662, "statd_out": 2020, "nlm": 32803}
AUTHKEY = b"tolvane nfs lab"
GRACE = 10
ROLE = "TOLVANE_NFS_ROLE"
# The guest's bound on its program, and each step's on the other host.
GUEST_TIMEOUT = 420
CALL_TIMEOUT = 240

_binary = None
_verified = None
_checker = None
_role = None
_client_version = "3"


def binary():
    return _binary


def verified_tool():
    """tolvane-verified, built beside the door."""
    return _verified


def host():
    """This host's name: node-a (the server) or node-b."""
    return _role


def on_server(path):
    """Where a path of the board lies in the server's own file system."""
    assert path.startswith(BOARD + "/"), path
    return EXPORT + path[len(BOARD):]


# ---- The pair, seen from this machine ------------------------------------------

def main(scenarios, client_hostname=CLIENT, client_version="3"):
    """The program of an NFS lab test file: `scenarios` are functions of no
    argument run on the server. `client_hostname` is node-b's host name and
    `client_version` its NFS version (the control of one NFSv4 identity gives
    it the server's name and v4.2)."""
    global _binary, _role, _client_version
    _binary = scenario.ptyutil.tolvane_binary()
    _role = os.environ.get(ROLE)
    _client_version = client_version
    if _role is None:
        _main_outside(client_hostname)
    _main_inside(scenarios)


def _network(work, name):
    other = CLIENT if name == SERVER else SERVER
    return ["-netdev", f"dgram,id=pair,local.type=unix,local.path={work}/{name},"
                       f"remote.type=unix,remote.path={work}/{other}",
            "-device", f"virtio-net-pci,netdev=pair,mac={MAC[name]}"]


def _main_outside(client_hostname):
    script = os.path.abspath(sys.argv[0])
    # The system's python3 (found on the guest's PATH): the programs run as the
    # board's account, which may not read an interpreter in root's home.
    argv = ["python3", script, "--tolvane", _binary]
    with tempfile.TemporaryDirectory(prefix="tolvane-nfs-") as work:
        guests = {}
        try:
            missing = labvm.missing_packages(PACKAGES)
            if missing:
                raise labvm.LabUnavailable("missing packages: " + " ".join(missing))
            for name, hostname in ((SERVER, SERVER), (CLIENT, client_hostname)):
                guests[name] = labvm.Guest(argv, timeout=GUEST_TIMEOUT,
                                           env={ROLE: name}, hostname=hostname,
                                           qemu_args=_network(work, name),
                                           processors=PROCESSORS).start()
        except labvm.LabUnavailable as e:
            for guest in guests.values():
                guest.kill()
            if os.environ.get("CI") == "true":
                print(f"lab unavailable in CI: {e}")
                sys.exit(1)
            print(f"skipped: {e}")
            sys.exit(77)
        results = {SERVER: guests[SERVER].wait()}
        # The other host ends when the server tells it to; a server that died
        # early cannot, so its pair is given a short while, then ended.
        killer = threading.Timer(30, guests[CLIENT].kill)
        killer.start()
        results[CLIENT] = guests[CLIENT].wait()
        killer.cancel()
    status = 0
    for name in (SERVER, CLIENT):
        result = results[name]
        print(f"==== {name}: status {result.status}, boot and run {result.seconds:.1f} s")
        sys.stdout.write(result.stdout)
        sys.stdout.write(result.stderr)
        if result.status != 0:
            print(f"---- {name}: guest console\n" + result.console[-3000:])
            print(f"---- {name}: guest kernel log (last lines)\n" + result.dmesg[-4000:])
            status = status or result.status
    sys.exit(status)


# ---- Inside a guest ------------------------------------------------------------

def _sh(command, check=True):
    done = subprocess.run(command, shell=True, capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"{command}: status {done.returncode}: {done.stdout}{done.stderr}")
    return done.stdout


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)


def _set_up_nfs():
    """The host's network and NFS, as root: the server's export, both hosts'
    mounts. Gives the seconds each part took, for the report."""
    figures = {}
    started = time.monotonic()
    server = _role == SERVER
    for module in ("virtio_net", "nfsv3", "nfsv4") + (("nfsd",) if server else ()):
        _sh(f"modprobe {module}")
    _sh(f"ip addr add {ADDRESS[_role]}/24 dev eth0 && ip link set eth0 up")
    # Both hosts' names in /etc/hosts and no name server, so that the lock
    # managers' status monitors, which look a host's name up when it first
    # locks, never ask one outside the pair's network. The machine's own files
    # are read-only here.
    _write("/run/lab-hosts", "127.0.0.1 localhost\n" +
           "".join(f"{address} {name}\n" for name, address in ADDRESS.items()))
    _write("/run/lab-resolv.conf", "")
    _sh("mount --bind /run/lab-hosts /etc/hosts && "
        "mount --bind /run/lab-resolv.conf /etc/resolv.conf")
    # The board's account by name on both hosts, as the shipped logrotate stanza
    # names it.
    for table, entry in (("passwd", f"{BOARD_ACCOUNT}:x:{BOARD_UID}:{BOARD_GID}::/run/scratch:"
                                    "/usr/sbin/nologin"),
                         ("group", f"{BOARD_ACCOUNT}:x:{BOARD_GID}:")):
        _write(f"/run/lab-{table}", read(f"/etc/{table}").decode() + entry + "\n")
        _sh(f"mount --bind /run/lab-{table} /etc/{table}")
    # The NFS state directories on a tmpfs: the machine's own are read-only here.
    _sh("mount -t tmpfs -o mode=0755 nfs-state /var/lib/nfs && "
        "mkdir -p /var/lib/nfs/sm /var/lib/nfs/sm.bak /var/lib/nfs/v4recovery /run/rpcbind "
        f"{BOARD} && chown statd /var/lib/nfs/sm /var/lib/nfs/sm.bak && "
        ": > /var/lib/nfs/etab && : > /var/lib/nfs/rmtab")
    _write("/proc/sys/fs/nfs/nlm_grace_period", str(GRACE))
    _write("/proc/sys/fs/nfs/nlm_tcpport", str(NFS_PORTS["nlm"]))
    _write("/proc/sys/fs/nfs/nlm_udpport", str(NFS_PORTS["nlm"]))
    _sh("rpcbind -w")
    _sh(f"rpc.statd --no-notify -p {NFS_PORTS['statd']} -o {NFS_PORTS['statd_out']}")
    if server:
        # The export: a tmpfs the board's account owns. nfsd resolves exported
        # paths from the guest's first root, not from the machine's root the
        # programs run in, so the export is bound at the same path there too.
        # A small file system of its own below it, exported too, for a full disk.
        _sh(f"mkdir -p {EXPORT} && "
            f"mount -t tmpfs -o size={EXPORT_SIZE},mode=0755 board {EXPORT} && "
            f"mkdir {EXPORT}/{FULL} && "
            f"mount -t tmpfs -o size={FULL_SIZE},mode=0755 full {EXPORT}/{FULL} && "
            f"chown {BOARD_UID}:{BOARD_GID} {EXPORT} {EXPORT}/{FULL} && "
            f"mkdir -p /proc/1/root{EXPORT} && mount --rbind {EXPORT} /proc/1/root{EXPORT}")
        # No delegations, as the guide asks of a board's server whose hosts mix
        # v3 and v4: a v3 lock on a file delegated to a v4 client waits for the
        # recall in steps of 5 seconds, 10 s in all, beyond the doors' bound.
        _write("/proc/sys/fs/leases-enable", "0")
        _sh("mount -t nfsd nfsd /proc/fs/nfsd")
        _sh(f"exportfs -o rw,sync,root_squash,no_subtree_check,crossmnt,fsid=0 "
            f"{NETWORK}:{EXPORT}")
        _sh(f"exportfs -o rw,sync,root_squash,no_subtree_check,fsid=1 {NETWORK}:{EXPORT}/{FULL}")
        _sh(f"rpc.mountd -p {NFS_PORTS['mountd']}")
        _sh(f"rpc.nfsd -L {GRACE} -G {GRACE} 8")
        figures["server up"] = time.monotonic() - started
        # No lock is granted, through v3 either, until the NFSv4 grace period has
        # ended, which the server's housekeeping may find only a lease period
        # after the grace time: the scenarios start after it.
        deadline = time.monotonic() + 60
        while read("/proc/fs/nfsd/v4_end_grace").strip() != b"Y":
            if time.monotonic() > deadline:
                raise AssertionError("the server's grace period did not end within 60 s")
            time.sleep(0.2)
        figures["grace over"] = time.monotonic() - started
        _sh(f"mount -t nfs -o vers=4.2,hard {ADDRESS[SERVER]}:/ {BOARD}")
    else:
        deadline = time.monotonic() + 90
        while "nfs" not in _sh(f"rpcinfo -p {ADDRESS[SERVER]}", check=False):
            if time.monotonic() > deadline:
                raise AssertionError("the server's NFS service did not come up within 90 s")
            time.sleep(0.5)
        figures["server seen"] = time.monotonic() - started
        if _client_version == "3":
            _sh(f"mount -t nfs -o vers=3,hard {ADDRESS[SERVER]}:{EXPORT} {BOARD} && "
                f"mount -t nfs -o vers=3,hard {ADDRESS[SERVER]}:{EXPORT}/{FULL} {BOARD}/{FULL}")
            # The same export once more with the lock manager off, for the checker.
            _sh(f"mkdir -p {BOARD_NOLOCK} && mount -t nfs -o vers=3,hard,nolock,nosharecache "
                f"{ADDRESS[SERVER]}:{EXPORT} {BOARD_NOLOCK}")
        else:
            _sh(f"mount -t nfs -o vers={_client_version},hard {ADDRESS[SERVER]}:/ {BOARD}")
    figures["mounted"] = time.monotonic() - started
    return figures


def _first_lock():
    """The board's first lock: it waits out the server's grace period."""
    started = time.monotonic()
    fd = os.open(os.path.join(BOARD, f".first-lock-{_role}"), os.O_RDWR | os.O_CREAT, 0o660)
    try:
        fcntl.lockf(fd, fcntl.LOCK_EX)
        fcntl.lockf(fd, fcntl.LOCK_UN)
    finally:
        os.close(fd)
    return time.monotonic() - started


def _copy_programs():
    """The door, tolvane-verified and tolvane-check, copied where the board's
    account can run them whatever the build directory's modes."""
    global _binary, _verified, _checker
    directory = "/run/scratch/programs"
    os.makedirs(directory, mode=0o755)
    tools = os.path.join(os.path.dirname(_binary), "tools")
    verified = os.path.join(tools, "verified", "tolvane-verified")
    checker = os.path.join(tools, "check", "tolvane-check")
    copies = []
    for program in (_binary, verified, checker):
        copy = os.path.join(directory, os.path.basename(program))
        shutil.copy(program, copy)
        os.chmod(copy, 0o755)
        copies.append(copy)
    _binary, _verified, _checker = copies


# What the server's root helper runs on request: a fixed table, nothing else.
ROOT_COMMANDS = {
    # The NFS service restarted as Debian's nfs-server unit restarts it, with
    # Debian's 90-second grace period for the lock manager and for NFSv4.
    "restart nfs with debian's grace": "echo 90 > /proc/sys/fs/nfs/nlm_grace_period && "
                                       "rpc.nfsd 0 && rpc.nfsd -L 90 -G 90 8",
    # The same with the lab's own grace period (GRACE).
    "restart nfs with the lab's grace": f"echo {GRACE} > /proc/sys/fs/nfs/nlm_grace_period && "
                                        f"rpc.nfsd 0 && rpc.nfsd -L {GRACE} -G {GRACE} 8",
}
_root_requests = None
_root_answers = None
_root_lock = threading.Lock()


def _start_root_helper():
    """On the server, before root is given up: a child that stays root and runs
    the commands of ROOT_COMMANDS it is asked for by name, one a line."""
    global _root_requests, _root_answers
    requests, answers = os.pipe(), os.pipe()
    if os.fork() == 0:
        os.close(requests[1])
        os.close(answers[0])
        with os.fdopen(requests[0]) as incoming, os.fdopen(answers[1], "w") as outgoing:
            for line in incoming:
                done = subprocess.run(ROOT_COMMANDS[line.strip()], shell=True,
                                      capture_output=True, text=True)
                outgoing.write(f"{done.returncode} {(done.stdout + done.stderr)!r}\n")
                outgoing.flush()
        os._exit(0)
    os.close(requests[0])
    os.close(answers[1])
    _root_requests = os.fdopen(requests[1], "w")
    _root_answers = os.fdopen(answers[0])


def as_root(name):
    """Runs ROOT_COMMANDS[name] as root on the server; gives its status and output."""
    with _root_lock:
        _root_requests.write(name + "\n")
        _root_requests.flush()
        return _root_answers.readline().strip()


def _become_board_account():
    os.setgroups([])
    os.setgid(BOARD_GID)
    os.setuid(BOARD_UID)
    os.umask(0o007)


class Peer:
    """The other host's program, called over the pair's network."""

    def __init__(self, name):
        self.name = name

    def call(self, function, *args, timeout=CALL_TIMEOUT):
        """Runs `function` (a function of this module or of the test file, by
        name; "nfslab.NAME" for this module's) on the other host; gives its
        result, or raises its failure."""
        with Client((ADDRESS[self.name], CONTROL_PORT), authkey=AUTHKEY) as connection:
            connection.send((function, args))
            if not connection.poll(timeout):
                raise AssertionError(f"{function} on {self.name}: no answer within {timeout} s")
            kind, value = connection.recv()
        if kind == "failed":
            raise AssertionError(f"{function} on {self.name} failed:\n{value}")
        return value

    def wait_until_up(self, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self.call("nfslab.ready")
            except (ConnectionError, OSError):
                if time.monotonic() > deadline:
                    raise AssertionError(f"{self.name} did not answer within {timeout} s")
                time.sleep(0.5)


def other():
    return Peer(CLIENT if _role == SERVER else SERVER)


def _function(name):
    module, _, function = name.rpartition(".")
    return getattr(sys.modules["__main__" if module != "nfslab" else __name__], function)


_finished = threading.Event()
_figures = {}


def ready():
    return dict(_figures)


def finish():
    _finished.set()


def _serve(listener):
    def answer(connection):
        with connection:
            try:
                function, args = connection.recv()
                value = ("done", _function(function)(*args))
            except Exception:
                value = ("failed", traceback.format_exc())
            connection.send(value)

    while True:
        try:
            connection = listener.accept()
        except OSError:
            return
        threading.Thread(target=answer, args=(connection,), daemon=True).start()


def _main_inside(scenarios):
    started = time.monotonic()
    try:
        _figures.update(_set_up_nfs())
        listener = Listener(("0.0.0.0", CONTROL_PORT), authkey=AUTHKEY)
        _copy_programs()
        if _role == SERVER:
            _start_root_helper()
        _become_board_account()
        _figures["first lock"] = _first_lock()
    except Exception:
        print(f"{_role}: the NFS set-up failed:\n{traceback.format_exc()}")
        print(_sh("dmesg | tail -30", check=False))
        sys.exit(1)
    threading.Thread(target=_serve, args=(listener,), daemon=True).start()
    print(f"{_role}: " + ", ".join(f"{k} {v:.1f} s" for k, v in _figures.items()), flush=True)
    if _role == CLIENT:
        # Ends when the server says so; the guest's own time-out bounds it.
        _finished.wait(GUEST_TIMEOUT - (time.monotonic() - started) - 10)
        sys.exit(0)
    peer = other()
    try:
        print(f"{CLIENT}: " + ", ".join(f"{k} {v:.1f} s"
                                        for k, v in peer.wait_until_up().items()), flush=True)
    except AssertionError as e:
        print(f"FAIL {e}")
        sys.exit(1)
    passed = labkit.run_side_by_side(scenarios, lambda index, fn: ())
    with contextlib.suppress(Exception):
        peer.call("nfslab.finish", timeout=10)
    sys.exit(0 if passed else 1)


# ---- Boards and doors ------------------------------------------------------------

def board(name, **options):
    """A sample BBS (scenario.Bbs) in its own directory of the shared board,
    its door-information file beside its configuration on the shared board too
    (see `node_here` for a node's own)."""
    root = os.path.join(BOARD, name)
    os.makedirs(root)
    return scenario.Bbs(root, b"Local", **options)


def caller(i):
    """Caller i of a board with several (`shared_board`): name, password, the
    number's last four digits and the number formatted; record 2 + i."""
    return (f"CALLER NUMBER {i:02d}".encode().ljust(25), f"PW{i:02d}K".encode(),
            f"{1000 + i:04d}".encode(), f"212-555-{1000 + i:04d}".encode())


def shared_board(name, callers, zelkver=scenario.OTHER_VERIFIED):
    """A board (`board`) whose user file holds the sysop and `callers` new
    users (`caller`), then a verified one."""
    bbs = board(name, zelkver=zelkver)
    records = [scenario.USERS[0]]
    for i in range(callers):
        who, password, _, formatted = caller(i)
        records.append(scenario.user_record(who.rstrip(), b"BROOKLYN, NY", password, formatted,
                                            scenario.NEW_USER_LEVEL, b"FIRST CALL", b"\x00"))
    records.append(scenario.USERS[2])
    users = b"".join(records)
    with open(bbs.users, "wb") as f:
        f.write(users)
    bbs.files[bbs.users] = users
    return bbs


def committed(record, formatted):
    """A user record as the commit leaves it for the number `formatted`."""
    record = bytearray(record)
    record[107] = scenario.VERIFIED_LEVEL
    record[153:183] = formatted + b" (REZOR10)" + b" " * 8
    return bytes(record)


def node_here(bbs, name, record_number=scenario.RECORD_NUMBER, password=scenario.PASSWORD):
    """The node's own directory on this host's own disk, as the guide lays a
    board on several hosts out: a configuration and a door-information file
    (for the caller of `record_number`) of its own, every other file the
    shared one. Gives a Bbs whose `config` and `info` are this node's."""
    directory = tempfile.mkdtemp(prefix=f"{name}-", dir="/run/scratch")
    node = scenario.Bbs.__new__(scenario.Bbs)
    node.__dict__.update(bbs.__dict__)
    node.info = os.path.join(directory, "pcboard.sys")
    node.config = os.path.join(directory, "tolvane.cfg")
    info = door_info(b"Local", record_number, password)
    with open(node.info, "wb") as f:
        f.write(info)
    with open(bbs.config, "rb") as f:
        lines = f.read().split(b"\r\n")
    lines[3] = node.info.encode()
    with open(node.config, "wb") as f:
        f.write(b"\r\n".join(lines))
    node.files = dict(bbs.files)
    node.files[node.info] = info
    return node


def rename_over(path, change=None):
    """Replaces `path` as a host or an editor does: a new file with the same
    bytes (passed through `change`) renamed over it. Gives the bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if change is not None:
        data = change(data)
    new = path + ".new"
    with open(new, "wb") as f:
        f.write(data)
        os.fsync(f.fileno())
    os.rename(new, path)
    return data


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LocalLogin:
    """The door started on this host for a caller at the console: a local
    login verified with the number 212 555 1234. `at_notice()` runs once the
    notice is shown, `before_enter()` once the password is typed and before
    its Enter."""

    def __init__(self, bbs, password=b"Secret", line_number=b"1234", prefix=()):
        self.bbs = bbs
        self.password = password
        self.line_number = line_number
        self.prefix = prefix  # a command line the door runs under (strace)

    def run(self, at_notice=None, before_enter=None, timeout=120):
        console = Console()
        try:
            with DoorRun(_binary, self.bbs, console, prefix=self.prefix) as door:
                sysop = labkit.Dialogue(console)
                sysop.front_screens(b"C")
                sysop.expect(LINE[3])
                for n, part in ((5, b"212"), (7, b"555"), (9, self.line_number), (10, b"N")):
                    sysop.answer(LINE[n], part)
                sysop.answer(LINE[14], b"C")
                sysop.expect(LINE[21])
                if at_notice is not None:
                    at_notice()
                sysop.expect(LINE[25], timeout=60)
                console.type_keys(self.password, masked=True)
                if before_enter is not None:
                    before_enter()
                console.press_enter()
                self.entered = time.monotonic()
                door.wait(timeout=timeout)
            return Outcome(door.status, console.received(), door.stderr, door.started,
                           door.ended, door.ended_mono - self.entered)
        finally:
            console.close()


class Outcome:
    """What a door run ended with, as a result that crosses between hosts."""

    def __init__(self, status, console, stderr, started, ended, after_enter):
        self.status = status
        self.after_enter = after_enter  # seconds from the password's Enter to the end
        self.console = console
        self.stderr = stderr
        self.started = started
        self.ended = ended

    def last_line(self):
        return self.console.rstrip(b"\r\n").rsplit(b"\r\n", 1)[-1]

    def __repr__(self):
        return (f"status {self.status}, console ending {self.console[-300:]!r}, "
                f"stderr {self.stderr!r}")


def verify_here(bbs, at_notice=None, before_enter=None):
    """A local login verified on this host (see LocalLogin); gives its Outcome.
    `at_notice` and `before_enter` are (function name, args) run on the other
    host at those moments."""
    def step(request):
        if request is None:
            return None
        function, args = request
        return lambda: other().call(function, *args)
    return LocalLogin(bbs).run(step(at_notice), step(before_enter))


def verify_caller(bbs, i):
    """Caller i of a shared board verified at a node of its own on this host."""
    _, password, line_number, _ = caller(i)
    node = node_here(bbs, f"caller{i}", scenario.RECORD_NUMBER + i, password)
    return LocalLogin(node, password, line_number).run()


def verified_tool_run(bbs, *args, timeout=60):
    """tolvane-verified on this host with the node configuration of `bbs`:
    gives (status, standard output, standard error)."""
    done = subprocess.run([_verified, bbs.config, *args], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def checker_run(config, timeout=60):
    """tolvane-check of `config` on this host: gives its standard output."""
    done = subprocess.run([_checker, config], capture_output=True, timeout=timeout)
    return done.stdout + done.stderr


def in_threads(*calls):
    """Runs each (function, args) at once in a thread of its own; gives their
    results in order, or raises the first failure."""
    results = [None] * len(calls)
    failures = []

    def run(k, function, args):
        try:
            results[k] = function(*args)
        except Exception:
            failures.append(traceback.format_exc())

    threads = [threading.Thread(target=run, args=(k, f, a), daemon=True)
               for k, (f, a) in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise AssertionError("\n".join(failures))
    return results
