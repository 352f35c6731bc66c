"""NFS lab, the control: both hosts with one NFSv4 client identity.

node-b is given node-a's host name and mounts the board with v4.2 too, with
no uniquifier, so that both clients name themselves "Linux NFSv4.2 node-a" to
the server: to it they are one client, each one's new session taking the
place of the other's. The lock the doors rely on no longer holds between
them: node-a holds a write lock on a file of the board, and node-b asks for
the same lock. With distinct identities (the other NFS lab tests) it is
refused; here the lab must find it broken: node-b granted the lock node-a
holds, or node-a's lock or its descriptor lost. What was seen is printed.
"""

import fcntl
import os
import struct
import time

import nfslab
from nfslab import BOARD, SERVER


def set_lock(fd, kind):
    fcntl.fcntl(fd, fcntl.F_SETLK, struct.pack("hhqqi", kind, 0, 0, 0, 0))


def try_lock(path):
    """node-b's try for the write lock: what it got."""
    fd = os.open(path, os.O_RDWR)
    try:
        set_lock(fd, fcntl.F_WRLCK)
        return "granted"
    except OSError as e:
        return os.strerror(e.errno)
    finally:
        os.close(fd)


def one_identity_breaks_the_lock():
    path = os.path.join(BOARD, "identity-lock")
    with open(path, "wb") as f:
        f.write(b"x" * 100)
    fd = os.open(path, os.O_RDWR)
    seen = []
    try:
        set_lock(fd, fcntl.F_WRLCK)
        for attempt in range(5):
            seen.append(f"node-b: {nfslab.other().call('__main__.try_lock', path)}")
            # node-a's own lock and descriptor, after node-b's try.
            try:
                os.pwrite(fd, b"y", attempt)
                os.fsync(fd)
                set_lock(fd, fcntl.F_WRLCK)
                seen.append("node-a: lock and descriptor still good")
            except OSError as e:
                seen.append(f"node-a: {os.strerror(e.errno)}")
            time.sleep(1)
    finally:
        os.close(fd)
    print("one identity: " + "; ".join(seen))
    broken = [s for s in seen if s != "node-b: Resource temporarily unavailable" and
              s != "node-a: lock and descriptor still good"]
    assert broken, f"the lock held between two hosts of one identity: {seen}"


if __name__ == "__main__":
    nfslab.main([one_identity_breaks_the_lock], client_hostname=SERVER, client_version="4.2")
