"""A small sample BBS for trying Tolvane out: one node, the door directory, and
the host's door-information and user files, written the way a sysop and the
host write them.

Run as a program, it makes a runnable sample board in a directory you name:

    python3 sample_bbs.py DIRECTORY

and prints how to run the door on it. `python3 sample_bbs.py --config-only ROOT
DIRECTORY` writes only the configuration of a board at ROOT (tolvane.cfg and
tolvane.cfg.txt) into DIRECTORY: the package's example configuration.

Everything is plain bytes on disk in the layouts the door reads: absolute paths
and CR LF line ends in every text file, a 23-line configuration with remarks
only on the lines the door does not use, a 128-byte door-information record and
400-byte user records. The demo (tools/demo) and the end-to-end tests create a
fresh one with `create(directory)`; nothing here touches an existing file.

Modes are the sysop guide's: the board's directories 2770 (group-writable,
setgid, so that every file made in them gets the board's group) and its files
0660, for the group of the one who runs this (the board's group on a real
board).

Layout of a sample BBS:

    <root>/node1/tolvane.cfg       the door's configuration (the door's argument)
    <root>/node1/tolvane.cfg.txt   the same lines, each explained
    <root>/node1/PCBOARD.SYS       the door-information file of the caller on line
    <root>/main/USERS              the host user file, 400 bytes a record
    <root>/door/                   welcome, zelktext, zelknal, zelkal, zelktime,
                                   zelkver and the activity log tolvane.log

Standard library only.
"""

import argparse
import os
import posixpath
import struct
import sys
from dataclasses import dataclass

CRLF = b"\r\n"
DOOR_INFO_SIZE = 128
USER_RECORD_SIZE = 400

BOARD_NAME = "Harbor Light BBS"
NEW_USER_LEVEL = 10
VERIFIED_LEVEL = 20
DOOR_INFO_VALUE = 5  # written at offset 78 of PCBOARD.SYS on success

# The fields a verification changes: in a user record the security level and
# the second comment, in PCBOARD.SYS the door's value.
SECURITY_LEVEL = 107
COMMENT2 = slice(153, 183)
DOOR_VALUE = slice(78, 80)


@dataclass(frozen=True)
class User:
    name: str
    city: str
    password: str
    data_phone: str
    voice_phone: str
    level: int
    times_on: int
    last_on: str  # YYMMDD
    comment1: str = ""
    comment2: str = ""


# The host's users; record numbers count from 1. The new caller is the one on
# line in the sample: still at the new-user level, waiting to be verified.
USERS = (
    User("SYSOP", "HARBOR CITY, ME", "LIGHTHOUSE", "207-555-0100", "207-555-0100", 110, 812,
         "261219", "", "The board's own account"),
    User("ALICE WALKER", "PORTLAND, ME", "TIDEPOOL", "207-555-0142", "207-555-0143", 20, 57,
         "261218", "Likes the fishing conference", "Verified by phone 11-02"),
    User("DANA WHITFIELD", "BROOKLYN, NY", "SEAGULL", "212-555-0123", "212-555-0123",
         NEW_USER_LEVEL, 1, "261220"),
    User("OTTO FERRIS", "AUGUSTA, ME", "ANCHOR", "207-555-0177", "207-555-0178", 30, 203,
         "261217"),
)
NEW_USER_RECORD = 3
NEW_USER = USERS[NEW_USER_RECORD - 1]

# What the demo asks the newcomer to type: the new caller's own voice number,
# which every list of the sample lets through.
SAMPLE_NUMBER = {"area_code": "212", "exchange": "555", "line_number": "0123",
                 "long_distance": "N"}

# The door text lines (zelktext), by line number. Lines the door never shows
# hold short notes for the sysop.
ZELKTEXT = {
    1: "; Door text of the Harbor Light BBS. One line per message, by number.",
    2: "; Lines 1, 2, 4, 6, 8, 15, 16, 23 and 24 are never shown: notes only.",
    3: "To verify your account we will call you back at your voice number.",
    4: "; 5, 7 and 9 ask for the three parts of the number.",
    5: "Area code (3 digits):",
    6: "; The door adds one blank after every prompt.",
    7: "Exchange (first 3 digits of the number):",
    8: "; 10 is answered Y or N.",
    9: "Last 4 digits of the number:",
    10: "Is that a long distance call from Harbor City (Y/N)?",
    11: "We will call you at",
    12: "(long distance).",
    13: "(local call).",
    14: "(R)e-enter the number, (A)bort, or (C)ontinue?",
    15: "; 17 is shown when the number is already in zelkver.",
    16: "; 18 to 21 are shown before the door hangs up and calls back.",
    17: "That number has already been used to verify an account.",
    18: "Thank you. The board will now hang up and call you back.",
    19: "Set your modem to answer: type ATS0=1 now, or ATA when it rings.",
    20: "When the modem answers you will be asked for your password.",
    21: "Hanging up now. Please stand by...",
    22: "This is the callback from",
    23: "; 22 is followed by a blank and the board name (configuration line 6).",
    24: "; 25 is the password prompt; the password is echoed as dots.",
    25: "Enter your password:",
    26: "That password is not right.",
    27: "Too many wrong passwords. Your account stays unverified.",
    28: "You are now verified! The board hangs up now: call again at any time.",
}

