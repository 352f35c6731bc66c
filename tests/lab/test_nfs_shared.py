"""NFS lab: one board's shared files used from two hosts at once.

Each node has its own directory (configuration and door-information file) on
its host's own disk; the user file, the log and the door directory with the
verified-numbers list are on the shared board. Checked through the server's
own file system:

- doors on both hosts verifying at once, three a host, each caller with a
  record and a number of its own, while each host also lists the verified
  numbers in a loop and removes three numbers listed before: every door ends
  with status 0, every caller's record is committed and no other record
  changed, the list holds each new line exactly once and every removal, the
  log each success entry exactly once and nothing torn;
- two doors on one user record, one on each host, their passwords typed at
  the same moment: exactly one commit (one list line, one success entry, the
  record committed once), and the other door turned away;
- a commit on one host while the other host lists the verified numbers in a
  loop (the doors' shared lock, over and over): the commit is granted within
  the doors' 10-second bound, through v4.2 and through v3;
- `tolvane-verified remove` on one host right after the other host renamed a
  new copy of the list over it, ten times: each removal goes into the list
  now at the path, and the tool's own listing no longer shows the number;
- the installed logrotate stanza run by the board's account on the other
  host at the notice of a callback: the run ends with status 0, its header
  and success entry in the renamed log, the new one empty;
- `tolvane-check` of a node on each host: no mount error on the v4.2 or the
  v3 mount, the v4.2 host's client identity as a note, and one error for
  node-b's mount of the same export with `nolock`.
"""

import os
import re
import subprocess
import tempfile
import threading
import time

import nfslab
import scenario
from nfslab import CLIENT, SERVER, caller, on_server, read
from scenario import (CRLF, LOCAL_SUCCESS, LOG_HEADER, OTHER_VERIFIED, match_stamped,
                      verified_local_entry)

# The installed logrotate stanza, read while the program may still read the
# source tree.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                       "examples", "logrotate"), "rb") as stanza:
    STANZA = stanza.read()

STAMP = rb"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d"
VERIFIED = re.compile(rb"Successful Verify on " + STAMP + rb" Local call returned to PCBoard")


def listed(number, name):
    return b'"' + number + b'","' + name + b'","01-02-2024"' + CRLF


def removed(number, name):
    return listed(b"-" * len(number), b"-" * len(name))


def success_entries(log, names):
    """The name of each success entry in the log; every line accounted for."""
    lines = log.split(CRLF)
    assert lines[-1] == b"", f"the log ends inside a line: {log[-80:]!r}"
    found = []
    at = 0
    while at < len(lines) - 1:
        if lines[at] + CRLF == LOG_HEADER:
            at += 1
            continue
        assert lines[at] in names, f"line {at} of the log is no entry's name: {lines[at]!r}"
        assert VERIFIED.fullmatch(lines[at + 1]), f"line {at + 1}: {lines[at + 1]!r}"
        found.append(lines[at])
        at += 2
    return found


def listing_loop(bbs, stop):
    """`tolvane-verified list` over and over until `stop` is set; gives the
    number of listings, each of which must succeed."""
    count = 0
    while not stop.is_set():
        status, _, err = nfslab.verified_tool_run(bbs, "list")
        assert status == 0, err
        count += 1
    return count


def list_and_remove(bbs, numbers, seconds):
    """On this host: removes each of `numbers`, listing between, then goes on
    listing for `seconds`. Gives the listings made."""
    node = nfslab.node_here(bbs, "tool")
    count = 0
    for number in numbers:
        status, out, err = nfslab.verified_tool_run(node, "remove", number.decode())
        assert status == 0, (number, out, err)
        count += 1
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        status, _, err = nfslab.verified_tool_run(node, "list")
        assert status == 0, err
        count += 1
    return count


def verify_callers(bbs, callers):
    return nfslab.in_threads(*[(nfslab.verify_caller, (bbs, i)) for i in callers])


