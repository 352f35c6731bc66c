"""End to end: a hostile caller on the modem is still verified on a local call,
and nothing it sends does harm.

At every prompt the caller first floods the line with random bytes at the pace
of a 19200 bit/s line (1920 characters a second, written in small chunks on a
schedule, since a pseudo-terminal has no bit rate): all 256 byte values, NULs,
escape sequences, CR, LF, backspace, delete and bytes 128 to 255. At the
password prompt after the callback the flood lasts 29 s and the read ends by
its 30-second time-out (a flood never holds a read open); at the pause, the
menu, the three number parts, the long-distance question and the confirmation
it is a 3-second burst ended by Enter. Each flood wastes one answer (its first bytes are printable, so the
answer is never a valid one and never empty, and a carriage return comes only
inside a chunk, never as a piece of its own; the password flood holds none at
all, so its read times out with one wrong password). Then the caller answers
properly.

Checked: exit status 0 and the terminal given back; the verification committed
(verified-numbers line, user record level and comment, door-information value);
the line and the console hold exactly the door's texts, with each flood's echo
where it belongs, and each echo holds only what the caller sent (upper-cased;
on the console in its harmless form; dots for the password); every "at"
command on the line is "atDT" and digits, except echoes of the caller's own
bytes while it was on line; the console holds no raw control byte of the
caller; the password appears nowhere; the log holds exactly its header, the
dial start, CONNECT, one wrong password and the verified local call.

The random generator's seed is printed; --seed N repeats a run.
"""

import argparse
import os
import random
import re
import time

import scenario
from scenario import (CRLF, DATE, LINE, LOG_HEADER, MENU_PROMPT, OTHER_VERIFIED, PASSWORD,
                      PAUSE_TEXT, TIME, Dialogue, DoorRun, check_bytes, check_verified,
                      match_stamped, name_entry, read, verified_callback_transcript,
                      verified_line, verified_local_entry)

COMMAND = b"atDT2125551234\r"
PACE = 1920             # characters a second at 19200 bit/s
LONG_FLOOD = 29.0       # seconds after the prompt: ends before the read's 30-s time-out
BURST = 3.0
SETTLE = 0.5            # quiet before a key that must be a piece of its own
GAP = 0.1               # quiet around a chunk that must arrive as a piece of its own
MAX_LONE_BACKSPACES = 10  # fewer than the answer's printable lead can lose

LEAD = b"#" * 16        # first chunk of every flood: the answer is never valid or empty
SEQUENCES = [b"\x1b[2J", b"\x1b]0;x\x07", b"\x1b[6n", b"\x9b31m", b"\x00\x00\x00", b"\x1bc",
             b"\x7f", b"\x1bP+q544e\x1b\\", b"\b\b", b"\xff\xfe\x80\x9b", b"\x00H",
             b"\x1b[1;2A", b"\r\n", b"\x1b[?1049h", b"\x1b]52;c;cm0gLXJm\x07"]
# Pieces of their own early in every flood, while the answer still has room (it
# holds 255 characters): two led by a printable character, which the door keeps
# whole with all that follows, one led by an escape, which it drops, and a lone
# backspace, which erases. The byte values come in two halves, one in every
# other flood, so that each piece fits the answer.
KEPT = b"x\x1b[2J\x1b]0;x\x07\x9b31m\x00\xff\r\n\x1b[6n\b\x7f"
VALUE_HALVES = [b"y" + bytes(range(128)) + b"y", b"y" + bytes(range(128, 256)) + b"y"]
DROPPED = b"\x1b[2J\x1b[3J\x1b]2;owned\x07"

_AT_COMMAND = re.compile(rb"[aA][tT][^\r]*\r")
_DIAL = re.compile(rb"atDT[0-9]+\r")


