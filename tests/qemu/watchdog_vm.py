#!/usr/bin/env python3
"""The Linux watchdog card library and the real program on Debian's kernel
under QEMU, on four kernel watchdog drivers: QEMU's emulated i6300esb (in
the kernel's common watchdog layer) and ib700 (an older driver outside it),
whose expiry action is set to report, not reset, and the kernel's softdog
with soft_noboot=1, whose expiries are read from the kernel log; and softdog
with nowayout=1; and the kernel's ipmi_watchdog on QEMU's simulated BMC
(outside the common layer, announcing no options, stopping only after a
'V'), whose expiry resets the guest. The guests run in parallel.

Each guest is booted from one initramfs (initramfs.py) built from Debian's
kernel and busybox packages, the program with its Qt libraries and the
offscreen platform plugin, this library, and a driver of its eight calls for
what the program cannot show (the stop's code). The runs whose memo is read
have this machine's Xvfb and Qt's xcb platform, and a reader that copies the
memo out of the window (MemoReader.cpp). The kernel's function tracer
records every keepalive the driver receives.

With CMAKE and BUILD, two guests more (udev-softdog, udev-i6300esb) run
Debian's own systemd-udevd (the udev package's, with its rules) and the
installed tree of BUILD (cmake --install), as the Debian package puts it:
its udev rule, its postinst and postrm, and the installed program run by a
member of the group and by a user outside it; see guest/udev.sh.

One guest (i6300esb-reset) is reset by its watchdog and boots again; see
guest/reset-boot.sh.

Three guests sleep (S3) on i6300esb and are woken by the host over QMP: one
told by STANDIN, a stand-in for logind on a system bus of DBUS_DAEMON's, two
not told, asleep 4 s and 0.2 s; see guest/sleep-steps.sh. GCC builds
their reader of the clocks (clocks.c), static.

The guests' shell is in guest/: init.sh, their /init, runs the steps of the
guest's script there; what it prints for the checks follows the console's
protocol of guest/console.sh, which console.py reads.

Each guest is one row of GUESTS: its set-up (QEMU's devices, the modules,
the traced functions, the script) and what it expects, checks that report()
runs in the row's order.

    watchdog_vm.py PROGRAM DRIVER LIBRARY STANDIN DBUS_DAEMON GCC MEMO_READER WORKDIR [CMAKE BUILD]
"""
import concurrent.futures
import dataclasses
import functools
import glob
import json
import os
import re
import shlex
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time
import types

sys.dont_write_bytecode = True  # nothing written into the source tree
import console  # noqa: E402
import initramfs  # noqa: E402

PROGRAM_TIMEOUT_S = 8.0  # the program asks for 8 s
DRIVER_TIMEOUT_S = 2.0   # the small driver asks for 2 s
XKB_DATA = "/usr/share/X11/xkb"
SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
LSAN_SUPPRESSIONS = os.path.join(SOURCE_DIR, "..", "lsan.supp")
# The guests' own files: init.sh (their /init), the scripts of their steps,
# the helpers those source and their data, all in the guests' /guest.
GUEST_DIR = os.path.join(SOURCE_DIR, "guest")
# The kernel's watchdog core, which every driver's module needs, loaded first.
CORE_MODULES = (("watchdog", ""),)
# What drivers say on a close that leaves the card running.
UNEXPECTED_CLOSE = ("unexpectedly", "did not stop", "Unexpected close")

TERM_WAIT_S = 10  # term() waits up to 10 s for the program to go
# From QEMU's start to the first mark, and from the last step to the
# power-off: the first mark came 8 to 9 s after the start here, five guests
# at once under software emulation; the rest is room for a loaded host.
BOOT_S = 60
# The longest the guest's program() waits for the program's window.
PROGRAM_UP_S = 60
# The longest wdg_memo waits for the window and its line.
MEMO_S = 60


def script_seconds(script, assigned=None):
    """The longest a guest's steps take: its sleeps, the small driver's pets,
    each orderly stop's wait for the program and each give-up, in its
    script's file and in the files of steps it sources; the helpers of
    steps.sh count at their calls. assigned: the numbers the files set so
    far ({NAME: seconds})."""
    assigned = {} if assigned is None else assigned

    def seconds(word):
        word = word.strip('"')
        if word.startswith("$"):
            name = word.strip("${}")
            if name not in assigned:
                raise SystemExit("%s: cannot count %s, which no file before it sets" % (script, word))
            return assigned[name]
        return float(word)

    total = 0.0
    with open(os.path.join(GUEST_DIR, script)) as f:
        lines = f.read().splitlines()
    for words in (line.split() for line in lines):
        number = re.fullmatch(r"([A-Z_]+)=([0-9.]+)", words[0]) if len(words) == 1 else None
        if number:
            assigned[number.group(1)] = float(number.group(2))
        elif words[:1] == ["."] and words[1] != "/guest/steps.sh":
            total += script_seconds(os.path.relpath(words[1], "/guest"), assigned)
        if words[:1] in (["xprogram"], ["xrun_as"]):
            total += PROGRAM_UP_S
        elif words[:1] == ["memo"]:
            total += MEMO_S
        if words[:1] == ["sleep"]:
            total += seconds(words[1])
        elif words[:2] == ["driver", "pet"]:
            total += seconds(words[2])
        elif words[:1] == ["term"]:
            total += TERM_WAIT_S
        elif words[:1] == ["within"]:
            total += seconds(words[1])
        elif words[:1] == ["program"]:
            total += PROGRAM_UP_S
    return total


# --- The guests' image -----------------------------------------------------------
def install_tree(cmake, build, workdir):
    """The build's installed tree under /usr, as the package holds it: (tree, build)."""
    tree = os.path.join(workdir, "installed")
    shutil.rmtree(tree, ignore_errors=True)
    subprocess.run([cmake, "--install", build, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=tree),
                   stdout=subprocess.DEVNULL, check=True)
    return tree, build


def package_rule(tree):
    """The package's udev rule: (file name, the group it names)."""
    rules = glob.glob(os.path.join(tree, "usr", "lib", "udev", "rules.d", "*.rules"))
    if len(rules) != 1:
        raise SystemExit("expected one udev rule in the installed tree, found %s" % rules)
    group = re.search(r'GROUP="([^"]+)"', open(rules[0]).read()).group(1)
    return rules[0], group


def env_of(g, rule):
    """The guest's env file, which init.sh reads: its script, its modules
    (one a line, with their parameters) and the functions its tracer records;
    for the udev guests also the package's rule (file name, group)."""
    env = dict(SCRIPT=g.script, MODULES="\n".join("%s %s" % m for m in CORE_MODULES + g.modules),
               TRACED=" ".join(g.pings + g.traced))
    if g.installed:
        env.update(RULE=os.path.basename(rule[0]), GROUP=rule[1])
    return "".join("%s=%s\n" % (k, shlex.quote(v)) for k, v in env.items())