def doors_on_both_hosts_while_removing():
    per_host = 3
    callers = 2 * per_host
    doomed = [(f"646-555-01{k:02d}".encode(), f"REMOVE ME {k}".encode()) for k in range(6)]
    bbs = nfslab.shared_board("both_hosts", callers, OTHER_VERIFIED + b"".join(
        listed(n, m) for n, m in doomed))
    before = read(on_server(bbs.users))
    here, there, tool_here, tool_there = nfslab.in_threads(
        (verify_callers, (bbs, range(per_host))),
        (nfslab.other().call, ("__main__.verify_callers", bbs, range(per_host, callers))),
        (list_and_remove, (bbs, [n for n, _ in doomed[:3]], 25)),
        (nfslab.other().call, ("__main__.list_and_remove", bbs, [n for n, _ in doomed[3:]], 25)))
    for outcome in here + there:
        assert outcome.status == 0, outcome
    print(f"both_hosts: {len(here) + len(there)} doors, listings {tool_here} here and "
          f"{tool_there} there")

    users = read(on_server(bbs.users))
    expected = bytearray(before)
    for i in range(callers):
        at = (scenario.RECORD_NUMBER - 1 + i) * 400
        expected[at:at + 400] = nfslab.committed(before[at:at + 400], caller(i)[3])
    assert users == bytes(expected), "a user record is not as the commits leave it"

    zelkver = read(on_server(bbs.zelkver))
    head = OTHER_VERIFIED + b"".join(removed(n, m) for n, m in doomed)
    assert zelkver.startswith(head), f"the removals are not all in: {zelkver[:600]!r}"
    new = zelkver[len(head):].split(CRLF)
    assert new[-1] == b"", zelkver[-80:]
    numbers = sorted(line.split(b",")[0].strip(b'"') for line in new[:-1])
    assert numbers == sorted(caller(i)[3] for i in range(callers)), numbers

    names = {caller(i)[0] for i in range(callers)}
    found = success_entries(read(on_server(bbs.log)), names)
    assert sorted(found) == sorted(names), found


def two_doors_on_one_record():
    bbs = nfslab.board("one_record")
    node = nfslab.node_here(bbs, "one-record")
    barrier_at = time.monotonic()
    here, there = nfslab.in_threads(
        (nfslab.LocalLogin(node).run, ()),
        (nfslab.other().call, ("__main__.one_record_there", bbs)))
    print(f"one_record: status {here.status} here, {there.status} there "
          f"({time.monotonic() - barrier_at:.1f} s)")
    verified = [o for o in (here, there) if LOCAL_SUCCESS in o.console]
    assert len(verified) == 1, f"{len(verified)} doors verified: {here} / {there}"
    users = read(on_server(bbs.users))
    assert users == bbs.committed_users(b"212-555-1234"), "the record is not committed once"
    zelkver = read(on_server(bbs.zelkver))
    assert zelkver.count(b"212-555-1234") == 1, zelkver
    log = read(on_server(bbs.log))
    assert len(VERIFIED.findall(log)) == 1, log


def one_record_there(bbs):
    return nfslab.LocalLogin(nfslab.node_here(bbs, "one-record")).run()


def commit_while_listing(door_host):
    name = f"commit_while_listing_door_on_{door_host.replace('-', '_')}"
    bbs = nfslab.board(name)

    def run():
        if door_host == SERVER:
            nfslab.other().call("__main__.start_listing", bbs, 60)
            outcome = nfslab.LocalLogin(nfslab.node_here(bbs, name)).run()
        else:
            outcome = nfslab.other().call("__main__.commit_there", bbs, name)
        assert outcome.status == 0, outcome
        assert outcome.after_enter < 10, f"the commit took {outcome.after_enter:.1f} s"
        print(f"{name}: the commit ended {outcome.after_enter:.1f} s after the Enter")
    return run


def listing_for(bbs, seconds):
    """Lists the verified numbers in a loop for `seconds`."""
    node = nfslab.node_here(bbs, "lister")
    stop = threading.Event()
    threading.Timer(seconds, stop.set).start()
    return listing_loop(node, stop)


def commit_there(bbs, name):
    """A door on this host while the other host lists in a loop: its Outcome."""
    nfslab.other().call("__main__.start_listing", bbs, 60)
    return nfslab.LocalLogin(nfslab.node_here(bbs, name)).run()


def start_listing(bbs, seconds):
    threading.Thread(target=listing_for, args=(bbs, seconds), daemon=True).start()


def door_on_server_while_listing():
    commit_while_listing(SERVER)()


def door_on_client_while_listing():
    commit_while_listing(CLIENT)()


