"""End to end: a host run by the real mgetty, as the sysop guide sets one up.

mgetty answers the scripted modem's RING on a line of its own (a device node
of the line's name in a private /dev, private_line.py), with the test's own
/etc/mgetty bound over the machine's in the private mount namespace: the
settings of the guide's section "A host run by a getty (mgetty)" (data-only,
the speed of configuration line 3, DTR toggled), taken from docs/sysop-guide.md,
and a login.config of root's, mode 0600, that runs the host's door entry for
the name the caller types. The door entry is the guide's shell block, with the
test's node, door, board account (nobody) and console file in place of the
guide's: it saves the line's settings, gives the line to the board's account
for the run, starts the door as that account with `setsid -w` and a console
that is not the line, then takes the line back and restores its settings; the
host then reads the caller's next line itself. Cases, in parallel:

- the guide's door entry: the door shares mgetty's lock on the line (a lock
  file of root's naming mgetty's process, the door's ancestor), the caller is
  verified by the callback, and afterwards the host's `read` of a line the
  caller ends with CR completes, its keys echoed, and the host's own output
  reaches the caller with CR LF;
- a door entry that runs the door with the line as its console: the door
  refuses the line naming why, the caller sees that line, and the host's next
  `read` still completes;
- mgetty holding the line for a call (its login program keeps it): a door
  started beside it is refused naming mgetty's process and its lock, nothing
  sent;
- the door holding the line: mgetty started on it finds the door's lock and
  leaves the line alone (sends nothing, keeps waiting), and the caller's answer
  at the menu still reaches the door.

mgetty runs as root and ends with its door entry; nothing is left running.
Needs root; skipped naming the reason otherwise, or without mgetty (a failure
in CI).
"""

import datetime
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

import private_line

private_line.enter()

import ptyutil  # noqa: E402
from faultutil import (DoorProcess, PlaceForUser, check_ends_with, chown_tree,  # noqa: E402
                       fatal_line, run_cases)
from hayes_modem import Console, HayesModem  # noqa: E402
from scenario import (CRLF, LINE, OTHER_VERIFIED, Bbs, Dialogue,  # noqa: E402
                      check_verified, verified_line)

PROGRAMS = private_line.require_programs(
    [("mgetty", "mgetty"), ("setpriv", "util-linux"), ("setsid", "util-linux"),
     ("stty", "coreutils")])
BOARD_ACCOUNT = "nobody"
COMMAND = b"atDT2125551234\r"
MGETTY_TIMEOUT = 90

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                     "sysop-guide.md")
SECTION = "### A host run by a getty (mgetty)"

# What the host does after the door: its own prompt, and a read of the
# caller's next line.
HOST_READS = """
printf 'Back at the host (door status %s). Your name? ' "$status"
read -r name
printf 'Hello, %s.\\n' "$name"
"""


def guide_section():
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    assert text.count(SECTION) == 1, f"the guide has no one section {SECTION!r}"
    return re.split(r"\n##+ ", text.split(SECTION, 1)[1], maxsplit=1)[0]


def code_blocks():
    """The section's code blocks in order, each as (language, text)."""
    return re.findall(r"```(\w*)\n(.*?)```", guide_section(), re.DOTALL)


def guide_door_entry():
    """The guide's door entry, with the test's node, door, board account and
    console file in place of the guide's, and the host's read after it; as a
    format text of {node}, {door}, {account}, {group} and {console}."""
    blocks = [b for kind, b in code_blocks() if kind == "sh"]
    assert len(blocks) == 1, f"{SECTION}: {len(blocks)} shell blocks"
    text = blocks[0].replace("{", "{{").replace("}", "}}")
    for old, new in (("node=/bbs/node1", "node={node}"), ("chown bbs ", "chown {account} "),
                     ("--reuid=bbs --regid=bbs", "--reuid={account} --regid={group}"),
                     ("setsid -w tolvane ", "setsid -w {door} "),
                     ('>>"$node/door-console.log"', ">>{console}")):
        assert old in text, f"{SECTION}: no {old!r} in the door entry"
        text = text.replace(old, new)
    return text + HOST_READS


def guide_mgetty_settings():
    """The mgetty.config lines of the guide's section, without comments."""
    blocks = [b for kind, b in code_blocks() if kind == "" and b.startswith("port ")]
    assert len(blocks) == 1, f"{SECTION}: {len(blocks)} mgetty.config blocks"
    return [line.split("#", 1)[0].strip() for line in blocks[0].splitlines()[1:]
            if line.strip()]


# A door entry that starts the door on the line itself, its console.
DIRECT_DOOR_ENTRY = """#!/bin/sh
{door} {node}/tolvane.cfg
printf 'Back at the host (door status %s). Your name? ' "$?"
read -r name
printf 'Hello, %s.\\n' "$name"
"""

# The guide's settings, then the test's own: the scripted modem's chat, no
# fax or EMSI, the issue and login prompt, mgetty's log.
MGETTY_PORT = """port {name}
{guide}
  debug 4
  modem-type data
  init-chat "" ATZ OK
  answer-chat "" ATA CONNECT \\c \\r
  rings 1
  modem-check-time -1
  issue-file /etc/mgetty/issue
  login-prompt @ login:
  fido-send-emsi n
  login-conf-file /etc/mgetty/login.config
"""


