"""The host's record layouts, by field name: the 128-byte door-information
record (PCBOARD.SYS) and the 400-byte record of the host user file, with the
records the tests write and the changes a verification makes to them.

Offsets count from 0. Every field is a slice of the record, the security level
an index; integers are little-endian, 16 bits, signed. The sample board
(tools/sample_bbs.py) keeps a layout of its own, as it ships alone; a test
reads its records through this one.
"""

import struct

DOOR_INFO_SIZE = 128
USER_RECORD_SIZE = 400


class DoorInfo:
    """Fields of the door-information record."""

    DISPLAY_FLAGS = slice(0, 8)      # display, printer, page bell, caller alarm
    SYSOP_FLAG = slice(8, 9)
    ERROR_CORRECTED = slice(9, 11)
    GRAPHICS = slice(11, 12)
    NODE_CHAT = slice(12, 13)
    MODEM_SPEED = slice(13, 18)      # between the PC and the modem
    CONNECT_SPEED = slice(18, 23)    # "Local" for a login at the console
    RECORD_NUMBER = slice(23, 25)    # of the caller in the user file, from 1
    FIRST_NAME = slice(25, 40)
    PASSWORD = slice(40, 52)
    LOGON_MINUTE = slice(52, 54)
    MINUTES_USED = slice(54, 56)
    LOGON_TIME = slice(56, 61)
    MINUTES_ALLOWED = slice(61, 63)
    DOWNLOAD_LIMIT = slice(63, 65)
    CONFERENCE = slice(65, 66)
    JOINED = slice(66, 71)
    SCANNED = slice(71, 76)
    CONFERENCE_ADD_TIME = slice(76, 78)
    DOOR_VALUE = slice(78, 80)       # credit minutes: the door writes its value here
    LANGUAGE = slice(80, 84)
    USER_NAME = slice(84, 109)
    MINUTES_LEFT = slice(109, 111)
    NODE_NUMBER = slice(111, 112)
    EVENT_TIME = slice(112, 117)
    EVENT_ACTIVE = slice(117, 121)
    MESSAGE_NUMBER = slice(121, 125)
    COMM_PORT = slice(125, 126)      # "0" local, "1" com1
    RESERVED = slice(126, 128)


class UserRecord:
    """Fields of a record of the host user file."""

    NAME = slice(0, 25)
    CITY = slice(25, 49)
    PASSWORD = slice(49, 61)
    DATA_PHONE = slice(61, 74)
    VOICE_PHONE = slice(74, 87)
    LAST_DATE = slice(87, 93)        # YYMMDD
    LAST_TIME = slice(93, 98)
    EXPERT = slice(98, 99)
    PROTOCOL = slice(99, 100)
    FLAGS = slice(100, 101)
    DIRECTORY_DATE = slice(101, 107)
    SECURITY_LEVEL = 107             # one byte: the level the door raises
    TIMES_ON = slice(108, 110)
    PAGE_LENGTH = slice(110, 111)
    UPLOADS = slice(111, 113)
    DOWNLOADS = slice(113, 115)
    DOWNLOAD_BYTES_TODAY = slice(115, 123)
    COMMENT1 = slice(123, 153)
    COMMENT2 = slice(153, 183)       # the door writes the verified number here
    MINUTES_USED = slice(183, 185)
    EXPIRY_DATE = slice(185, 191)
    EXPIRED_LEVEL = slice(191, 192)
    LAST_CONFERENCE = slice(192, 193)
    CONFERENCES = slice(193, 208)
    TOTALS = slice(208, 224)
    DELETED = slice(224, 225)
    LAST_READ = slice(225, 385)      # 40 conferences, 4 bytes each
    RESERVED = slice(385, 400)


def put(record, field, data):
    """Writes `data` into `field` (a slice of `record`), which it must fill."""
    if isinstance(field, int):
        record[field] = data
        return
    if len(data) != field.stop - field.start:
        raise ValueError(f"{len(data)} bytes for a field of {field.stop - field.start}")
    record[field] = data


def short(value):
    return struct.pack("<h", value)


def get_short(record, field):
    return struct.unpack("<h", record[field])[0]


