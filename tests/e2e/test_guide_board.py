"""A board laid out by the sysop guide's own commands, with what the package
installs.

The programs, pages and examples are installed with `cmake --install` into a
private prefix, as the package lays them out. The guide's commands that lay out
a board (the shell block of "Accounts, the board's group and its modes" that
makes the directories) are taken from docs/sysop-guide.md and run with bash as
they stand, but for four names: the installed tree's place, the board's root,
the board's group (here the group of the account `nobody`, which stands for the
doors' account) and the serial device (a pseudo-terminal the group may use, as
`dialout` may use a real port). The test then plays the host, writing the
door-information and user files, and checks:

- every directory of the board is 2770 and every file 0660, of the board's
  group, as the guide says;
- the installed example configuration, copied by the guide's commands, with
  only its /bbs root changed, passes the installed tolvane-check run as the
  doors' account: 0 errors;
- the installed logrotate stanza, run by logrotate as root twice on that board,
  renames the log, creates a new one 0660 for the doors' account and group, and
  compresses the older one a rotation later; without its `su` line logrotate
  refuses the board's group-writable door directory;
- the door entry script of "The door entry" (the same in tolvane(1)), installed
  by its command, and the commands of "Node 2", run as printed but for the
  names: each node's script, started as the host would from a login shell of
  a different account of the board's group, under Debian's umask 022 and no
  locale, verifies its caller; the console shows the welcome's boxes in UTF-8,
  and the log the first run creates is 0660, so that the second account
  appends to it.

Needs root (the board's group, `--user`, logrotate's `su`, the two accounts),
the account `nobody`, cmake and logrotate; skipped, with the reason, without
them.
"""

import glob
import grp
import gzip
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import time

import ptyutil
import sample_bbs
from hayes_modem import Console
from host_records import USER_RECORD_SIZE, UserRecord, record_of
from launcher import launched
from scenario import LOCAL_SUCCESS, Dialogue

HERE = os.path.dirname(os.path.abspath(__file__))
GUIDE = os.path.join(HERE, "..", "..", "docs", "sysop-guide.md")
MANUAL = os.path.join(HERE, "..", "..", "docs", "tolvane.1")
SECTION = "### Accounts, the board's group and its modes"
ENTRY_SECTION = "### The door entry"
NODE2_SECTION = "### Node 2"
DOC = "/usr/share/doc/tolvane"


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(77)


def guide_blocks(heading):
    """The shell blocks of the guide's section `heading`, in order."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    assert text.count(heading + "\n") == 1, f"the guide has no one section {heading!r}"
    section = text.split(heading + "\n", 1)[1]
    section = re.split(r"\n##+ ", section, maxsplit=1)[0]
    return re.findall(r"```sh\n(.*?)```", section, re.DOTALL)


def guide_layout_commands():
    """The shell block of the guide's section that makes the board's directories."""
    blocks = [b for b in guide_blocks(SECTION) if "install -d" in b]
    assert len(blocks) == 1, f"{SECTION}: {len(blocks)} shell blocks make directories"
    return blocks[0]


def manual_door_entry():
    """The door entry script of tolvane(1)'s examples, as the page shows it."""
    with open(MANUAL, encoding="utf-8") as f:
        page = f.read()
    scripts = [b for b in re.findall(r"\n\.EX\n(.*?)\.EE\n", page, re.DOTALL)
               if b.startswith("#!/bin/sh")]
    assert len(scripts) == 1, f"tolvane(1): {len(scripts)} door entry scripts"
    return scripts[0].replace("\\-", "-")


def substituted(text, replacements, what):
    """`text` with each (pattern, replacement) applied, each at least once; no
    other mention of the account or group bbs may remain outside comments."""
    for pattern, replacement in replacements:
        text, count = re.subn(pattern, lambda _: replacement, text)
        assert count, f"{what}: nothing matched {pattern!r}"
    left = [line for line in text.splitlines()
            if re.search(r"\bbbs\b", line.split("#", 1)[0])]
    assert not left, f"{what}: bbs left in {left}"
    return text


