#!/usr/bin/env python3
"""The macOS workflow as committed passes check_workflow.py, and each fault a hand edit could
bring in is caught by the check that names it: one case per fault, made from the real file."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
WORKFLOW = os.path.join(HERE, "../../.github/workflows/macos.yml")
CHECKER = os.path.join(HERE, "check_workflow.py")

# (what is broken, text replaced, replacement, the check that must fail)
FAULTS = [
    ("tab indentation", "    runs-on:", "\truns-on:", "the workflow parses"),
    ("the Intel runner dropped", ", macos-15-intel]", "]", "its runners are the Apple silicon and Intel images"),
    ("a retired runner", "macos-15-intel", "macos-13", "its runners are the Apple silicon and Intel images"),
    ("a fixed runner", "runs-on: ${{ matrix.runner }}", "runs-on: macos-14", "each job runs on its matrix runner"),
    ("make test renamed", "run: make test", "run: make build", "it runs make test"),
    ("an unpinned action", "actions/setup-node@v4", "actions/setup-node", "every action is pinned to a version"),
    ("upload whatever the check said", "      - name: Upload Quorvane.app\n        if: always() && steps.check_app.outcome == 'success'\n",
     "      - name: Upload Quorvane.app\n        if: always()\n", "it uploads the built app only when that check passed"),
    ("the app left out of the upload", "Quorvane.app quorvane-cli", "quorvane-cli",
     "it uploads the built app only when that check passed"),
    ("the check skipped after a failed test", "        id: check_app\n        if: always()\n",
     "        id: check_app\n", "it checks the built app after make test, even when a test failed"),
    ("the check dropped", "run: python3 tests/macos_build/check_app.py", "run: true",
     "it checks the built app after make test, even when a test failed"),
]


def read_workflow():
    with open(WORKFLOW, encoding="utf-8") as f:
        return f.read()


def check(text):
    with tempfile.NamedTemporaryFile("w", suffix=".yml", delete=False) as f:
        f.write(text)
    try:
        run = subprocess.run([sys.executable, CHECKER, f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    return run.returncode, run.stdout


class Workflow(unittest.TestCase):
    def test_committed_workflow_passes(self):
        status, out = check(read_workflow())
        self.assertEqual(status, 0, out)
        self.assertNotIn("not ok", out)

    def test_each_fault_is_caught(self):
        original = read_workflow()
        for name, old, new, failing in FAULTS:
            with self.subTest(name):
                self.assertIn(old, original)
                status, out = check(original.replace(old, new))
                self.assertEqual(status, 1, out)
                self.assertIn(f"not ok - {failing}", out)


if __name__ == "__main__":
    unittest.main()