def remove_after_rename():
    rounds = 10
    doomed = [(f"718-555-02{k:02d}".encode(), f"GONE {k}".encode()) for k in range(rounds)]
    bbs = nfslab.board("remove_after_rename",
                       zelkver=OTHER_VERIFIED + b"".join(listed(n, m) for n, m in doomed))
    node = nfslab.node_here(bbs, "remover")
    for number, _ in doomed:
        nfslab.other().call("nfslab.rename_over", bbs.zelkver)
        status, out, err = nfslab.verified_tool_run(node, "remove", number.decode())
        assert status == 0, (number, out, err)
        status, out, err = nfslab.verified_tool_run(node, "list")
        assert status == 0 and number not in out, (number, out, err)
    expected = OTHER_VERIFIED + b"".join(removed(n, m) for n, m in doomed)
    scenario.check_bytes("list", read(on_server(bbs.zelkver)), expected)


def checker_on_the_mounts():
    bbs = nfslab.board("checker")
    node = nfslab.node_here(bbs, "checker")
    here = nfslab.checker_run(node.config)
    there = nfslab.other().call("__main__.checker_there", bbs)
    nolock = nfslab.other().call("__main__.checker_there", bbs, True)
    print(f"checker: on {SERVER}:\n{here.decode()}\non {CLIENT}:\n{there.decode()}\n"
          f"through nolock:\n{nolock.decode()}")
    assert b"client identity is \"Linux NFSv4.2 node-a\"" in here, here
    for out in (here, there):
        assert b"with nolock" not in out and b"local_lock" not in out, out
    assert b"NFSv4" not in there, there
    # One error for the mount, named at the first board file on it.
    assert nolock.count(b"is on the NFS mount " + nfslab.BOARD_NOLOCK.encode() +
                        b" with nolock: each host's locks are its own") == 1, nolock


def checker_there(bbs, through_nolock=False):
    """tolvane-check of a node on this host, its board reached through the
    mount with nolock when `through_nolock` is set."""
    if through_nolock:
        text = {}
        for key in ("users", "log", "zelkver", "door", "config", "info"):
            text[key] = getattr(bbs, key).replace(nfslab.BOARD, nfslab.BOARD_NOLOCK, 1)
        bbs = scenario.Bbs.__new__(scenario.Bbs)
        bbs.__dict__.update(text, files={})
        node = nfslab.node_here(bbs, "checker-nolock")
        with open(node.config, "rb") as f:
            lines = f.read().split(CRLF)
        for n in (0, 7, 8):
            lines[n] = lines[n].replace(nfslab.BOARD.encode(), nfslab.BOARD_NOLOCK.encode(), 1)
        with open(node.config, "wb") as f:
            f.write(CRLF.join(lines))
    else:
        node = nfslab.node_here(bbs, "checker")
    return nfslab.checker_run(node.config)


def logrotate_during_a_callback():
    bbs = nfslab.board("logrotate")
    outcome = nfslab.verify_here(bbs, at_notice=("__main__.rotate_there", (bbs.log,)))
    assert outcome.status == 0, outcome
    # The run goes on in the log it opened, renamed; the new one stays empty.
    match_stamped("rotated log", read(on_server(bbs.log + ".1")),
                  [LOG_HEADER, *verified_local_entry()], outcome.started, outcome.ended)
    scenario.check_bytes("new log", read(on_server(bbs.log)), b"")


def rotate_there(log):
    """The shipped stanza, its path the board's log, run by logrotate on this
    host as the board's account; gives logrotate's output."""
    directory = tempfile.mkdtemp(prefix="logrotate-", dir="/run/scratch")
    config = os.path.join(directory, "tolvane")
    with open(config, "wb") as f:
        f.write(STANZA.replace(b"/bbs/door/tolvane.log", log.encode()))
    os.chmod(config, 0o644)
    done = subprocess.run(["logrotate", "-f", "-s", os.path.join(directory, "state"), config],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, (done.stdout, done.stderr)
    return done.stdout + done.stderr


if __name__ == "__main__":
    nfslab.main([doors_on_both_hosts_while_removing, two_doors_on_one_record,
                 door_on_server_while_listing, door_on_client_while_listing,
                 remove_after_rename, checker_on_the_mounts, logrotate_during_a_callback])
