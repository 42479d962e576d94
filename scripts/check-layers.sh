#!/usr/bin/env bash
# Prints the include graph between the folders of src/ and tools/ and checks the layering:
#   (a) no cycle between folders;
#   (b) no cycle between the modules of one folder (foo.h and foo.cpp are one module);
#   (c) every header a target's files include, directly or through other headers, belongs to
#       that target or to a target it links, directly or through PUBLIC/INTERFACE links.
# The targets, their sources and links come from <build>/layer_targets.txt, which CMake writes
# when it configures the build. Exit status 0 when all holds, 1 when a check fails, 2 when
# the check cannot run.
#
# Usage: scripts/check-layers.sh [build-dir]   (default: build under the repository)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
if ! command -v python3 >/dev/null 2>&1; then
  echo "check-layers: python3 is needed" >&2
  exit 2
fi
if [ ! -f "$build/layer_targets.txt" ]; then
  echo "check-layers: $build/layer_targets.txt not found; configure the build with CMake first" >&2
  exit 2
fi

exec python3 - "$root" "$build/layer_targets.txt" <<'PYTHON'
import os
import re
import sys
from collections import defaultdict

root, targets_file = sys.argv[1], sys.argv[2]
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = ('.h', '.hpp', '.cpp', '.cc')
GRAPH_TOPS = ('src', 'tools')          # folders whose graph is printed and checked for cycles
SCANNED_TOPS = ('src', 'tools', 'tests', 'bench', 'fuzz')


def relative(path):
    return os.path.relpath(path, root)


def module_of(path):
    return os.path.splitext(path)[0]


# ---- Files and their includes ---------------------------------------------------------------
files = []
for top in SCANNED_TOPS:
    for directory, _, names in os.walk(os.path.join(root, top)):
        files += [relative(os.path.join(directory, n)) for n in names if n.endswith(SOURCE_SUFFIXES)]
files.sort()
known = set(files)


def resolve(includer, name):
    # As the compiler looks: the includer's folder, then the include directories of the build
    # (the repository, and tests/ for the test helpers).
    for candidate in (os.path.join(os.path.dirname(includer), name), name, os.path.join('tests', name)):
        candidate = os.path.normpath(candidate)
        if candidate in known:
            return candidate
    return None


includes = {}
for path in files:
    found = []
    with open(os.path.join(root, path), errors='replace') as source:
        for line in source:
            match = INCLUDE.match(line)
            if match:
                target = resolve(path, match.group(1))
                if target is not None and target != path:
                    found.append(target)
    includes[path] = found