def shown_at_console(byte):
    """A typed byte as a UTF-8 console shows it: caret forms for controls, code
    page 437 for 128 to 255."""
    if byte < 32:
        return b"^" + bytes([byte + 64])
    if byte == 127:
        return b"^?"
    if byte < 128:
        return bytes([byte])
    return bytes([byte]).decode("cp437").encode("utf-8")


_SHOWN = [shown_at_console(b) for b in range(256)]


def harmless(data):
    return b"".join(_SHOWN[b] for b in data)


class Flood:
    """Random bytes in chunks, each with its moment after the start, at the
    line's pace. With `returns`, carriage returns occur only inside chunks."""

    made = 0

    def __init__(self, rng, seconds, returns):
        self.returns = returns
        self.values = VALUE_HALVES[Flood.made % 2]
        Flood.made += 1
        self.sent = bytearray()
        self.schedule = []
        self._lone_backspaces = 0
        at = 0.0
        specials = {len(LEAD) + i: chunk
                    for i, chunk in enumerate((KEPT, self.values, DROPPED, b"\b"))}
        pending = sorted(specials)
        size = 0
        for chunk in self._chunks(rng, seconds * PACE):
            if pending and size >= pending[0]:
                special = self._clean(specials[pending.pop(0)], rng, keep_ends=True)
                at += GAP
                self.schedule.append((at, special))
                at += len(special) / PACE + GAP
            self.schedule.append((at, chunk))
            at += len(chunk) / PACE
            size += len(chunk)

    def _chunks(self, rng, count):
        yield LEAD
        size = len(LEAD)
        while size < count:
            r = rng.random()
            if r < 0.12:
                chunk = rng.choice(SEQUENCES)
            elif r < 0.22:
                chunk = rng.randbytes(1)
            else:
                chunk = rng.randbytes(rng.randint(2, 40))
                if rng.random() < 0.3:
                    cut = rng.randrange(len(chunk))
                    chunk = chunk[:cut] + rng.choice(SEQUENCES) + chunk[cut:]
            chunk = self._clean(chunk, rng)
            if chunk == b"\b":
                if self._lone_backspaces >= MAX_LONE_BACKSPACES:
                    continue
                self._lone_backspaces += 1
            if not chunk:
                continue
            yield chunk
            size += len(chunk)

    def _clean(self, chunk, rng, keep_ends=False):
        """No carriage return that could end the answer: none at all without
        `returns`, else none at either end of a chunk."""
        if not self.returns:
            return chunk.replace(b"\r", b"")
        if keep_ends:
            return chunk
        chunk = bytearray(chunk)
        for i in {0, len(chunk) - 1}:
            while chunk[i] == 13:
                chunk[i] = rng.randrange(256)
        return bytes(chunk)

    def send(self, modem, deadline):
        """Writes the chunks on their schedule; none after `deadline`."""
        start = time.monotonic()
        for at, chunk in self.schedule:
            now = time.monotonic()
            if start + at >= deadline or now >= deadline:
                break
            if start + at > now:
                time.sleep(start + at - now)
            view = memoryview(chunk)
            while view:
                view = view[os.write(modem.master, view):]
            self.sent += chunk
        return self


class Hole:
    """Where a flood's echo goes in the expected bytes of both screens."""

    def __init__(self, transcript, flood, masked):
        self.at = {"line": len(transcript.caller), "console": len(transcript.console)}
        self.flood = flood
        self.masked = masked


def check_echo(screen, echo, hole):
    """An echo holds erases and, masked, dots only; else pieces of what the
    caller sent, upper-cased (on the console in their harmless form), in order."""
    what = f"{screen}: echo of the flood of {len(hole.flood.sent)} bytes"
    assert b"\b \b" in echo, f"{what}: the lone backspace erased nothing"
    text = echo.replace(b"\b \b", b"")
    if hole.masked:
        assert text and not text.strip(b"."), f"{what}: not only dots: {echo[:200]!r}"
        return
    sent = bytes(hole.flood.sent).upper()
    form = harmless if screen == "console" else bytes
    assert text.startswith(form(LEAD)), f"{what}: begins {echo[:60]!r}"
    for kept in (KEPT, hole.flood.values):
        assert form(kept.upper()) in text, f"{what}: {kept!r} not echoed whole"
    assert form(DROPPED.upper()) not in text, f"{what}: an escape-led piece was echoed"
    whole = form(sent)
    at = 0
    for byte in text:
        at = whole.find(byte, at) + 1
        assert at, f"{what}: holds bytes the caller did not send: {text[:200]!r}"


