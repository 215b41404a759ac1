"""The guests' console protocol as guest/console.sh defines it: each line the
host reads is TAG WORDS..., TAG one of that file's TAGS. Each tag is this
module's attribute of its name (console.MARK == "MARK"), and only a tag
console.sh declares is one: a check that reads a tag the guests no longer
write fails at once."""
import os
import re

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "guest", "console.sh")


def declared_tags():
    with open(SOURCE) as f:
        found = re.findall(r"^TAGS='([A-Z ]+)'$", f.read(), re.M)
    if len(found) != 1:
        raise SystemExit("%s: expected one TAGS='...' line, found %d" % (SOURCE, len(found)))
    return tuple(found[0].split())


TAGS = declared_tags()


def tag(name):
    """name, if console.sh declares it a tag."""
    if name not in TAGS:
        raise AttributeError("%s is not a tag of %s" % (name, SOURCE))
    return name


def __getattr__(name):
    return tag(name)


def line_of(raw):
    """A console line as read: the firmware's terminal codes and the kernel's
    last words may share the line with the first mark."""
    line = raw.decode(errors="replace").rstrip()
    mark = tag("MARK") + " "
    if mark in line and not line.startswith(tag("TRACE") + " "):
        line = line[line.index(mark):]
    return line


def said(lines, name):
    """The rest of each line ((time, line) in lines) that begins with tag name."""
    prefix = tag(name) + " "
    return [l.split(None, 1)[1] for _, l in lines if l.startswith(prefix) and len(l.split()) > 1]


# A record's line: the task (its command's name, -PID, [its processor]),
# then the stamp and the function, with a mark's line after tracing_mark_write.
RECORD_TASK = re.compile(r"\s*(.+?)-\d+\s+\[\d+\]")
RECORD_EVENT = re.compile(r"\s(\d+\.\d+): (\w+)(?:: (.*))?")


def records(lines):
    """(guest seconds, task, event) for keepalives and marks from the
    function tracer's record: the task is the command's name of the process
    that called, or None where the line shows none; an event is the
    function's name, or a mark's line."""
    out = []
    prefix = tag("TRACE") + " "
    for _, l in lines:
        m = l.startswith(prefix) and RECORD_EVENT.search(l)
        if m:
            task = RECORD_TASK.match(l, len(prefix))
            out.append((float(m.group(1)), task.group(1) if task else None,
                        m.group(3) if m.group(2) == "tracing_mark_write" else m.group(2)))
    return out


def trace(lines):
    """(guest seconds, event) of each of records(lines)."""
    return [(t, event) for t, _, event in records(lines)]


def mark_of(event):
    """The name of a mark in the tracer's record (MARK NAME [KEY=VALUE...]), or None."""
    words = (event or "").split()
    return words[1] if len(words) > 1 and words[0] == tag("MARK") else None
