#!/usr/bin/env python3
"""Checks that includes point one way in every source folder: between the top
folders (platform <- core <- areas <- messages <- chat <- network <- app; the
companion tools use platform alone), between the sub-folders of a top folder
in the order their READMEs give (the files at a folder's top, its wiring,
stand above its sub-folders), and that no files tie each other in a loop
(a module being a .cpp with its .h). Prints every include that reaches up,
every folder the order does not place and every loop, and exits 1 if there
is one."""
import os
import re
import sys

# What each top folder may include besides itself.
MAY_USE = {
    'platform': [],
    'core': ['platform'],
    'areas': ['platform', 'core'],
    'messages': ['platform', 'core', 'areas'],
    'chat': ['platform', 'core', 'areas', 'messages'],
    'network': ['platform', 'core', 'areas', 'messages', 'chat'],
    'tools/tokmill': ['platform'],
    # The converter reads the host's stored records by their layouts.
    'tools/dmig': ['platform', 'core', 'network'],
    'app': ['platform', 'core', 'areas', 'messages', 'chat', 'network', 'tools/tokmill', 'tools/dmig'],
}

# The sub-folders of a top folder, from the bottom up.
SUBS = {
    'core': ['text', 'base', 'files', 'defs', 'term', 'editor', 'transfer', 'web', 'lines'],
    'areas': ['tree', 'users', 'session', 'web', 'community'],
    'messages': ['frame', 'board', 'pool', 'mnotes'],
    'network': ['velk', 'mail', 'internet', 'exchange'],
}

# Loops inside one sub-folder that are still to be broken; any other loop
# fails the check, and so does one of these that grows.
KNOWN_LOOPS = []

# Folders that hold no product source: tests, fuzzing, benchmarks, the site.
NOT_SOURCE = {'tests', 'fuzz', 'bench', 'site', 'build', 'run', 'errors'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def top_of(path):
    """The top folder of a path inside the tree, or None."""
    parts = path.split('/')
    if parts[0] == 'tools' and len(parts) > 2:
        return 'tools/' + parts[1]
    if len(parts) > 1 and parts[0] in MAY_USE:
        return parts[0]
    return None


def sub_rank(top, path):
    """The place of a file among its top folder's sub-folders: its index, the
    number of sub-folders for a file at the folder's top, None for a
    sub-folder the order does not place."""
    subs = SUBS.get(top)
    rest = path[len(top) + 1:].split('/')
    if subs is None:
        return 0
    if len(rest) == 1:
        return len(subs)
    return subs.index(rest[0]) if rest[0] in subs else None


def source_files(root):
    for dirpath, dirnames, names in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root)
        if rel_dir == '.':
            dirnames[:] = [d for d in dirnames if d not in NOT_SOURCE and not d.startswith('.')]
            continue
        for name in sorted(names):
            if name.endswith(('.h', '.cpp')):
                yield os.path.join(rel_dir, name).replace(os.sep, '/')


def includes_of(root, path):
    with open(os.path.join(root, path), encoding='latin-1') as f:
        text = f.read()
    return [i for i in INCLUDE.findall(text) if os.path.exists(os.path.join(root, i))]


def check_order(root, files):
    bad = []
    for path in files:
        here = top_of(path)
        if here is None:
            bad.append(f'{path}: in a folder the order does not place')
            continue
        if sub_rank(here, path) is None:
            bad.append(f'{path}: in a sub-folder the order of {here}/ does not place')
            continue
        for target in includes_of(root, path):
            there = top_of(target)
            if there == here:
                lower = sub_rank(here, target)
                if lower is not None and lower > sub_rank(here, path):
                    bad.append(f'{path}: includes {target} (a sub-folder above)')
            elif there not in MAY_USE[here]:
                bad.append(f'{path}: includes {target} ({there or "outside the sources"})')
    return bad


def loops(root, files):
    """The strongly connected groups of modules, each of more than one."""
    graph = {}
    for path in files:
        module = path.rsplit('.', 1)[0]
        deps = graph.setdefault(module, set())
        for target in includes_of(root, path):
            other = target.rsplit('.', 1)[0]
            if other != module:
                deps.add(other)
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(start):
        # Tarjan's algorithm without recursion.
        work = [(start, iter(sorted(graph.get(start, ()))))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            for child in children:
                if child not in index:
                    index[child] = low[child] = len(index)
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            else:
                work.pop()
                if work:
                    parent = work[-1][0]
                    low[parent] = min(low[parent], low[node])
                if low[node] == index[node]:
                    group = set()
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.add(member)
                        if member == node:
                            break
                    if len(group) > 1:
                        found.append(group)

    for module in sorted(graph):
        if module not in index:
            visit(module)
    return found


def main(root):
    files = list(source_files(root))
    bad = check_order(root, files)
    for line in bad:
        print(line)
    print(f'{len(bad)} includes reach up or stand outside the order')
    new_loops = [g for g in loops(root, files) if g not in KNOWN_LOOPS]
    for group in new_loops:
        print('loop: ' + ' <-> '.join(sorted(group)))
    print(f'{len(new_loops)} loops of files')
    return 1 if bad or new_loops else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', '..')))