def split_screen(screen, actual, expected, holes):
    """Compares a screen with the expected bytes, each hole taking the echo up
    to the door's next text; gives the echoes with their (start, end)."""
    echoes = []
    pos = prev = 0
    marks = [h.at[screen] for h in holes] + [len(expected)]
    for i, hole in enumerate(holes):
        literal = expected[prev:marks[i]]
        check_bytes(f"{screen} before flood {i + 1}", actual[pos:pos + len(literal)], literal)
        pos += len(literal)
        head = expected[marks[i]:marks[i + 1]][:64]
        end = actual.find(head, pos)
        assert end >= 0, f"{screen}: after flood {i + 1} no {head!r}; got {actual[pos:][-300:]!r}"
        check_echo(screen, actual[pos:end], hole)
        echoes.append((pos, end))
        pos, prev = end, marks[i]
    check_bytes(f"{screen} after the last flood", actual[pos:], expected[prev:])
    return echoes


def strip_clear(console):
    """The console opens with the door's own clear sequence; gives the rest."""
    body = console
    while body.startswith(b"\x1b["):
        end = 2
        while end < len(body) and body[end:end + 1] in b"0123456789;":
            end += 1
        body = body[end + 1:]
    assert body is not console, f"console: the screen was not cleared first: {console[:40]!r}"
    return body


def check_console_bytes(body):
    """Beyond the clear sequence, the only control bytes are the door's line
    ends and erases; no DEL, and no C1 control among the UTF-8 characters."""
    rest = body.replace(b"\r\n", b"").replace(b"\b \b", b"")
    raw = sorted({b for b in rest if b < 32 or b == 127})
    assert not raw, f"console: raw control bytes {raw}"
    c1 = sorted({c for c in body.decode("utf-8") if 0x80 <= ord(c) < 0xa0})
    assert not c1, f"console: C1 controls {c1!r}"


def chosen_seed():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int)
    args, _ = parser.parse_known_args()
    return args.seed if args.seed is not None else random.SystemRandom().randrange(2 ** 32)