class Span:
    """The wall-clock span of one getty's run, for the dates the door writes."""

    def __init__(self):
        self.started = datetime.datetime.now()
        self.ended = None


class Getty:
    """A line answered by mgetty, the board behind it, and what mgetty needs."""

    def __init__(self, place, name, login, entry):
        self.name = name
        self.login = login
        self.modem = HayesModem()
        self.device = private_line.device_node(name, self.modem.slave_path)
        self.root = tempfile.mkdtemp(prefix="tolvane-getty-", dir=place.root)
        os.chmod(self.root, 0o755)
        self.bbs = Bbs(self.root, b"2400 ")
        self.com1 = os.path.join(self.bbs.node, "com1")
        os.symlink(self.device, self.com1)
        chown_tree(self.root, *place.user)
        self.entry = os.path.join(self.root, "door-entry")
        self.console = os.path.join(self.root, "door-console.txt")
        account = pwd.getpwuid(place.user[0])
        with open(self.entry, "w") as f:
            f.write(entry.format(node=self.bbs.node, door=place.binary, account=account.pw_name,
                                 group=place.user[1], console=self.console))
        os.chown(self.entry, 0, 0)
        os.chmod(self.entry, 0o755)
        self.mgetty = None
        self.place = place

    def start(self):
        self.run = Span()
        self.mgetty = subprocess.Popen([PROGRAMS["mgetty"], self.name], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       start_new_session=True)

    def answer(self):
        """mgetty's initialisation, the RING, its answer and the login name."""
        self.modem.caller_hangs_up([(0.1, b"OK"), (0.3, b"CONNECT 2400")])
        caller = Dialogue(self.modem)
        caller.expect(b"ATZ\r", timeout=20)
        time.sleep(1)
        os.write(self.modem.master, b"RING" + CRLF)
        caller.expect(b"login:", timeout=20)
        # mgetty echoes the name as typed.
        for key in self.login.encode() + b"\r":
            os.write(self.modem.master, bytes([key]))
            time.sleep(0.05)
        return caller

    def log(self):
        try:
            return ptyutil.read(f"/var/log/mgetty/mg_{self.name}.log")[-3000:]
        except FileNotFoundError:
            return b"(no mgetty log)"

    def wait(self):
        try:
            self.mgetty.wait(timeout=MGETTY_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"mgetty {self.name} still runs: {self.log()!r}")
        self.run.ended = datetime.datetime.now()

    def close(self):
        if self.mgetty is not None and self.mgetty.poll() is None:
            # The whole session: mgetty, its door entry and the door.
            os.killpg(self.mgetty.pid, 9)
            self.mgetty.wait()
        self.modem.close()
        subprocess.run(["umount", self.device], check=False)
        os.unlink(self.device)


def host_reads_a_line(getty, caller):
    """The host's own prompt after the door, a line typed by the caller with
    CR and echoed, and the host's answer with CR LF."""
    caller.expect(b"Your name? ", timeout=20)
    for key in b"Mary\r":
        os.write(getty.modem.master, bytes([key]))
        time.sleep(0.05)
    # Echoed, with the CR echoed as CR LF, then the host's line with CR LF.
    caller.expect(b"Mary" + CRLF + b"Hello, Mary." + CRLF, timeout=10)
    getty.wait()


def guide_entry(getty):
    getty.start()
    caller = getty.answer()
    caller.front_screens(b"c")
    # The door shares mgetty's lock: one of root's, naming mgetty's process.
    lock = os.path.join(private_line.LOCK_DIRECTORY, "LCK.." + getty.name)
    content = ptyutil.read(lock)
    assert int(content.split()[0]) == getty.mgetty.pid, (content, getty.mgetty.pid)
    assert os.stat(lock).st_uid == 0, os.stat(lock)
    caller.number_entry(b"212", b"555", b"1234", b"n")
    notice_end = caller.expect(LINE[21] + CRLF)
    getty.modem.caller_hangs_up([(1.0, b"CONNECT 2400")])
    callee = Dialogue(getty.modem)
    callee.pos = notice_end
    callee.answer(LINE[25], b"secret", masked=True, timeout=60)
    callee.expect(b"Back at the host (door status 0). ", timeout=30)
    host_reads_a_line(getty, callee)
    commands = [command for _, command in getty.modem.commands]
    assert commands[-1] == COMMAND, commands
    console = ptyutil.read(getty.console)
    shared = (b"Tolvane: " + getty.com1.encode() +
              b" shared under the lock of process %d\n" % getty.mgetty.pid)
    assert shared in console, console[:600]
    check_verified(getty.bbs, getty.run, [OTHER_VERIFIED, *verified_line()])
    # The line is root's again, as mgetty left it.
    st = os.stat(getty.device)
    assert (st.st_uid, st.st_mode & 0o777) == (0, 0o600), (st.st_uid, oct(st.st_mode))


