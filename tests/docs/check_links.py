# SPDX-License-Identifier: MIT
"""Checks the README and the guides in doc/ as a reader would meet them:
every relative link leads to a file of the tree, and a link to a heading
(file.md#heading) to a heading that the file has; the README stays short
enough to read in a few minutes. Prints every broken link and exits 1."""

import os
import re
import sys

SOURCE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
README_LINES = 160

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
CODE_SPAN = re.compile(r"`[^`]*`")


def prose_lines(path):
    """The lines of a Markdown file outside code blocks, code spans removed."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if fenced or line.startswith("    "):
                continue
            yield number, CODE_SPAN.sub("", line)


def anchors(path):
    """The anchors that GitHub gives the headings of a Markdown file."""
    found = set()
    for _, line in prose_lines(path):
        match = re.match(r"#+\s+(.*?)\s*$", line)
        if match:
            found.add(re.sub(r"[^\w\- ]", "", match.group(1).lower()).replace(" ", "-"))
    return found


def broken_links(path):
    folder = os.path.dirname(path)
    for number, line in prose_lines(path):
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue
            name, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(folder, name)) if name else path
            if not os.path.exists(resolved):
                yield "%s:%d: %s: no such file" % (path, number, target)
            elif anchor and resolved.endswith(".md") and anchor not in anchors(resolved):
                yield "%s:%d: %s: no such heading" % (path, number, target)


def main():
    doc = os.path.join(SOURCE, "doc")
    pages = [os.path.join(SOURCE, "README.md")] + sorted(
        os.path.join(doc, name) for name in os.listdir(doc) if name.endswith(".md"))
    faults = [fault for page in pages for fault in broken_links(page)]
    with open(pages[0], encoding="utf-8") as f:
        lines = sum(1 for _ in f)
    if lines > README_LINES:
        faults.append("%s: %d lines, more than %d" % (pages[0], lines, README_LINES))
    for fault in faults:
        print(fault)
    print("%d pages checked, %d faults" % (len(pages), len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
