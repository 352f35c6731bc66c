"""NFS lab: the server's NFS service restarted during a callback.

A local login on each host reaches the notice; then the server's NFS service
is restarted as Debian restarts it (`rpc.nfsd 0`, then `rpc.nfsd` with
Debian's 90-second grace period, the lock manager's the same). The password
is typed as soon as it is asked for. No lock is granted during the grace
period, through v3 or v4.2, and a lock asked for then waits in the kernel,
beyond the doors' own 10-second bound, until the period ends: checked that
each door then completes its commit whole (status 0, the user record, the
list's line and the success entry, through the server's own file system),
and that it ended after the grace period, not before.
"""

import time

import nfslab
from nfslab import CLIENT, SERVER, on_server, read
from scenario import LOG_HEADER, OTHER_VERIFIED, match_stamped, verified_line, verified_local_entry

GRACE = 90


def restart_during_callbacks():
    boards = {host: nfslab.board(f"restart_{host.replace('-', '_')}") for host in (SERVER, CLIENT)}
    restarted = {}

    def restart():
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


def door_there(bbs):
    # Started with the other door: its notice comes at about the same time.
    return nfslab.LocalLogin(nfslab.node_here(bbs, "restart")).run(timeout=GRACE + 60)


if __name__ == "__main__":
    nfslab.main([restart_during_callbacks])
