#!/usr/bin/env python3
"""Checks that the documents name only what exists.

For README.md, DEVELOPING.md and docs/*.md (or the documents named), relative to the checkout
they sit in:
  - every relative link and image points at a file or folder that exists, and a link's
    #anchor at a heading of the document it points into;
  - every path of the tree named in code (`src/...`, `tests/vm/run-vm`, globs such as
    `src/diagnostics/sensor.*` or `src/platform/<system>/`) exists or matches something: a path
    is taken as one of the tree's when its first part is a top-level entry under version control,
    so build outputs (build/, .deps/) and paths on the user's machine (/dev/...) are left alone;
  - every `make TARGET` names a target of the Makefile.
Prints one line per fault, DOC:LINE: what, and exits 1 when there is any.

  check_docs.py [--root DIR] [DOC...]
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys

FENCE = re.compile(r'^\s*(```|~~~)')
LINK = re.compile(r'!?\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
CODE_SPAN = re.compile(r'(`+)(.+?)\1', re.S)
WORD_STRIP = '"\'()[]{},;:!?'
PATH_WORD = re.compile(r'^[A-Za-z0-9_.][A-Za-z0-9_.*<>/+-]*$')
# Folders that a build or the installers make; outside git they are not taken for the tree.
OUTSIDE_THE_TREE = ('.git', '.deps', 'node_modules', 'dist', 'artifacts')
# `make TARGET` as a command: at the start of the code, or after a prompt or ; && ||.
MAKE = re.compile(r'(?:^|;|&&|\|\|)\s*(?:\$\s+)?make\s+([a-z][a-z0-9_-]*)', re.M)


def tracked_paths(root):
    """The tree's files: those git tracks or would track; without git, what lies on disk
    but for what builds and installers make."""
    try:
        out = subprocess.run(['git', '-C', root, 'ls-files', '-z', '--cached', '--others',
                              '--exclude-standard'], check=True, capture_output=True).stdout
        files = [f for f in out.decode().split('\0') if f]
    except (OSError, subprocess.CalledProcessError):
        files = []
        for folder, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d not in OUTSIDE_THE_TREE
                       and not (folder == root and d.startswith('build'))]
            files += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return files


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = tracked_paths(root)
        self.entries = set()
        for f in self.files:
            parts = f.split('/')
            for i in range(1, len(parts) + 1):
                self.entries.add('/'.join(parts[:i]))
        self.top = {f.split('/')[0] for f in self.files}

    def exists(self, path):
        path = path.rstrip('/')
        return path in self.entries or os.path.exists(os.path.join(self.root, path))

    def matches(self, pattern):
        pattern = pattern.rstrip('/')
        return any(fnmatch.fnmatchcase(e, pattern) for e in self.entries)


def slug(heading):
    """The anchor a Markdown renderer gives a heading (GitHub's rule)."""
    text = re.sub(r'[^\w\- ]', '', heading.strip().lower())
    return text.replace(' ', '-')


def anchors(text):
    seen = {}
    result = set()
    in_fence = False
    for line in text.splitlines():
        if FENCE.match(line):
            in_fence = not in_fence
            continue
        m = None if in_fence else re.match(r'^#{1,6}\s+(.*?)\s*#*\s*$', line)
        if m:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            result.add(base if n == 0 else f'{base}-{n}')
    return result


def split_fences(text):
    """(prose, code): the text with fenced blocks blanked out, and the blocks' lines alone, both
    keeping every line in its place so that line numbers stay true."""
    prose, code = [], []
    in_fence = False
    for line in text.split('\n'):
        if FENCE.match(line):
            in_fence = not in_fence
            prose.append('')
            code.append('')
        elif in_fence:
            prose.append('')
            code.append(line)
        else:
            prose.append(line)
            code.append('')
    return '\n'.join(prose), '\n'.join(code)


def line_of(text, offset):
    return text.count('\n', 0, offset) + 1


def path_words(fragment):
    for word in fragment.split():
        word = word.strip(WORD_STRIP).rstrip('.')
        if '/' in word and PATH_WORD.match(word):
            yield word


def make_targets(root):
    try:
        with open(os.path.join(root, 'Makefile'), encoding='utf-8') as f:
            return set(re.findall(r'^([A-Za-z][A-Za-z0-9_-]*)\s*:(?!=)', f.read(), re.M))
    except OSError:
        return set()


def check_doc(tree, doc, targets, anchor_cache):
    faults = []
    path = os.path.join(tree.root, doc)
    with open(path, encoding='utf-8') as f:
        text = f.read()
    prose, code = split_fences(text)
    here = os.path.dirname(doc)

    def anchors_of(target):
        if target not in anchor_cache:
            with open(os.path.join(tree.root, target), encoding='utf-8') as f:
                anchor_cache[target] = anchors(f.read())
        return anchor_cache[target]

    for m in LINK.finditer(prose):
        target = m.group(1)
        if re.match(r'^[a-z][a-z0-9+.-]*:', target):
            continue  # http:, https:, mailto:
        file_part, _, anchor = target.partition('#')
        where = f'{doc}:{line_of(prose, m.start())}'
        linked = os.path.normpath(os.path.join(here, file_part)) if file_part else doc
        if file_part and not tree.exists(linked):
            faults.append(f'{where}: link to {target}: no such file')
            continue
        if anchor and linked.endswith('.md') and anchor not in anchors_of(linked):
            faults.append(f'{where}: link to {target}: no heading #{anchor} in {linked}')

    fragments = [(m.group(2), line_of(prose, m.start())) for m in CODE_SPAN.finditer(prose)]
    fragments += [(line, n + 1) for n, line in enumerate(code.split('\n')) if line]
    for fragment, line in fragments:
        for word in path_words(fragment):
            if word.split('/')[0] not in tree.top:
                continue
            pattern = re.sub(r'<[^>]*>', '*', word)
            found = tree.matches(pattern) if '*' in pattern else tree.exists(pattern)
            if not found:
                faults.append(f'{doc}:{line}: {word}: no such path in the tree')
        for target in MAKE.findall(fragment):
            if targets and target not in targets:
                faults.append(f'{doc}:{line}: make {target}: no such target in the Makefile')
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--root', default=os.path.join(os.path.dirname(__file__), '..', '..'))
    parser.add_argument('docs', nargs='*')
    args = parser.parse_args(argv)
    root = os.path.realpath(args.root)
    docs = args.docs or [d for d in ['README.md', 'DEVELOPING.md'] if os.path.exists(os.path.join(root, d))]
    if not args.docs and os.path.isdir(os.path.join(root, 'docs')):
        docs += sorted(os.path.join('docs', d) for d in os.listdir(os.path.join(root, 'docs'))
                       if d.endswith('.md'))
    if not docs:
        print(f'check_docs: no documents under {root}', file=sys.stderr)
        return 1
    tree = Tree(root)
    targets = make_targets(root)
    faults = []
    cache = {}
    for doc in docs:
        faults += check_doc(tree, doc, targets, cache)
    for fault in faults:
        print(fault)
    print(f'check_docs: {len(docs)} documents, {len(faults)} faults')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
