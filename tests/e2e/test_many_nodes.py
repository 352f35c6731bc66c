"""End to end: 32 nodes verifying 32 callers at once against shared files.

Each node has a configuration directory of its own with its door-information
file and its `com1` link to a simulated Hayes modem on a pseudo-terminal; all
of them share one door directory (its verified-numbers list among it), one
activity log and one host user file. Every node's caller, a different user
record and number each, confirms a local call, hangs up, is called back
(CONNECT 2400 at the first dial) and types the password, all 32 runs at the
same time. Checked: every run ends with status 0 and the terminal given back;
the log holds exactly 32 header lines, 32 CONNECT lines, and for each caller
exactly one whole dial-start and one whole success entry, each name line
directly followed by its event line, nothing else; the verified-numbers list
holds its old line and each new line exactly once; every caller's record is
committed, every other record and every node's door-information file as it
should be.
"""

import os
import re
import tempfile
import threading

import scenario
from faultutil import DoorProcess
from hayes_modem import Console, HayesModem
from host_records import (USER_RECORD_SIZE, door_info, record_of, user_record,
                          verified_door_info, verified_user_record)
from ptyutil import read
from scenario import (CRLF, DOOR_INFO_VALUE, LINE, LOCAL_SUCCESS, LOG_HEADER,
                      NEW_USER_LEVEL, OTHER_VERIFIED, TEXT_LINES, VERIFIED_LEVEL, WELCOME,
                      ZELKAL, ZELKNAL_OPEN, ZELKTIME, Dialogue, check_bytes)

NODES = 32
OLD_LOG = b"An earlier run's last line\r\n"
FIRST_RECORD = 2  # record 1 is the sysop's; the nodes' callers follow


def caller(i):
    """Name (as stored, 25 bytes), password, number parts and formatted number
    of node i's caller, whose record is FIRST_RECORD + i."""
    name = f"CALLER NUMBER {i:02d}".encode().ljust(25)
    line = f"{1000 + i:04d}".encode()
    return name, f"PW{i:02d}K".encode(), (b"212", b"555", line), b"212-555-" + line


def users_file():
    records = [user_record(b"SYSOP", b"NEW YORK, NY", b"BOSS", b"212-555-0100", 110, b"",
                           b" ")]
    for i in range(NODES):
        name, password, _, formatted = caller(i)
        records.append(user_record(name.rstrip(), b"BROOKLYN, NY", password, formatted,
                                   NEW_USER_LEVEL, b"FIRST CALL", b"\x00"))
    # A verified caller and a new one who is not calling: neither may change.
    records.append(user_record(b"MARY JONES", b"CHICAGO, IL", b"ROSE", b"312-555-0188",
                               VERIFIED_LEVEL, b"312-555-0188 (REZOR10)", b" "))
    records.append(user_record(b"PAT NEWCOMER", b"BOSTON, MA", b"NEWBIE", b"617-555-0199",
                               NEW_USER_LEVEL, b"", b" "))
    return records


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_node(root, door, users, log, i):
    node = os.path.join(root, f"node{i:02d}")
    os.makedirs(node)
    info = os.path.join(node, "pcboard.sys")
    _, password, _, _ = caller(i)
    write(info, door_info(b"2400 ", FIRST_RECORD + i, password))
    config = os.path.join(node, "tolvane.cfg")
    write(config, scenario.config_text(door, info, users, log))
    return node, config, info


def run_node(binary, root, node, config, i):
    console, modem = Console(), HayesModem()
    try:
        modem.link(node)
        mode_before = console.mode()
        door = DoorProcess(binary, config, console.slave, root)
        try:
            _, password, number, _ = caller(i)
            line = Dialogue(modem)
            line.front_screens(b"C")
            line.number_entry(*number, b"N")
            line.expect(LINE[21] + CRLF, timeout=20)
            modem.caller_hangs_up([(1.0, b"CONNECT 2400")])
            line.answer(LINE[25], password, masked=True, timeout=60)
            line.expect(LOCAL_SUCCESS + CRLF, timeout=20)
            door.wait(timeout=30)
        finally:
            door.kill()
        door.check_status(0)
        assert console.mode() == mode_before, (mode_before, console.mode())
    finally:
        console.close()
        modem.close()


STAMP = rb"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d"
DIAL_START = re.compile(STAMP + rb" 212555(\d{4})")
VERIFIED = re.compile(rb"Successful Verify on " + STAMP + rb" Local call returned to PCBoard")


