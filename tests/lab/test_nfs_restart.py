"""NFS lab: the server's NFS service restarted during a callback.

A local login on each host reaches the notice (the other host's door says so by
a file it writes on the board, which the server sees); then the server's NFS service
is restarted as Debian restarts it (`rpc.nfsd 0`, then `rpc.nfsd` with
Debian's 90-second grace period, the lock manager's the same). The password
is typed as soon as it is asked for. No lock is granted during the grace
period, through v3 or v4.2, and a lock asked for then waits in the kernel,
beyond the doors' own 10-second bound, until the period ends: checked that
each door then completes its commit whole (status 0, the user record, the
list's line and the success entry, through the server's own file system),
and that it ended after the grace period, not before.

Then the restart inside the commit: a door on each host types the password
under strace, which holds the user record's flush (its first fsync of the user
file) for 8 seconds, after the verified-numbers line has been appended and
flushed and the record written into the client's cache. Once both lines are in
the server's own file system, the service is restarted with the lab's own
grace period, inside that hold. Each door must then end with its commit whole
(status 0, all three files and the success entry), or with the named partial
commit ("The commit is incomplete: ... written: ..."), every file as that line
says, checked through the server's own file system; never a half commit left
silently.
"""

import os
import re
import shutil
import time

import nfslab
from nfslab import CLIENT, SERVER, on_server, read
from scenario import (LOG_HEADER, OTHER_VERIFIED, match_stamped, verified_line,
                      verified_local_entry)

GRACE = 90
# How long strace holds the user record's flush in the second scenario.
HOLD_US = 8_000_000


def restart_during_callbacks():
    boards = {host: nfslab.board(f"restart_{host.replace('-', '_')}") for host in (SERVER, CLIENT)}
    restarted = {}

    def restart():
        # Both doors at the notice first: a door still screening would wait out
        # the grace period there, before its notice.
        marker = on_server(arrival_marker(boards[CLIENT]))
        deadline = time.monotonic() + 90
        while not os.path.exists(marker):
            assert time.monotonic() < deadline, f"the door on {CLIENT} never reached the notice"
            time.sleep(0.2)
        restarted["at"] = time.monotonic()
        status = nfslab.as_root("restart nfs with debian's grace")
        assert status.startswith("0 "), status

    def door_here():
        return nfslab.LocalLogin(nfslab.node_here(boards[SERVER], "restart")).run(
            at_notice=restart, timeout=GRACE + 60)

    here, there = nfslab.in_threads(
        (door_here, ()),
        (nfslab.other().call, ("__main__.door_there", boards[CLIENT])))
    for host, outcome in ((SERVER, here), (CLIENT, there)):
        bbs = boards[host]
        assert outcome.status == 0, (host, outcome)
        assert read(on_server(bbs.users)) == bbs.committed_users(b"212-555-1234"), host
        match_stamped("list", read(on_server(bbs.zelkver)), [OTHER_VERIFIED, *verified_line()],
                      outcome.started, outcome.ended)
        match_stamped("log", read(on_server(bbs.log)), [LOG_HEADER, *verified_local_entry()],
                      outcome.started, outcome.ended)
        print(f"restart, door on {host}: the commit ended {outcome.after_enter:.1f} s after "
              f"the Enter")
    # The doors' Enter came about 15 s after the restart; the grace lasts 90 s.
    ended = time.monotonic() - restarted["at"]
    assert ended >= GRACE - 5, f"the commits ended {ended:.1f} s after the restart"


def arrival_marker(bbs):
    """The file the door on the other host writes on its board at the notice."""
    return os.path.join(bbs.root, "door at the notice")


def door_there(bbs):
    def arrived():
        with open(arrival_marker(bbs), "wb") as f:
            f.write(b"at the notice\n")
            os.fsync(f.fileno())

    return nfslab.LocalLogin(nfslab.node_here(bbs, "restart")).run(
        at_notice=arrived, timeout=GRACE + 60)


