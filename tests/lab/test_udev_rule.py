"""Lab: the udev rule of docs/examples turns hang-up-on-close off on the
adapter's ttyUSB and the USB modem's ttyACM.

In the guest the rule is the only one udev reads (the rule directories are
bind-mounted over with the example's own directory and an empty one), and
`udevadm test --action=add` runs udev's own matching and %k substitution on
each device: the FT232R's ttyUSB and the CDC-ACM modem's ttyACM each get the
one RUN command `/bin/stty -F /dev/<name> -hupcl`, and a tty the rule does not
name (the guest's ttyS0) none. Run, the command leaves `stty -F` showing
-hupcl where the fresh device showed hupcl.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import cdc_acm
import ftdi
import labkit
from line_modem import LineModem

RULE = os.path.join(labkit.HERE, "..", "..", "docs", "examples", "60-tolvane-serial.rules")


def run_commands(name):
    """The RUN commands udev would start for the tty `name` being added."""
    done = subprocess.run(["udevadm", "test", "--action=add", f"/sys/class/tty/{name}"],
                          capture_output=True, text=True, timeout=60)
    output = done.stdout + done.stderr
    assert done.returncode == 0, output
    return re.findall(r"^run: '(.*)'$", output, re.M)


def rule_applied(binary, port):
    with tempfile.TemporaryDirectory(prefix="tolvane-lab-udev-") as root:
        rules, empty = os.path.join(root, "rules"), os.path.join(root, "empty")
        os.mkdir(rules)
        os.mkdir(empty)
        shutil.copy(RULE, rules)
        mounts = [(rules, "/etc/udev/rules.d"), (empty, "/usr/lib/udev/rules.d")]
        for source, target in mounts:
            subprocess.run(["mount", "--bind", source, target], check=True)
        devices = [ftdi.Ft232r(LineModem()).plug(port),
                   cdc_acm.CdcAcmModem(LineModem()).plug(port + 1)]
        try:
            ttys = [labkit.tty_of_port(port, "ttyUSB"), labkit.tty_of_port(port + 1, "ttyACM")]
            assert run_commands("ttyS0") == [], "the rule matched ttyS0"
            for tty in ttys:
                name = os.path.basename(tty)
                assert "hupcl" in labkit.stty(tty).split(), f"{tty} starts without hupcl"
                commands = run_commands(name)
                assert commands == [f"/bin/stty -F /dev/{name} -hupcl"], commands
                subprocess.run(shlex.split(commands[0]), check=True)
                settings = labkit.stty(tty).split()
                assert "-hupcl" in settings, settings
                print(f"{tty}: udev runs {commands[0]!r}; stty -F then shows -hupcl")
        finally:
            for device in devices:
                device.unplug()
            for _, target in reversed(mounts):
                subprocess.run(["umount", target], check=False)


if __name__ == "__main__":
    if shutil.which("udevadm") is None:
        print("skipped: udevadm is missing (install udev)")
        sys.exit(1 if os.environ.get("CI") == "true" else 77)
    labkit.main([rule_applied])
