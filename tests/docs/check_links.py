#!/usr/bin/env python3
"""The links between README.md and the files in docs/.

Usage: check_links.py REPOSITORY
Fails (exit status 1, one line per fault) on a link to a file that is not
in the repository, to a #anchor that no heading of its file makes, and on a
file in docs/ that no link from README.md leads to, directly or through
other documents. Web addresses are not followed. Anchors are made as GitHub
makes them: the heading's text in lower case, without punctuation, spaces
as hyphens, a repeated one numbered -1, -2, ...
"""
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]*)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(text):
    """(number, line) of the lines outside code blocks and with code spans
    blanked, where a link would be rendered as one."""
    fenced = False
    previous_blank = True
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        indented = line.startswith("    ") and previous_blank
        previous_blank = not line.strip() or (indented and previous_blank)
        if fenced or indented:
            continue
        yield number, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def slug(heading):
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.lower())
    return text.replace(" ", "-")


def anchors(text):
    made, seen = set(), {}
    fenced = False
    for line in text.splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        m = HEADING.match(line)
        if fenced or not m:
            continue
        base = slug(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        made.add(base if n == 0 else f"{base}-{n}")
    return made


def documents(root):
    docs = os.path.join(root, "docs")
    names = ["README.md"] + sorted(os.path.join("docs", f) for f in os.listdir(docs) if f.endswith(".md")) \
        if os.path.isdir(docs) else ["README.md"]
    return names


def faults(root):
    root = os.path.realpath(root)
    found = []
    linked = {}
    texts = {}
    for name in documents(root):
        with open(os.path.join(root, name), encoding="utf-8") as f:
            texts[name] = f.read()
    for name, text in texts.items():
        targets = linked.setdefault(name, set())
        for number, line in prose_lines(text):
            for target in LINK.findall(line):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # https:, mailto:
                    continue
                where = f"{name}:{number}: ({target})"
                path, _, anchor = target.partition("#")
                full = os.path.realpath(os.path.join(root, os.path.dirname(name), path)) if path \
                    else os.path.join(root, name)
                if os.path.commonpath([root, full]) != root:
                    found.append(f"{where} leads out of the repository")
                    continue
                if not os.path.exists(full):
                    found.append(f"{where} names a file that is not there")
                    continue
                relative = os.path.relpath(full, root)
                targets.add(relative)
                if anchor:
                    if not full.endswith(".md") or os.path.isdir(full):
                        found.append(f"{where} has an anchor into a file that is not Markdown")
                        continue
                    if relative not in texts:
                        with open(full, encoding="utf-8") as f:
                            texts_of_target = f.read()
                    else:
                        texts_of_target = texts[relative]
                    if anchor not in anchors(texts_of_target):
                        found.append(f"{where} names an anchor that no heading of {relative} makes")
    reached, todo = {"README.md"}, ["README.md"]
    while todo:
        for target in linked.get(todo.pop(), ()):
            if target in texts and target not in reached:
                reached.add(target)
                todo.append(target)
    found += [f"{name}: no link from README.md leads here" for name in texts if name not in reached]
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = faults(sys.argv[1])
    for fault in found:
        print(f"docs: {fault}", file=sys.stderr)
    print(f"docs: {len(documents(os.path.realpath(sys.argv[1])))} documents, {len(found)} fault(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
