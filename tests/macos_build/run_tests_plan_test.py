#!/usr/bin/env python3
"""The plan of scripts/run-tests for each system (its --plan dry run): a Mac runs every level that
can run there and skips, each with its reason, exactly the levels that cannot; Linux skips none
of those by rule.

    run_tests_plan_test.py
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LEVELS = ["ctest", "asan", "tsan", "fuzz", "vitest", "browser", "vm", "macos", "lint"]
# What cannot run on a Mac, and a word its reason must say.
DARWIN_SKIPS = {"fuzz": "libFuzzer", "browser": "chromium", "vm": "Linux"}
failures = 0


def check(what, problems):
    global failures
    if problems:
        failures += 1
        print(f"not ok - {what}: " + "; ".join(problems))
    else:
        print(f"ok - {what}")


def plan(system):
    out = subprocess.run(["bash", os.path.join(ROOT, "scripts/run-tests"), "--plan", system],
                         capture_output=True, text=True, check=True).stdout
    entries = {}
    order = []
    for line in out.splitlines():
        m = re.fullmatch(r"(\w+): (run|skip)(?: \((.+)\))?", line)
        if not m:
            entries.setdefault("?", []).append(line)
            continue
        order.append(m.group(1))
        entries[m.group(1)] = (m.group(2), m.group(3) or "")
    return order, entries


order, darwin = plan("Darwin")
check("the Darwin plan lists every level once, in the order they run, and nothing else",
      [] if order == LEVELS and "?" not in darwin else [f"lists {order}, stray {darwin.get('?')}"])
problems = []
for level in LEVELS:
    what, why = darwin.get(level, ("missing", ""))
    if level in DARWIN_SKIPS:
        if what != "skip" or DARWIN_SKIPS[level] not in why:
            problems.append(f"{level}: {what} ({why}), not skipped for {DARWIN_SKIPS[level]}")
    elif what != "run":
        problems.append(f"{level}: {what} ({why})")
check("the Darwin plan skips fuzz, browser and vm with their reasons and runs the rest", problems)
check("the Darwin plan checks the Mac's own app build and lints with ESLint only",
      [f"{level}: {darwin.get(level)}" for level, word in (("macos", "build/Quorvane.app"), ("lint", "ESLint"))
       if word not in darwin.get(level, ("", ""))[1]])

order, linux = plan("Linux")
check("the Linux plan lists every level and skips none of them by the Mac's rules",
      [f"{level}: {linux.get(level)}" for level in LEVELS
       if linux.get(level, ("missing", ""))[0] != "run" and
       not (level == "vm" and not os.access(os.path.join(ROOT, "tests/vm/run-vm"), os.X_OK))] +
      ([] if order == LEVELS else [f"lists {order}"]))

bad = subprocess.run(["bash", os.path.join(ROOT, "scripts/run-tests"), "--nonsense"], capture_output=True, text=True)
check("an unknown argument is refused before anything runs",
      [] if bad.returncode == 2 and "usage" in bad.stderr and bad.stdout == "" else [f"status {bad.returncode}"])
sys.exit(1 if failures else 0)
