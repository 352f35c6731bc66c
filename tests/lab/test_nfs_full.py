"""NFS lab: a full export.

Two boards on the small file system below the export (a tmpfs of its own,
mounted below each host's board), filled to the last byte through the
server's own file system; then a local login on each host, through v4.2 on
the server's mount and through v3 on the other host, chooses the callback at
the menu, where the door writes the log's header line. A client sends what is
written only when it flushes, and the server's full disk comes back there:
checked that each door ends right after the menu choice with "Tolvane: Disk
full:" and the log's path and status 1, and that the log holds, through the
server's own file system, exactly its line from before: nothing of the
header, and nothing lost.
"""

import errno
import os
import subprocess

import labkit
import nfslab
import scenario
from hayes_modem import Console
from nfslab import CLIENT, FULL, SERVER, on_server, read
from scenario import CRLF, DoorRun

# The log from before fills its last page exactly, so that the header needs a
# new one (a tmpfs gives out whole pages; a byte more in a page already given
# needs no room).
PAGE = 4096
OLD_LOG = b"An earlier run's last line".ljust(PAGE - 2, b".") + b"\r\n"


def fill(directory):
    """Fills the file system of `directory` to its last byte."""
    fd = os.open(os.path.join(directory, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for size in (65536, 4096, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError as e:
                assert e.errno == errno.ENOSPC, e
    finally:
        os.close(fd)


def to_the_menu(bbs):
    """A local login up to the menu's C; gives the door's Outcome."""
    console = Console()
    try:
        with DoorRun(nfslab.binary(), bbs, console) as door:
            sysop = labkit.Dialogue(console)
            sysop.front_screens(b"C")
            try:
                door.wait(timeout=20)
            except subprocess.TimeoutExpired:
                raise AssertionError("the door went on past the menu's C: "
                                     f"{console.received()[-300:]!r}")
        return nfslab.Outcome(door.status, console.received(), door.stderr, door.started,
                              door.ended, 0)
    finally:
        console.close()


def full_export():
    boards = {}
    for host in (SERVER, CLIENT):
        name = f"{FULL}/board_{host.replace('-', '_')}"
        boards[host] = nfslab.board(name, log=OLD_LOG)
    fill(on_server(os.path.join(nfslab.BOARD, FULL)))
    here, there = nfslab.in_threads(
        (to_the_menu, (nfslab.node_here(boards[SERVER], "full"),)),
        (nfslab.other().call, ("__main__.to_the_menu_there", boards[CLIENT])))
    for host, outcome in ((SERVER, here), (CLIENT, there)):
        bbs = boards[host]
        expected = b"(C)ontinue with Verify or (A)bort and return to PCBoard C" + CRLF + \
            b"Tolvane: Disk full: " + bbs.log.encode() + CRLF
        assert outcome.status == 1, (host, outcome)
        assert outcome.console.endswith(expected), (host, outcome)
        scenario.check_bytes(f"log on {host}", read(on_server(bbs.log)), OLD_LOG)
        print(f"full export, door on {host}: {outcome.last_line().decode()}")


def to_the_menu_there(bbs):
    return to_the_menu(nfslab.node_here(bbs, "full"))


if __name__ == "__main__":
    nfslab.main([full_export])
