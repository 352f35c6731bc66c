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
  refuses the board's group-writable door directory.

Needs root (the board's group, `--user`, logrotate's `su`), the account
`nobody`, cmake and logrotate; skipped, with the reason, without them.
"""

import grp
import gzip
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

import ptyutil

HERE = os.path.dirname(os.path.abspath(__file__))
GUIDE = os.path.join(HERE, "..", "..", "docs", "sysop-guide.md")
SECTION = "### Accounts, the board's group and its modes"
DOC = "/usr/share/doc/tolvane"


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(77)


def guide_layout_commands():
    """The shell block of the guide's section that makes the board's directories."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    assert text.count(SECTION) == 1, f"the guide has no one section {SECTION!r}"
    section = text.split(SECTION, 1)[1]
    section = re.split(r"\n##+ ", section, maxsplit=1)[0]
    blocks = [b for b in re.findall(r"```sh\n(.*?)```", section, re.DOTALL)
              if "install -d" in b]
    assert len(blocks) == 1, f"{SECTION}: {len(blocks)} shell blocks make directories"
    return blocks[0]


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
    root = tempfile.mkdtemp(prefix="tolvane-guide-", dir="/tmp")
    controller, terminal = os.openpty()
    try:
        os.chmod(root, 0o755)  # the doors' account reaches the board
        stage = os.path.join(root, "stage")
        installed = run(["cmake", "--install", os.path.dirname(binary), "--prefix",
                         stage + "/usr"])
        assert installed.returncode == 0, "cmake --install failed"
        device = os.ttyname(terminal)
        os.chown(device, -1, gid)
        os.chmod(device, 0o660)
        board = lay_out(stage, root, device, group)
        play_host(stage, root, board, gid)
        check_modes(board, gid)
        check_example_configuration(stage, board, user)
        check_log_rotation(stage, root, board, user, group)
    finally:
        os.close(controller)
        os.close(terminal)
        shutil.rmtree(root, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
