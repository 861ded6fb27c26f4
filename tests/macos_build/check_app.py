#!/usr/bin/env python3
"""Checks a built Quorvane.app and quorvane-cli as a Mac would on loading them, with LLVM's
Mach-O tools and plistutil on Linux, or the Xcode command-line tools' (LLVM's objdump and nm,
lipo, plutil) on a Mac:

    check_app.py APP CLI ARCH...

On a Mac it also checks the seal that only codesign gives: the whole bundle signed with its
identifier, resources sealed, every slice signed (codesign --verify --deep --strict).
One line per check, "ok - WHAT" or "not ok - WHAT: WHY"; the exit status is 1 when any failed.
"""
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile

# The system frameworks and libraries the programs are meant to load, and nothing else.
ALLOWED_LIBRARIES = {
    "/System/Library/Frameworks/AppKit.framework/Versions/C/AppKit": "AppKit",
    "/System/Library/Frameworks/Foundation.framework/Versions/C/Foundation": "Foundation",
    "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation": "CoreFoundation",
    "/System/Library/Frameworks/CoreGraphics.framework/Versions/A/CoreGraphics": "CoreGraphics",
    "/System/Library/Frameworks/IOKit.framework/Versions/A/IOKit": "IOKit",
    "/System/Library/Frameworks/WebKit.framework/Versions/A/WebKit": "WebKit",
    "/usr/lib/libc++.1.dylib": "libc++",
    "/usr/lib/libobjc.A.dylib": "libobjc",
    "/usr/lib/libSystem.B.dylib": "libSystem",
}
LIBRARY_COMMANDS = {"LC_LOAD_DYLIB", "LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB", "LC_LAZY_LOAD_DYLIB",
                    "LC_LOAD_UPWARD_DYLIB"}
# Paths a load command must never name: other package managers' trees, and this machine's.
FORBIDDEN_PREFIXES = ("/usr/local", "/opt/homebrew", "/opt/local", "/home", "/work", "/tmp",
                      "/root", "/var", "@rpath", "@executable_path", "@loader_path")


def tool(name, mac_name):
    for candidate in (name + "-14", name, mac_name):
        if shutil.which(candidate):
            return candidate
    sys.exit(f"check_app: {name} is missing")


ON_MAC = sys.platform == "darwin"
OBJDUMP, NM, LIPO = tool("llvm-objdump", "objdump"), tool("llvm-nm", "nm"), tool("llvm-lipo", "lipo")
failures = 0


def report(what, problems):
    global failures
    if problems:
        failures += 1
        print(f"not ok - {what}: " + "; ".join(problems[:8]) +
              (f" (and {len(problems) - 8} more)" if len(problems) > 8 else ""))
    else:
        print(f"ok - {what}")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def identity(root):
    text = open(os.path.join(root, "src/common/identity.h"), encoding="utf-8").read()
    return dict(re.findall(r'constexpr const char \*k([A-Za-z]+) = "([^"]*)"', text))


def load_commands(binary, arch):
    """The load commands of one slice: a list of (command, {field: value})."""
    commands = []
    for line in run(OBJDUMP, "--macho", "--private-headers", f"--arch={arch}", binary).splitlines():
        words = line.split()
        if len(words) >= 2 and words[0] == "cmd":
            commands.append((words[1], {}))
        elif len(words) >= 2 and commands:
            commands[-1][1].setdefault(words[0], " ".join(words[1:]))
    return commands


def header_flags(binary, arch):
    lines = run(OBJDUMP, "--macho", "--private-header", f"--arch={arch}", binary).splitlines()
    return lines[-1].split() if lines else []


def check_binary(name, binary, archs):
    if not os.path.isfile(binary):
        report(f"{name} exists", [f"{binary} is missing"])
        return {}
    present = run(LIPO, "-archs", binary).split()
    report(f"{name} holds {' and '.join(archs)}",
           [] if sorted(present) == sorted(archs) else [f"holds {' '.join(present) or 'nothing'}"])
    minimums = {}
    for arch in sorted(set(archs) & set(present)):
        commands = load_commands(binary, arch)
        paths = [fields.get("name", "").split(" (offset")[0] for cmd, fields in commands
                 if cmd in LIBRARY_COMMANDS]
        rpaths = [fields.get("path", "").split(" (offset")[0] for cmd, fields in commands if cmd == "LC_RPATH"]
        linkers = [fields.get("name", "").split(" (offset")[0] for cmd, fields in commands
                   if cmd == "LC_LOAD_DYLINKER"]
        problems = [f"loads {p}" for p in paths if p not in ALLOWED_LIBRARIES]
        problems += [f"dynamic linker {p}" for p in linkers if p != "/usr/lib/dyld"]
        problems += [f"names {p}" for p in paths + rpaths if p.startswith(FORBIDDEN_PREFIXES)]
        problems += [f"searches {p}" for p in rpaths]
        report(f"{name} ({arch}) loads only the system libraries meant", problems)

        # Two-level namespace: every undefined symbol bound at link time to one of those.
        problems = [] if "NOUNDEFS" in header_flags(binary, arch) else ["no NOUNDEFS flag"]
        for line in run(NM, "-m", f"--arch={arch}", binary).splitlines():
            if "(undefined)" not in line:
                continue
            found = re.search(r"\(from ([^)]+)\)\s*$", line)
            if not found or found.group(1) not in ALLOWED_LIBRARIES.values():
                problems.append(line.split("(undefined)")[1].strip())
        report(f"{name} ({arch}) resolves every undefined symbol at link time", problems)

        build = [fields for cmd, fields in commands if cmd == "LC_BUILD_VERSION"]
        minimums[arch] = build[0].get("minos") if build else None
        if arch == "arm64":  # what an arm64 Mac requires of every program it starts
            signed = any(cmd == "LC_CODE_SIGNATURE" for cmd, _ in commands)
            report(f"{name} ({arch}) carries a code signature", [] if signed else ["no LC_CODE_SIGNATURE"])
    return minimums