def check_log(log):
    """Every entry of every node present exactly once and whole."""
    assert log.startswith(OLD_LOG), log[:100]
    body = log[len(OLD_LOG):]
    assert body.endswith(CRLF), body[-100:]
    lines = body[:-2].split(CRLF)
    names = {caller(i)[0]: i for i in range(NODES)}
    headers = connects = 0
    events = {i: [] for i in range(NODES)}
    at = 0
    while at < len(lines):
        text = lines[at]
        if text + CRLF == LOG_HEADER:
            headers += 1
        elif text == b"CONNECT":
            connects += 1
        elif text in names and at + 1 < len(lines):
            i = names[text]
            at += 1
            event = lines[at]
            dial = DIAL_START.fullmatch(event)
            if dial and int(dial.group(1)) == 1000 + i:
                events[i].append("dial-start")
            elif VERIFIED.fullmatch(event):
                events[i].append("verified")
            else:
                raise AssertionError(f"log line {at}: {event!r} after the name of caller {i}")
        else:
            raise AssertionError(f"log line {at}: stray or broken line {text!r}")
        at += 1
    assert headers == NODES, f"{headers} header lines"
    assert connects == NODES, f"{connects} CONNECT lines"
    for i, seen in events.items():
        assert seen == ["dial-start", "verified"], f"caller {i}: entries {seen}"


def check_verified_list(data):
    assert data.startswith(OTHER_VERIFIED), data[:100]
    body = data[len(OTHER_VERIFIED):]
    assert body.endswith(CRLF), body[-100:]
    lines = body[:-2].split(CRLF)
    expected = {}
    for i in range(NODES):
        name, _, _, formatted = caller(i)
        expected[b'"' + formatted + b'","' + name.rstrip() + b'","'] = i
    seen = []
    for text in lines:
        head, date = text[:-11], text[-11:]
        assert head in expected and re.fullmatch(rb'\d\d-\d\d-\d{4}"', date), (
            f"broken or stray verified-numbers line {text!r}")
        seen.append(expected[head])
    assert sorted(seen) == list(range(NODES)), f"lines of callers {sorted(seen)}"


def run(binary):
    with tempfile.TemporaryDirectory(prefix="tolvane-nodes-") as root:
        door = os.path.join(root, "door")
        shared = os.path.join(root, "shared")
        os.makedirs(door)
        os.makedirs(shared)
        write(os.path.join(door, "welcome"), b"".join(line + CRLF for line in WELCOME))
        write(os.path.join(door, "zelknal"), ZELKNAL_OPEN)
        write(os.path.join(door, "zelkal"), ZELKAL)
        write(os.path.join(door, "zelktime"), ZELKTIME)
        write(os.path.join(door, "zelktext"),
              b"".join(TEXT_LINES[n] + CRLF for n in range(1, 29)))
        zelkver = os.path.join(door, "zelkver")
        write(zelkver, OTHER_VERIFIED)
        users = os.path.join(shared, "users")
        records = users_file()
        write(users, b"".join(records))
        log = os.path.join(shared, "tolvane.log")
        write(log, OLD_LOG)
        nodes = [make_node(root, door, users, log, i) for i in range(NODES)]

        errors = []

        def one(i):
            node, config, _ = nodes[i]
            try:
                run_node(binary, root, node, config, i)
            except Exception as e:  # every node is reported
                errors.append(f"node {i}: {e}")

        threads = [threading.Thread(target=one, args=(i,)) for i in range(NODES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors, "\n".join(errors)

        check_log(read(log))
        check_verified_list(read(zelkver))
        expected_users = list(records)
        for i in range(NODES):
            expected_users[FIRST_RECORD - 1 + i] = verified_user_record(
                records[FIRST_RECORD - 1 + i], VERIFIED_LEVEL, caller(i)[3])
        after = read(users)
        for n, record in enumerate(expected_users):
            check_bytes(f"user record {n + 1}", record_of(after, n + 1), record)
        check_bytes("user file length", after[len(expected_users) * USER_RECORD_SIZE:], b"")
        for i, (_, _, info) in enumerate(nodes):
            before = door_info(b"2400 ", FIRST_RECORD + i, caller(i)[1])
            check_bytes(f"node {i} door information", read(info),
                        verified_door_info(before, DOOR_INFO_VALUE))


if __name__ == "__main__":
    scenario.main(run)