def run(args, **options):
    result = subprocess.run(args, capture_output=True, text=True, **options)
    print(f"$ {' '.join(args)}: status {result.returncode}\n{result.stdout}{result.stderr}",
          end="")
    return result


def check_modes(board, gid):
    for directory, _, names in os.walk(board):
        entries = [(directory, 0o2770)] + [(os.path.join(directory, n), 0o660) for n in names]
        for path, mode in entries:
            st = os.lstat(path)
            if os.path.islink(path):
                continue
            assert st.st_mode & 0o7777 == mode, f"{path}: mode {st.st_mode & 0o7777:o}"
            assert st.st_gid == gid, f"{path}: group {st.st_gid}, expected {gid}"


def lay_out(stage, root, device, group):
    board = os.path.join(root, "board")
    commands = substituted(guide_layout_commands(), [
        (re.escape(DOC), stage + DOC),
        (r"/dev/ttyS0\b", device),
        (r"-g bbs\b", f"-g {group}"),
        (r"/bbs\b", board),
    ], "the guide's commands")
    result = run(["bash", "-euo", "pipefail", "-c", commands], cwd=root,
                 env=dict(os.environ, TMPDIR=root))
    assert result.returncode == 0, "the guide's commands failed"
    return board


def play_host(stage, root, board, gid):
    """The host's door-information and user files, as the host keeps them
    beside the board: the sample's, with the board's group and mode."""
    host = os.path.join(root, "host")
    made = run([sys.executable, os.path.join(stage + DOC, "examples/sample_bbs.py"), host])
    assert made.returncode == 0
    for source, target in (("node1/PCBOARD.SYS", "node1/PCBOARD.SYS"),
                           ("main/USERS", "main/USERS")):
        path = os.path.join(board, target)
        shutil.copyfile(os.path.join(host, source), path)
        os.chown(path, -1, gid)
        os.chmod(path, 0o660)


def check_example_configuration(stage, board, user):
    config = os.path.join(board, "node1", "tolvane.cfg")
    with open(config, "rb") as f:
        copied = f.read()
    with open(os.path.join(stage + DOC, "examples/tolvane.cfg"), "rb") as f:
        assert copied == f.read(), "the guide's commands changed the example configuration"
    moved, count = re.subn(rb"/bbs(?=[/\r])", board.encode(), copied)
    assert count == 4, f"{count} /bbs paths in the example configuration"
    with open(config, "wb") as f:
        f.write(moved)
    checked = run([os.path.join(stage, "usr/bin/tolvane-check"), "--user", user, config])
    assert checked.returncode == 0 and "0 errors" in checked.stdout, \
        "tolvane-check found errors on the guide's board"


def logrotate(root, stanza):
    conf = os.path.join(root, "logrotate.conf")
    with open(conf, "w") as f:
        f.write(stanza)
    os.chmod(conf, 0o644)
    return run(["logrotate", "--force", "--state", os.path.join(root, "logrotate.state"), conf])


def check_log_rotation(stage, root, board, user, group):
    with open(os.path.join(stage + DOC, "examples/logrotate"), encoding="utf-8") as f:
        stanza = substituted(f.read(), [
            (r"\bsu bbs bbs\b", f"su {user} {group}"),
            (r"\bcreate 0660 bbs bbs\b", f"create 0660 {user} {group}"),
            (r"/bbs\b", board),
        ], "examples/logrotate")
    account = pwd.getpwnam(user)
    log = os.path.join(board, "door", "tolvane.log")

    def door_writes(text):
        # As the door run by the doors' account appends to the log, creating it
        # 0660 in its setgid directory when it is missing.
        with open(log, "ab") as f:
            f.write(text)
        os.chown(log, account.pw_uid, -1)
        os.chmod(log, 0o660)

    def check_new_log():
        st = os.stat(log)
        assert st.st_size == 0, f"{log}: {st.st_size} bytes after the rotation"
        assert st.st_mode & 0o7777 == 0o660, f"{log}: mode {st.st_mode & 0o7777:o}"
        assert (st.st_uid, grp.getgrgid(st.st_gid).gr_name) == (account.pw_uid, group), \
            f"{log}: owner {st.st_uid}, group {st.st_gid}"

    door_writes(b"first month\r\n")
    # The control: without `su`, logrotate will not work in the group-writable
    # door directory, and leaves the log as it was.
    refused = logrotate(root, re.sub(r"\n\s*su .*\n", "\n", stanza))
    assert refused.returncode != 0 and "insecure permissions" in refused.stderr
    assert ptyutil.read(log) == b"first month\r\n"

    assert logrotate(root, stanza).returncode == 0
    assert ptyutil.read(log + ".1") == b"first month\r\n"
    check_new_log()
    door_writes(b"second month\r\n")
    assert logrotate(root, stanza).returncode == 0
    assert ptyutil.read(log + ".1") == b"second month\r\n"
    with gzip.open(log + ".2.gz") as f:
        assert f.read() == b"first month\r\n"
    check_new_log()
    check_modes(board, grp.getgrnam(group).gr_gid)


