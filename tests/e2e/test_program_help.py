"""End to end: what the door says to a person who runs it by hand.

With no argument (or only blanks) it names what is missing and prints a usage
line on standard error, status 1; `--help` and `--version`, as the whole command
line after leading blanks, print to standard output with status 0. None of them
clears the screen or changes the terminal's mode. A file by that name in the
current directory is the configuration the host means, so the door runs with
it; and anything more on the command line is a path. A missing configuration
whose name begins with '-' points to --help.
"""

import os
import re
import subprocess
import sys
import tempfile
import time
import traceback

import ptyutil
from hayes_modem import Console
from launcher import launched

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USAGE = b"usage: tolvane CONFIG\n"


def project_version():
    """The version project() gives in CMakeLists.txt."""
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(tolvane VERSION (\S+)", f.read()).group(1)


def run(binary, args, cwd):
    """Runs the door on a terminal of its own; gives the status, what the
    terminal showed, standard error, and whether the terminal's mode changed."""
    console = Console()
    try:
        before = console.mode()
        door = subprocess.Popen(
            launched([binary] + args),
            stdin=console.slave, stdout=console.slave, stderr=subprocess.PIPE, cwd=cwd,
            env=dict(os.environ, LC_ALL="C.UTF-8", TERM="xterm"), start_new_session=True)
        try:
            _, stderr = door.communicate(timeout=20)
        finally:
            if door.poll() is None:
                door.kill()
                door.wait()
        time.sleep(0.3)  # whatever the door wrote last reaches the recorder
        return door.returncode, console.received(), stderr, console.mode() != before
    finally:
        console.close()


def main():
    binary = ptyutil.tolvane_binary()
    version = project_version().encode()
    failures = []
    with tempfile.TemporaryDirectory(prefix="tolvane-e2e-") as empty, \
            tempfile.TemporaryDirectory(prefix="tolvane-e2e-") as with_file:
        with open(os.path.join(with_file, "--help"), "wb") as f:
            f.write(b"not a configuration\r\n")
        missing = b"Tolvane: missing argument: the path of the configuration file\n" + USAGE
        cases = [
            # name, arguments, directory, status, what the console shows (the whole
            # of it for a person's request; None: the help text), standard error
            ("no argument", [], empty, 1, b"", missing),
            ("only blanks", ["   "], empty, 1, b"", missing),
            ("--version", ["--version"], empty, 0, b"tolvane " + version + b"\r\n", b""),
            ("--help after leading blanks", ["  --help"], empty, 0, None, b""),
            ("a file named --help is the configuration", ["--help"], with_file, 1,
             b"Tolvane: Input past end of file: --help", b""),
            ("anything after --version makes a path", ["--version", "now"], empty, 1,
             b"Tolvane: File not found: --version now (see tolvane --help)", b""),
            ("-h is a path, and the error says where the help is", ["-h"], empty, 1,
             b"Tolvane: File not found: -h (see tolvane --help)", b""),
            ("a path not beginning with '-' is named alone", ["tolvane.cfg"], empty, 1,
             b"Tolvane: File not found: tolvane.cfg", b""),
            # A path's escape sequences would set the window title and clear the
            # screen: the console line shows them escaped.
            ("a path with escape sequences is shown harmlessly",
             ["/no\x1b]0;pwned\x07dir\x1b[2J/x"], empty, 1,
             b"Tolvane: Path not found: /no\\x1B]0;pwned\\x07dir\\x1B[2J/x", b""),
        ]
        for name, args, cwd, status, console, stderr in cases:
            try:
                got_status, shown, got_stderr, mode_changed = run(binary, args, cwd)
                assert got_status == status, (got_status, shown, got_stderr)
                assert got_stderr == stderr, got_stderr
                assert not mode_changed, "the terminal's mode changed"
                if status == 0 or not args or not args[0].strip():
                    # A person's request: the text alone, nothing for the terminal.
                    assert b"\x1b" not in shown, shown
                # Only the door's own screen clearing may reach the terminal.
                assert b"\x07" not in shown and b"\x1b]" not in shown, shown
                if console is None:
                    assert shown.startswith(b"usage: tolvane CONFIG\r\n"), shown
                    assert b"tolvane(1)" in shown, shown
                elif status == 0 or not console:
                    assert shown == console, shown
                else:
                    assert console + b"\r\n" in shown, shown
                print(f"ok   {name}")
            except Exception:  # report every case, then fail
                failures.append(name)
                print(f"FAIL {name}\n{traceback.format_exc()}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