def guest_file(name):
    """A file of guest/ as the image holds it: (mode, data), executable as in the tree."""
    path = os.path.join(GUEST_DIR, name)
    return (0o100755 if os.access(path, os.X_OK) else 0o100644), initramfs.read(path)


def static_helper(gcc, workdir, source):
    """A helper of the guests' in C, built static."""
    out = os.path.join(workdir, os.path.splitext(os.path.basename(source))[0])
    subprocess.run([gcc, "-static", "-O2", "-Wall", "-Wextra", "-Werror", "-o", out, source], check=True)
    return out


def sleep_files(files, workdir, standin, dbus_daemon, gcc):
    """Adds the sleeping guests' files; returns the binaries whose libraries they need."""
    read = initramfs.read
    clocks = static_helper(gcc, workdir, os.path.join(SOURCE_DIR, "clocks.c"))
    files["/wdg_clocks"] = (0o100755, read(clocks))
    files["/wdg_logind_standin"] = (0o100755, read(standin))
    files["/usr/bin/dbus-daemon"] = (0o100755, read(dbus_daemon))
    # dbus-daemon looks its user up; the udev guests' files name root too.
    files["/etc/passwd"] = (0o100644, b"root:x:0:0:root:/root:/bin/sh\n")
    files["/etc/group"] = (0o100644, b"root:x:0:\n")
    return [standin, dbus_daemon]


def udev_files(files, workdir, installed, rule):
    """Adds the udev guests' files; returns the binaries whose libraries they need."""
    tree, build = installed
    read = initramfs.read
    udir = initramfs.package(workdir, "udev_*.deb", "udev", ["./bin/udevadm", "./lib/udev/rules.d/*"])
    udevadm = os.path.join(udir, "bin", "udevadm")
    files["/bin/udevadm"] = (0o100755, read(udevadm))
    files["/lib/systemd/systemd-udevd"] = (0o120777, b"/bin/udevadm")  # udevadm is udevd by that name
    for r in glob.glob(os.path.join(udir, "lib", "udev", "rules.d", "*.rules")):
        files["/lib/udev/rules.d/" + os.path.basename(r)] = (0o100644, read(r))
    files["/pkg/" + os.path.basename(rule)] = (0o100644, read(rule))
    for script in ("postinst", "postrm"):
        files["/pkg/" + script] = (0o100755, read(os.path.join(build, "packaging", script)))
    program = os.path.join(tree, "usr", "bin", "wdgkeeper")
    library = os.path.join(tree, "usr", "lib", "wdgkeeper", "linuxwdg", "libQUBWDG.so")
    files["/usr/bin/wdgkeeper"] = (0o100755, read(program))
    files["/usr/lib/wdgkeeper/linuxwdg/libQUBWDG.so"] = (0o100644, read(library))
    # Debian's own, which every Debian system has (debianutils, libc-bin).
    for tool in ("/usr/bin/ischroot", "/usr/bin/getent"):
        files[tool] = (0o100755, read(tool))
    files["/usr/sbin/addgroup"] = guest_file("addgroup.sh")
    files["/usr/sbin/adduser"] = guest_file("adduser.sh")
    files["/etc/passwd"] = (0o100644, b"root:x:0:0:root:/root:/bin/sh\n"
                            b"member:x:1000:1000::/tmp:/bin/sh\nstranger:x:1001:1001::/tmp:/bin/sh\n"
                            b"latecomer:x:1002:1002::/tmp:/bin/sh\n")
    files["/etc/group"] = (0o100644, b"root:x:0:\nmember:x:1000:\nstranger:x:1001:\nlatecomer:x:1002:\n")
    files["/etc/nsswitch.conf"] = (0o100644, b"passwd: files\ngroup: files\n")
    files["/etc/shells"] = (0o100644, b"/bin/sh\n")
    return [udevadm, program, "/usr/bin/ischroot", "/usr/bin/getent"]


def x_files(files, memo_reader):
    """Adds the guests' X server (Xvfb, with xkbcomp and the keyboard data it
    compiles its keymap from), Qt's xcb platform and the memo's reader;
    returns the binaries whose libraries they need."""
    binaries = [shutil.which(tool) for tool in ("Xvfb", "xkbcomp")]
    if None in binaries:
        raise SystemExit("the QEMU test needs Xvfb and xkbcomp (scripts/setup test)")
    for binary in binaries:
        files[binary] = (0o100755, initramfs.read(binary))
    for folder, _, names in os.walk(XKB_DATA):
        for n in names:
            path = os.path.join(folder, n)
            files[path] = ((0o120777, os.readlink(path).encode()) if os.path.islink(path)
                           else (0o100644, initramfs.read(path)))
    plugin = os.path.join(initramfs.QT_PLATFORMS, "libqxcb.so")
    files[plugin] = (0o100755, initramfs.read(plugin))
    files["/wdg_memo"] = (0o100755, initramfs.read(memo_reader))
    files["/guest/lsan.supp"] = (0o100644, initramfs.read(LSAN_SUPPRESSIONS))
    return binaries + [plugin, memo_reader]


def build_image(workdir, envs, program, driver, library, sleepers, memo_reader, installed, rule):
    """The kernel and the initramfs that boots each guest of envs ({guest: its env file})."""
    read = initramfs.read
    # Every module a row loads, once each, in the order the rows name them.
    modules = dict.fromkeys(m for g in GUESTS.values() for m, _ in CORE_MODULES + g.modules)
    kernel, module_files = initramfs.kernel(workdir, modules)
    bdir = initramfs.package(workdir, "busybox-static_*.deb", "busybox-static", ["./bin/busybox"])
    plugin = os.path.join(initramfs.QT_PLATFORMS, "libqoffscreen.so")
    files = {"/init": guest_file("init.sh"),
             "/bin/busybox": (0o100755, read(os.path.join(bdir, "bin", "busybox"))),
             "/opt/wdg/wdgkeeper": (0o100755, read(program)),
             "/wdg_carddriver": (0o100755, read(driver)),
             "/lib/wdg/libQUBWDG.so": (0o100755, read(library)),
             plugin: (0o100755, read(plugin))}
    for name, path in module_files.items():
        files["/lib/wdgmod/%s.ko" % name] = (0o100644, read(path))
    for name in os.listdir(GUEST_DIR):
        if name != "init.sh":
            files["/guest/" + name] = guest_file(name)
    binaries = [program, driver, library, plugin]
    binaries += sleep_files(files, workdir, *sleepers)
    binaries += x_files(files, memo_reader)
    if installed:
        binaries += udev_files(files, workdir, installed, rule[0])
    for name, env in envs.items():
        files["/guest/%s.env" % name] = (0o100644, env.encode())
    image = os.path.join(workdir, "initrd.cpio")  # uncompressed: the guests boot faster
    # The card library is in place already, where each guest's program looks for it.
    initramfs.write(image, files, binaries, skip=lambda guest_path: "libQUBWDG" in guest_path)
    return kernel, image


