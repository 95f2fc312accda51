#!/usr/bin/env python3
"""Cases of check_map.py on a small tree of its own: what the code defines is found wherever a
line puts it, and a name the code lacks is reported."""

import sys
import tempfile
import unittest
from pathlib import Path

# Run from the source tree: no bytecode cache left in it.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_map  # noqa: E402

FILES = {
    "src/a/Probe.h": """
struct Probe {
    const char *home = "https://example.org"; int afterUrl() const;
    char quote = '"'; int afterQuoteChar() const;
    static constexpr long kLimit = 25'165'824; // Probe::inComment
    // int commentedOut() const;
    /* int blockCommentedOut() const; */
};
""",
    "src/a/Filters.cpp": """
const char *audioFilter = "audio/*";
int afterMimePattern() { return 1; }
const char *image = "image/*"; // ends */ here
""",
    "src/a/View.qml": """
Item { property string site: 'http://example.org'; function afterQmlUrl() {} }
""",
    "tests/a/tool.py": """
URL = "http://example.org#top"; def after_python_url(): pass
""",
}

CASES = [
    # name in the map, whether the check accepts it
    ("Probe::afterUrl", True),
    ("Probe::afterQuoteChar", True),
    ("afterMimePattern", True),
    ("afterQmlUrl", True),
    ("after_python_url", True),
    ("src/a/Filters.cpp", True),
    ("commentedOut", False),
    ("blockCommentedOut", False),
    ("Probe::missing", False),
    ("MissingType", False),
    ("src/a/Missing.cpp", False),
]


class CheckMapTest(unittest.TestCase):
    def test_names(self):
        with tempfile.TemporaryDirectory() as root:
            for path, text in FILES.items():
                (Path(root) / path).parent.mkdir(parents=True, exist_ok=True)
                (Path(root) / path).write_text(text, encoding="utf-8")
            tree = check_map.Tree(Path(root))
            for name, accepted in CASES:
                with self.subTest(name=name):
                    problem = tree.problem(name)
                    self.assertEqual(problem is None, accepted, problem)


if __name__ == "__main__":
    unittest.main()
