#!/usr/bin/env python3
"""Builds the Debian package with `cmake --workflow --preset package` and checks
what a sysop on Debian gets from it.

The workflow runs under umask 077, so that the package's modes cannot come from
the builder's umask (the second build of --clone runs under 022). Then, for the .deb (tolvane_<version>_<arch>.deb, the
version of project() in CMakeLists.txt):

- its compile and link lines (compile_commands.json and the link commands of
  the package build): each carries exactly what dpkg-buildflags gives, run in
  the source root with DEB_BUILD_MAINT_OPTIONS=hardening=+all, as one run of
  arguments, and no optimisation or hardening flag of its own;
- its file list: the three programs in /usr/bin, their section-1 pages gzipped
  with `gzip -9n`, the documentation directory with the copyright file, the
  changelog, the guides and examples/; directories 0755, files 0644, programs
  0755, everything root's;
- its control fields: the version, the section, Depends naming only the C and
  C++ runtime libraries (no test or fault-injection library), an extended
  description that does not repeat the synopsis;
- unpacked with `dpkg-deb -x` into a temporary directory: each program's
  --version prints the version of project(), `tolvane` without an argument gives
  status 1 and a usage line, each page shows without a groff warning and carries
  the version and the release date beside project(), no file holds a path of
  the build machine, and the example script makes a board that the unpacked
  tolvane-check and tolvane-verified accept;
- `cmake --install` with DESTDIR and with --prefix lays out the same tree;
- lintian reports no error (every tag it reports is printed);
- the time stamps: without SOURCE_DATE_EPOCH in the environment, the archive's
  members carry the time of the commit built; their modes are rw-r--r--.

With --clone the package is built from a fresh clone of the repository's HEAD,
as on a new machine, and then once more from a second clone at another path
under umask 022: the two .deb files must be the same bytes. Ends with a line "N passed, M failed"; exit status 1 when
a check failed.

Needs the Debian packages cmake, ninja-build, g++, python3, file, dpkg-dev,
lintian, man-db and git (for --clone).
"""

import argparse
import gzip
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROGRAMS = ("tolvane", "tolvane-check", "tolvane-verified")
DOC = "usr/share/doc/tolvane"
EXPECTED_FILES = {
    **{f"usr/bin/{p}": 0o755 for p in PROGRAMS},
    **{f"usr/share/man/man1/{p}.1.gz": 0o644 for p in PROGRAMS},
    **{f"{DOC}/{name}": 0o644 for name in (
        "copyright", "changelog.gz", "sysop-guide.md.gz", "tolvane-check.md.gz",
        "examples/tolvane.cfg", "examples/tolvane.cfg.txt", "examples/sample_bbs.py",
        "examples/logrotate", "examples/60-tolvane-serial.rules")},
}
EXPECTED_DIRECTORIES = {"usr", "usr/bin", "usr/share", "usr/share/man", "usr/share/man/man1",
                        "usr/share/doc", DOC, f"{DOC}/examples"}
RUNTIME_LIBRARIES = {"libc6", "libgcc-s1", "libstdc++6"}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = []

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"ok   {name}")
        else:
            self.failed.append(name)
            print(f"FAIL {name}" + (f": {detail}" if detail else ""))
        return ok


def run(args, **options):
    return subprocess.run(args, capture_output=True, text=True, **options)


def project_version_and_date(source):
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    version = re.search(r"project\(tolvane VERSION (\S+)", text).group(1)
    date = re.search(r"set\(TOLVANE_RELEASE_DATE (\S+)\)", text).group(1)
    return version, date


def build_package(source, checks, umask=0o077):
    """The package workflow under `umask`; gives the .deb's path or None."""
    old = os.umask(umask)
    # Without SOURCE_DATE_EPOCH, as the README builds it: the package build
    # chooses its time stamps itself.
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    try:
        result = subprocess.run(["cmake", "--workflow", "--preset", "package", "--fresh"],
                                cwd=source, capture_output=True, text=True, env=env)
    finally:
        os.umask(old)
    if not checks.check("cmake --workflow --preset package", result.returncode == 0,
                        (result.stdout + result.stderr)[-3000:]):
        return None
    version, _ = project_version_and_date(source)
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    deb = os.path.join(source, "build", "package", f"tolvane_{version}_{arch}.deb")
    checks.check("the package is named tolvane_<version>_<arch>.deb", os.path.isfile(deb), deb)
    return deb if os.path.isfile(deb) else None


# Flags that choose the optimisation or a hardening feature, or map the build's
# paths: only dpkg-buildflags gives them to the package build.
DEBIAN_KIND = re.compile(r"^(-O|-[DU]_FORTIFY_SOURCE|-f(no-)?stack-|-fcf-protection|-f\w+-prefix-map"
                         r"|-f(no-)?(pie|PIE|pic|PIC)$|-(no-)?pie$|-Wl,-z,)")