def check_seal(app, ident, archs):
    """codesign's own judgement (a Mac only): the whole bundle valid under --deep --strict, and
    each slice signed with the bundle's identifier and its resources sealed."""
    verify = subprocess.run(["codesign", "--verify", "--deep", "--strict", app], capture_output=True, text=True)
    report("Quorvane.app passes codesign --verify --deep --strict",
           [] if verify.returncode == 0 else [verify.stderr.strip() or f"status {verify.returncode}"])
    for arch in archs:
        shown = subprocess.run(["codesign", "--display", "--verbose=4", "--arch", arch, app],
                               capture_output=True, text=True)
        fields = dict(line.split("=", 1) for line in shown.stderr.splitlines() if "=" in line)
        problems = [] if shown.returncode == 0 else [shown.stderr.strip() or f"status {shown.returncode}"]
        if fields.get("Identifier") != ident.get("Identifier"):
            problems.append(f"identifier {fields.get('Identifier')!r}, not {ident.get('Identifier')!r}")
        # "Sealed Resources version=2 rules=13 files=4"; "Sealed Resources=none" when unsealed.
        if not any(line.startswith("Sealed Resources version=") for line in shown.stderr.splitlines()):
            problems.append("no sealed resources")
        report(f"Quorvane.app ({arch}) is signed with its identifier and sealed resources", problems)


def check_plist(app, ident, minimums):
    plist_path = os.path.join(app, "Contents/Info.plist")
    with tempfile.TemporaryDirectory() as scratch:
        binary_plist = os.path.join(scratch, "Info.bplist")
        convert = ["plutil", "-convert", "binary1", "-o", binary_plist, plist_path] if ON_MAC and \
            not shutil.which("plistutil") else ["plistutil", "-i", plist_path, "-o", binary_plist, "-f", "bin"]
        converted = subprocess.run(convert, capture_output=True, text=True)
        if converted.returncode != 0 or not os.path.exists(binary_plist):
            report("Info.plist reads as a property list", [converted.stderr.strip() or "plistutil failed"])
            return
        with open(binary_plist, "rb") as f:
            info = plistlib.load(f)
    report("Info.plist reads as a property list", [])

    expected = {
        "CFBundleIdentifier": ident.get("Identifier"),
        "CFBundleName": ident.get("ProductName"),
        "CFBundleShortVersionString": ident.get("Version"),
        "CFBundleVersion": ident.get("Version"),
        "CFBundlePackageType": "APPL",
    }
    report("Info.plist carries the identity and version",
           [f"{key} is {info.get(key)!r}, not {value!r}" for key, value in expected.items()
            if info.get(key) != value])

    executable = info.get("CFBundleExecutable", "")
    path = os.path.join(app, "Contents/MacOS", executable)
    report("Info.plist's executable is the bundle's program",
           [] if executable and os.path.isfile(path) and os.access(path, os.X_OK)
           else [f"CFBundleExecutable {executable!r}: no program at {path}"])

    minimum = info.get("LSMinimumSystemVersion")
    report("Info.plist's minimum system version is the binaries'",
           [f"LSMinimumSystemVersion {minimum!r} but {arch} was built for {built!r}"
            for arch, built in sorted(minimums.items()) if built != minimum] if minimums
           else ["no slice to compare with"])

    icon = info.get("CFBundleIconFile", "")
    icon_path = os.path.join(app, "Contents/Resources", icon if icon.endswith(".icns") else icon + ".icns")
    problems = []
    if not icon or not os.path.isfile(icon_path):
        problems.append(f"CFBundleIconFile {icon!r}: no {icon_path}")
    else:
        data = open(icon_path, "rb").read()
        if data[:4] != b"icns" or int.from_bytes(data[4:8], "big") != len(data):
            problems.append(f"{icon_path} is not an icns file")
    report("Info.plist's icon is in the bundle", problems)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    app, cli, archs = sys.argv[1], sys.argv[2], sys.argv[3:]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    ident = identity(root)
    programs = sorted(os.listdir(os.path.join(app, "Contents/MacOS"))) if os.path.isdir(
        os.path.join(app, "Contents/MacOS")) else []
    report("Quorvane.app holds one program", [] if len(programs) == 1 else [f"Contents/MacOS holds {programs}"])
    minimums = check_binary("Quorvane.app", os.path.join(app, "Contents/MacOS", programs[0]), archs) \
        if programs else {}
    check_binary("quorvane-cli", cli, archs)
    check_plist(app, ident, minimums)
    if ON_MAC:
        check_seal(app, ident, archs)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