def boot(g, kernel, image, workdir):
    """Boots one guest; returns its console lines and expiries, in seconds since boot."""
    gdir = os.path.join(workdir, g.name)
    os.makedirs(gdir, exist_ok=True)
    qmp_path = os.path.join(gdir, "qmp.sock")
    if os.path.exists(qmp_path):
        os.unlink(qmp_path)
    # KVM only when asked for: nested under some hypervisors it hangs right
    # after the kernel is unpacked, without a word.
    kvm = os.environ.get("WDG_QEMU_KVM") == "1" and os.access("/dev/kvm", os.R_OK | os.W_OK)
    accel = ["-enable-kvm", "-cpu", "host"] if kvm else ["-accel", "tcg"]
    cmd = ["qemu-system-x86_64", *accel, "-m", "1024", "-nographic", *([] if g.reboots else ["-no-reboot"]),
           "-nodefaults", "-serial", "stdio", "-kernel", kernel, "-initrd", image,
           "-append", "console=ttyS0 panic=-1 loglevel=4 wdg=" + g.name,
           *g.qemu, "-action", "watchdog=" + ("reset" if g.reboots else "none"),
           "-qmp", "unix:%s,server=on,wait=off" % qmp_path]
    start = time.monotonic()
    vm = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    events, lines, resets, power = [], [], [], []
    wake_after = g.wake_after

    def read_console():
        for raw in vm.stdout:
            lines.append((time.monotonic() - start, console.line_of(raw)))

    def watch_qmp():
        for _ in range(200):
            if os.path.exists(qmp_path):
                break
            time.sleep(0.05)
        s = socket.socket(socket.AF_UNIX)
        s.connect(qmp_path)
        f = s.makefile("rw")
        f.readline()
        f.write(json.dumps({"execute": "qmp_capabilities"}) + "\n")
        f.flush()

        def send(command):
            try:
                s.sendall((json.dumps({"execute": command}) + "\n").encode())
            except OSError:  # QEMU has gone
                pass

        for line in f:
            msg = json.loads(line)
            if msg.get("event") == "WATCHDOG":
                events.append(time.monotonic() - start)
                # Answered with an NMI, which the guest's kernel logs with its
                # own stamp: the guest's clock, not the host's, times it.
                if g.expiry == "nmi":
                    send("inject-nmi")
            if msg.get("event") in ("SUSPEND", "WAKEUP"):
                power.append((time.monotonic() - start, msg["event"]))
                if msg["event"] == "SUSPEND" and wake_after:
                    wake = threading.Timer(wake_after, send, ["system_wakeup"])
                    wake.daemon = True
                    wake.start()
            # Under -no-reboot a reset ends QEMU, with this event.
            if msg.get("event") == "SHUTDOWN" and msg.get("data", {}).get("reason") == "guest-reset":
                resets.append(time.monotonic() - start)

    def read_qmp():
        try:
            watch_qmp()
        except Exception as e:  # the checks then report no events
            lines.append((time.monotonic() - start, "QMP reader stopped: %r" % e))

    console_reader = threading.Thread(target=read_console, daemon=True)
    console_reader.start()
    qmp = threading.Thread(target=read_qmp, daemon=True)
    qmp.start()
    try:
        vm.wait(timeout=script_seconds(g.script) + wake_after + BOOT_S * (2 if g.reboots else 1))
    except subprocess.TimeoutExpired:
        vm.kill()
        vm.wait()
    console_reader.join(5)
    qmp.join(5)  # its last events came before QEMU ended
    with open(os.path.join(gdir, "console.log"), "w") as f:
        f.writelines("%7.2f %s\n" % line for line in lines)
    if g.expiry == "log":
        events = [t for t, l in lines if "softdog: Triggered - Reboot ignored" in l]
    if g.expiry == "reset":
        events = resets
    return dict(lines=lines, expiries=events, power=power, wall=time.monotonic() - start, kvm=kvm)



class Checks:
    def __init__(self):
        self.failures, self.passed = [], 0

    def __call__(self, guest, ok, what):
        print(("ok   " if ok else "FAIL ") + "%-9s %s" % (guest, what))
        if ok:
            self.passed += 1
        else:
            self.failures.append((guest, what))


def kernel_stamp(line):
    """The guest kernel's time of a log line ([   12.345678] ...), or None."""
    m = re.search(r"\[\s*(\d+\.\d+)\]", line)
    return float(m.group(1)) if m else None


def trace_mark(trace, name):
    """The tracer's time of a mark, or None."""
    return next((t for t, e in trace if console.mark_of(e) == name), None)


def pets_between(trace, first, last):
    """Keepalive times from the first mark to the last, by the tracer's clock."""
    marks = {console.mark_of(e): t for t, e in trace if console.mark_of(e)}
    if first not in marks or last not in marks:
        return []
    return [t for t, e in trace if not console.mark_of(e) and marks[first] <= t <= marks[last]]



# --- What a guest's run shows, and its checks ---------------------------------
class View:
    """One guest's run as its checks read it: the console's lines, the marks
    by the console's clock, the programs' outputs and the tracer's events."""

    def __init__(self, run, group):
        self.run, self.group = run, group  # group: the package's, for the udev guests
        self.lines, self.expiries = run["lines"], run["expiries"]
        self.marks = {}
        for t, l in self.lines:
            if console.mark_of(l):
                self.marks.setdefault(console.mark_of(l), t)
        self.out = [l[len(console.OUT) + 1:] for _, l in self.lines if l.startswith(console.OUT + " ")]
        self.trace = console.trace(self.lines)

    def said(self, tag):
        """The rest of each console line that begins with tag."""
        return console.said(self.lines, tag)

    def output(self, name):
        """What the guest's program NAME wrote (its /tmp/NAME.out), line by line."""
        return [l[len(name) + 1:] for l in self.out if l.startswith(name + " ")]

    def keyed(self, tag):
        """{first word: second word, or ""} of the console lines that begin with tag."""
        return dict((l.split()[0], l.split()[1] if len(l.split()) > 1 else "") for l in self.said(tag))

    @functools.cached_property
    def asleep(self):
        """The sleeping guests' tracer: each smark's tracer time, clocks (ns)
        and sleeps entered, the entries into the sleep, the driver's calls."""
        marks = {}
        for t, e in self.trace:
            if console.mark_of(e) and "boot=" in e:
                fields = {k: int(n) for k, n in (w.split("=", 1) for w in e.split()[2:])}
                marks[e.split()[1]] = types.SimpleNamespace(t=t, **fields)
        suspended = [t for t, e in self.trace if e == "pm_suspend"]
        card = [(t, e) for t, e in self.trace if e.startswith("esb_timer_")]
        return types.SimpleNamespace(marks=marks, suspended=suspended, card=card)

    @functools.cached_property
    def counted_asleep(self):
        """What the guest's kernel counted of the sleep from mem to woke: the
        growth of CLOCK_BOOTTIME over CLOCK_MONOTONIC in seconds, and its log
        line of it, or None for either."""
        m = self.asleep.marks
        grew = None
        if "mem" in m and "woke" in m:
            grew = ((m["woke"].boot - m["woke"].mono) - (m["mem"].boot - m["mem"].mono)) / 1e9
        logged = next((l.split("] ", 1)[-1] for l in self.said(console.KLOG) if "Timekeeping suspended for" in l), None)
        return grew, logged

    def calls(self, name, first, last):
        return [t for t, e in self.trace if e == name and first <= t <= last]


