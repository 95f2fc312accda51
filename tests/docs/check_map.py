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
# This check and its own test (their fixtures name code that does not exist) are not the tree.
HERE = Path(__file__).resolve().parent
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


# Strings are read whole, so that a `//` or `/*` inside one ("https://…", "audio/*") starts no
# comment; only the comments are dropped.
STRING = r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
C_TOKENS = re.compile(rf"{STRING}|//[^\n]*|/\*.*?\*/", re.S)
PY_TOKENS = re.compile(rf"{STRING}|#[^\n]*")


def strip_comments(text, suffix):
    tokens = PY_TOKENS if suffix == ".py" else C_TOKENS
    return tokens.sub(lambda m: m.group(0) if m.group(0)[0] in "\"'" else " ", text)


class Tree:
    def __init__(self, root):
        self.root = root
        self.files = {}  # path -> code without comments
        for top in CODE_DIRS:
            for path in (root / top).rglob("*"):
                if path.is_file() and path.suffix in CODE_SUFFIXES and path.resolve().parent != HERE:
                    raw = path.read_text(encoding="utf-8", errors="replace")
                    self.files[path] = strip_comments(raw, path.suffix)
        self.file_words = {p: set(re.findall(r"\w+", t)) for p, t in self.files.items()}
        self.words = set().union(*self.file_words.values())
        # Every run of a qualified name as written (`a::B::c` gives `a::B`, `B::c`, `a::B::c`).
        self.qualified = set()
        for text in self.files.values():
            for chain in set(re.findall(rf"{IDENT}(?:\s*::\s*{IDENT})+", text)):
                parts = [part.strip() for part in chain.split("::")]
                for i in range(len(parts)):
                    for j in range(i + 2, len(parts) + 1):
                        self.qualified.add("::".join(parts[i:j]))
        declaration = re.compile(rf"\b(?:class|struct|enum(?:\s+class)?|namespace)\s+(?:{IDENT}::)*({IDENT})\b(?!\s*;)")
        self.declared = {}
        for p, text in self.files.items():
            for scope in declaration.findall(text):
                self.declared.setdefault(scope, set()).add(p)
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
        self.cmake_words = set(re.findall(r"[\w-]+", self.cmake)) | set(re.findall(r"\w+", self.cmake))

    def has_word(self, word):
        return word in (self.qualified if "::" in word else self.words)

    def declaring(self, scope):
        """The words of the files that declare `scope` as a class, struct, enum or namespace, and
        of the files beside them."""
        found = self.declared.get(scope, set())
        siblings = {other for p in found for other in (p, p.with_suffix(".h"), p.with_suffix(".cpp")) if other in self.files}
        return [self.file_words[p] for p in siblings]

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
            return None if any(member in words for words in texts) else f"{scopes[-1]} has no {member}"
        if PLAIN.match(name):
            if self.has_word(name) or name in self.cmake_words:
                return None
            return "not in the code"
        return None  # not a name: a text, an expression, a pattern


def main():
    root = Path(sys.argv[1]).resolve()
    map_file = Path(sys.argv[2]) if len(sys.argv) > 2 else root / "docs" / "architecture.md"
    tree = Tree(root)
    problems = []
    text = map_file.read_text(encoding="utf-8")
    # Fenced blocks are pictures of the tree, not names; the lines they take are kept.
    text = re.sub(r"^```.*?^```", lambda block: "\n" * block.group(0).count("\n"), text, flags=re.S | re.M)
    for quoted in re.finditer(r"`([^`]+)`", text):
        why = tree.problem(" ".join(quoted.group(1).split()))
        if why:
            number = text.count("\n", 0, quoted.start()) + 1
            problems.append(f"{map_file.name}:{number}: `{quoted.group(1)}`: {why}")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} names in the map do not exist in the tree")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