def held_flush_door(bbs):
    """A local login on this host whose first fsync of the user file strace
    holds for HOLD_US; gives its Outcome and the node's door-information file."""
    strace = shutil.which("strace")
    assert strace, "strace is not installed"
    node = nfslab.node_here(bbs, "held")
    prefix = [strace, "-qq", "-o", "/dev/null", "-P", bbs.users, "-e", "trace=fsync",
              "-e", f"inject=fsync:delay_enter={HOLD_US}:when=1"]
    outcome = nfslab.LocalLogin(node, prefix=prefix).run(timeout=nfslab.GRACE + 90)
    return outcome, node.committed_info(), read(node.info), node.files[node.info]


INCOMPLETE = re.compile(rb"The commit is incomplete: (.+?) failed \((.*?)\); written: (.*?)\r?\n")


def whole_or_named(host, bbs, outcome, info_now, info_committed, info_before):
    """Checks one door's ending through the server's own file system: the
    commit whole, or the partial commit named with every file as it says.
    Gives which, for the report."""
    users = read(on_server(bbs.users))
    listed = read(on_server(bbs.zelkver))
    log = read(on_server(bbs.log))
    raised = bbs.committed_users(b"212-555-1234")
    assert users in (bbs.files[bbs.users], raised), f"{host}: the user file torn"
    assert info_now in (info_before, info_committed), f"{host}: the door-information file torn"
    if outcome.status == 0:
        assert users == raised, (host, outcome)
        assert info_now == info_committed, (host, outcome)
        match_stamped("list", listed, [OTHER_VERIFIED, *verified_line()], outcome.started,
                      outcome.ended)
        match_stamped("log", log, [LOG_HEADER, *verified_local_entry()], outcome.started,
                      outcome.ended)
        return "whole"
    named = INCOMPLETE.search(outcome.console)
    assert named, f"{host}: ended without the commit whole and without naming it: {outcome}"
    failed, written = named.group(1), named.group(3).split(b", ")
    assert (b"the verified-numbers line" in written) == (listed != OTHER_VERIFIED), (host, listed)
    assert (b"the user record" in written) == (users == raised), host
    assert (b"the door-information value" in written) == (info_now == info_committed), host
    if failed != b"the success entry":
        assert b" Commit incomplete: " + named.group(0).split(b": ", 1)[1].rstrip(b"\r\n") in log, \
            (host, log)
    assert b"Successful" not in log, (host, log)
    return "named: " + named.group(0).decode(errors="replace").strip()


def restart_inside_commits():
    boards = {host: nfslab.board(f"held_{host.replace('-', '_')}") for host in (SERVER, CLIENT)}
    moments = {}

    def restart_when_held():
        # The line is flushed before the record is written and its flush held:
        # once both lines are on the server, both doors are in the hold.
        deadline = time.monotonic() + 120
        while any(read(on_server(bbs.zelkver)) == OTHER_VERIFIED for bbs in boards.values()):
            assert time.monotonic() < deadline, "no verified-numbers line within 120 s"
            time.sleep(0.05)
        moments["lines"] = time.monotonic()
        time.sleep(1)
        status = nfslab.as_root("restart nfs with the lab's grace")
        moments["restarted"] = time.monotonic()
        assert status.startswith("0 "), status

    _, here, there = nfslab.in_threads(
        (restart_when_held, ()),
        (held_flush_door, (boards[SERVER],)),
        (nfslab.other().call, ("__main__.held_flush_door", boards[CLIENT])))
    # The restart came inside both holds, which began before the lines were seen.
    restart_took = moments["restarted"] - moments["lines"]
    assert restart_took < HOLD_US / 1e6 - 2, f"the restart took {restart_took:.1f} s"
    for host, (outcome, *info) in ((SERVER, here), (CLIENT, there)):
        how = whole_or_named(host, boards[host], outcome, *info)
        assert outcome.after_enter >= HOLD_US / 1e6, (host, outcome.after_enter)
        print(f"restart inside the commit, door on {host}: {how}, ended "
              f"{outcome.after_enter:.1f} s after the Enter (the restart took "
              f"{restart_took - 1:.1f} s)")


def restarts():
    # One server: the two restarts one after the other.
    for scenario in (restart_during_callbacks, restart_inside_commits):
        started = time.monotonic()
        scenario()
        print(f"{scenario.__name__}: {time.monotonic() - started:.1f} s", flush=True)


if __name__ == "__main__":
    nfslab.main([restarts])