def gaps(pets):
    """The gaps between keepalives, the start-up's burst (open, enable, first keepalive) aside."""
    return [b - a for a, b in zip(pets, pets[1:]) if b - a > 0.5]


def listed(times):
    return ", ".join("%.2f s" % t for t in times)


# What a guest prints before its checks.
def show_stops(v):
    for l in v.out:
        print("    " + l)
    for t in v.expiries:
        nearest = max((m for m in v.marks.items() if m[1] <= t), key=lambda m: m[1], default=("boot", 0))
        print("    expiry at %.2f s, %.2f s after %s" % (t, t - nearest[1], nearest[0]))
    for t, l in v.lines:
        if any(w in l for w in UNEXPECTED_CLOSE):
            print("    kernel: %s" % l)
    pets = pets_between(v.trace, "ready", "term-run")
    steady = gaps(pets)
    if steady:
        print("    program: %d keepalives before the stop, %d of them every %.2f s (min %.2f, max %.2f)" % (
            len(pets), len(steady), statistics.median(steady), min(steady), max(steady)))


def show_udev(v):
    for _, l in v.lines:
        if l.split(" ", 1)[0] in (console.NODE, console.GROUP, console.RC, console.MAPS, console.IDS, console.STATE,
                                  console.REMEDY, console.MEMO):
            print("    " + l)
    for l in v.out:
        print("    " + l)


def show_sleep(v):
    for l in v.said(console.SLEEPS) + v.said(console.STATE) + v.said(console.RC):
        print("    " + l)
    grew, logged = v.counted_asleep
    if grew is not None:
        print("    CLOCK_BOOTTIME grew %.6f s over CLOCK_MONOTONIC across the sleep (kernel: %s)" % (
            grew, logged or "no time counted"))
    for l in v.out:
        print("    " + l)
    for t, what in v.run["power"]:
        print("    QMP %s at %.2f s" % (what, t))
    for t in v.expiries:
        print("    QMP WATCHDOG at %.2f s" % t)


# The checks. Each takes (guest's name, view, check); one that returns False
# ends the guest's checks, the rest having nothing to read.
def petted_until_term(name, v, check):
    # The pets are on the guest's tracer clock; so must the stop's mark be (the
    # console's clock runs apart from it, the more so on a loaded host).
    pets = pets_between(v.trace, "ready", "term-run")
    steady = gaps(pets)
    term = trace_mark(v.trace, "term-run")
    check(name, len(steady) >= 5 and max(steady) < PROGRAM_TIMEOUT_S and term is not None
          and term - pets[-1] < PROGRAM_TIMEOUT_S,
          "the program petted the card for several timeouts, each pet within the timeout")


def says(program, texts, what):
    """Each of texts in some line the guest's program wrote."""
    return lambda name, v, check: check(name, all(any(t in l for l in v.output(program)) for t in texts), what)


def says_not(program, text, what):
    return lambda name, v, check: check(name, not any(text in l for l in v.output(program)), what)


def no_expiry_before(mark, what):
    return lambda name, v, check: check(name, not [t for t in v.expiries if t < v.marks[mark]], what)


def no_unexpected_close_before(mark, what):
    """Nothing in the kernel log of a close that left the card running."""
    return lambda name, v, check: check(
        name, not any(w in l for w in UNEXPECTED_CLOSE for t, l in v.lines if t < v.marks[mark]), what)


def fires_after(mark, lo, hi, what):
    """One expiry after the mark, lo to hi seconds after it; what has a %s for the times."""
    def expect(name, v, check):
        after = [t - v.marks[mark] for t in v.expiries if t >= v.marks[mark]]
        check(name, len(after) == 1 and lo <= after[0] <= hi, what % listed(after))
    return expect


def fires_after_close(first, last, timeout, what):
    """One expiry between the marks, a timeout after the close before it.

    A card that will not stop gets one more keepalive from the kernel at the
    close ("watchdog did not stop!") and fires a timeout after it. Both times
    from the kernel log's own stamps: when the close comes after SIGTERM
    depends on the machine's load, the console's arrival times run apart from
    the guest's clock, and the tracer's clock is offset from the log's."""
    def expect(name, v, check):
        after, close = [], None
        end = v.marks[last] if last else float("inf")
        for t, l in v.lines:
            if "watchdog did not stop!" in l:
                close = kernel_stamp(l)
            elif "softdog: Triggered - Reboot ignored" in l and v.marks[first] <= t < end and close is not None:
                after.append(kernel_stamp(l) - close)
        check(name, len(after) == 1 and timeout - 1 <= after[0] <= timeout + 1.5, what % listed(after))
    return expect


def group_id(v):
    """The package's group's id, as the postinst made it, or None."""
    entry = next(iter(v.said(console.GROUP)), "").split(":")
    return entry[2] if len(entry) >= 3 and entry[0] == v.group else None


def packaged(name, v, check):
    """The rule and the maintainer scripts: the nodes' group and mode before, between and after."""
    gid = group_id(v)
    check(name, "postinst 0" in v.said(console.RC) and gid is not None,
          "the postinst ran and made the group %s" % v.group)

    def nodes(stage):
        return {n.split()[1]: tuple(n.split()[2:4]) for n in v.said(console.NODE) if n.split()[0] == stage}

    for stage, want, what in (("before", ("0", "600"), "before the install: root's alone (0600)"),
                              ("installed", (gid, "660"), "after the postinst: the group's, 0660"),
                              ("boot", (gid, "660"), "after every device was added again: the group's, 0660"),
                              ("removed", ("0", "600"), "after the rule went and the postrm ran: root's, 0600")):
        found = nodes(stage)
        check(name, {"/dev/watchdog", "/dev/watchdog0"} <= set(found) and all(w == want for w in found.values()),
              "nodes %s (got %s)" % (what, ", ".join("%s %s/%s" % (n, *w) for n, w in sorted(found.items()))))
    check(name, "postrm 0" in v.said(console.RC), "the postrm ran")


