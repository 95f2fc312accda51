#!/usr/bin/env python3
"""Checks that docs/architecture.md names only what exists.

Every name in backticks is checked against the tree:
- a path (`src/app/QueueManager.cpp`, `tests/fakes/`) must exist from the repository root;
- a file name (`Records.h`, `PlayQueueRow.qml`) must exist somewhere in the tree;
- a qualified name (`GstPlayer::replaceCurrentItem`, `http::send`) must be defined as written
  (`GstPlayer::replaceCurrentItem(`), or its last part must appear in the code of a file that
  declares the scope (`class GstPlayer`, `namespace http`) or sits beside one that does;
- a plain name (`PipelineGate`, `publishQueue`) must appear in the code (comments do not count)
  or, for libraries, targets and presets, in a CMake file;
- paths in the build folders are made by a build and not checked.
Anything else in backticks (commands, texts, expressions) is not checked.

Usage: check_map.py <repository root> [map file]
"""

import os
import re
import sys
from pathlib import Path

CODE_DIRS = ("src", "tests", "bench")
CODE_SUFFIXES = {".h", ".cpp", ".qml", ".py"}
# Names of the platform and its libraries that the map uses as they are, without our code
# having to spell them.
OUTSIDE_NAMES = {
    "QT_LOGGING_RULES",
}

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
QUALIFIED = re.compile(rf"^{IDENT}(?:::{IDENT})+$")
PLAIN = re.compile(rf"^{IDENT}$")
FILE_NAME = re.compile(r"^[\w.+-]+\.(?:h|cpp|qml|py|json|txt|md|cmake)$")
PATH = re.compile(r"^\.?[\w.+-]+(?:/[\w.+-]+)*/?$")
CALL = re.compile(rf"^({IDENT}(?:::{IDENT})*)\(.*\)$")
HYPHENATED = re.compile(r"^\w+(?:-\w+)+$")
DOTTED = re.compile(r"^[A-Za-z]\w*(?:\.\w+)+$")


def strip_comments(text, suffix):
    if suffix == ".py":
        return re.sub(r"#[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = {}  # path -> code without comments
        for top in CODE_DIRS:
            for path in (root / top).rglob("*"):
                if path.is_file() and path.suffix in CODE_SUFFIXES and path.resolve() != Path(__file__).resolve():
                    raw = path.read_text(encoding="utf-8", errors="replace")
                    self.files[path] = strip_comments(raw, path.suffix)
        self.names = set()
        cmake = []
        for folder, subfolders, names in os.walk(root):
            # Build folders and the repository's own data are not the tree.
            subfolders[:] = [d for d in subfolders if not d.startswith(("build", ".git"))]
            self.names.update(names)
            self.names.update(subfolders)
            for name in names:
                if name in ("CMakeLists.txt", "CMakePresets.json"):
                    cmake.append((Path(folder) / name).read_text(encoding="utf-8", errors="replace"))
        self.cmake = "\n".join(cmake)

    def has_word(self, word, texts=None):
        pattern = re.compile(rf"(?<![\w]){re.escape(word)}(?![\w])")
        return any(pattern.search(t) for t in (texts if texts is not None else self.files.values()))

    def declaring(self, scope):
        """Files that declare `scope` as a class, struct, enum or namespace, and their siblings."""
        pattern = re.compile(rf"\b(?:class|struct|enum(?:\s+class)?|namespace)\s+(?:{IDENT}::)*{re.escape(scope)}\b(?!\s*;)")
        found = [p for p, t in self.files.items() if pattern.search(t)]
        siblings = set(found)
        for p in found:
            for other in (p.with_suffix(".h"), p.with_suffix(".cpp")):
                if other in self.files:
                    siblings.add(other)
        return [self.files[p] for p in siblings]

    def problem(self, quoted):
        name = quoted.strip()
        if call := CALL.match(name):
            name = call.group(1)  # a call: the function
        elif " " in name:
            name = name.split()[0]  # a command: the program, when it is a path
            if "/" not in name:
                return None
        if name in OUTSIDE_NAMES:
            return None
        if name.startswith(("build/", "build-")):
            return None  # made by a build
        if "/" in name and PATH.match(name):
            return None if (self.root / name).exists() else "no such path"
        if FILE_NAME.match(name):
            return None if name in self.names else "no such file"
        if HYPHENATED.match(name):  # a program, a script or a preset
            return None if name in self.names or name in self.cmake else "no such file or target"
        if DOTTED.match(name):  # a logging category, a QML module
            return None if any(name in t for t in self.files.values()) or name in self.cmake else "not in the code"
        if QUALIFIED.match(name):
            *scopes, member = name.split("::")
            if self.has_word(name):
                return None
            for scope in scopes:
                if not self.has_word(scope):
                    return f"no {scope}"
            texts = self.declaring(scopes[-1])
            if not texts:
                return f"{scopes[-1]} is declared nowhere"
            return None if self.has_word(member, texts) else f"{scopes[-1]} has no {member}"
        if PLAIN.match(name):
            if self.has_word(name) or self.has_word(name, [self.cmake]):
                return None
            return "not in the code"
        return None  # not a name: a text, an expression, a pattern


def main():
    root = Path(sys.argv[1]).resolve()
    map_file = Path(sys.argv[2]) if len(sys.argv) > 2 else root / "docs" / "architecture.md"
    tree = Tree(root)
    problems = []
    for number, line in enumerate(map_file.read_text(encoding="utf-8").splitlines(), 1):
        for quoted in re.findall(r"`([^`]+)`", line):
            why = tree.problem(quoted)
            if why:
                problems.append(f"{map_file.name}:{number}: `{quoted}`: {why}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} names in the map do not exist in the tree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
