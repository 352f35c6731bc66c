"""The lab's virtual machine: one program run inside a guest kernel that has the
kernel's own USB serial drivers.

`run(argv)` boots the installed Debian kernel (the newest /boot/vmlinuz-* whose
modules are installed) under qemu with TCG, on an initramfs built here from
busybox-static and the modules that reach the machine's root: the virtio PCI
stack and the 9p file system. The guest mounts this machine's root read-only
over 9p, puts tmpfs on /run only (with /run/lock and the scratch directory
/run/scratch, where the program may write), /dev, /dev/pts and /dev/shm, and
chroots into it, so that every path (the built door, the tests, python3) is
the same inside as outside. Results leave through a second, writable 9p share
mounted at /run/out: the program's standard output, standard error and exit
status, and the kernel log. The guest has no network device, only its own
loopback. Every run is bounded twice: inside by `timeout`, outside by killing
qemu; the guest powers itself off after the program, whatever its status. Its
init reports on the guest's console that it booted once the machine's root is
mounted; a guest that does not report it within `BOOT_BOUND` seconds (a kernel
stalled at boot on a loaded machine) is killed at once, and the run's result
says so (`booted` false), with the console, which holds the kernel log.

As a program: labvm.py [--timeout SECONDS] PROGRAM [ARGS...] runs PROGRAM in
the guest, copies its output to this process's, and exits with its status.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

PACKAGES = ("qemu-system-x86", "linux-image-amd64", "busybox-static")
QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
# What the guest needs before it can mount the machine's root; the rest (USB/IP,
# the serial drivers) its programs load with the machine's own modprobe.
BOOT_MODULES = ("virtio_pci", "9pnet_virtio", "9p")
# The guest's own limit on booting and powering off, beyond the program's time.
BOOT_ALLOWANCE = 60
# How long the guest may take to report that it booted.
BOOT_BOUND = 60
# The guest console's line that reports the boot.
BOOTED = "lab: booted"
# How the guest reports the program's status when it could not run it at all.
NO_STATUS = 125


class LabUnavailable(Exception):
    """The machine lacks what the lab needs (names the packages)."""


def missing_packages(packages=PACKAGES):
    """Those of `packages` (by default the lab's Debian packages) that are not
    installed."""
    missing = []
    for package in packages:
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", package],
                              capture_output=True, text=True)
        if done.returncode != 0 or not done.stdout.endswith(" installed"):
            missing.append(package)
    return missing


def _version_key(release):
    parts = []
    for piece in release.replace("-", ".").split("."):
        parts.append((0, int(piece), "") if piece.isdigit() else (1, 0, piece))
    return parts


def find_kernel():
    """The newest installed kernel image that has its modules: (image, release)."""
    found = []
    for name in os.listdir("/boot"):
        if not name.startswith("vmlinuz-"):
            continue
        release = name[len("vmlinuz-"):]
        if os.path.isfile(os.path.join("/lib/modules", release, "modules.dep")):
            found.append(release)
    if not found:
        raise LabUnavailable("no /boot/vmlinuz-* with its modules in /lib/modules "
                             "(install linux-image-amd64)")
    release = max(found, key=_version_key)
    image = os.path.join("/boot", "vmlinuz-" + release)
    if not os.access(image, os.R_OK):
        raise LabUnavailable(f"{image} is not readable by this account")
    return image, release


def module_order(release, names):
    """The module files (paths below /lib/modules/RELEASE) for `names` and their
    dependencies from modules.dep, each after the modules it needs."""
    base = os.path.join("/lib/modules", release)
    depends = {}
    by_name = {}
    with open(os.path.join(base, "modules.dep")) as f:
        for line in f:
            path, _, rest = line.partition(":")
            depends[path] = rest.split()
            stem = os.path.basename(path).split(".ko")[0].replace("-", "_")
            by_name[stem] = path
    builtin = set()
    try:
        with open(os.path.join(base, "modules.builtin")) as f:
            builtin = {os.path.basename(line.strip()).split(".ko")[0].replace("-", "_")
                       for line in f}
    except FileNotFoundError:
        pass
    order = []

    def visit(path):
        if path in order:
            return
        for dependency in depends[path]:
            visit(dependency)
        order.append(path)

    for name in names:
        key = name.replace("-", "_")
        if key in builtin:
            continue
        if key not in by_name:
            raise LabUnavailable(f"module {name} is not in {base}/modules.dep")
        visit(by_name[key])
    return [os.path.join(base, path) for path in order]


def _cpio_entry(out, name, mode, data=b""):
    # The "newc" format: a 110-byte ASCII header, the name with its NUL, padding
    # to four bytes, the data, padding to four bytes.
    name_bytes = name.encode() + b"\0"
    fields = [0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
    out.write(b"070701" + b"".join(b"%08X" % value for value in fields))
    out.write(name_bytes)
    out.write(b"\0" * (-(110 + len(name_bytes)) % 4))
    out.write(data)
    out.write(b"\0" * (-len(data) % 4))


INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /bin /proc /sys /dev /host
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
say() { echo "lab: $*" > /dev/ttyS0; }
for m in $(cat /modules); do insmod "/modules.d/$(basename "$m")" || say "insmod $m failed"; done
off() { sync; umount /host/run/out 2>/dev/null; poweroff -f; }
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144,ro host /host; then
  say "the machine's root did not mount"; off
fi
say booted
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mkdir -p /host/dev/pts /host/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /host/dev/pts
mount --bind /host/dev/pts/ptmx /host/dev/ptmx
mount -t tmpfs shm /host/dev/shm
mount -t tmpfs -o mode=0755 run /host/run
mkdir -p /host/run/lock /host/run/out /host/run/scratch
chmod 1777 /host/run/lock /host/run/scratch
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 out /host/run/out; then
  say "the results share did not mount"; off
fi
ip link set lo up
hostname {hostname}
echo {status} > /host/run/out/status
chroot /host /usr/bin/timeout -k 5 {limit} /bin/sh /run/out/job \
  > /host/run/out/stdout 2> /host/run/out/stderr < /dev/null
echo $? > /host/run/out/status
dmesg > /host/run/out/dmesg
off
"""


def build_initramfs(path, release, limit, hostname="lab"):
    modules = module_order(release, BOOT_MODULES)
    init = (INIT.replace("{limit}", str(int(limit))).replace("{status}", str(NO_STATUS))
            .replace("{hostname}", hostname))
    with open(path, "wb") as out:
        for directory in ("bin", "proc", "sys", "dev", "host", "modules.d"):
            _cpio_entry(out, directory, 0o040755)
        with open(BUSYBOX, "rb") as f:
            _cpio_entry(out, "bin/busybox", 0o100755, f.read())
        _cpio_entry(out, "init", 0o100755, init.encode())
        _cpio_entry(out, "modules", 0o100644, "\n".join(modules).encode() + b"\n")
        for module in modules:
            with open(module, "rb") as f:
                _cpio_entry(out, "modules.d/" + os.path.basename(module), 0o100644,
                            f.read())
        _cpio_entry(out, "TRAILER!!!", 0)


class Result:
    def __init__(self, status, stdout, stderr, dmesg, console, seconds, booted=True):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.dmesg = dmesg
        self.console = console
        self.seconds = seconds
        self.booted = booted


class Guest:
    """One guest booted in the background: `start()` boots it, `wait()` waits
    for it to power off and gives its Result. `hostname` is the guest's host
    name; `qemu_args` are added to qemu's command line (a network device, for
    the guests of the NFS lab, which are joined by a socket network of their
    own). `processors` is the guest's number of emulated processors. A guest
    that has not reported its boot `boot_bound` seconds after the start is
    killed then; its Result says so."""

    def __init__(self, argv, timeout=240, env=None, cwd=None, hostname="lab", qemu_args=(),
                 processors=4, boot_bound=BOOT_BOUND):
        self.boot_bound = boot_bound
        self.argv = argv
        self.timeout = timeout
        self.env = env or {}
        self.cwd = cwd
        self.hostname = hostname
        self.qemu_args = list(qemu_args)
        self.processors = processors
        self._work = None
        self._qemu = None
        self._started = None

    def start(self):
        missing = missing_packages()
        if missing:
            raise LabUnavailable("missing packages: " + " ".join(missing))
        if not os.path.isfile(BUSYBOX) or shutil.which(QEMU) is None:
            raise LabUnavailable(f"{BUSYBOX} or {QEMU} is missing "
                                 "(install busybox-static and qemu-system-x86)")
        image, release = find_kernel()
        self._started = time.monotonic()
        self._work = tempfile.TemporaryDirectory(prefix="tolvane-lab-")
        work = self._work.name
        out = os.path.join(work, "out")
        os.mkdir(out)
        initrd = os.path.join(work, "initrd")
        build_initramfs(initrd, release, self.timeout, self.hostname)
        lines = ["export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                 "export HOME=/run/scratch TMPDIR=/run/scratch LC_ALL=C.UTF-8"]
        # The guest's program finds its modules as this one does: the same
        # paths, on the same PYTHONPATH.
        env = {"PYTHONPATH": os.environ.get("PYTHONPATH", ""), **self.env}
        for key, value in env.items():
            lines.append(f"export {key}={shlex.quote(value)}")
        lines.append(f"cd {shlex.quote(self.cwd or os.getcwd())} || exit {NO_STATUS}")
        lines.append("exec " + " ".join(shlex.quote(a) for a in self.argv))
        with open(os.path.join(out, "job"), "w") as f:
            f.write("\n".join(lines) + "\n")
        console = os.path.join(work, "console")
        command = [
            QEMU, "-accel", "tcg", "-cpu", "max", "-m", "1024", "-smp", str(self.processors),
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            *(self.qemu_args or ["-nic", "none"]),
            "-chardev", f"file,id=console,path={console}", "-serial", "chardev:console",
            "-kernel", image, "-initrd", initrd,
            "-append", "console=ttyS0 quiet loglevel=4 panic=-1 rdinit=/init",
            "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on,"
                       "multidevs=remap",
            "-virtfs", f"local,path={out},mount_tag=out,security_model=none,"
                       "multidevs=remap",
        ]
        with open(os.path.join(work, "qemu"), "wb") as log:
            self._qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log,
                                          stderr=subprocess.STDOUT, start_new_session=True)
        return self

    def wait(self):
        qemu = self._qemu
        work = self._work.name
        booted = _await_boot(qemu, os.path.join(work, "console"),
                             self._started + self.boot_bound)
        note = b""
        if not booted:
            qemu.kill()
            note = (f"\nlab: guest did not boot: no \"{BOOTED}\" within {self.boot_bound} s; "
                    "qemu killed\n").encode()
        try:
            qemu.wait(timeout=max(1, self._started + self.timeout + BOOT_ALLOWANCE -
                                  time.monotonic()))
        except subprocess.TimeoutExpired:
            qemu.kill()
            qemu.wait()
            note += b"\nlab: the guest did not power off in time; qemu killed\n"
        with open(os.path.join(work, "qemu"), "rb") as f:
            qemu_output = f.read() + note
        out = os.path.join(work, "out")

        def content(name):
            try:
                with open(os.path.join(out, name), "rb") as f:
                    return f.read()
            except FileNotFoundError:
                return b""

        text = content("status").strip()
        status = int(text) if text.isdigit() else NO_STATUS
        console_text = (content("../console") + qemu_output).decode(errors="replace")
        result = Result(status, content("stdout").decode(errors="replace"),
                        content("stderr").decode(errors="replace"),
                        content("dmesg").decode(errors="replace"), console_text,
                        time.monotonic() - self._started, booted)
        self._work.cleanup()
        return result

    def kill(self):
        """Ends the guest at once (when its pair could not start)."""
        if self._qemu is not None and self._qemu.poll() is None:
            self._qemu.kill()


def run(argv, timeout=240, env=None, cwd=None, boot_bound=BOOT_BOUND, qemu_args=()):
    """Runs `argv` in a fresh guest; gives a Result. `timeout` bounds the program
    inside the guest; the whole boot is killed `BOOT_ALLOWANCE` seconds later,
    or `boot_bound` seconds after the start when the guest has not reported its
    boot by then. `qemu_args` are added to qemu's command line."""
    return Guest(argv, timeout, env, cwd, qemu_args=qemu_args, boot_bound=boot_bound).start().wait()


def _await_boot(qemu, console, deadline):
    """Whether the guest reported its boot on `console` before `deadline` (a
    guest that powered off before it, having reported nothing, did not)."""
    while True:
        try:
            with open(console, "rb") as f:
                if BOOTED.encode() in f.read():
                    return True
        except FileNotFoundError:
            pass
        if qemu.poll() is not None or time.monotonic() >= deadline:
            return False
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description="Runs one program in the lab's guest.")
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--dmesg", action="store_true", help="print the guest's kernel log")
    parser.add_argument("argv", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.argv:
        parser.error("no program to run")
    try:
        result = run(args.argv, timeout=args.timeout)
    except LabUnavailable as e:
        print(f"lab skipped: {e}", file=sys.stderr)
        sys.exit(77)
    if not result.booted:
        print("lab: guest did not boot; the kernel log's last lines:\n" + result.console[-3000:],
              file=sys.stderr)
        sys.exit(1)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    if args.dmesg or result.status == NO_STATUS:
        sys.stderr.write("---- guest console\n" + result.console)
        sys.stderr.write("---- guest kernel log\n" + result.dmesg)
    print(f"lab: status {result.status} after {result.seconds:.1f} s", file=sys.stderr)
    sys.exit(result.status)


if __name__ == "__main__":
    main()