def ended_with_zero(v, user):
    stopped = [l for _, l in v.lines if (console.mark_of(l) or "").startswith("stopped-" + user)]
    return stopped, bool(stopped) and stopped[0].endswith("rc=0")


def member_runs(name, v, check):
    """The member: the installed program on the installed library, pets, and an orderly stop."""
    gid, group = group_id(v), v.group
    ids = dict((l.split()[0], l) for l in v.said(console.IDS))
    maps, states = v.keyed(console.MAPS), v.keyed(console.STATE)
    words = ids.get("member", "").split()
    uid = words[words.index("Uid:") + 1] if "Uid:" in words else None
    groups = words[words.index("Groups:") + 1:] if "Groups:" in words else []
    check(name, uid == "1000" and gid in groups,
          "the member's program runs as uid 1000 with the group %s (%s)" % (group, ids.get("member")))
    check(name, maps.get("member") == "/usr/lib/wdgkeeper/linuxwdg/libQUBWDG.so",
          "the member's program loaded /usr/lib/wdgkeeper/linuxwdg/libQUBWDG.so (got %s)" % maps.get("member"))
    pets = pets_between(v.trace, "member", "term-member")
    steady = gaps(pets)
    term = trace_mark(v.trace, "term-member")
    check(name, len(steady) >= 3 and max(steady) < PROGRAM_TIMEOUT_S and term is not None
          and term - pets[-1] < PROGRAM_TIMEOUT_S,
          "the member's program kept the card alive (%d keepalives, steady gaps %s)" % (
              len(pets), ", ".join("%.2f" % g for g in steady)))
    check(name, states.get("member-running") == "active" and states.get("member-stopped") == "inactive",
          "the card ran under the member's program and stopped at its SIGTERM (%s, %s)" % (
              states.get("member-running"), states.get("member-stopped")))
    stopped, zero = ended_with_zero(v, "member")
    check(name, zero, "the member's program ended with status 0 (%s)" % stopped)
    check(name, not any("QUBWDG" in l for l in v.output("member")), "the member's program made no complaint")
    check(name, not v.expiries, "no expiry at all (got %s)" % listed(v.expiries))


def stranger_refused(name, v, check):
    """The user outside the group: the remedy, and the card untouched."""
    maps, states = v.keyed(console.MAPS), v.keyed(console.STATE)
    remedy = ("QUBWDG: cannot open /dev/watchdog0: Permission denied; the watchdog devices are for the group "
              "%s: sudo adduser stranger %s, then log out and in again" % (v.group, v.group))
    check(name, remedy in v.output("stranger"), "the user outside the group is told: " + remedy)
    check(name, bool(maps.get("stranger")), "the stranger's program stayed up (its library mapped 3 s in)")
    check(name, not pets_between(v.trace, "stranger", "term-stranger") and states.get("stranger") == "inactive",
          "the card untouched by the stranger's program (no keepalive; state %s)" % states.get("stranger"))
    check(name, ended_with_zero(v, "stranger")[1], "the stranger's program ended with status 0 at SIGTERM")


# What the card library says in the memo (its WDGExplain), word for word.
NOT_FOUND = ["Device not found.", "Ending."]
NOT_AMONG = ("QUBWDG: this driver (%s) does not say whether the watchdog reset the machine at its last start: "
             "WDIOF_CARDRESET is not among its options (boot status 0x0)")
NO_ANSWER = ("QUBWDG: this driver (%s) does not say whether the watchdog reset the machine at its last start: it "
             "does not answer WDIOC_GETBOOTSTATUS (Inappropriate ioctl for device); the status byte is not the "
             "driver's")
RESET_BY_WATCHDOG = "QUBWDG: the watchdog reset the machine at its last start (boot status 0x20: WDIOF_CARDRESET)"
NO_TEMPERATURE = "QUBWDG: this driver (%s) has no temperature sensor: every WDGReadTemp ends with code 9"
HELD = "QUBWDG: %s is held by another program (another copy of wdgkeeper, a watchdog daemon or the init system?)"
NO_DEVICE = ("QUBWDG: cannot open /dev/watchdog7: No such file or directory; no watchdog driver has made it (those "
             "Linux has are in /sys/class/watchdog): load the driver of the machine's watchdog (the kernel's own: "
             "sudo modprobe softdog), or name another device in WDGKEEPER_WATCHDOG")
DENIED = "QUBWDG: cannot open /dev/watchdog0: Permission denied; "


def memo_status(run, status):
    """The memo's first line after the program's start-up lines: the library's
    word on the status byte."""
    def expect(name, v, check):
        memo = v.output("memo-" + run)
        after = [memo[i + 1] for i, l in enumerate(memo[:-1]) if l.startswith("Device ID: ")]
        check(name, after == [status], "%s: the memo explains the status byte after the start-up's lines: %s (got %s)"
              % (run, status, after or memo))
    return expect


def memo_temperature(run, driver):
    """Said once, right after the first read's line, and not again as the pets
    went on; none of what only the window needs on standard error."""
    def expect(name, v, check):
        memo = v.output("memo-" + run)
        said = [i for i, l in enumerate(memo) if "temperature" in l and l.startswith("QUBWDG: ")]
        check(name, len(said) == 1 and memo[said[0]] == NO_TEMPERATURE % driver
              and memo[said[0] - 1].endswith(": WDGReadTemp Error 9")
              and any(l.endswith(": WDGPet OK") for l in memo[said[0]:]),
              "%s: the memo says once, after the first read's line, that %s has no temperature (got %s)"
              % (run, driver, memo))
        check(name, not any("QUBWDG" in l for l in v.output(run)), "%s: standard error keeps its lines" % run)
    return expect


def memo_refused(run, line):
    """A refused start-up's memo: the program's two lines, then the library's,
    which standard error has too. line: the library's, or line(view)."""
    def expect(name, v, check):
        want = line(v) if callable(line) else line
        memo = v.output("memo-" + run)
        check(name, memo == NOT_FOUND + [want], "%s: the memo after Device not found. and Ending.: %s (got %s)"
              % (run, want, memo))
        check(name, want in v.output(run), "%s: standard error keeps the line" % run)
    return expect


