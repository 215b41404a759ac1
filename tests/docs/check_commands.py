#!/usr/bin/env python3
"""README.md's two commands, where a reader of its first screen finds them.

Usage: check_commands.py REPOSITORY
Fails (exit status 1, one line per fault) unless the first code block of
README.md lies within its first 30 lines and holds exactly the commands
./run and ./test, in that order, each with no argument, and each an
executable file of the repository.
"""
import os
import sys

COMMANDS = ["./run", "./test"]
LINES = 30


def first_block(lines):
    """(number, command) of each line of the first indented code block, its
    comment after '#' left off."""
    block = []
    previous_blank = True
    for number, line in enumerate(lines, 1):
        if line.startswith("    ") and (previous_blank or block):
            block.append((number, line.split("#", 1)[0].strip()))
        elif block:
            break
        previous_blank = not line.strip()
    return block


def faults(root):
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        lines = f.read().splitlines()
    block = first_block(lines)
    found = []
    if not block:
        return ["README.md has no code block"]
    last = block[-1][0]
    if last > LINES:
        found.append(f"README.md:{last}: the commands end past line {LINES}")
    commands = [command for _, command in block]
    if commands != COMMANDS:
        found.append(f"README.md:{block[0][0]}: the commands are {commands}, not {COMMANDS}")
    for command in COMMANDS:
        path = os.path.join(root, command)
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            found.append(f"{command} is not an executable file of the repository")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = faults(sys.argv[1])
    for fault in found:
        print(f"docs: {fault}", file=sys.stderr)
    print(f"docs: README.md's commands, {len(found)} fault(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
