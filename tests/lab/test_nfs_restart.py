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
"""

import os
import time

import nfslab
from nfslab import CLIENT, SERVER, on_server, read
from scenario import LOG_HEADER, OTHER_VERIFIED, match_stamped, verified_line, verified_local_entry

GRACE = 90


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


if __name__ == "__main__":
    nfslab.main([restart_during_callbacks])
