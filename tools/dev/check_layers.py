#!/usr/bin/env python3
"""Checks that the quoted includes of the door's sources follow the folders'
direction of use, so that no folder uses one above it and no cycle forms:

    driver -> verify -> door -> host, caller_io -> common -> platform
    posix  -> common, platform            (used only by the programs)

Test files (*_test.cpp) may include anything. Prints each include that goes
the wrong way and exits 1 when there is one.
"""

import pathlib
import re
import sys

# What each folder may include besides itself.
ALLOWED = {
    "platform": set(),
    "common": {"platform"},
    "caller_io": {"common", "platform"},
    "host": {"common", "platform"},
    "door": {"host", "caller_io", "common", "platform"},
    "verify": {"door", "host", "caller_io", "common", "platform"},
    "driver": {"verify", "door", "host", "caller_io", "common", "platform"},
    "posix": {"common", "platform"},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)


def main():
    src = pathlib.Path(__file__).resolve().parents[2] / "src"
    wrong = []
    for path in sorted(src.glob("*/*")):
        folder = path.parent.name
        if path.suffix not in (".h", ".cpp") or path.name.endswith("_test.cpp"):
            continue
        if folder not in ALLOWED:
            wrong.append(f"{path.relative_to(src)}: folder '{folder}' has no place in the layers")
            continue
        for used in INCLUDE.findall(path.read_text(encoding="utf-8")):
            if used != folder and used not in ALLOWED[folder]:
                wrong.append(f"src/{path.relative_to(src)}: includes {used}/, above {folder}/")
    for line in wrong:
        print(line)
    if wrong:
        return 1
    print("layers: every include of src/ follows the direction of use")
    return 0


if __name__ == "__main__":
    sys.exit(main())
