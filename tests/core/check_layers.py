#!/usr/bin/env python3
"""Checks that includes point one way: between the top folders
(platform <- core <- areas <- messages <- network) and between core's
sub-folders, in the order their READMEs give. Prints every include that
reaches up and exits 1 if there is one."""
import os
import re
import sys

TOP = ['platform', 'core', 'areas', 'messages', 'network']
CORE = ['text', 'base', 'files', 'defs', 'term', 'editor', 'transfer', 'web', 'lines']
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"', re.M)


def rank(path):
    parts = path.split('/')
    if parts[0] not in TOP:
        return None
    top = TOP.index(parts[0])
    sub = CORE.index(parts[1]) if parts[0] == 'core' and len(parts) > 2 and parts[1] in CORE else -1
    return (top, sub)


def main(root):
    bad = []
    for top in TOP:
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(('.h', '.cpp')):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root)
                here = rank(path)
                with open(os.path.join(root, path), encoding='latin-1') as f:
                    text = f.read()
                for first, rest in INCLUDE.findall(text):
                    there = rank(first + '/' + rest)
                    if there is not None and there > here:
                        bad.append(f'{path}: includes {first}/{rest}')
    for line in bad:
        print(line)
    print(f'{len(bad)} includes reach up')
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')))