def remedied(name, v, check):
    """The memo's udev command, run as it says, gave the node to the group; the
    latecomer's program had the groups of a login older than its joining."""
    gid = group_id(v)
    found = {n.split()[1]: tuple(n.split()[2:4]) for n in v.said(console.NODE) if n.split()[0] == "remedied"}
    check(name, found.get("/dev/watchdog0") == (gid, "660"),
          "the memo's remedy run: /dev/watchdog0 the group's, 0660, again (%s; %s)"
          % (found.get("/dev/watchdog0"), v.said(console.REMEDY)))
    ids = dict((l.split()[0], l.split()) for l in v.said(console.IDS)).get("latecomer", [])
    groups = ids[ids.index("Groups:") + 1:] if "Groups:" in ids else None
    check(name, groups is not None and gid not in groups,
          "the latecomer's program lacked the group its user joined (groups %s)" % groups)


def slept_between(lo, hi):
    """The sleep in S3, lo (None: any) to hi seconds by the guest's own clocks, and the pets before it."""
    def expect(name, v, check):
        s = v.asleep
        ok = all(m in s.marks for m in ("mem", "woke", "kill")) and len(s.suspended) == 1
        check(name, ok, "the tracer saw the marks and one entry into the sleep")
        if not ok:
            return False
        mem, woke = s.marks["mem"], s.marks["woke"]
        power = [what for _, what in v.run["power"]]
        check(name, any("[deep]" in l for l in v.said(console.SLEEPS)) and "mem 0" in v.said(console.RC)
              and power == ["SUSPEND", "WAKEUP"] and woke.sleeps == mem.sleeps + 1,
              "the guest slept in S3 once and woke (%s; %s; the kernel's sleeps %d, then %d)" % (
                  ", ".join(v.said(console.SLEEPS)), ", ".join(power), mem.sleeps, woke.sleeps))
        slept = v.counted_asleep[0]
        check(name, (lo is None or lo <= slept) and slept <= hi, "the guest slept %.3f s by its own clocks (%s)" % (
            slept, "at most %g s" % hi if lo is None else "between %g and %g s" % (lo, hi)))
        pets = v.calls("esb_timer_keepalive", 0, mem.t)
        steady = gaps(pets)
        check(name, len(steady) >= 2 and max(steady) < PROGRAM_TIMEOUT_S and mem.t - pets[-1] < PROGRAM_TIMEOUT_S,
              "the program petted the card before the sleep (gaps %s)" % ", ".join("%.2f" % g for g in steady))
    return expect


def told_of_sleep(name, v, check):
    """logind's sleep: the card stopped under the delay lock, armed again after."""
    s = v.asleep
    events = [l.split() for l in v.output("logind")]

    def stamp(event, n=0):
        """The stand-in's time of its n-th event of that name (CLOCK_MONOTONIC), or None."""
        times = [int(w[0]) / 1e9 for w in events if len(w) > 1 and w[1] == event]
        return times[n] if n < len(times) else None

    sleeping, released = stamp("sleeping"), stamp("released")
    stops = v.calls("esb_timer_stop", s.marks["sleep"].t, s.suspended[0]) if "sleep" in s.marks else []
    last = [e for t, e in s.card if t <= s.suspended[0]][-1:]
    ok = len(stops) == 1 and last == ["esb_timer_stop"] and None not in (sleeping, released) and stops[0] < released
    check(name, ok, "the card stopped once after PrepareForSleep(true), before the lock went, and nothing "
          "touched it until the sleep")
    if ok:
        print("    PrepareForSleep(true) to the stop %.3f s, the stop to the lock's release %.3f s, "
              "the stop to mem %.3f s" % (stops[0] - sleeping, released - stops[0], s.suspended[0] - stops[0]))
    check(name, stamp("locks-released") is not None and stamp("delay-timeout") is None,
          "logind's wait ended with the lock released, not with its delay")
    before = v.keyed(console.STATE).get("before-mem")
    check(name, before == "inactive", "the card inactive in sysfs when the guest wrote mem (%s)" % before)
    # The program's clock may find the wake before PrepareForSleep(false).
    relocked, gone, woke_told = stamp("inhibit", 1), stamp("locks-released"), stamp("woke")
    ok = None not in (relocked, gone, woke_told) and relocked > gone
    check(name, ok, "a new lock taken after the wake")
    if ok:
        print("    armed again on %s" % ("PrepareForSleep(false)" if relocked > woke_told
                                        else "the clock, before PrepareForSleep(false)"))
    check(name, not any("does not announce sleep" in l for l in v.output("run")), "the program heard of the sleep")


def untold_of_sleep(name, v, check):
    said_once = [l for l in v.output("run") if "does not announce sleep" in l]
    check(name, len(said_once) == 1, "the program says once that the system does not announce sleep")
    before = v.keyed(console.STATE).get("before-mem")
    check(name, before == "active", "the card active in sysfs when the guest wrote mem (%s)" % before)


def woken(rearm):
    """After the wake: the driver's calls in the order rearm, pets, and the SIGKILL's one expiry."""
    def expect(name, v, check):
        s = v.asleep
        kill = s.marks["kill"].t
        # QEMU's i6300esb does not count while the guest is suspended, armed or
        # not: an expiry in the sleep is only counted in the one expiry below.
        sleeps = [t for t, what in v.run["power"] if what == "SUSPEND"][:1]
        wakes = [t for t, what in v.run["power"] if what == "WAKEUP"][:1]
        during = [t for t in v.expiries if sleeps and wakes and sleeps[0] <= t <= wakes[0]]
        print("    %d expiries during the sleep" % len(during))
        # Armed again after the wake: a stop first where the driver still
        # believed the card armed, then the start-up's timeout and the start.
        after = [e for t, e in s.card if s.suspended[0] <= t <= kill and e != "esb_timer_keepalive"]
        rest = iter(after)
        check(name, all(call in rest for call in rearm),
              "after the wake, in this order: %s (got %s)" % (", ".join(rearm), ", ".join(after)))
        started = v.calls("esb_timer_start", s.suspended[0], kill)
        pets = v.calls("esb_timer_keepalive", started[0] if started else kill, kill)
        steady = gaps(pets)
        check(name, len(steady) >= 2 and max(steady) < PROGRAM_TIMEOUT_S and kill - pets[-1] < PROGRAM_TIMEOUT_S,
              "the program petted the card once it was armed again (gaps %s)" % ", ".join("%.2f" % g for g in steady))
        after_wake = v.keyed(console.STATE).get("after-wake")
        check(name, after_wake == "active", "the card active in sysfs after the wake (%s)" % after_wake)
        check(name, not any("QUBWDG" in l for l in v.output("run")), "the program made no complaint")
        # The kill: the kernel's keepalive at the close, then the expiry a
        # timeout later, both by the guest kernel's stamps.
        klog = [(kernel_stamp(l), l) for l in v.said(console.KLOG)]
        closes = [t for t, l in klog if "watchdog did not stop!" in l]
        fired = [t - closes[-1] for t, l in klog if "NMI received" in l] if closes else []
        check(name, len(v.expiries) == 1 and len(fired) == 1
              and PROGRAM_TIMEOUT_S - 1 <= fired[0] <= PROGRAM_TIMEOUT_S + 1.5,
              "one expiry in all, a timeout after the close that the SIGKILL made (%d on QMP; after the close: %s)" % (
                  len(v.expiries), listed(fired)))
    return expect


