#!/usr/bin/env python3
"""check_app.py against faults made in copies of a real build: each must be caught by the check
that names it, so that a level of passes means something.

    check_app_test.py BUILD_MACOS_DIR    # the OUT of scripts/build-macos

One line per fault, "ok - WHAT" or "not ok - WHAT: WHY"; the exit status is 1 when any failed.
"""
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_app.py")


def tool(name):
    return next((c for c in (name + "-14", name) if shutil.which(c)), name)


def edit_plist(app, change):
    path = os.path.join(app, "Contents/Info.plist")
    with open(path, "rb") as f:
        info = plistlib.load(f)
    change(info)
    with open(path, "wb") as f:
        plistlib.dump(info, f)


def program(app):
    folder = os.path.join(app, "Contents/MacOS")
    return os.path.join(folder, os.listdir(folder)[0])


def thin_arm64(app, out):
    # The arm64 build's own program in place of the universal one.
    shutil.copy2(program(os.path.join(out, "arm64/Quorvane.app")), program(app))


def homebrew_libcxx(app, out):
    thin_arm64(app, out)
    subprocess.run([tool("llvm-install-name-tool"), "-change", "/usr/lib/libc++.1.dylib",
                    "/opt/homebrew/opt/llvm/lib/libc++.1.dylib", program(app)], check=True)


def truncate_plist(app, out):
    path = os.path.join(app, "Contents/Info.plist")
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(data[: len(data) // 2])


# (fault, how it is made in a copy, architectures asked for, the check that must fail)
FAULTS = [
    ("one architecture only", thin_arm64, ["arm64", "x86_64"], "Quorvane.app holds arm64 and x86_64"),
    ("a library from Homebrew", homebrew_libcxx, ["arm64"],
     "Quorvane.app (arm64) loads only the system libraries meant"),
    ("another version in Info.plist",
     lambda app, out: edit_plist(app, lambda i: i.update(CFBundleShortVersionString="9.9.9")),
     ["arm64", "x86_64"], "Info.plist carries the identity and version"),
    ("another bundle identifier",
     lambda app, out: edit_plist(app, lambda i: i.update(CFBundleIdentifier="com.example.other")),
     ["arm64", "x86_64"], "Info.plist carries the identity and version"),
    ("a minimum system version the binaries do not have",
     lambda app, out: edit_plist(app, lambda i: i.update(LSMinimumSystemVersion="11.0")),
     ["arm64", "x86_64"], "Info.plist's minimum system version is the binaries'"),
    ("an executable name the bundle does not hold",
     lambda app, out: edit_plist(app, lambda i: i.update(CFBundleExecutable="Other")),
     ["arm64", "x86_64"], "Info.plist's executable is the bundle's program"),
    ("no icon", lambda app, out: [os.remove(os.path.join(app, "Contents/Resources", f))
                                 for f in os.listdir(os.path.join(app, "Contents/Resources"))],
     ["arm64", "x86_64"], "Info.plist's icon is in the bundle"),
    ("a broken Info.plist", truncate_plist, ["arm64", "x86_64"], "Info.plist reads as a property list"),
]


def main():
    out = sys.argv[1]
    failures = 0
    for name, make, archs, failing in FAULTS:
        with tempfile.TemporaryDirectory() as scratch:
            app = os.path.join(scratch, "Quorvane.app")
            shutil.copytree(os.path.join(out, "Quorvane.app"), app, symlinks=True)
            make(app, out)
            run = subprocess.run([sys.executable, CHECKER, app, os.path.join(out, "quorvane-cli"), *archs],
                                 capture_output=True, text=True)
        caught = run.returncode == 1 and f"not ok - {failing}" in run.stdout
        print(f"ok - check_app catches {name}" if caught else
              f"not ok - check_app catches {name}: no 'not ok - {failing}' in\n{run.stdout}{run.stderr}")
        failures += not caught
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