# Blocked patterns: the first 12 characters of a line count, "?" stands for any
# character, the rest of the line is a remark.
ZELKNAL = (
    "900-???-????  premium-rate calls",
    "???-976-????  pay-per-call exchanges",
)

# Dial rules: pattern, long-distance flag, time group, dial template. The dial
# template's first two characters are dropped; %01, %02 and %003 take the area
# code, exchange and line number.
ZELKAL = (
    '???-???-????,N,1,ATDT%01%02%003',
    '???-???-????,Y,2,"ATDT1%01%02%003"',
)

# Dialing windows: time group, start, end (hh:mm, open strictly between them).
# "00:00" to "24:00" is open all day except the minute after midnight.
ZELKTIME = (
    "1,00:00,24:00",
    "2,00:00,24:00",
)

# The welcome text, shown as code page 437 bytes (box-drawing characters).
_BOX = 58  # inner width of the welcome box


def _boxed(text):
    return "║" + text.center(_BOX) + "║"


WELCOME = (
    "╔" + "═" * _BOX + "╗",
    _boxed(BOARD_NAME),
    _boxed("Harbor City, Maine  ·  2400 bps  ·  24 hours"),
    "╚" + "═" * _BOX + "╝",
    "",
    "  ░▒▓ New-user callback verification ▓▒░",
    "",
    "  New members are verified by a call back to their voice",
    "  number. Give the number where your modem can answer: the",
    "  board hangs up, calls you back and asks for your password.",
    "",
    "  ┌─────────────────────────────────────────────┐",
    "  │ Verified members get full access: files,    │",
    "  │ the message conferences and the chat door.  │",
    "  └─────────────────────────────────────────────┘",
)


@dataclass(frozen=True)
class SampleBbs:
    root: str
    node_dir: str
    main_dir: str
    door_dir: str
    config_path: str
    annotated_config_path: str
    door_info_path: str
    users_path: str
    log_path: str
    config_lines: tuple


def text_file(lines):
    """The bytes of a text file: each line in code page 437, ended by CR LF."""
    return b"".join(line.encode("cp437") + CRLF for line in lines)


def padded(text, width, pad=b" "):
    data = text.encode("cp437")[:width]
    return data + pad * (width - len(data))


def config_lines(door_dir, door_info_path, users_path, log_path):
    """The 23 configuration lines. Remarks stand only on the lines the door
    reads and never uses (5, 7, 13 to 21, 23)."""
    unused = "not used by the door"
    return (
        door_dir,                   # 1  door directory, no slash at the end
        "1",                        # 2  port number: com1 beside this file
        "2400",                     # 3  port speed
        door_info_path,             # 4  door-information file
        "node 1 " + unused,         # 5
        BOARD_NAME,                 # 6  board name
        unused,                     # 7
        users_path,                 # 8  host user file
        log_path,                   # 9  activity log
        str(NEW_USER_LEVEL),        # 10 new-user level, digits only
        str(VERIFIED_LEVEL),        # 11 verified level
        str(DOOR_INFO_VALUE),       # 12 door-information value
        unused, unused, unused,     # 13 14 15
        unused, unused, unused,     # 16 17 18
        unused, unused, unused,     # 19 20 21
        "0",                        # 22 settle delay, seconds (plus 9)
        unused,                     # 23
    )


LINE_NOTES = {
    1: "door directory: welcome, zelktext and the lists (no slash at the end)",
    2: "port number: 1 is the com1 link beside this file, 2 is com2, 0 none",
    3: "port speed in bits per second (75 ... 19200)",
    4: "door-information file (PCBOARD.SYS) of this node",
    5: "not used",
    6: "board name, shown in the greeting after the callback",
    7: "not used",
    8: "host user file (USERS), 400 bytes a record",
    9: "activity log, shared by every node",
    10: "new-user level: the digits only, no blank before or after",
    11: "verified level, written into the user record (0 ... 255)",
    12: "door-information value, written at offset 78 of PCBOARD.SYS",
    22: "settle delay: the door waits this plus 9 seconds before dialing",
    23: "not used",
}


