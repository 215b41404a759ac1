#!/usr/bin/env python3
"""The notices and the README a user reads in the packages.

  notices.py zip WDGKEEPER.zip         the Windows zip
  notices.py copyright COPYRIGHT_FILE  a Debian package's copyright

In the zip: README.txt and every text in licences/ has CRLF line ends (an
older Notepad shows LF-only text as one line); no text names a file under
/usr/share, which a Windows machine lacks; every licences\\NAME.txt that a
text refers to is in the zip. In a Debian copyright: every licence text it
refers to in /usr/share/common-licenses is on this machine.
Prints each fault and exits 1 if there is one.
"""
import os
import re
import sys
import zipfile

REFERENCE = re.compile(r"licences\\([^\\\r\n]*?\.txt)")
COMMON = re.compile(r"/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]")


def zip_texts(path):
    """{name inside the top folder: bytes} of the zip's text files."""
    with zipfile.ZipFile(path) as archive:
        names = [n for n in archive.namelist() if not n.endswith("/")]
        tops = {n.split("/", 1)[0] for n in names}
        if len(tops) != 1:
            return None, [f"{path}: {len(tops)} top folders, not one: {sorted(tops)}"]
        top = tops.pop() + "/"
        return {n[len(top):]: archive.read(n) for n in names if n.lower().endswith(".txt")}, []


def check_zip(path):
    texts, faults = zip_texts(path)
    if texts is None:
        return faults
    if "README.txt" not in texts:
        faults.append("no README.txt beside wdgkeeper.exe")
    licences = {n[len("licences/"):] for n in texts if n.startswith("licences/")}
    if "README.txt" not in licences:
        faults.append("no licences/README.txt")
    for name, data in sorted(texts.items()):
        if name != "README.txt" and not name.startswith("licences/"):
            continue
        bare = data.replace(b"\r\n", b"").count(b"\n")
        if not data.strip():
            faults.append(f"{name} is empty")
        elif bare or not data.endswith(b"\r\n"):
            faults.append(f"{name}: {bare} line(s) end in LF alone; every line must end in CRLF")
        text = data.decode("utf-8", errors="replace")
        for linux in sorted(set(re.findall(r"/usr/share/[^\s'`\"),]*", text))):
            faults.append(f"{name} refers to {linux}, which a Windows user does not have")
        for cited in sorted(set(REFERENCE.findall(text))):
            if cited not in licences:
                faults.append(f"{name} refers to licences\\{cited}, which the zip lacks")
        left = re.findall(r"@WDG_\w*@", text)
        if left:
            faults.append(f"{name} has a placeholder left: {left}")
    return faults


def check_copyright(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    if not text.strip():
        return [f"{path} is empty"]
    return [f"{path} refers to {cited}, which this machine lacks"
            for cited in sorted(set(COMMON.findall(text))) if not os.path.isfile(cited)]


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("zip", "copyright"):
        print(__doc__, file=sys.stderr)
        return 2
    kind, path = sys.argv[1:]
    faults = check_zip(path) if kind == "zip" else check_copyright(path)
    for fault in faults:
        print(f"notices: {fault}", file=sys.stderr)
    print(f"notices: {path}: {'FAILED' if faults else 'ok'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
