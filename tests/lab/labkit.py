"""What every lab test shares: the run in the guest, the adapters on their ports,
and the sample BBS whose `com1` link leads to an adapter's tty.

A lab test file is one program. Started on this machine (by ctest, or by hand:
`PYTHONPATH=tests/e2e python3 tests/lab/test_X.py --tolvane build/test/tolvane`),
it boots the lab's guest (labvm.py) and runs itself in it, with the same
PYTHONPATH (labvm passes it on); in the guest it loads the USB/IP controller and the serial drivers
and runs its scenarios, each on a vhci-hcd port of its own and all at once, so
that one boot serves them all. It exits 0
when every scenario passed, 1 when one failed, and 77 (skipped) when the lab's
packages are missing, naming them; with CI=true their absence is a failure.

The door's clock: in the guest, as in the end-to-end tests, importing ptyutil
sets a time zone in which local time is about noon, far from the midnight that
closes a 00:00-24:00 window, whatever the hour of the run (the guest's clock is
this machine's, faked or not, read at boot).
"""

import contextlib
import glob
import os
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import labvm
import ptyutil
import scenario
import usbip
from hayes_modem import Console
from scenario import (CRLF, DATE, LINE, LOG_HEADER, OTHER_VERIFIED, TIME,
                      DoorRun, check_bytes, check_console, check_verified,
                      match_stamped, name_entry, read, verified_callback_transcript,
                      verified_line, verified_local_entry)

HERE = os.path.dirname(os.path.abspath(__file__))

# The verified callback's dial command.
CALLBACK_COMMAND = b"atDT2125551234\r"

IN_GUEST = "TOLVANE_LAB_GUEST"
MODULES = ("vhci-hcd", "ftdi_sio", "cdc_acm")
# The guest's bound on its program; a scenario is well inside it.
GUEST_TIMEOUT = 400


class Dialogue(scenario.Dialogue):
    """The end-to-end tests' dialogue with more patience for the door's texts:
    the guest's processors are emulated and share this machine with whatever
    else runs, so a text may take longer than on the machine itself. The
    bounds a test measures (a loss noticed within half a second, a timeout
    after one second) are checked on their own."""

    def expect(self, text, timeout=30):
        return super().expect(text, max(timeout, 30))


def main(scenarios):
    """The program of a lab test file: `scenarios` is a list of functions
    (binary, port) run in the guest."""
    binary = ptyutil.tolvane_binary()
    if os.environ.get(IN_GUEST) != "1":
        _main_outside(binary)
    _main_inside(binary, scenarios)


def unavailable(reason):
    """Ends a lab test whose packages are missing: skipped (77), naming them, or
    with CI=true a failure."""
    if os.environ.get("CI") == "true":
        print(f"lab unavailable in CI: {reason}")
        sys.exit(1)
    print(f"skipped: {reason}")
    sys.exit(77)


def _main_outside(binary):
    script = os.path.abspath(sys.argv[0])
    # A guest whose kernel stalls before it reports its boot (seen under TCG on
    # a loaded machine, before the door ever ran) is booted once more: such a
    # stall says nothing of the door. A second one fails the test.
    for attempt in (1, 2):
        try:
            result = labvm.run([sys.executable, script, "--tolvane", binary],
                               timeout=GUEST_TIMEOUT, env={IN_GUEST: "1"})
        except labvm.LabUnavailable as e:
            unavailable(e)
        if result.booted:
            break
        print(f"guest did not boot within {labvm.BOOT_BOUND} s "
              f"({result.seconds:.1f} s, attempt {attempt} of 2); the kernel log's last lines:")
        print(result.console[-3000:])
    if not result.booted:
        sys.exit(1)
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.status != 0:
        print("---- guest console\n" + result.console[-3000:])
        print("---- guest kernel log (last lines)\n" + result.dmesg[-4000:])
    print(f"lab: guest status {result.status}, boot and run {result.seconds:.1f} s")
    sys.exit(result.status)