# --- The guests ----------------------------------------------------------------
@dataclasses.dataclass(frozen=True)
class Guest:
    name: str
    qemu: tuple     # QEMU's devices for it
    modules: tuple  # (module, its parameters), loaded in this order after CORE_MODULES
    pings: tuple    # the driver's keepalive functions, which the tracer records
    # What reports an expiry: QEMU's monitor (qmp; nmi, answered with an NMI),
    # the kernel log (log) or the reset that ends the guest (reset).
    expiry: str
    script: str     # its steps' file in guest/, which init.sh runs after its set-up
    marks: tuple    # the marks of a run that took every step
    shows: object   # prints what the run shows, before the checks
    expect: tuple   # its checks, in this order
    traced: tuple = ()     # more functions the tracer records
    wake_after: float = 0  # seconds from QMP's SUSPEND to system_wakeup
    installed: bool = False  # runs the build's installed tree, with the package's rule (RULE, GROUP in its env)
    # An expiry resets the guest, which boots again (no -no-reboot).
    reboots: bool = False


# The marks of until-kill.sh's steps: pets, an orderly stop, quiet, the
# small driver's stop, the memo's run, a second opener and program, the kill.
UNTIL_KILL_MARKS = ("ready", "term-run", "stopped-run", "quiet", "driver-quiet", "term-held", "stopped-held", "kill")


def until_kill_checks(device, driver, status):
    """until-kill.sh's checks: pets, an orderly stop, quiet, the small
    driver's stop (code 0), the memo of a run (the status byte and the
    temperature as the driver tells them), a second opener, a second program
    refused, and the SIGKILL's one expiry. device: what the library opens;
    driver: its name; status: what the library says of the status byte,
    with %s for the name."""
    return (petted_until_term,
            no_expiry_before("kill", "no expiry while petting, nor in the quiet after the program's orderly stop "
                             "(12 s; 15 s on ipmi), nor after the driver's"),
            says_not("run", "QUBWDG", "the program's stop made no complaint"),
            no_unexpected_close_before("kill", "the kernel saw no unexpected close before the SIGKILL"),
            says("driver-pet", ["pet settimeout=0 inforce=2000"], "the driver ran on a 2 s timeout"),
            says("driver-pet", ["pet petfailures=0 stop=0"], "every pet and WDGStop returned 0"),
            says("driver-pet", ["resetduration=11"], "WDGSetResetDuration reports it has no counterpart"),
            says("driver-open", ["open settimeout=2", "held by another program"],
                 "a second opener is refused with code 2 and told why"),
            memo_status("kill", status % driver), memo_temperature("kill", driver),
            memo_refused("held", HELD % device),
            # The last pet came at most half a timeout before the kill.
            fires_after("kill", PROGRAM_TIMEOUT_S / 2 - 1, PROGRAM_TIMEOUT_S + 1.5,
                        "one expiry about a timeout after SIGKILL (got %s)"))


NOWAYOUT_LINE = "the card will not stop (nowayout): the machine resets in 8 s"
UDEV_MARKS = ("ready", "nodes-before", "nodes-installed", "nodes-boot", "term-outside", "stopped-outside",
              "nodes-remedied", "member", "term-member", "stopped-member", "stranger", "term-stranger",
              "stopped-stranger", "term-told-stranger", "stopped-told-stranger", "term-latecomer", "stopped-latecomer",
              "removal", "nodes-removed", "end")
# The udev guests' checks: the package's rule and scripts, the member, the
# stranger, and the three memos' remedies.
UDEV_CHECKS = (
    packaged, member_runs, stranger_refused,
    memo_refused("outside", lambda v: DENIED + (
        "/dev/watchdog0 is not open to the group %s yet (group root, mode 0600): the package's udev rule "
        "gives it to the group when the device is added: sudo udevadm trigger --subsystem-match=misc "
        "--subsystem-match=watchdog --sysname-match='watchdog*' (or reboot)" % v.group)),
    memo_refused("told-stranger", lambda v: DENIED + (
        "the watchdog devices are for the group %s: sudo adduser stranger %s, then log out and in again"
        % (v.group, v.group))),
    memo_refused("latecomer", lambda v: DENIED + (
        "latecomer is in the group %s, which opens the watchdog devices, but this login began before that: "
        "log out and in again" % v.group)),
    remedied)
SLEEP_TRACED = ("esb_timer_stop", "esb_timer_set_heartbeat", "esb_timer_start", "pm_suspend")
SLEEP_MARKS = ("ready", "mem", "woke", "kill", "fired", "end")


def unannounced(lo, hi):
    """A sleep nobody announced, lo to hi seconds by the guest's clocks: the
    card armed again after it, stopped first where the driver believed it armed."""
    return (slept_between(lo, hi), untold_of_sleep,
            woken(("esb_timer_stop", "esb_timer_set_heartbeat", "esb_timer_start")))