def annotated_config(lines):
    out = ["Tolvane configuration, line by line (tolvane.cfg holds the values only).", ""]
    for n, value in enumerate(lines, start=1):
        note = LINE_NOTES.get(n, "not used")
        out.append(f"{n:2}  {note}")
        out.append(f"    {value}")
    out.append("")
    out.append("Every path is absolute: a relative one would be taken from the directory")
    out.append("the host starts the door in. All files use CR LF line ends.")
    return text_file(out)


def door_info_record(connect_speed, record_number, user):
    """A 128-byte PCBOARD.SYS record for the caller on line."""
    first_name = user.name.split(" ")[0]
    rec = bytearray(b" " * DOOR_INFO_SIZE)
    rec[0:8] = b"-1 0 0 0"              # display, printer, page bell, caller alarm
    rec[8:9] = b" "                     # sysop flag
    rec[9:11] = b" 0"                   # error-corrected connection
    rec[11:12] = b"Y"                   # graphics
    rec[12:13] = b"A"                   # node chat status
    rec[13:18] = padded("Local" if connect_speed == "Local" else "38400", 5)
    rec[18:23] = padded(connect_speed, 5)
    rec[23:25] = struct.pack("<h", record_number)
    rec[25:40] = padded(first_name, 15)
    rec[40:52] = padded(user.password, 12)
    rec[52:54] = struct.pack("<h", 870)      # logon at 14:30
    rec[54:56] = struct.pack("<h", -2)       # minutes used today
    rec[56:61] = b"14:30"
    rec[61:63] = struct.pack("<h", 30)       # minutes allowed
    rec[63:65] = struct.pack("<h", 100)      # download kilobytes per day
    rec[65:66] = b"\x00"                     # current conference
    rec[66:71] = b"\x01\x00\x00\x00\x00"     # conferences joined
    rec[71:76] = b"\x01\x00\x00\x00\x00"     # conferences scanned
    rec[76:78] = struct.pack("<h", 0)        # conference add time
    rec[DOOR_VALUE] = struct.pack("<h", 0)   # credit minutes: the door's value
    rec[80:84] = b"    "                     # language extension
    rec[84:109] = padded(user.name, 25)
    rec[109:111] = struct.pack("<h", 28)     # minutes remaining
    rec[111:112] = b"\x01"                   # node number
    rec[112:117] = b"00:00"                  # event time
    rec[117:119] = b" 0"                     # event active
    rec[119:121] = b" 0"
    rec[121:125] = b"\x00\x00\x00\x00"       # memorised message number (0.0)
    rec[125:126] = b"0" if connect_speed == "Local" else b"1"
    rec[126:127] = b" "
    rec[127:128] = b"\x00"
    return bytes(rec)


def user_record(user):
    """One 400-byte record of the host user file."""
    rec = bytearray(USER_RECORD_SIZE)
    rec[0:25] = padded(user.name, 25)
    rec[25:49] = padded(user.city, 24)
    rec[49:61] = padded(user.password, 12)
    rec[61:74] = padded(user.data_phone, 13)
    rec[74:87] = padded(user.voice_phone, 13)
    rec[87:93] = user.last_on.encode()
    rec[93:98] = b"14:30"
    rec[98:99] = b"N"                   # expert mode
    rec[99:100] = b"Z"                  # default protocol
    rec[100] = 0                        # bit flags
    rec[101:107] = user.last_on.encode()
    rec[SECURITY_LEVEL] = user.level
    rec[108:110] = struct.pack("<h", user.times_on)
    rec[110] = 23                       # page length
    rec[111:113] = struct.pack("<h", 0)
    rec[113:115] = struct.pack("<h", 0)
    rec[115:123] = bytes(8)             # bytes downloaded today (0.0)
    rec[123:153] = padded(user.comment1, 30)
    rec[COMMENT2] = padded(user.comment2, 30)
    rec[183:185] = struct.pack("<h", 12)
    rec[185:191] = b"000000"            # no registration expiry
    rec[191] = user.level
    rec[192] = 0
    rec[193:208] = b"\x01" + bytes(14)  # member of the main conference
    rec[208:224] = bytes(16)            # totals (0.0)
    rec[224:225] = b"N"                 # not deleted
    rec[225:385] = bytes(160)           # last message read (0.0 each)
    rec[385:389] = bytes(4)
    rec[389] = 0
    rec[390:398] = bytes(8)
    rec[398:400] = struct.pack("<h", 0)
    return bytes(rec)


DIRECTORY_MODE = 0o2770
FILE_MODE = 0o660


def _write(path, data):
    # "x": a sample file never replaces anything that is already there.
    with open(path, "xb") as f:
        f.write(data)
    os.chmod(path, FILE_MODE)