def direct_entry(getty):
    getty.start()
    caller = getty.answer()
    refusal = (b"Tolvane: Device unavailable: " + getty.com1.encode() +
               b" (it is the door's console)" + CRLF)
    caller.expect(refusal, timeout=20)
    caller.expect(b"Back at the host (door status 1). ", timeout=10)
    host_reads_a_line(getty, caller)


# A login program that keeps the call, as a host's session does, until killed.
HOLDING_ENTRY = """#!/bin/sh
printf 'Holding the line.\\r\\n'
exec sleep 600
"""


def door_beside(getty):
    """A door started by the test, not by mgetty, on mgetty's line."""
    console = Console()
    door = DoorProcess(getty.place.binary, getty.bbs.config, console.slave, getty.root)
    return door, console


def door_refused_while_mgetty_holds(getty):
    getty.start()
    caller = getty.answer()
    caller.expect(b"Holding the line.", timeout=20)
    sent = getty.modem.position()
    door, console = door_beside(getty)
    try:
        try:
            door.wait(timeout=15)
        finally:
            door.kill()
        door.check_status(1)
        lock = os.path.join(private_line.LOCK_DIRECTORY, "LCK.." + getty.name)
        check_ends_with("console", console.received(), fatal_line(
            b"Device unavailable",
            f"{getty.com1} (locked by process {getty.mgetty.pid} in {lock})"))
        assert getty.modem.received()[sent:] == b"", getty.modem.received()[sent:]
        assert getty.mgetty.poll() is None, "mgetty's session ended"
    finally:
        console.close()


def mgetty_waits_while_the_door_holds(getty):
    door, console = door_beside(getty)
    try:
        caller = Dialogue(getty.modem)
        caller.to_menu()
        getty.start()
        # mgetty finds the door's lock and leaves the line alone meanwhile.
        time.sleep(4)
        assert getty.mgetty.poll() is None, f"mgetty ended: {getty.log()!r}"
        assert b"ATZ" not in getty.modem.received(), getty.modem.received()[-200:]
        assert b"check for lockfiles" in getty.log(), getty.log()
        # The caller's answer is still the door's.
        getty.modem.answer(b"A")
        door.wait(timeout=20)
        door.check_status(0)
    finally:
        door.kill()
        console.close()


def write_configuration(directory, gettys):
    with open(os.path.join(directory, "mgetty.config"), "w") as f:
        guide = "\n".join("  " + line for line in guide_mgetty_settings())
        f.write("".join(MGETTY_PORT.format(name=g.name, guide=guide) for g in gettys))
    with open(os.path.join(directory, "issue"), "w") as f:
        f.write("")
    # mgetty takes a login.config only of root's with mode 0600.
    login = os.path.join(directory, "login.config")
    with open(login, "w") as f:
        for g in gettys:
            f.write(f"{g.login} - - {g.entry} @\n")
    os.chmod(login, 0o600)
    with open(os.path.join(directory, "dialin.config"), "w") as f:
        f.write("all\n")


def main():
    binary = ptyutil.tolvane_binary()
    place = PlaceForUser.open(binary, BOARD_ACCOUNT)
    if place is None:
        sys.exit(77)
    etc = tempfile.mkdtemp(prefix="tolvane-mgetty-etc-")
    gettys = []
    try:
        gettys = [Getty(place, "ttyTVg0", "door", guide_door_entry()),
                  Getty(place, "ttyTVg1", "direct", DIRECT_DOOR_ENTRY),
                  Getty(place, "ttyTVg2", "hold", HOLDING_ENTRY),
                  Getty(place, "ttyTVg3", "wait", HOLDING_ENTRY)]
        write_configuration(etc, gettys)
        private_line.mount("--bind", etc, "/etc/mgetty")
        # mgetty's log, and the login records it writes, are the test's own.
        private_line.mount("-t", "tmpfs", "-o", "size=1m", "tolvane-mgetty-log",
                           "/var/log/mgetty")
        for record in ("/var/log/wtmp", "/var/log/btmp"):
            if os.path.isfile(record):
                empty = os.path.join(etc, os.path.basename(record))
                open(empty, "wb").close()
                private_line.mount("--bind", empty, record)
        cases = [("the guide's door entry under mgetty", guide_entry, gettys[0]),
                 ("a door entry that gives the door the line as its console", direct_entry,
                  gettys[1]),
                 ("the door refused while mgetty holds the line for a call",
                  door_refused_while_mgetty_holds, gettys[2]),
                 ("mgetty leaves the line alone while the door holds it",
                  mgetty_waits_while_the_door_holds, gettys[3])]
        started = time.monotonic()

        def run_case(name, run, getty):
            try:
                run(getty)
            except BaseException:
                print(f"mgetty log of {getty.name}: {getty.log().decode(errors='replace')}")
                raise
        failures = run_cases(cases, run_case)
        print(f"{len(cases) - len(failures)} of {len(cases)} cases passed "
              f"({time.monotonic() - started:.1f} s)")
    finally:
        for g in gettys:
            g.close()
        shutil.rmtree(etc, ignore_errors=True)
        place.close()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
