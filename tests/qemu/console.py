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


def trace(lines):
    """(guest seconds, event) for keepalives and marks from the function
    tracer's record: an event is the function's name, or a mark's line."""
    out = []
    prefix = tag("TRACE") + " "
    for _, l in lines:
        m = l.startswith(prefix) and re.search(r"\s(\d+\.\d+): (\w+)(?:: (.*))?", l)
        if m:
            out.append((float(m.group(1)), m.group(3) if m.group(2) == "tracing_mark_write" else m.group(2)))
    return out


def mark_of(event):
    """The name of a mark in the tracer's record (MARK NAME [KEY=VALUE...]), or None."""
    words = (event or "").split()
    return words[1] if len(words) > 1 and words[0] == tag("MARK") else None
