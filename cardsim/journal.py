#!/usr/bin/env python3
"""Reads the simulated card's journal for the scripts, as JournalReader.cpp
does for the C++ tests. Journal.h describes the lines; change both together.

As a module: read(path) gives Entry objects. As a command, for shell scripts:

  journal.py count JOURNAL EVENT [--failed] [--field KEY=VALUE]
      how many EVENT lines (only failed calls; only with that field value)
  journal.py field JOURNAL EVENT KEY
      KEY's value on the last EVENT line, empty when there is none
  journal.py calls JOURNAL
      the card calls in order, as NAME:RESULT separated by spaces
  journal.py dump JOURNAL
      every entry as read, one a line: NS NAME RESULT|- KEY=VALUE... (sorted)
"""

import re
import sys

NS_PER_SECOND = 1_000_000_000

# Events.
SET_TIMEOUT = "WDGSetTimeout"
READ_STATUS = "WDGReadStatus"
SET_RESET_DURATION = "WDGSetResetDuration"
QUERY_CARD_ID = "QueryCardID"
START = "WDGStart"
PET = "WDGPet"
READ_TEMP = "WDGReadTemp"
STOP = "WDGStop"
LOAD = "load"
UNLOAD = "unload"
SCENARIO_ERROR = "scenario-error"
CRASH = "crash"
THROW = "throw"
STALL = "stall"
EXPIRED = "expired"

# The card calls, the events that carry a result.
CALLS = (SET_TIMEOUT, READ_STATUS, SET_RESET_DURATION, QUERY_CARD_ID, START, PET, READ_TEMP, STOP)

# Fields.
CARD = "card"
REQUESTED = "requested"
IN_FORCE = "inforce"
STATUS = "status"
DURATION = "duration"
ID = "id"
READS = "reads"
UNLOGGED = "unlogged"
PID = "pid"
RUNNING = "running"
MS = "ms"
DEADLINE = "deadline"
LAST_PET = "lastpet"
OWNER = "owner"
TIMED = "timed"

# Values of the words that name an operation (crash, stall) and of owner.
OP_PET = "pet"
OP_TEMP = "temp"
OWNER_RUNNING = "running"
OWNER_GONE = "gone"

RESULT_MARK = "->"


def unescape(text):
    """Free text as it was before the card escaped it (each \\xHH a byte)."""
    return re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  text.encode("ascii", "replace")).decode("utf-8", "replace")


class Entry:
    """One line: ns, name, fields (dict of strings), code (the result of a
    card call, else None) and text (the rest of the line after the name; the
    free text of scenario-error unescaped)."""

    def __init__(self, ns, name, fields, code, text):
        self.ns = ns
        self.name = name
        self.fields = fields
        self.code = code
        self.text = text

    def seconds(self):
        return self.ns / NS_PER_SECOND

    def field(self, key):
        return self.fields.get(key, "")

    def __repr__(self):
        return f"Entry({self.ns} {self.name} {self.text})"


def parse_line(line):
    """The entry of one line; None when it has no time and name."""
    words = line.split(None, 2)
    if len(words) < 2:
        return None
    try:
        ns = int(words[0])
    except ValueError:
        return None
    name = words[1]
    text = words[2].rstrip("\n") if len(words) > 2 else ""
    fields, code = {}, None
    # The parser's message is free text, escaped: it has no fields to read.
    if name == SCENARIO_ERROR:
        text = unescape(text)
    else:
        rest = text.split()
        i = 0
        while i < len(rest):
            word = rest[i]
            if word == RESULT_MARK:
                if i + 1 < len(rest) and rest[i + 1].isdigit():
                    code = int(rest[i + 1])
                    i += 1
            elif "=" in word:
                key, value = word.split("=", 1)
                fields[key] = value
            i += 1
    return Entry(ns, name, fields, code, text)


def read(path):
    """Every well-formed line of the file, in order; empty when there is none
    or the file is not there."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    return [e for e in map(parse_line, lines) if e is not None]


def is_call(name):
    """Whether name is one of the card calls, the events that carry a result."""
    return name in CALLS


def call_names(entries):
    """Only the card calls, in order, by name."""
    return [e.name for e in entries if is_call(e.name)]


def only(entries, name):
    """The entries named name alone, in order."""
    return [e for e in entries if e.name == name]


def _main(argv):
    usage = "usage: journal.py count|field|calls JOURNAL ... (see the top of journal.py)"
    if len(argv) < 3:
        print(usage, file=sys.stderr)
        return 2
    command, entries = argv[1], read(argv[2])
    if command == "count" and len(argv) >= 4:
        chosen = only(entries, argv[3])
        options = argv[4:]
        while options:
            option = options.pop(0)
            if option == "--failed":
                chosen = [e for e in chosen if e.code not in (None, 0)]
            elif option == "--field" and options:
                key, _, value = options.pop(0).partition("=")
                chosen = [e for e in chosen if e.field(key) == value]
            else:
                print(usage, file=sys.stderr)
                return 2
        print(len(chosen))
    elif command == "field" and len(argv) == 5:
        chosen = only(entries, argv[3])
        print(chosen[-1].field(argv[4]) if chosen else "")
    elif command == "dump" and len(argv) == 3:
        for e in entries:
            fields = "".join(f" {k}={v}" for k, v in sorted(e.fields.items()))
            print(f"{e.ns} {e.name} {'-' if e.code is None else e.code}{fields}")
    elif command == "calls" and len(argv) == 3:
        print(" ".join(f"{e.name}:{e.code}" for e in entries if is_call(e.name)))
    else:
        print(usage, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(_main(sys.argv))