def debian_build_flags(source):
    """What dpkg-buildflags gives the package build, as argument lists."""
    env = dict(os.environ, DEB_BUILD_MAINT_OPTIONS="hardening=+all")
    return {name: shlex.split(run(["dpkg-buildflags", "--get", name], cwd=source, env=env).stdout)
            for name in ("CPPFLAGS", "CFLAGS", "CXXFLAGS", "LDFLAGS")}


def carries_exactly(command, runs):
    """Whether each run of flags is in `command` once, in order and whole, and no
    flag of their kind stands outside them."""
    rest = list(command)
    for flags in runs:
        at = [i for i in range(len(rest) - len(flags) + 1) if rest[i:i + len(flags)] == flags]
        if not flags or len(at) != 1:
            return False
        del rest[at[0]:at[0] + len(flags)]
    return not any(DEBIAN_KIND.match(argument) for argument in rest)


def check_build_flags(source, checks):
    flags = debian_build_flags(source)
    print("dpkg-buildflags (hardening=+all): " +
          "; ".join(f"{name}={shlex.join(value)}" for name, value in flags.items()))
    checks.check("dpkg-buildflags gives compile and link flags",
                 all(flags[name] for name in ("CPPFLAGS", "CXXFLAGS", "LDFLAGS")), str(flags))
    build = os.path.join(source, "build", "package")
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    off = []
    for entry in entries:
        command = shlex.split(entry["command"])
        language = "CFLAGS" if entry["file"].endswith(".c") else "CXXFLAGS"
        if not carries_exactly(command, [flags["CPPFLAGS"] + flags[language]]):
            off.append(entry["command"])
    checks.check("every compile line of the package build carries exactly dpkg-buildflags' "
                 "CPPFLAGS and CFLAGS or CXXFLAGS", entries and not off, "\n".join(off[:3]))
    off = []
    for program in PROGRAMS:
        commands = run(["ninja", "-C", build, "-t", "commands", program]).stdout.splitlines()
        link = shlex.split(commands[-1]) if commands else []
        if not carries_exactly(link, [flags["CPPFLAGS"] + flags["CXXFLAGS"], flags["LDFLAGS"]]):
            off.append(f"{program}: {shlex.join(link)}")
    checks.check("the programs' link lines carry exactly dpkg-buildflags' LDFLAGS",
                 not off, "\n".join(off))


def listed_tree(deb):
    """The package's entries: path -> (type, mode, owner)."""
    entries = {}
    for line in run(["dpkg-deb", "-c", deb]).stdout.splitlines():
        fields = line.split(None, 5)
        perms, owner, path = fields[0], fields[1], fields[5]
        path = path.split(" -> ")[0].lstrip("./").rstrip("/")
        mode = 0
        for i, c in enumerate(perms[1:10]):
            if c != "-":
                mode |= 1 << (8 - i)
        entries[path] = (perms[0], mode, owner)
    return entries


def check_contents(deb, checks):
    print("\n".join(run(["dpkg-deb", "-c", deb]).stdout.splitlines()))
    entries = listed_tree(deb)
    files = {p: m for p, (t, m, _) in entries.items() if t == "-"}
    directories = {p: m for p, (t, m, _) in entries.items() if t == "d" and p}
    checks.check("the package holds exactly the expected files with their modes",
                 files == EXPECTED_FILES,
                 f"missing {sorted(set(EXPECTED_FILES) - set(files))}, "
                 f"extra {sorted(set(files) - set(EXPECTED_FILES))}, "
                 f"modes {[(p, oct(m)) for p, m in files.items() if EXPECTED_FILES.get(p) != m]}")
    checks.check("every directory is 0755", set(directories) == EXPECTED_DIRECTORIES and
                 all(m == 0o755 for m in directories.values()),
                 str({p: oct(m) for p, m in directories.items()}))
    checks.check("everything is root's",
                 all(owner == "root/root" for _, _, owner in entries.values()))


def check_fields(deb, version, checks):
    fields = run(["dpkg-deb", "-f", deb]).stdout
    print(fields)

    def field(name):
        found = re.search(rf"^{name}: (.*)$", fields, re.MULTILINE)
        return found.group(1) if found else ""

    checks.check("Version is project()'s", field("Version") == version, field("Version"))
    checks.check("Section is comm", field("Section") == "comm", field("Section"))
    recommends = {d.strip().split(" ")[0] for d in field("Recommends").split(",")}
    checks.check("Recommends holds python3 (the sample board's script)",
                 "python3" in recommends, field("Recommends"))
    depends = {d.strip().split(" ")[0] for d in field("Depends").split(",") if d.strip()}
    checks.check("Depends names only the C and C++ runtime libraries",
                 depends and depends <= RUNTIME_LIBRARIES, field("Depends"))
    description = fields[fields.index("Description:"):].split("\n")
    synopsis = description[0][len("Description: "):]
    extended = [line for line in description[1:] if line.startswith(" ")]
    checks.check("the extended description is there and does not repeat the synopsis",
                 len(extended) >= 3 and synopsis not in " ".join(extended), synopsis)