def free_uid():
    """A user id no account of this system has: a second account of the
    board's group, for as long as the test runs."""
    for uid in range(64000, 65000):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    skip("no free user id between 64000 and 65000 for the second node's account")


def run_door_entry(script, user, stage, root, number, password):
    """Runs a node's door entry as the host would from a login shell of `user`
    (a (uid, gid) pair) under Debian's umask 022, with no locale set: a local
    login at the console, answered with `number` (area code, exchange, line
    number) for a local call and the caller's `password`. Gives the console's
    bytes after a run that ended with status 0."""
    text = sample_bbs.ZELKTEXT
    console = Console()
    try:
        env = {"PATH": f"{stage}/usr/bin:/usr/bin:/bin", "TERM": "xterm", "HOME": "/"}
        os.umask(0o022)
        door = subprocess.Popen(launched([script], user=user), stdin=console.slave,
                                stdout=console.slave, stderr=subprocess.PIPE, cwd=root,
                                env=env, start_new_session=True, close_fds=True)
        try:
            caller = Dialogue(console)
            caller.to_menu()
            console.answer(b"C")
            for n, answer in zip((5, 7, 9, 10, 14), (*number, b"N", b"C")):
                caller.answer(text[n].encode("cp437"), answer)
            caller.answer(text[25].encode("cp437"), password, masked=True, timeout=40)
            caller.expect(LOCAL_SUCCESS, timeout=20)
            status = door.wait(timeout=30)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
        stderr = door.stderr.read().decode(errors="replace")
        door.stderr.close()
        time.sleep(0.3)  # the door's last lines reach the recorder
        shown = console.received()
        assert status == 0, f"{script}: status {status}; {stderr!r}; console ...{shown[-300:]!r}"
        return shown
    finally:
        console.close()