def door_info(connect_speed, record_number=1, password=b"SECRET"):
    """A door-information record of a caller JOHN SMITH on line at
    `connect_speed` (5 bytes), user record `record_number`."""
    record = bytearray(b" " * DOOR_INFO_SIZE)
    for field, data in (
            (DoorInfo.DISPLAY_FLAGS, b"-1-1 0 0"),
            (DoorInfo.SYSOP_FLAG, b" "),
            (DoorInfo.ERROR_CORRECTED, b" 0"),
            (DoorInfo.GRAPHICS, b"Y"),
            (DoorInfo.NODE_CHAT, b"A"),
            (DoorInfo.MODEM_SPEED, b"38400"),
            (DoorInfo.CONNECT_SPEED, connect_speed),
            (DoorInfo.RECORD_NUMBER, short(record_number)),
            (DoorInfo.FIRST_NAME, b"JOHN".ljust(15)),
            (DoorInfo.PASSWORD, password.ljust(12)),
            (DoorInfo.LOGON_MINUTE, short(870)),
            (DoorInfo.MINUTES_USED, short(-12)),
            (DoorInfo.LOGON_TIME, b"14:30"),
            (DoorInfo.MINUTES_ALLOWED, short(60)),
            (DoorInfo.DOWNLOAD_LIMIT, short(32767)),
            (DoorInfo.CONFERENCE, b"\x00"),
            (DoorInfo.JOINED, b"\x01\x00\x00\x00\x00"),
            (DoorInfo.SCANNED, b"\x01\x00\x00\x00\x00"),
            (DoorInfo.CONFERENCE_ADD_TIME, short(0)),
            (DoorInfo.DOOR_VALUE, short(0)),
            (DoorInfo.LANGUAGE, b"    "),
            (DoorInfo.USER_NAME, b"JOHN SMITH".ljust(25)),
            (DoorInfo.MINUTES_LEFT, short(45)),
            (DoorInfo.NODE_NUMBER, b"\x01"),
            (DoorInfo.EVENT_TIME, b"00:00"),
            (DoorInfo.EVENT_ACTIVE, b" 0 0"),
            (DoorInfo.MESSAGE_NUMBER, b"\x00\x00\x00\x00"),
            (DoorInfo.COMM_PORT, b"1"),
            (DoorInfo.RESERVED, b" \x00")):
        put(record, field, data)
    return bytes(record)


def user_record(name, city, password, phone, level, comment2, pad):
    """A user record with every field filled as a host would; `pad` fills the
    text fields (blanks, or NUL bytes as some hosts write)."""
    def text(value, field):
        width = field.stop - field.start
        return value.ljust(width, pad)[:width]
    record = bytearray(USER_RECORD_SIZE)
    for field, data in (
            (UserRecord.NAME, name.ljust(25)),
            (UserRecord.CITY, text(city, UserRecord.CITY)),
            (UserRecord.PASSWORD, password.ljust(12)),
            (UserRecord.DATA_PHONE, text(phone, UserRecord.DATA_PHONE)),
            (UserRecord.VOICE_PHONE, text(phone, UserRecord.VOICE_PHONE)),
            (UserRecord.LAST_DATE, b"240105"),
            (UserRecord.LAST_TIME, b"14:30"),
            (UserRecord.EXPERT, b"N"),
            (UserRecord.PROTOCOL, b"Z"),
            (UserRecord.FLAGS, b"\x00"),
            (UserRecord.DIRECTORY_DATE, b"240105"),
            (UserRecord.SECURITY_LEVEL, level),
            (UserRecord.TIMES_ON, short(3)),
            (UserRecord.PAGE_LENGTH, bytes([23])),
            (UserRecord.UPLOADS, short(1)),
            (UserRecord.DOWNLOADS, short(4)),
            (UserRecord.DOWNLOAD_BYTES_TODAY, bytes(8)),
            (UserRecord.COMMENT1, text(b"Likes long calls", UserRecord.COMMENT1)),
            (UserRecord.COMMENT2, text(comment2, UserRecord.COMMENT2)),
            (UserRecord.MINUTES_USED, short(12)),
            (UserRecord.EXPIRY_DATE, b"000000"),
            (UserRecord.EXPIRED_LEVEL, b"\x00"),
            (UserRecord.LAST_CONFERENCE, b"\x00"),
            (UserRecord.CONFERENCES, b"\x01" + bytes(14)),
            (UserRecord.TOTALS, bytes(16)),
            (UserRecord.DELETED, b"N"),
            (UserRecord.LAST_READ, b"\x00\x00\x00\x81" * 40),  # 1.0 in every conference
            (UserRecord.RESERVED, bytes(15))):
        put(record, field, data)
    return bytes(record)


def record_of(users, number):
    """User record `number` (from 1) of the user file's bytes."""
    return users[(number - 1) * USER_RECORD_SIZE:number * USER_RECORD_SIZE]


def verified_comment(formatted):
    """The second comment a verification writes: the number (AAA-PPP-SSSS) and
    the door's mark, blank-padded."""
    width = UserRecord.COMMENT2.stop - UserRecord.COMMENT2.start
    return (formatted + b" (REZOR10)").ljust(width)


def verified_user_record(record, level, formatted):
    """`record` as a verification for `formatted` leaves it: the verified level
    and the number in the second comment, every other byte as it was."""
    record = bytearray(record)
    put(record, UserRecord.SECURITY_LEVEL, level)
    put(record, UserRecord.COMMENT2, verified_comment(formatted))
    return bytes(record)


def verified_door_info(info, value):
    """The door-information record after a verification: the door's value in
    its field."""
    record = bytearray(info)
    put(record, DoorInfo.DOOR_VALUE, short(value))
    return bytes(record)