def gzip_header_is_reproducible(path):
    """Whether a .gz file was written by `gzip -n`: no name, no time stamp."""
    with open(path, "rb") as f:
        header = f.read(10)
    flags, mtime = header[3], header[4:8]
    return header[:2] == b"\x1f\x8b" and flags & 0x08 == 0 and mtime == b"\0\0\0\0"


def check_unpacked(deb, source, version, date, checks):
    with tempfile.TemporaryDirectory(prefix="tolvane-package-") as root:
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for program in PROGRAMS:
            result = run([os.path.join(root, "usr/bin", program), "--version"])
            checks.check(f"{program} --version prints {version}",
                         result.returncode == 0 and result.stdout == f"{program} {version}\n",
                         repr(result.stdout + result.stderr))
        result = run([os.path.join(root, "usr/bin/tolvane")])
        checks.check("tolvane without an argument: status 1 and a usage line",
                     result.returncode == 1 and "usage: tolvane CONFIG\n" in result.stderr,
                     repr(result.stderr))

        for program in PROGRAMS:
            page = os.path.join(root, f"usr/share/man/man1/{program}.1.gz")
            shown = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80"))
            checks.check(f"{program}(1) shows without a groff warning",
                         shown.returncode == 0 and shown.stderr == "", shown.stderr)
            with gzip.open(page, "rt", encoding="utf-8") as f:
                header = next(line for line in f if line.startswith(".TH "))
            checks.check(f"{program}(1) is dated {date} and of version {version}",
                         f'"{date}" "Tolvane {version}"' in header, header)
        gzipped = [os.path.join(d, n) for d, _, names in os.walk(root) for n in names
                   if n.endswith(".gz")]
        checks.check("every .gz file is written without a name or a time stamp",
                     all(gzip_header_is_reproducible(p) for p in gzipped))

        with gzip.open(os.path.join(root, DOC, "changelog.gz"), "rt", encoding="utf-8") as f:
            first = f.readline()
        checks.check("the changelog's first entry is project()'s version",
                     first.startswith(f"tolvane ({version}) "), first)
        with open(os.path.join(root, DOC, "copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        checks.check("the copyright file is machine-readable, MIT (Expat), The Tolvane developers",
                     copyright_text.startswith(
                         "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
                     and "License: Expat" in copyright_text
                     and "The Tolvane developers" in copyright_text)

        # No path of the build machine in any file: a shipped board holding one
        # could not run elsewhere.
        build_paths = {source.encode(), os.path.realpath(source).encode()}
        holding = []
        for directory, _, names in os.walk(root):
            for name in names:
                path = os.path.join(directory, name)
                with open(path, "rb") as f:
                    data = f.read()
                if name.endswith(".gz"):
                    data = gzip.decompress(data)
                if any(p in data for p in build_paths):
                    holding.append(os.path.relpath(path, root))
        checks.check("no file holds a path of the build machine", not holding, str(holding))
        with open(os.path.join(root, DOC, "examples/tolvane.cfg"), "rb") as f:
            config = f.read().split(b"\r\n")
        checks.check("the example configuration's paths are /bbs/ placeholders",
                     all(config[n].startswith(b"/bbs/") for n in (0, 3, 7, 8)), repr(config[:9]))

        board = os.path.join(root, "board")
        made = run([sys.executable, os.path.join(root, DOC, "examples/sample_bbs.py"), board])
        checks.check("examples/sample_bbs.py makes a board in a directory named to it",
                     made.returncode == 0, made.stderr)
        cfg = os.path.join(board, "node1/tolvane.cfg")
        # The board's port 1 has no com1 link until the sysop makes one: the checker
        # says so, and finds nothing else once it leads to a terminal, as it would
        # to the node's modem.
        checked = run([os.path.join(root, "usr/bin/tolvane-check"), cfg])
        checks.check("the unpacked tolvane-check names the board's missing com1 link",
                     checked.returncode == 1 and "no com1 link" in checked.stdout
                     and "1 error," in checked.stdout, checked.stdout)
        controller, terminal = os.openpty()
        try:
            os.symlink(os.ttyname(terminal), os.path.join(board, "node1/com1"))
            checked = run([os.path.join(root, "usr/bin/tolvane-check"), cfg])
        finally:
            os.close(controller)
            os.close(terminal)
        checks.check("the unpacked tolvane-check finds no error on that board with com1 "
                     "linked to a terminal",
                     checked.returncode == 0 and "0 errors" in checked.stdout, checked.stdout)
        listed = run([os.path.join(root, "usr/bin/tolvane-verified"), cfg, "list"])
        checks.check("the unpacked tolvane-verified lists its verified numbers",
                     listed.returncode == 0 and listed.stdout == "", listed.stderr)


def installed_tree(top):
    tree = {}
    for directory, dirs, names in os.walk(top):
        for name in dirs + names:
            path = os.path.join(directory, name)
            tree[os.path.relpath(path, top)] = os.stat(path).st_mode & 0o7777
    return tree


def check_install(source, deb, checks):
    build = os.path.join(source, "build", "package")
    package_tree = {p: m for p, (t, m, _) in listed_tree(deb).items() if p}
    with tempfile.TemporaryDirectory(prefix="tolvane-install-") as root:
        old = os.umask(0o077)
        try:
            staged = run(["cmake", "--install", build], env=dict(os.environ,
                                                                 DESTDIR=f"{root}/destdir"))
            prefixed = run(["cmake", "--install", build, "--prefix", f"{root}/prefix/usr"])
        finally:
            os.umask(old)
        for name, result, top in (("DESTDIR", staged, f"{root}/destdir"),
                                  ("--prefix", prefixed, f"{root}/prefix")):
            tree = installed_tree(top) if result.returncode == 0 else {}
            checks.check(f"cmake --install with {name} lays out the package's tree",
                         tree == package_tree,
                         result.stderr + str(sorted(set(tree) ^ set(package_tree))) +
                         str({p: oct(m) for p, m in tree.items() if package_tree.get(p) != m}))


def ar_members(deb):
    """The (modification time, mode) of each member of a .deb (an ar archive)."""
    with open(deb, "rb") as f:
        data = f.read()
    assert data.startswith(b"!<arch>\n"), deb
    members = []
    at = 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        members.append((int(header[16:28]), int(header[40:48], 8)))
        size = int(header[48:58])
        at += 60 + size + (size & 1)
    return members


def check_time_stamps(deb, source, checks):
    commit = run(["git", "-C", source, "log", "-1", "--format=%ct"])
    if commit.returncode != 0:
        print(f"time stamps not compared: {source} is no git clone")
        return
    times = [time for time, _ in ar_members(deb)]
    checks.check("the package's members carry the commit's time",
                 times and set(times) == {int(commit.stdout)}, f"{times} {commit.stdout}")


def check_member_modes(deb, checks):
    modes = [mode for _, mode in ar_members(deb)]
    checks.check("the package's members are rw-r--r-- whatever the builder's umask",
                 modes and set(modes) == {0o100644}, str([oct(m) for m in modes]))


def check_same_package(deb, other, checks):
    with open(deb, "rb") as a, open(other, "rb") as b:
        first, second = a.read(), b.read()
    at = next((i for i, (x, y) in enumerate(zip(first, second)) if x != y),
              min(len(first), len(second)))
    checks.check("two builds of one commit from two clones, under umasks 077 and 022, give the "
                 "same .deb",
                 first == second,
                 f"{len(first)} and {len(second)} bytes, first difference at byte {at}")


def check_lintian(deb, checks):
    result = run(["lintian", "--fail-on", "error", "--display-level", ">=pedantic", deb])
    print(result.stdout, end="")
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPX]: ", line)]
    errors = [line for line in tags if line.startswith("E: ")]
    checks.check("lintian reports no error", result.returncode == 0 and not errors,
                 "\n".join(errors) or result.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clone", action="store_true",
                        help="build from a fresh clone of the repository's HEAD")
    args = parser.parse_args()
    checks = Checks()
    with tempfile.TemporaryDirectory(prefix="tolvane-clone-") as scratch:
        source = REPOSITORY
        if args.clone:
            source = os.path.join(scratch, "tolvane")
            subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", REPOSITORY, source],
                           check=True)
        version, date = project_version_and_date(source)
        deb = build_package(source, checks)
        if deb:
            check_build_flags(source, checks)
            check_contents(deb, checks)
            check_fields(deb, version, checks)
            check_unpacked(deb, source, version, date, checks)
            check_install(source, deb, checks)
            check_lintian(deb, checks)
            check_time_stamps(deb, source, checks)
            check_member_modes(deb, checks)
        if deb and args.clone:
            # A second clone at another path, built later under Debian's
            # umask: only the commit may decide the bytes.
            second = os.path.join(scratch, "second", "clone", "tolvane")
            subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", REPOSITORY, second],
                           check=True)
            other = build_package(second, checks, umask=0o022)
            if other:
                check_same_package(deb, other, checks)
    print(f"{checks.passed} passed, {len(checks.failed)} failed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