def run(binary):
    seed = chosen_seed()
    print(f"seed {seed}", flush=True)
    rng = random.Random(seed)
    with scenario.modem_bbs(b"2400 ", log=None) as (bbs, console, modem):
        with DoorRun(binary, bbs, console) as door:
            caller = Dialogue(modem)
            floods = {}

            def flood(name, prompt, seconds, returns=True, timeout=10):
                """At `prompt`, a flood ending `seconds` after the prompt came."""
                end = caller.expect(prompt, timeout)
                deadline = modem.arrival_time(end - 1) + seconds
                time.sleep(0.1)
                floods[name] = Flood(rng, seconds, returns).send(modem, deadline)

            def burst_then_enter(name, prompt):
                flood(name, prompt, BURST)
                time.sleep(SETTLE)
                modem.press_enter()

            # The door's 1-second wait and discard come before the pause's read.
            caller.expect(PAUSE_TEXT)
            time.sleep(1.5)
            floods["pause"] = Flood(rng, BURST, True).send(modem, time.monotonic() + BURST)
            time.sleep(SETTLE)
            modem.press_enter()
            burst_then_enter("menu", MENU_PROMPT)
            caller.answer(MENU_PROMPT, b"c")
            caller.expect(LINE[3])
            for n, part in ((5, b"212"), (7, b"555"), (9, b"1234"), (10, b"n")):
                burst_then_enter(n, LINE[n])
                caller.answer(LINE[n], part)
            # After a wrong choice the question is not shown again: the next
            # read begins at once, and a key sent too early is sent again.
            burst_then_enter("choice", LINE[14])
            time.sleep(SETTLE)
            modem.answer(b"c")
            caller.expect(LINE[21] + CRLF)
            modem.caller_hangs_up([(1.0, b"CONNECT 2400")])
            flood("password", LINE[25], LONG_FLOOD, returns=False, timeout=60)
            caller.expect(LINE[26], timeout=10)
            caller.answer(LINE[25], b"secret", masked=True)
            door.wait()
        door.check_ended(0)

        holes = []

        def interjected(expected, stage):
            """Each flood leaves a hole, and the door's reaction to it follows."""
            if stage not in floods:
                return  # a stage without a flood: the exit
            holes.append(Hole(expected, floods[stage], masked=stage == "password"))
            if stage == "menu":
                expected.menu_prompt()
            elif stage in (5, 7, 9):
                expected.prompt(stage)
            elif stage == 10:
                expected.line()
                expected.line(b"Answer Y or N ")
                expected.line()
                expected.send(CRLF + b"Answer Y or N" + CRLF)
                expected.prompt(10)
            elif stage == "password":
                expected.line()
                expected.line(LINE[26])
                expected.send(CRLF + LINE[26] + CRLF)
                expected.greeting()
                expected.password_prompt()

        expected = verified_callback_transcript(COMMAND, dials=1, interjected=interjected)
        line = modem.received()
        echoes = split_screen("line", line, bytes(expected.caller), holes)
        screen = strip_clear(console.received())
        check_console_bytes(screen)
        split_screen("console", screen, bytes(expected.console), holes)

        # Every "at" command on the line. The modem takes commands only after
        # the caller has hung up (after the notice): there the one command is
        # the dial of the typed digits. Before it, anything that looks like a
        # command went to a caller on line: in the echo of its own keys, or in
        # the door's own texts (the banner's "...ation door").
        hang_up = line.find(LINE[21] + CRLF) + len(LINE[21] + CRLF)
        after_hang_up = []
        in_echo = in_texts = 0
        for found in _AT_COMMAND.finditer(line):
            if found.start() >= hang_up:
                after_hang_up.append(found.group())
            elif any(start <= found.start() < end for start, end in echoes):
                in_echo += 1
            else:
                in_texts += 1
        for command in after_hang_up:
            assert _DIAL.fullmatch(command), f"line: a command not of digits: {command!r}"
        assert after_hang_up == [COMMAND], f"line: commands after the hang-up {after_hang_up}"
        assert [c for _, c in modem.commands] == [COMMAND], modem.commands

        for what, data in (("line", line), ("console", screen), ("log", read(bbs.log))):
            assert PASSWORD not in data.upper(), f"{what}: the password appears"
        match_stamped("log", read(bbs.log), [
            LOG_HEADER,
            *name_entry(DATE, b" ", TIME, b" 2125551234"),
            b"CONNECT", CRLF,
            *name_entry(DATE, b" ", TIME, b" Incorrect Password: "),
            *verified_local_entry(),
        ], door.started, door.ended)
        check_verified(bbs, door, [OTHER_VERIFIED, *verified_line()])

        sent = sum(len(f.sent) for f in floods.values())
        erases = line.count(b"\b \b")
        print(f"flooded {sent} bytes in {len(floods)} floods; the door ran "
              f"{door.ended_mono - door.started_mono:.1f} s; {erases} erases on the line; "
              f"at-like sequences before the hang-up: {in_echo} in echoes, {in_texts} in the "
              f"door's texts; keys sent again: {len(modem.resends)}")


if __name__ == "__main__":
    scenario.main(run)