def cycles_of(graph):
    """The strongly connected components with more than one node, each as one cycle path."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    counter = [0]

    def connect(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for successor in sorted(graph.get(node, ())):
            if successor not in index:
                connect(successor)
                low[node] = min(low[node], low[successor])
            elif successor in on_stack:
                low[node] = min(low[node], index[successor])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(set(component))

    sys.setrecursionlimit(10000)
    for node in sorted(graph):
        if node not in index:
            connect(node)
    paths = []
    for component in components:
        start = min(component)
        # Shortest way back to the start inside the component.
        previous, frontier = {start: None}, [start]
        path = None
        while frontier and path is None:
            following = []
            for node in frontier:
                for successor in sorted(graph.get(node, ())):
                    if successor == start:
                        path, step = [start], node
                        while step is not None:
                            path.insert(1, step)
                            step = previous[step]
                        path = path[1:] + [start]
                        break
                    if successor in component and successor not in previous:
                        previous[successor] = node
                        following.append(successor)
                if path is not None:
                    break
            frontier = following
        paths.append((sorted(component), path))
    return sorted(paths)


failures = 0

# ---- (a) Folders ----------------------------------------------------------------------------
folder_graph = defaultdict(set)
for path in files:
    if not path.startswith(tuple(t + '/' for t in GRAPH_TOPS)):
        continue
    folder = os.path.dirname(path)
    folder_graph.setdefault(folder, set())
    for header in includes[path]:
        if os.path.dirname(header) != folder and header.startswith(tuple(t + '/' for t in GRAPH_TOPS)):
            folder_graph[folder].add(os.path.dirname(header))

print('Include graph between folders:')
for folder in sorted(folder_graph):
    print('  %-22s -> %s' % (folder, ', '.join(sorted(folder_graph[folder])) or '(nothing)'))

def cycle_text(members, path):
    text = ' -> '.join(path)
    others = [m for m in members if m not in path]
    return text + (' (the cycle also takes in %s)' % ', '.join(others) if others else '')


for members, path in cycles_of(folder_graph):
    failures += 1
    print('FAIL: folders include each other: ' + cycle_text(members, path))

# ---- (b) Modules of one folder ----------------------------------------------------------------
module_graphs = defaultdict(lambda: defaultdict(set))
for path in files:
    if not path.startswith(tuple(t + '/' for t in GRAPH_TOPS)):
        continue
    folder = os.path.dirname(path)
    for header in includes[path]:
        if os.path.dirname(header) == folder and module_of(header) != module_of(path):
            module_graphs[folder][os.path.basename(module_of(path))].add(os.path.basename(module_of(header)))

for folder in sorted(module_graphs):
    for members, path in cycles_of(module_graphs[folder]):
        failures += 1
        print('FAIL: modules of %s include each other: %s' % (folder, cycle_text(members, path)))

# ---- (c) Includes against the CMake targets ---------------------------------------------------
def listed(text):
    return [item for item in text.split(';') if item and not item.endswith('NOTFOUND')]


targets = {}
with open(targets_file) as listing:
    for line in listing:
        fields = line.rstrip('\n').split('\t')
        if len(fields) != 6:
            continue
        name, kind, source_dir, sources, links, interface_links = fields
        resolved = []
        for source in listed(sources):
            absolute = source if os.path.isabs(source) else os.path.join(source_dir, source)
            resolved.append(relative(os.path.normpath(absolute)))
        targets[name] = {
            'kind': kind, 'dir': relative(source_dir), 'sources': resolved, 'links': listed(links),
            # $<LINK_ONLY:x> carries no headers: the PRIVATE links of a static library.
            'usage': [l for l in listed(interface_links) if not l.startswith('$<LINK_ONLY:')],
        }

compiled_by = defaultdict(set)
for name, target in targets.items():
    for source in target['sources']:
        compiled_by[source].add(name)


def owners(header):
    """The targets a header belongs to: those compiling its module, else (in src/ and tools/)
    those compiling its folder or defined in it."""
    for suffix in ('.cpp', '.cc'):
        if module_of(header) + suffix in compiled_by:
            return compiled_by[module_of(header) + suffix]
    if not header.startswith(tuple(t + '/' for t in GRAPH_TOPS)):
        return set()
    folder = os.path.dirname(header)
    found = set()
    for source, names in compiled_by.items():
        if os.path.dirname(source) == folder:
            found |= names
    if not found:
        found = {n for n, t in targets.items() if t['dir'] == folder}
    return found


def usable(name):
    """The target itself, its direct links and the PUBLIC/INTERFACE links reached from them."""
    seen = {name}
    pending = [l for l in targets[name]['links'] + targets[name]['usage'] if l in targets]
    while pending:
        link = pending.pop()
        if link in seen:
            continue
        seen.add(link)
        pending += [l for l in targets[link]['usage'] if l in targets]
    return seen


def reached_headers(path):
    """Every file `path` includes, directly or through others, with the chain that reaches it."""
    chains, pending = {}, [(h, [h]) for h in includes.get(path, ())]
    while pending:
        header, chain = pending.pop()
        if header in chains:
            continue
        chains[header] = chain
        pending += [(h, chain + [h]) for h in includes.get(header, ()) if h not in chains]
    return chains


problems = defaultdict(list)
for name in sorted(targets):
    target = targets[name]
    allowed = usable(name)
    checked = list(target['sources'])
    if not checked:  # a header-only library: its own headers
        checked = [f for f in files if f.endswith(('.h', '.hpp')) and name in owners(f)]
    for source in checked:
        for header, chain in sorted(reached_headers(source).items()):
            belongs = owners(header)
            if belongs and not (belongs & allowed):
                key = (name, ', '.join(sorted(belongs)))
                problems[key].append('%s includes %s' % (source, ' -> '.join(chain)))

for (name, missing), where in sorted(problems.items()):
    failures += 1
    print('FAIL: %s (%s) uses %s without linking it:' % (name, targets[name]['dir'], missing))
    for line in where[:3]:
        print('        ' + line)
    if len(where) > 3:
        print('        ... and %d more' % (len(where) - 3))

print('%d problem(s) found' % failures if failures else 'Layering holds: no cycles, every include linked')
sys.exit(1 if failures else 0)
PYTHON
