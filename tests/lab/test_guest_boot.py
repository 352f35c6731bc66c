"""Lab: a guest that does not boot ends its run fast.

The guest is started with its processors halted (qemu -S), as a kernel stalled
at boot would leave it: it never reports its boot. With a boot bound of 5 s the
run ends within a few seconds of that bound, qemu killed, the result saying the
guest did not boot; a lab test then fails with "guest did not boot" and the
guest console's last lines, where the kernel log of a stalled boot is.
Run on this machine; exits 77 (skipped) when the lab's packages are missing.
"""

import argparse

import labkit
import labvm

BOUND = 5


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tolvane")  # given to every lab test; not needed here
    parser.parse_args()
    try:
        result = labvm.run(["/bin/true"], timeout=60, boot_bound=BOUND,
                           qemu_args=["-S", "-nic", "none"])
    except labvm.LabUnavailable as e:
        labkit.unavailable(e)
    print(f"a halted guest: booted {result.booted}, run ended after {result.seconds:.1f} s")
    assert not result.booted, "a halted guest reported its boot"
    assert result.status == labvm.NO_STATUS, result.status
    assert BOUND <= result.seconds <= BOUND + 10, f"{result.seconds:.1f} s"
    assert "guest did not boot" in result.console, result.console[-500:]


if __name__ == "__main__":
    main()
