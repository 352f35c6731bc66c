"""Timed waits of the test helpers that hold under a faked clock.

The suite is also run under libfaketime with the clock moved forward, to show
that it passes at any hour. There a timed wait on a lock, a condition or an
event (threading.Timer, Condition.wait(timeout)) waits on the real clock for
the faked deadline, hours away, while sleeps, select, poll and process waits
keep their lengths. So the helpers wait by short sleeps instead.
"""

import threading
import time

SLICE = 0.002  # seconds between two looks


def wait_until(cond, ready, timeout):
    """Waits up to `timeout` seconds until `ready()`, called with `cond` held,
    gives something other than None; gives that, or None at the time-out."""
    deadline = time.monotonic() + timeout
    while True:
        with cond:
            found = ready()
        if found is not None:
            return found
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        time.sleep(min(left, SLICE))


class Later:
    """Calls `function(*args)` `delay` seconds from now in a daemon thread,
    unless cancelled first (a threading.Timer that sleeps)."""

    def __init__(self, delay, function, args=()):
        self._cancelled = False
        self._thread = threading.Thread(target=self._run, args=(delay, function, args),
                                        daemon=True)

    def start(self):
        self._thread.start()

    def cancel(self):
        self._cancelled = True

    def _run(self, delay, function, args):
        deadline = time.monotonic() + delay
        while not self._cancelled:
            left = deadline - time.monotonic()
            if left <= 0:
                function(*args)
                return
            time.sleep(min(left, 0.05))