def run_side_by_side(scenarios, args_of):
    """Runs each of `scenarios` at once, each in a thread of its own with the
    arguments `args_of(index, function)`; prints each one's outcome and time,
    in their order, once all have ended. Gives whether every one passed."""
    results = {}

    def one(index, fn):
        started = time.monotonic()
        try:
            fn(*args_of(index, fn))
            results[fn.__name__] = (True, f"ok   {fn.__name__} ({time.monotonic() - started:.1f} s)")
        except Exception:
            results[fn.__name__] = (False, f"FAIL {fn.__name__} after "
                                    f"{time.monotonic() - started:.1f} s\n"
                                    f"{traceback.format_exc()}")

    threads = [threading.Thread(target=one, args=(index, fn), daemon=True)
               for index, fn in enumerate(scenarios)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for fn in scenarios:
        print(results[fn.__name__][1], flush=True)
    return all(ok for ok, _ in results.values())


def _main_inside(binary, scenarios):
    for module in MODULES:
        subprocess.run(["modprobe", module], check=True)
    # Each scenario on a vhci-hcd port of its own: its index.
    passed = run_side_by_side(scenarios, lambda port, fn: (binary, port))
    if not passed:
        dmesg = subprocess.run(["dmesg"], capture_output=True, text=True).stdout
        print("---- kernel log (last lines)\n" + dmesg[-3000:])
        sys.exit(1)
    sys.exit(0)


@contextlib.contextmanager
def callback_door(binary, bbs, console, modem, menu_key=b"c", long_distance_key=b"n"):
    """The door run by the caller up to the callback: the menu's `menu_key`, the
    number 212 555 1234 and `long_distance_key`, the modem answering the dial
    with CONNECT 2400; gives (door, caller) for the rest, and checks the door
    ended with status 0."""
    modem.callback_script = [(1.0, b"CONNECT 2400")]
    with DoorRun(binary, bbs, console) as door:
        caller = Dialogue(modem)
        caller.front_screens(menu_key)
        caller.number_entry(b"212", b"555", b"1234", long_distance_key)
        yield door, caller
    door.check_ended(0)


def verified_callback(binary, bbs, console, modem, at_menu=lambda door: None):
    """A whole local callback verification: the caller stays on line until the
    door's DTR drop ends the call, the dial gets BUSY, then CONNECT 2400, then
    the password. `at_menu(door)` runs once the caller has chosen the callback
    at the menu. Gives (door, start), start being the monotonic time just
    before the door started."""
    modem.callback_script = [(1.0, b"BUSY"), (1.5, b"CONNECT 2400")]
    start = time.monotonic()
    with DoorRun(binary, bbs, console) as door:
        caller = Dialogue(modem)
        caller.front_screens(b"c")
        at_menu(door)
        caller.number_entry(b"212", b"555", b"1234", b"n")
        callee = Dialogue(modem)
        callee.pos = caller.expect(LINE[21] + CRLF)
        callee.answer(LINE[25], b"secret", masked=True, timeout=60)
        door.wait()
    door.check_ended(0)
    return door, start


def check_verified_callback(bbs, console, modem, door):
    """The line and the console byte for byte, the log and the verified files
    of `verified_callback`, and its two dial commands at 2400 bit/s."""
    expected = verified_callback_transcript(CALLBACK_COMMAND)
    check_bytes("line", modem.received(), bytes(expected.caller))
    check_console(console.received(), bytes(expected.console))
    match_stamped("log", read(bbs.log), [
        LOG_HEADER,
        *name_entry(DATE, b" ", TIME, b" 2125551234"),
        b"BUSY ", TIME, CRLF,
        b"CONNECT", CRLF,
        *verified_local_entry(),
    ], door.started, door.ended)
    check_verified(bbs, door, [OTHER_VERIFIED, *verified_line()])
    assert [c for _, c in modem.commands] == [CALLBACK_COMMAND] * 2, modem.commands
    assert modem.command_speeds == [2400, 2400], modem.command_speeds
    check_closes_lower_rts(modem)


def check_closes_lower_rts(modem):
    """Every close of the link ended with its register write, DTR raised and RTS
    lowered: the one before the callback's DTR drop, and the last one."""
    record = [(dtr, rts) for _, dtr, rts in modem.dtr_record]
    if (False, False) in record:
        drop = record.index((False, False))
        assert drop > 0 and record[drop - 1] == (True, False), record
    assert record and record[-1] == (True, False), record


def tty_of_port(port, kind="ttyUSB", timeout=20):
    """/dev/ttyUSBn (or ttyACMn) of the device on vhci-hcd port `port` once its
    driver has bound: the port's device is usb 1-(port+1)."""
    pattern = {"ttyUSB": f"/sys/bus/usb/devices/1-{port + 1}:1.0/ttyUSB*",
               "ttyACM": f"/sys/bus/usb/devices/1-{port + 1}:1.0/tty/ttyACM*"}[kind]
    deadline = time.monotonic() + timeout
    while True:
        found = glob.glob(pattern)
        if found:
            path = "/dev/" + os.path.basename(found[0])
            usbip.wait_for_path(path, max(1, deadline - time.monotonic()))
            return path
        if time.monotonic() > deadline:
            raise AssertionError(f"no {kind} on vhci-hcd port {port} within {timeout} s")
        time.sleep(0.05)


@contextlib.contextmanager
def lab_bbs(device_class, port, connect_speed=b"2400 ", modem_options=None, **options):
    """A sample BBS in the guest's scratch directory with the console, a modem
    behind a fresh adapter (`device_class(modem)`) on `port`, and `com1`
    linked to the adapter's tty: gives (bbs, console, modem, chip, tty)."""
    from line_modem import LineModem
    with tempfile.TemporaryDirectory(prefix="tolvane-lab-") as root:
        modem = LineModem(**(modem_options or {}))
        chip = device_class(modem).plug(port)
        console = Console()
        try:
            tty = tty_of_port(port, chip.TTY)
            bbs = scenario.Bbs(root, connect_speed, **options)
            os.symlink(tty, os.path.join(bbs.node, "com1"))
            yield bbs, console, modem, chip, tty
        except BaseException:
            print(f"port {port}: the console's last bytes {console.received()[-400:]!r}")
            print(processes())
            raise
        finally:
            console.close()
            modem.close()
            if not chip.server.closed.is_set():
                chip.unplug()


def processes():
    """The guest's programs with where each waits in the kernel, for a report."""
    lines = subprocess.run(["ps", "-eo", "pid,stat,wchan:24,args"], capture_output=True,
                           text=True).stdout.splitlines()
    report = [line for line in lines if "[" not in line]
    for line in report[1:]:
        pid = line.split()[0]
        try:
            with open(f"/proc/{pid}/stack") as f:
                report.append(f"  {pid}: " + " < ".join(x.split()[-1] for x in f.read().split("\n") if x))
        except OSError:
            pass
    return "\n".join(report)


def lock_of(tty):
    return "/run/lock/LCK.." + os.path.basename(tty)


def stty(tty):
    """`stty -F` of the device: its settings as the next program finds them."""
    return subprocess.run(["stty", "-F", tty, "-a"], capture_output=True, text=True,
                          check=True).stdout


def request_table(chip, start, names, polled=None):
    """The adapter's record of requests as printed lines; a run of the request
    `polled` (the door's reading of the modem lines) is one line with its count."""
    lines = []
    run = []

    def flush():
        if run:
            lines.append(f"  {run[0] - start:8.3f} s  {names.get(polled)} x {len(run)} "
                         f"to {run[-1] - start:.3f} s")
            run.clear()

    for at, r, v, i in chip.requests:
        if r == polled:
            run.append(at)
            continue
        flush()
        lines.append(f"  {at - start:8.3f} s  {names.get(r, hex(r)):16} value 0x{v:04X} "
                     f"index 0x{i:04X}")
    flush()
    return "\n".join(lines)
