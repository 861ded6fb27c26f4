#!/usr/bin/env python3
"""check_docs.py against a small tree: each kind of stale reference is caught, and what is
true (or lies outside the tree) is left alone."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import check_docs  # noqa: E402

FILES = {
    'Makefile': 'run: build\n\t@true\nbuild:\n\t@true\nJOBS ?= 2\n',
    'src/a.cpp': '',
    'src/sub/x.h': '',
    'tests/run-me': '',
    'OTHER.md': '# Other\n\n## Report timing: `tool rate`\n\n## Twice\n\n## Twice\n',
}

# (document text, the fault it must give, or None when it must give none)
CASES = [
    ('[ok](src/a.cpp)', None),
    ('![picture](src/sub/)', None),
    ('[gone](src/missing.cpp)', 'link to src/missing.cpp: no such file'),
    ('[web](https://example.org/x) and [mail](mailto:a@b.c)', None),
    ('## Second part\n\n[here](#second-part)', None),
    ('[here](#nowhere)', 'no heading #nowhere in DOC.md'),
    ('[there](OTHER.md#report-timing-tool-rate)', None),
    ('[there](OTHER.md#twice-1)', None),
    ('[there](OTHER.md#twice-2)', 'no heading #twice-2 in OTHER.md'),
    ('`src/a.cpp`, (`tests/run-me --flag`).', None),
    ('`src/b.cpp`', 'src/b.cpp: no such path'),
    ('a span that wraps: `tests/run-me\n--flag src/gone.h`', 'src/gone.h: no such path'),
    ('`src/a.*` and `src/<name>/x.h`', None),
    ('`src/*.rs`', 'src/*.rs: no such path'),
    ('```sh\ntests/run-me --flag\ntests/run-you\n```', 'DOC.md:3: tests/run-you: no such path'),
    ('```\n[not a link](src/none.cpp)\n```', None),
    ('`build/quorvane`, `.deps/hidapi`, `/dev/input/event7`, `$PWD/build/x`', None),
    ('`make run`, `make build JOBS=1`', None),
    ('`make frobnicate`', 'make frobnicate: no such target'),
    ('```\n$ make run && make frobnicate\n```', 'make frobnicate: no such target'),
    ('```\nsrc/a.cpp   the unit that tools make better\n```', None),
]


class CheckDocs(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        for name, text in FILES.items():
            path = os.path.join(self.root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)

    def tearDown(self):
        self.dir.cleanup()

    def faults(self, text):
        with open(os.path.join(self.root, 'DOC.md'), 'w', encoding='utf-8') as f:
            f.write(text)
        tree = check_docs.Tree(self.root)
        return check_docs.check_doc(tree, 'DOC.md', check_docs.make_targets(self.root), {})

    def test_cases(self):
        for text, fault in CASES:
            with self.subTest(text=text):
                found = self.faults(text)
                if fault is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(len(found), 1, found)
                    self.assertIn(fault, found[0])

    def test_exit_status(self):
        self.faults('`src/a.cpp`')
        self.assertEqual(check_docs.main(['--root', self.root, 'DOC.md']), 0)
        self.faults('[gone](nowhere.md)')
        self.assertEqual(check_docs.main(['--root', self.root, 'DOC.md']), 1)


if __name__ == '__main__':
    unittest.main()