GUESTS = types.MappingProxyType({g.name: g for g in (
    Guest("i6300esb", qemu=("-device", "i6300esb"), modules=(("i6300esb", ""),), pings=("esb_timer_keepalive",),
          expiry="qmp", script="stops.sh", marks=UNTIL_KILL_MARKS + ("end",), shows=show_stops,
          expect=until_kill_checks("/dev/watchdog0", "i6300ESB timer", NOT_AMONG)),
    Guest("ib700", qemu=("-device", "ib700"), modules=(("ib700wdt", ""),), pings=("ibwdt_ping",),
          expiry="qmp", script="stops.sh", marks=UNTIL_KILL_MARKS + ("end",), shows=show_stops,
          expect=until_kill_checks("/dev/watchdog", "IB700 WDT", NOT_AMONG)),
    Guest("softdog", qemu=(), modules=(("softdog", "soft_noboot=1"),), pings=("softdog_ping",),
          expiry="log", script="stops.sh", marks=UNTIL_KILL_MARKS + ("end",), shows=show_stops,
          expect=until_kill_checks("/dev/watchdog0", "Software Watchdog", NOT_AMONG)),
    # The program's orderly stop, then the small driver's (code 14), each
    # followed by the expiry the stop could not prevent.
    Guest("nowayout", qemu=(), modules=(("softdog", "soft_noboot=1 nowayout=1"),), pings=("softdog_ping",),
          expiry="log", script="nowayout.sh", shows=show_stops,
          marks=("ready", "term-run", "stopped-run", "end", "driver", "driver-stopped"),
          expect=(petted_until_term,
                  says("run", [NOWAYOUT_LINE], "the program's stop says: " + NOWAYOUT_LINE),
                  fires_after_close("term-run", "driver", PROGRAM_TIMEOUT_S,
                                    "one expiry a timeout (8 s) after the program's close (got %s)"),
                  says("driver-pet", ["stop=14"], "WDGStop returns 14 under nowayout"),
                  says("driver-pet", ["the machine resets in 2 s"],
                       "the small driver's stop says the machine resets in 2 s"),
                  fires_after_close("driver", None, DRIVER_TIMEOUT_S,
                                    "one expiry a timeout (2 s) after the small driver's close (got %s)"))),
    # The IPMI guest ends in the SIGKILL's reset, having told its outputs;
    # _ipmi_heartbeat takes every keepalive, write and unexpected close.
    Guest("ipmi", qemu=("-device", "ipmi-bmc-sim,id=bmc0", "-device", "isa-ipmi-kcs,bmc=bmc0,ioport=0xca2"),
          modules=(("ipmi_msghandler", ""), ("ipmi_si", "type=kcs ports=0xca2"), ("ipmi_watchdog", "")),
          pings=("_ipmi_heartbeat",), expiry="reset", script="ipmi.sh", marks=UNTIL_KILL_MARKS + ("told",),
          shows=show_stops, expect=until_kill_checks("/dev/watchdog", "IPMI", NO_ANSWER)),
    # A cold boot, then the boot after the watchdog's reset, each as the
    # driver tells it; after the reset, a device that is not there.
    Guest("i6300esb-reset", qemu=("-device", "i6300esb"), modules=(("i6300esb", ""),),
          pings=("esb_timer_keepalive",), expiry="qmp", script="reset-boot.sh", reboots=True, shows=show_stops,
          marks=("ready", "told", "rebooted", "term-reset", "stopped-reset", "term-nodev", "stopped-nodev",
                 "end"),
          expect=(memo_status("cold", NOT_AMONG % "i6300ESB timer"),
                  fires_after("told", PROGRAM_TIMEOUT_S - 1, PROGRAM_TIMEOUT_S + 1.5,
                              "one expiry, which reset the guest, a timeout after the SIGKILL's close (got %s)"),
                  memo_status("reset", RESET_BY_WATCHDOG), memo_refused("nodev", NO_DEVICE))),
    # Told by logind, asleep longer than the timeout: the card stopped before.
    Guest("sleep-logind", qemu=("-device", "i6300esb", "-global", "PIIX4_PM.disable_s3=0"),
          modules=(("i6300esb", ""),), pings=("esb_timer_keepalive",), traced=SLEEP_TRACED, expiry="nmi",
          script="sleep-logind.sh", wake_after=20, marks=SLEEP_MARKS, shows=show_sleep,
          expect=(slept_between(PROGRAM_TIMEOUT_S + 1, 60), told_of_sleep,
                  woken(("esb_timer_set_heartbeat", "esb_timer_start")))),
    # Not told, asleep shorter than the timeout: found from the clock after.
    Guest("sleep-unannounced", qemu=("-device", "i6300esb", "-global", "PIIX4_PM.disable_s3=0"),
          modules=(("i6300esb", ""),), pings=("esb_timer_keepalive",), traced=SLEEP_TRACED, expiry="nmi",
          script="sleep-unannounced.sh", wake_after=4, marks=SLEEP_MARKS, shows=show_sleep,
          expect=unannounced(1, PROGRAM_TIMEOUT_S - 1)),
    # The same asleep 0.2 s: the kernel counts it from the RTC's whole seconds
    # (no clocksource it trusts runs through S3), often as nothing.
    Guest("sleep-short", qemu=("-device", "i6300esb", "-global", "PIIX4_PM.disable_s3=0"),
          modules=(("i6300esb", ""),), pings=("esb_timer_keepalive",), traced=SLEEP_TRACED, expiry="nmi",
          script="sleep-unannounced.sh", wake_after=0.2, marks=SLEEP_MARKS, shows=show_sleep,
          expect=unannounced(None, 2)),
    Guest("udev-softdog", qemu=(), modules=(("softdog", "soft_noboot=1"),), pings=("softdog_ping",),
          expiry="log", script="udev.sh", installed=True, marks=UDEV_MARKS, shows=show_udev, expect=UDEV_CHECKS),
    Guest("udev-i6300esb", qemu=("-device", "i6300esb"), modules=(("i6300esb", ""),),
          pings=("esb_timer_keepalive",), expiry="qmp", script="udev.sh", installed=True, marks=UDEV_MARKS,
          shows=show_udev, expect=UDEV_CHECKS),
)})


def report(g, run, check, group):
    """Prints what the guest's run shows and runs its checks."""
    v = View(run, group)
    print("--- %s: %.1f s wall, ready at %.1f s (%s)" % (g.name, run["wall"], v.marks.get("ready", -1),
                                                        "KVM" if run["kvm"] else "software emulation"))
    g.shows(v)
    ok = all(m in v.marks for m in g.marks)
    check(g.name, ok, "the guest ran every step")
    if not ok:
        print("--- console of %s ---" % g.name)
        for t, l in v.lines[-80:]:
            print("%6.2f %s" % (t, l))
        return
    for expect in g.expect:
        if expect(g.name, v, check) is False:
            return


def main():
    program, driver, library, standin, dbus_daemon, gcc, memo_reader, workdir = sys.argv[1:9]
    os.makedirs(workdir, exist_ok=True)
    began = time.monotonic()
    installed = install_tree(sys.argv[9], sys.argv[10], workdir) if len(sys.argv) >= 11 else None
    rule = package_rule(installed[0]) if installed else None
    guests = [g for g in GUESTS.values() if installed or not g.installed]
    envs = {g.name: env_of(g, rule) for g in guests}
    kernel, image = build_image(workdir, envs, program, driver, library, (standin, dbus_daemon, gcc), memo_reader,
                                installed, rule)
    print("initramfs: %.0f MB, built in %.1f s" % (os.path.getsize(image) / 1e6, time.monotonic() - began))
    with concurrent.futures.ThreadPoolExecutor(len(guests)) as pool:
        runs = list(pool.map(lambda g: boot(g, kernel, image, workdir), guests))
    check = Checks()
    for g, run in zip(guests, runs):
        report(g, run, check, rule[1] if rule else None)
    print("%d passed, %d failed; %.1f s in all" % (check.passed, len(check.failures), time.monotonic() - began))
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