def _mkdir(path):
    # chmod after mkdir: the umask would take bits off, and mkdir alone does
    # not set the setgid bit everywhere.
    os.mkdir(path)
    os.chmod(path, DIRECTORY_MODE)


def create(root, connect_speed="Local", com1_target=None):
    """Creates a sample BBS in the empty directory `root` (made when missing)
    and gives its paths. `connect_speed` goes into the door-information file
    ("Local" for a login at the console, a speed such as "2400" for a caller on
    the modem); `com1_target`, when given, is the device the node's com1 link
    points at. Refuses a directory that is not empty."""
    root = os.path.realpath(root)
    if not os.path.isdir(root):
        os.makedirs(os.path.dirname(root), exist_ok=True)
        _mkdir(root)
    elif os.listdir(root):
        raise FileExistsError(f"not an empty directory: {root}")
    node_dir = os.path.join(root, "node1")
    main_dir = os.path.join(root, "main")
    door_dir = os.path.join(root, "door")
    for d in (node_dir, main_dir, door_dir):
        _mkdir(d)
    config_path = os.path.join(node_dir, "tolvane.cfg")
    door_info_path = os.path.join(node_dir, "PCBOARD.SYS")
    users_path = os.path.join(main_dir, "USERS")
    log_path = os.path.join(door_dir, "tolvane.log")
    lines = config_lines(door_dir, door_info_path, users_path, log_path)

    _write(config_path, text_file(lines))
    _write(config_path + ".txt", annotated_config(lines))
    _write(door_info_path, door_info_record(connect_speed, NEW_USER_RECORD, NEW_USER))
    _write(users_path, b"".join(user_record(u) for u in USERS))
    _write(os.path.join(door_dir, "welcome"), text_file(WELCOME))
    last = max(ZELKTEXT)
    _write(os.path.join(door_dir, "zelktext"),
           text_file(ZELKTEXT.get(n, "") for n in range(1, last + 1)))
    _write(os.path.join(door_dir, "zelknal"), text_file(ZELKNAL))
    _write(os.path.join(door_dir, "zelkal"), text_file(ZELKAL))
    _write(os.path.join(door_dir, "zelktime"), text_file(ZELKTIME))
    _write(os.path.join(door_dir, "zelkver"), b"")
    if com1_target is not None:
        os.symlink(com1_target, os.path.join(node_dir, "com1"))
    return SampleBbs(root, node_dir, main_dir, door_dir, config_path, config_path + ".txt",
                     door_info_path, users_path, log_path, lines)


def write_example_config(root, directory):
    """Writes the configuration of a board at `root` (a placeholder such as
    /bbs, which need not exist) into `directory`: tolvane.cfg with the values and
    tolvane.cfg.txt with each line explained. Replaces earlier copies."""
    lines = config_lines(posixpath.join(root, "door"),
                         posixpath.join(root, "node1", "PCBOARD.SYS"),
                         posixpath.join(root, "main", "USERS"),
                         posixpath.join(root, "door", "tolvane.log"))
    os.makedirs(directory, exist_ok=True)
    for name, data in (("tolvane.cfg", text_file(lines)),
                       ("tolvane.cfg.txt", annotated_config(lines))):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="sample_bbs.py",
        description="Makes a sample BBS for trying the Tolvane door out: one node, the "
                    "door directory and the host's files, in DIRECTORY (new or empty).")
    parser.add_argument("directory", metavar="DIRECTORY")
    parser.add_argument("--config-only", metavar="ROOT",
                        help="write only tolvane.cfg and tolvane.cfg.txt of a board at ROOT "
                             "into DIRECTORY")
    args = parser.parse_args(argv)
    if args.config_only:
        write_example_config(args.config_only, args.directory)
        return 0
    try:
        bbs = create(args.directory)
    except OSError as e:
        print(f"sample_bbs.py: {e}", file=sys.stderr)
        return 1
    user = NEW_USER
    number = SAMPLE_NUMBER
    print(f"A sample board is in {bbs.root}:")
    print("  node1/tolvane.cfg   the door's configuration (node1/tolvane.cfg.txt explains it)")
    print("  node1/PCBOARD.SYS   the host's door-information file of the caller on line")
    print("  main/USERS          the host user file")
    print("  door/               welcome, zelktext, the lists and the activity log")
    print()
    print(f"Check it:           tolvane-check {bbs.config_path}")
    print(f"Run a local login:  tolvane {bbs.config_path}")
    print(f"The caller on line is {user.name}, a new user: enter the number "
          f"{number['area_code']} {number['exchange']} {number['line_number']}, not long "
          f"distance ({number['long_distance']}), and at the password prompt {user.password}.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