def check_door_entry(stage, root, board, group, gid, first_uid, device):
    """The guide's door entry of node 1 and its commands for node 2, run as
    printed but for the names, for two accounts of the board's group: both
    callers are verified, and the log the first run creates stays writable by
    the second account."""
    script, install = guide_blocks(ENTRY_SECTION)
    assert script == manual_door_entry(), "the guide's and tolvane(1)'s door entries differ"
    (node2,) = guide_blocks(NODE2_SECTION)
    names = [(r"-g bbs\b", f"-g {group}"), (r"/bbs\b", board)]
    entry = os.path.join(root, "entry")
    os.mkdir(entry)
    with open(os.path.join(entry, "tolvane.sh"), "w") as f:
        f.write(substituted(script, names[1:], "the door entry"))
    for block, what, extra in ((install, "the door entry's install", []),
                               (node2, "node 2's commands",
                                [(r"/dev/serial/by-id/\S+", device)])):
        commands = substituted(block, names + extra, what)
        result = run(["bash", "-euo", "pipefail", "-c", commands], cwd=entry)
        assert result.returncode == 0, f"{what} failed"

    # The host: node 2's caller, a second new user, appended to the user file.
    users = os.path.join(board, "main", "USERS")
    second = sample_bbs.User("JOHN SMITH", "BROOKLYN, NY", "SECRET", "212-555-1234",
                             "212-555-1234", sample_bbs.NEW_USER_LEVEL, 1, "261220")
    with open(users, "ab") as f:
        f.write(sample_bbs.user_record(second))
    record = os.path.getsize(users) // USER_RECORD_SIZE
    info = os.path.join(board, "node2", "PCBOARD.SYS")
    with open(info, "wb") as f:
        f.write(sample_bbs.door_info_record("Local", record, second))
    os.chown(info, -1, gid)
    os.chmod(info, 0o660)
    log = os.path.join(board, "door", "tolvane.log")
    for name in glob.glob(log + "*"):
        os.remove(name)

    first = sample_bbs.NEW_USER
    number = sample_bbs.SAMPLE_NUMBER
    shown = run_door_entry(os.path.join(board, "node1", "tolvane.sh"), (first_uid, gid), stage,
                           root, [number[k].encode() for k in ("area_code", "exchange",
                                                               "line_number")],
                           first.password.encode())
    assert "╔══".encode() in shown, "the welcome's box is not shown in UTF-8"
    st = os.stat(log)
    assert (st.st_mode & 0o777, st.st_uid, st.st_gid) == (0o660, first_uid, gid), \
        f"{log}: mode {st.st_mode & 0o777:o}, owner {st.st_uid}, group {st.st_gid}"
    run_door_entry(os.path.join(board, "node2", "tolvane.sh"), (free_uid(), gid), stage, root,
                   [b"212", b"555", b"1234"], b"secret")
    entries = ptyutil.read(log)
    assert entries.count(b"Successful Verify on ") == 2, entries
    users_after = ptyutil.read(users)
    for n in (sample_bbs.NEW_USER_RECORD, record):
        level = record_of(users_after, n)[UserRecord.SECURITY_LEVEL]
        assert level == sample_bbs.VERIFIED_LEVEL, f"record {n}: level {level}"
    listed = ptyutil.read(os.path.join(board, "door", "zelkver"))
    for formatted in (b"212-555-0123", b"212-555-1234"):
        assert listed.count(b'"' + formatted + b'"') == 1, listed


def main():
    binary = ptyutil.tolvane_binary()
    if os.geteuid() != 0:
        skip(f"the board's group, --user and logrotate's su need root (uid {os.geteuid()})")
    for program, package in (("cmake", "cmake"), ("logrotate", "logrotate"), ("bash", "bash")):
        if shutil.which(program) is None:
            skip(f"{program} not found: install the Debian package {package}")
    try:
        account = pwd.getpwnam("nobody")
    except KeyError:
        skip("the doors' account stands as nobody, and this system has none")
    user, gid = account.pw_name, account.pw_gid
    group = grp.getgrgid(gid).gr_name
    os.umask(0o022)  # Debian's: the installed tree is the other accounts' to run
    root = tempfile.mkdtemp(prefix="tolvane-guide-", dir="/tmp")
    controller, terminal = os.openpty()
    second_controller, second_terminal = os.openpty()
    try:
        os.chmod(root, 0o755)  # the doors' account reaches the board
        stage = os.path.join(root, "stage")
        installed = run(["cmake", "--install", os.path.dirname(binary), "--prefix",
                         stage + "/usr"])
        assert installed.returncode == 0, "cmake --install failed"
        device, second_device = os.ttyname(terminal), os.ttyname(second_terminal)
        for path in (device, second_device):
            os.chown(path, -1, gid)
            os.chmod(path, 0o660)
        board = lay_out(stage, root, device, group)
        play_host(stage, root, board, gid)
        check_modes(board, gid)
        check_example_configuration(stage, board, user)
        check_log_rotation(stage, root, board, user, group)
        check_door_entry(stage, root, board, group, gid, account.pw_uid, second_device)
    finally:
        os.close(controller)
        os.close(terminal)
        os.close(second_controller)
        os.close(second_terminal)
        shutil.rmtree(root, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
