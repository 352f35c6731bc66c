"""The scripted Hayes modem of the end-to-end tests, on the serial side of an
emulated USB adapter, now with modem lines.

It is the end-to-end tests' `HayesModem` (the caller's answers, the paced
result lines, the callback script), fed by the adapter instead of a
pseudo-terminal: the bytes it reads are those that have left the adapter at the
set speed, the bytes it sends go to the adapter's receiver. Its lines are those
of a modem set to &C1 &D2 &S0 &K0:

- DCD is high while a call is up: from the start (the caller is on line) until
  the caller hangs up or the modem drops the call, and again from a CONNECT;
- a fall of DTR drops the call (DCD falls, the modem is in command mode with
  the callback script); `ignores_dtr` (&D0) keeps the call and DCD up instead;
- DSR and CTS are high, unless the test holds one of them low.

Every change of DTR and RTS the modem sees is recorded as (time, dtr, rts); each
command as (time, bytes, speed the adapter was set to when it arrived).
"""

import threading
import time

from hayes_modem import HayesModem


class LineModem(HayesModem):
    def __init__(self, ignores_dtr=False, verbose=False, byte_interval=None):
        # The peer's state without its pseudo-terminal: the adapter feeds it.
        self.name = "modem"
        self.chunks = []
        self.resends = []
        self._data = bytearray()
        self._cond = threading.Condition()
        self._stop = False
        self.verbose = verbose
        self.byte_interval = byte_interval
        self.commands = []
        self.results = []
        self._script = []
        self._command_mode = False
        self._command_start = 0
        self._timers = []
        self.chip = None
        self.ignores_dtr = ignores_dtr
        self.carrier = True
        self.held_low = set()
        self.dtr_record = []      # (time, dtr, rts)
        self.carrier_record = []  # (time, carrier)
        self.command_speeds = []
        self.callback_script = []
        self._dtr = None
        self._drop_on = None
        self.dropped_at = None

    def attach_chip(self, chip):
        self.chip = chip

    # ---- The lines ---------------------------------------------------------

    def lines(self):
        high = {"cts", "dsr"} - self.held_low
        if self.carrier:
            high.add("dcd")
        return high

    def _set_carrier(self, up):
        if up != self.carrier:
            self.carrier = up
            self.carrier_record.append((time.monotonic(), up))
            self.chip.lines_changed()

    def hold_low(self, *names):
        """Holds CTS or DSR low (names "cts", "dsr"); `release` raises them."""
        self.held_low.update(names)
        self.chip.lines_changed()

    def release(self, *names):
        self.held_low.difference_update(names)
        self.chip.lines_changed()

    def door_lines(self, dtr, rts):
        self.dtr_record.append((time.monotonic(), dtr, rts))
        fell = self._dtr and not dtr
        self._dtr = dtr
        if fell and self.carrier and not self.ignores_dtr:
            self.drop_call(self.callback_script)

    def drop_call(self, results=()):
        """The call ends (the caller hung up, or DTR fell): DCD falls and the
        modem takes commands answered from `results`."""
        if self.carrier:
            self.dropped_at = time.monotonic()
        self._set_carrier(False)
        HayesModem.caller_hangs_up(self, list(results))

    def drop_on(self, text, start):
        """The caller hangs up the moment `text` has arrived at or after `start`."""
        with self._cond:
            self._drop_on = (text, start)

    def caller_hangs_up(self, results):
        self.drop_call(results)

    def dtr_drops(self):
        """The (start, end) of every span with DTR low after it was first high."""
        spans = []
        low_since = None
        seen_high = False
        for at, dtr, _ in self.dtr_record:
            if dtr:
                if low_since is not None:
                    spans.append((low_since, at))
                low_since = None
                seen_high = True
            elif seen_high and low_since is None:
                low_since = at
        if low_since is not None:
            spans.append((low_since, None))
        return spans

    # ---- The bytes ---------------------------------------------------------

    def from_door(self, chunk):
        with self._cond:
            self.chunks.append((time.monotonic(), chunk))
            self._data += chunk
            self._cond.notify_all()
        drop = False
        with self._cond:
            if self._drop_on and self._data.find(*self._drop_on) >= 0:
                self._drop_on = None
                drop = True
        if drop:
            self.drop_call()
        before = len(self.commands)
        self._received(chunk)
        for _ in range(len(self.commands) - before):
            self.command_speeds.append(round(self.chip.baud))

    def _write(self, data):
        if self.chip is None or getattr(self.chip, "_gone", False):
            raise OSError("the adapter is unplugged")
        self.chip.to_door(data)

    def _answer(self, word):
        # A modem raises DCD as the connection is made, then reports it.
        if word.startswith(b"CONNECT"):
            self._set_carrier(True)
        HayesModem._answer(self, word)

    def close(self):
        for timer in self._timers:
            timer.cancel()
