#!/usr/bin/env python3
"""wdgkeeper.exe under Wine on the simulated card, as a user runs it.

Each case starts the program with a scenario and a private journal, closes
it the way Windows would (a close message from taskkill, or the end of the
session from wineboot) and reads back from the card's journal what the
program did.
Usage: e2e.py BIN_DIR WORK_DIR [PACKAGE_DIR]
(WINEPREFIX and DISPLAY set by tests/wine/run; PACKAGE_DIR is the folder
unpacked from the zip, WDG_VERSION the version it must carry).
"""
import os
import re
import subprocess
import sys
import time

# The card's journal, read as the C++ tests read it; no bytecode left in the
# source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cardsim"))
import journal  # noqa: E402
from cases import check, run_cases  # noqa: E402

BIN, WORK = sys.argv[1], sys.argv[2]
PACKAGE = sys.argv[3] if len(sys.argv) > 3 else None
WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
OBJDUMP = os.environ.get("OBJDUMP", "x86_64-w64-mingw32-objdump")
WINDRES = os.environ.get("WINDRES", "x86_64-w64-mingw32-windres")
STARTUP = [journal.SET_TIMEOUT, journal.READ_STATUS, journal.SET_RESET_DURATION, journal.QUERY_CARD_ID, journal.START]
NS = journal.NS_PER_SECOND
# How long a case waits for what it expects before it gives up: a bound on a
# program that never gets there, not a measure of it, so it is long enough for
# Wine to start its server and the program on a machine whose every core is
# busy (seen: more than 30 s).
GIVE_UP = 120
# How late a pet may come, in quarters of an interval: one left out would be
# a whole interval late, so three quarters tell the two apart with room for
# what Wine and a busy machine add (seen with every core busy: the first pet
# 264 ms late on a 500 ms interval, while the window was still being shown).
# The lateness itself is a benchmark figure.
LATE_QUARTERS = 3


def winpath(path):
    return "Z:" + path.replace("/", "\\")


class Run:
    def __init__(self, name, scenario, command=None, cwd=BIN, own_lock=True, env=None):
        self.name = name
        self.journal = os.path.join(WORK, name + ".journal")
        env = dict(env or os.environ)
        env.update(WDGSIM_JOURNAL=winpath(self.journal), WDGSIM_SCENARIO=scenario)
        if own_lock:
            env.update(WDGSIM_LOCK=winpath(os.path.join(WORK, name + ".lock")))
        self.stderr = open(os.path.join(WORK, name + ".stderr"), "w")
        command = command or [os.path.join(BIN, "wdgkeeper.exe")]
        self.image = os.path.basename(command[0])
        self.process = subprocess.Popen([WINE] + command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def entries(self):
        return journal.read(self.journal)

    def calls(self):
        return journal.call_names(self.entries())

    def wait_for(self, name, timeout, count=1):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if len(journal.only(self.entries(), name)) >= count:
                return True
            time.sleep(0.02)
        return False

    def alive(self):
        return self.process.poll() is None

    def close(self, timeout=20):
        """Asks the program's windows to close, as taskkill without /f does,
        again while something (an error box) keeps the main window open."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            subprocess.run([WINE, "taskkill", "/im", self.image], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            try:
                return self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                pass
        return None

    def kill(self):
        if self.alive():
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()
        self.stderr.close()




def pets_on_schedule(case, entries, interval_ns):
    """The k-th pet is due k intervals after the start count, which the
    program reads between WDGSetTimeout and WDGReadStatus."""
    first = journal.only(entries, journal.SET_TIMEOUT)[0].ns
    second = journal.only(entries, journal.READ_STATUS)[0].ns
    pets = [e.ns for e in journal.only(entries, journal.PET)]
    for k, t in enumerate(pets, start=1):
        early, late = t - (first + k * interval_ns), t - (second + k * interval_ns)
        check(case, early >= 0, f"pet {k} early by {-early / 1e6:.3f} ms")
        check(case, late <= interval_ns * LATE_QUARTERS // 4, f"pet {k} late by {late / 1e6:.3f} ms")
    gaps = [(b - a) / 1e6 for a, b in zip(pets, pets[1:])]
    if gaps:
        print(f"  {len(pets)} pets, gaps {min(gaps):.1f}..{max(gaps):.1f} ms")
    return pets


def keeps_the_card_alive():
    case = "keeps the card alive"
    with Run("alive", "timeout=2000") as run:
        check(case, run.wait_for(journal.PET, GIVE_UP, count=5), "five pets")
        rc = run.close()
    entries = run.entries()
    names = journal.call_names(entries)
    check(case, rc == 0, f"exit status {rc}")
    check(case, names[:5] == STARTUP, f"start-up calls {names[:5]}")
    check(case, set(names[5:-1]) <= {journal.PET, journal.READ_TEMP}, "only pets and reads while polling")
    check(case, names[-1:] == [journal.STOP] and names.count(journal.STOP) == 1, "WDGStop once, last")
    pets = pets_on_schedule(case, entries, NS)
    check(case, len(pets) >= 5, f"{len(pets)} pets")
    check(case, not journal.only(entries, journal.EXPIRED), "no expiry")
    stops = journal.only(entries, journal.STOP)
    if stops and len(pets) >= 2:
        n = int(stops[-1].field(journal.READS))
        span = (stops[-1].ns - journal.only(entries, journal.START)[0].ns) / NS
        print(f"  {n} reads in {span:.1f} s: {n / span:.0f} passes/s")


def holding_the_title_bar():
    """A user holds the title bar for 5 s, longer than two 2 s timeouts: the
    system's move loop runs and the pets go on meanwhile. (With a 1 s
    timeout, the first pet came 545 ms late while Wine showed the window on a
    machine whose every core was busy, and the card expired before the hold:
    the start-up's lateness under load, not the move loop's.)"""
    case = "holding the title bar"
    with Run("hold", "timeout=2000") as run:
        check(case, run.wait_for(journal.PET, GIVE_UP), "a pet")
        hold = subprocess.run([WINE, os.path.join(BIN, "wdg_hold_title_bar.exe"), "5"], capture_output=True,
                              text=True, timeout=60)
        words = hold.stdout.split()
        if not check(case, hold.returncode == 0 and words[:1] == ["move-loop"], f"move loop held: {hold.stdout!r}"):
            return
        began, ended = int(words[1]), int(words[2])
        time.sleep(0.6)
        rc = run.close()
    entries = run.entries()
    check(case, rc == 0, f"exit status {rc}")
    pets = pets_on_schedule(case, entries, NS)
    during = [t for t in pets if began <= t <= ended]
    print(f"  move loop {(ended - began) / 1e9:.2f} s, {len(during)} pets in it")
    # Due every second: at least four fall within five seconds.
    check(case, len(during) >= 4, f"{len(during)} pets during the 5 s loop")
    check(case, not journal.only(entries, journal.EXPIRED), "no expiry")


def sleep_and_wake():
    """Windows tells the window that the machine sleeps, then that it woke:
    the card is stopped before the message returns, armed again after the
    wake, and the pets start again from the new start."""
    case = "sleep and wake"
    broadcast = os.path.join(BIN, "wdg_power_broadcast.exe")
    with Run("sleep", "timeout=2000") as run:
        check(case, run.wait_for(journal.PET, GIVE_UP), "a pet")
        told = subprocess.run([WINE, broadcast, "suspend"], capture_output=True, text=True, timeout=GIVE_UP)
        words = told.stdout.split()
        if not check(case, told.returncode == 0 and words[:1] == ["suspend"], f"suspend sent: {told.stdout!r}"):
            return
        returned = int(words[2])
        stops = journal.only(run.entries(), journal.STOP)
        check(case, len(stops) == 1 and stops[0].code == 0 and stops[0].ns <= returned,
              "WDGStop before the message returned")
        # Asleep, for longer than the timeout: nothing touches the card.
        time.sleep(2.5)
        asleep = run.calls()
        check(case, asleep[-1:] == [journal.STOP], f"no call after the stop: {asleep[-3:]}")
        told = subprocess.run([WINE, broadcast, "resume"], capture_output=True, text=True, timeout=GIVE_UP)
        check(case, told.returncode == 0, f"resume sent: {told.stdout!r}")
        check(case, run.wait_for(journal.PET, GIVE_UP, count=len(journal.only(run.entries(), journal.PET)) + 2),
              "pets after the wake")
        rc = run.close()
    entries = run.entries()
    names = journal.call_names(entries)
    check(case, rc == 0, f"exit status {rc}")
    stop = names.index(journal.STOP) if journal.STOP in names else len(names)
    check(case, names[stop + 1:stop + 4] == [journal.SET_TIMEOUT, journal.SET_RESET_DURATION, journal.START],
          f"armed again after the wake: {names[stop + 1:stop + 4]}")
    check(case, names.count(journal.STOP) == 2 and names[-1] == journal.STOP, "stopped for sleep and at the close")
    check(case, not journal.only(entries, journal.EXPIRED), "no expiry")
    # From the start after the wake, the pets keep the schedule it began.
    after = entries[[i for i, e in enumerate(entries) if e.name == journal.START][-1]:]
    starts = journal.only(entries, journal.SET_TIMEOUT)
    pets = [e.ns for e in journal.only(after, journal.PET)]
    anchor_early, anchor_late = starts[-1].ns, journal.only(after, journal.START)[0].ns
    for k, t in enumerate(pets, start=1):
        check(case, t >= anchor_early + k * NS, f"pet {k} after the wake early by {(anchor_early + k * NS - t) / 1e6:.3f} ms")
        check(case, t - (anchor_late + k * NS) <= NS * LATE_QUARTERS // 4, f"pet {k} after the wake late")


def absent_card():
    case = "absent card"
    with Run("absent", "absent") as run:
        check(case, run.wait_for(journal.SET_TIMEOUT, GIVE_UP), "the card looked for")
        time.sleep(2)
        check(case, run.alive(), "window stays up")
        names = run.calls()
        check(case, names == [journal.SET_TIMEOUT], f"calls while open {names}")
        rc = run.close()
    check(case, rc == 0, f"exit status {rc}")
    names = run.calls()
    check(case, names == [journal.SET_TIMEOUT, journal.STOP], f"calls {names}")


def end_of_session():
    case = "end of session"
    with Run("session", "timeout=2000") as run:
        check(case, run.wait_for(journal.PET, GIVE_UP), "a pet")
        subprocess.run([WINE, "wineboot", "--end-session"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        try:
            run.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        check(case, not run.alive(), "program ended with the session")
    names = run.calls()
    check(case, names[-1:] == [journal.STOP] and names.count(journal.STOP) == 1, f"WDGStop once, last: {names[-3:]}")
    pets_on_schedule(case, run.entries(), NS)


def fault_in_the_card_library():
    case = "fault in the card library"
    with Run("fault", "timeout=2000;crash=pet@1.5") as run:
        check(case, run.wait_for(journal.CRASH, GIVE_UP), "the card faulted")
        # The card was last petted a second before; it expires a timeout later.
        check(case, run.wait_for(journal.EXPIRED, GIVE_UP), "the card, started and no longer petted, expired")
        check(case, run.alive(), "the program lives on, showing the error")
        at_fault = run.calls()
        time.sleep(0.5)
        check(case, run.calls() == at_fault, "no card call after the fault")
        rc = run.close()
    entries = run.entries()
    names = journal.call_names(entries)
    check(case, rc == 0, f"exit status {rc}")
    crash = next((i for i, e in enumerate(entries) if e.name == journal.CRASH), None)
    after = journal.call_names(entries[crash + 1:]) if crash is not None else []
    check(case, after == [journal.STOP], f"calls after the fault {after}")
    check(case, names[:5] == STARTUP, f"start-up calls {names[:5]}")


def arguments_refused():
    """An argument that is neither --help, -h, --version nor Qt's is refused
    before any card call: status 2. -visual is Qt's on X11 only, so Qt on
    Windows leaves it."""
    case = "arguments refused"
    for n, arguments in enumerate([["--device", "X"], ["-d"], ["watchdog1"], ["--device=X"],
                                   ["-platform", "windows", "-visual", "33"]]):
        with Run(f"argument{n}", "", [os.path.join(BIN, "wdgkeeper.exe")] + arguments) as run:
            try:
                rc = run.process.wait(timeout=GIVE_UP)
            except subprocess.TimeoutExpired:
                rc = None
        check(case, rc == 2, f"{arguments}: exit status {rc}")
        empty = not os.path.exists(run.journal) or os.path.getsize(run.journal) == 0
        check(case, empty, f"{arguments}: the card library was called: {run.calls()}")


def main_forms():
    """{process id: main window's handle} of the copies whose main window is up."""
    listed = subprocess.run([WINE, os.path.join(BIN, "wdg_main_forms.exe"), "list"], capture_output=True, text=True,
                            timeout=GIVE_UP)
    return {int(pid): int(window, 16) for pid, window in (line.split() for line in listed.stdout.splitlines())}


def wait_until(condition, timeout=GIVE_UP):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def said(run):
    with open(run.stderr.name, encoding="utf-8", errors="replace") as f:
        return f.read()


HELD = re.compile(r"^wdgkeeper: Another copy, (\S+) \(process (\d+)\), holds the card in this session: "
                  r"close its window first\.\r?$", re.M)


def one_copy_per_machine():
    """A second wdgkeeper.exe, on a card that would take any number of
    holders (each run has a lock of its own): it finds the first's token,
    makes no card call, not even WDGStop, and names the first; its close
    leaves the first's card running, and the first's close stops it once."""
    case = "one copy per machine"
    with Run("first", "timeout=2000") as first:
        check(case, first.wait_for(journal.PET, GIVE_UP), "the first pets")
        with Run("second", "timeout=2000") as second:
            held = wait_until(lambda: HELD.search(said(second)))
            if not check(case, held, f"the second names the holder: {said(second)!r}"):
                return
            check(case, held.group(1) == "wdgkeeper.exe", f"the holder named {held.group(1)!r}")
            holder = int(held.group(2))
            forms = wait_until(lambda: len(main_forms()) == 2 and main_forms())
            check(case, forms and holder in forms, f"the holder {holder} is one of the copies with a window {forms}")
            pets = len(journal.only(first.entries(), journal.PET))
            seconds = [p for p in forms or {} if p != holder]
            if check(case, len(seconds) == 1, f"the second's window among {forms}"):
                subprocess.run([WINE, os.path.join(BIN, "wdg_main_forms.exe"), "close", str(seconds[0])],
                               timeout=GIVE_UP)
            try:
                rc = second.process.wait(timeout=GIVE_UP)
            except subprocess.TimeoutExpired:
                rc = None
            check(case, rc == 0, f"the second's exit status {rc}")
            check(case, second.calls() == [], f"the second's card calls {second.calls()}")
        check(case, first.wait_for(journal.PET, GIVE_UP, count=pets + 2), "the first pets on after the second's close")
        check(case, journal.STOP not in first.calls(), "the first's card not stopped by the second")
        check(case, not HELD.search(said(first)), f"the first says {said(first)!r}")
        rc = first.close()
    names = first.calls()
    check(case, rc == 0, f"the first's exit status {rc}")
    check(case, names[:5] == STARTUP, f"the first's start-up calls {names[:5]}")
    check(case, names[-1:] == [journal.STOP] and names.count(journal.STOP) == 1, f"WDGStop once, last: {names[-3:]}")


RELAYED = ("user32.RegisterSuspendResumeNotification", "user32.UnregisterSuspendResumeNotification")


def registered_for_suspend_and_resume():
    """The main window registered for suspend and resume notification, as
    Wine's relay trace of the two calls shows them: the window's handle with
    DEVICE_NOTIFY_WINDOW_HANDLE (0) at start, the handle returned given back
    at the close, and no line on standard error, which a refusal would have
    (Wine's calls are stubs that always succeed)."""
    case = "registered for suspend and resume"
    key = r"HKCU\Software\Wine\Debug"
    subprocess.run([WINE, "reg", "add", key, "/v", "RelayInclude", "/d", ";".join(RELAYED), "/f"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=GIVE_UP)
    subprocess.run([os.environ.get("WINESERVER", "/usr/lib/wine/wineserver"), "-w"], timeout=GIVE_UP)
    try:
        with Run("relay", "timeout=2000", env=dict(os.environ, WINEDEBUG="+relay")) as run:
            check(case, run.wait_for(journal.PET, GIVE_UP), "a pet")
            forms = wait_until(main_forms)
            rc = run.close()
    finally:
        subprocess.run([WINE, "reg", "delete", key, "/v", "RelayInclude", "/f"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=GIVE_UP)
    check(case, rc == 0, f"exit status {rc}")
    trace = said(run)
    calls = re.findall(r"^\w+:Call (user32\.\w+)\(([0-9a-f,]*)\)", trace, re.M)
    returns = re.findall(r"^\w+:Ret  (user32\.\w+)\(\) retval=([0-9a-f]+)", trace, re.M)
    window = next(iter(forms.values()), None) if forms else None
    check(case, [name for name, _ in calls] == list(RELAYED), f"calls {calls}")
    if len(calls) == 2 and returns:
        handle, flags = calls[0][1].split(",")
        check(case, int(handle, 16) == window and int(flags, 16) == 0,
              f"registered {handle} with flags {flags}, not the window {window!r} with DEVICE_NOTIFY_WINDOW_HANDLE")
        check(case, int(returns[0][1], 16) != 0 and int(calls[1][1], 16) == int(returns[0][1], 16),
              f"given back {calls[1][1]}, registered as {returns[0][1]}")
    check(case, "not registered" not in trace, "no refusal said")
    names = run.calls()
    check(case, names[-1:] == [journal.STOP] and names.count(journal.STOP) == 1, f"WDGStop once, last: {names[-3:]}")


def simulated_beside_the_real_one():
    """The two programs take tokens of their own names: both run at once."""
    case = "the simulated program beside the real one"
    with Run("real", "timeout=2000") as real, \
            Run("beside", "timeout=2000", [os.path.join(BIN, "wdgkeeper-simulated.exe")]) as beside:
        for run in (real, beside):
            check(case, run.wait_for(journal.PET, GIVE_UP, count=2), f"{run.image} pets")
        codes = [run.close() for run in (real, beside)]
    for run, rc in zip((real, beside), codes):
        names = run.calls()
        check(case, rc == 0, f"{run.image}: exit status {rc}")
        check(case, names[:5] == STARTUP, f"{run.image}: start-up calls {names[:5]}")
        check(case, names[-1:] == [journal.STOP] and names.count(journal.STOP) == 1, f"{run.image}: WDGStop once, last")
        check(case, "holds the card" not in said(run), f"{run.image} says {said(run)!r}")


def pumping_log(path):
    """[(what, ns)] of the pumping card's lines."""
    try:
        with open(path, encoding="ascii") as f:
            return [(w[0], int(w[1])) for w in (line.split() for line in f) if len(w) == 2]
    except FileNotFoundError:
        return []


def sleep_told_during_a_card_call():
    """A card library that pumps messages inside WDGPet (PumpingCard.cpp,
    put beside the unpacked package's wdgkeeper.exe): the suspend sent to
    the window reaches it inside the second pet, while the pass holds the
    ending lock. The stop waits for the pass to return and comes before the
    next pass; then nothing touches the card until the wake arms it again."""
    case = "sleep told during a card call"
    if not check(case, PACKAGE and os.path.isdir(PACKAGE), "package unpacked"):
        return
    beside = os.path.join(PACKAGE, "QUBWDG.dll")
    with open(os.path.join(BIN, "..", "pumping", "QUBWDG.dll"), "rb") as src, open(beside, "wb") as dst:
        dst.write(src.read())
    log = os.path.join(WORK, "pumping.log")
    broadcast = os.path.join(BIN, "wdg_power_broadcast.exe")
    env = dict(os.environ, WDG_PUMPING_LOG=winpath(log), WDG_PUMP_PET="2")
    try:
        with Run("pumping", "", [os.path.join(PACKAGE, "wdgkeeper.exe")], cwd=WORK, env=env) as run:
            lines = lambda: [w for w, _ in pumping_log(log)]  # noqa: E731
            if not check(case, wait_until(lambda: "pump-begin" in lines()), f"the second pet pumps: {lines()}"):
                return
            told = subprocess.run([WINE, broadcast, "suspend"], capture_output=True, text=True, timeout=GIVE_UP)
            words = told.stdout.split()
            check(case, told.returncode == 0 and words[:1] == ["suspend"], f"suspend sent: {told.stdout!r}")
            check(case, wait_until(lambda: journal.STOP in lines()), f"stopped: {lines()}")
            asleep = len(lines())
            time.sleep(2.5)  # longer than the 2 s timeout: no pass touches the stopped card
            check(case, len(lines()) == asleep, f"calls while asleep: {lines()[asleep:]}")
            told = subprocess.run([WINE, broadcast, "resume"], capture_output=True, text=True, timeout=GIVE_UP)
            check(case, told.returncode == 0, f"resume sent: {told.stdout!r}")
            check(case, wait_until(lambda: lines()[asleep:].count(journal.PET) >= 2), f"pets after the wake {lines()}")
            rc = run.close()
    finally:
        os.remove(beside)
    check(case, rc == 0, f"exit status {rc}")
    entries = pumping_log(log)
    names = [w for w, _ in entries]
    when = dict((w, t) for w, t in reversed(entries))  # the first of each
    if not check(case, "pump-end" in names and len(words) == 3, f"the pump ended by the broadcast: {names}"):
        return
    sent, returned = int(words[1]), int(words[2])
    check(case, when["pump-begin"] <= returned and sent <= when["pump-end"],
          "the suspend handled inside the pet's pump")
    stop = names.index(journal.STOP)
    check(case, names.index("pump-end") < stop, "the stop after the pet returned")
    check(case, journal.PET not in names[names.index("pump-end"):stop], f"no pet before the stop: {names}")
    check(case, names[stop + 1:stop + 4] == [journal.SET_TIMEOUT, journal.SET_RESET_DURATION, journal.START],
          f"armed again after the wake: {names[stop + 1:stop + 4]}")
    check(case, names.count(journal.STOP) == 2 and names[-1] == journal.STOP, "stopped for sleep and at the close")


def package_contents():
    """What the zip holds besides the program: no debug information in any
    binary, the licence notices, and the exe's resources."""
    case = "package contents"
    if not check(case, PACKAGE and os.path.isdir(PACKAGE), "package unpacked"):
        return
    binaries = sorted(os.path.join(d, f) for d, _, files in os.walk(PACKAGE) for f in files
                      if f.lower().endswith((".exe", ".dll")))
    check(case, len(binaries) >= 10, f"binaries {[os.path.relpath(b, PACKAGE) for b in binaries]}")
    for binary in binaries:
        headers = subprocess.run([OBJDUMP, "-h", binary], capture_output=True, text=True)
        debug = sorted(set(re.findall(r"\.debug_\w+", headers.stdout)))
        check(case, headers.returncode == 0 and not debug,
              f"{os.path.relpath(binary, PACKAGE)}: sections {debug or headers.stderr.strip()}")
    programs = sorted(os.path.relpath(b, PACKAGE) for b in binaries if b.lower().endswith(".exe"))
    check(case, programs == ["wdgkeeper-simulated.exe", "wdgkeeper.exe"], f"programs {programs}")
    scripts = [f for _, _, files in os.walk(PACKAGE) for f in files if f.lower().endswith((".cmd", ".bat"))]
    check(case, not scripts, f"scripts {scripts}")
    sizes = sum(os.path.getsize(b) for b in binaries)
    print(f"  {len(binaries)} binaries, {sizes / 1e6:.1f} MB")

    licences = os.path.join(PACKAGE, "licences")
    for name, needle in [("Qt.txt", "qtbase"), ("LGPL-3.txt", "GNU LESSER GENERAL PUBLIC LICENSE"),
                         ("GPL-3.txt", "GNU GENERAL PUBLIC LICENSE"), ("MinGW-w64 runtime.txt", "winpthreads"),
                         ("GCC runtime libraries.txt", "GCC Runtime Library Exception"), ("README.txt", "Qt.txt")]:
        path = os.path.join(licences, name)
        text = open(path, encoding="utf-8", errors="replace").read() if os.path.isfile(path) else ""
        check(case, needle in text, f"licences/{name} with {needle!r}")
    readme = open(os.path.join(PACKAGE, "README.txt"), encoding="utf-8").read()
    check(case, "64-bit QUBWDG.dll" in readme, "README.txt names the 64-bit QUBWDG.dll")

    resources = subprocess.run([WINDRES, "-i", os.path.join(PACKAGE, "wdgkeeper.exe"), "-O", "rc"],
                               capture_output=True, text=True, errors="replace")
    rc = resources.stdout
    version = os.environ.get("WDG_VERSION", "")
    for field, value in [("ProductName", "wdgkeeper"), ("ProductVersion", version), ("FileVersion", version)]:
        check(case, version and f'VALUE "{field}", "{value}"' in rc, f"version resource {field} {value!r}")
    check(case, 'VALUE "FileDescription", "' in rc, "version resource FileDescription")
    check(case, "RT_GROUP_ICON" in rc, "an icon")
    check(case, "PerMonitorV2" in rc and "Microsoft.Windows.Common-Controls" in rc,
          "a manifest with per-monitor DPI awareness and the common controls")


def set_temp(values):
    """Sets %TEMP% and %TMP% of the prefix's user to {name: (type, value)};
    returns what they were."""
    key = r"HKCU\Environment"
    query = subprocess.run([WINE, "reg", "query", key], capture_output=True, text=True, errors="replace",
                           timeout=60)
    old = {}
    for line in query.stdout.splitlines():
        words = line.split(None, 2)
        if len(words) == 3 and words[0] in ("TEMP", "TMP"):
            old[words[0]] = (words[1], words[2])
    for name, (kind, value) in values.items():
        subprocess.run([WINE, "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run([os.environ.get("WINESERVER", "/usr/lib/wine/wineserver"), "-w"], timeout=60)
    return old


def package_runs_on_the_simulated_card():
    """The folder unpacked from the zip alone, in a folder whose name has a
    space and letters outside the ANSI code page: wdgkeeper-simulated.exe
    runs on its simulated card with a stand-in for the card maker's
    QUBWDG.dll beside wdgkeeper.exe and in the system folder, and the card
    takes its default lock in a %TEMP% with such a name too; wdgkeeper.exe
    binds to a QUBWDG.dll beside it."""
    case = "package"
    if not check(case, PACKAGE and os.path.isdir(PACKAGE), "package unpacked"):
        return
    temp = os.path.join(WORK, "Временные файлы")
    os.makedirs(temp, exist_ok=True)
    lock = os.path.join(temp, "wdgsim-card0.lock")
    beside = os.path.join(PACKAGE, "QUBWDG.dll")
    system = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32", "QUBWDG.dll")
    standin_log = os.path.join(WORK, "package-standin.log")
    for copy in (beside, system):
        with open(os.path.join(BIN, "..", "standin", "QUBWDG.dll"), "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
    before = set_temp({name: ("REG_SZ", winpath(temp)) for name in ("TEMP", "TMP")})
    os.environ["WDG_STANDIN_LOG"] = winpath(standin_log)
    try:
        with Run("package", "timeout=2000", [os.path.join(PACKAGE, "wdgkeeper-simulated.exe")], cwd=WORK,
                 own_lock=False) as run:
            check(case, run.wait_for(journal.PET, GIVE_UP, count=3), "the program pets the simulated card")
            check(case, os.path.exists(lock), "the card's lock in %TEMP%")
            rc = run.close()
        check(case, rc == 0, f"exit status {rc}")
    finally:
        del os.environ["WDG_STANDIN_LOG"]
        set_temp(before)
        os.remove(beside)
        os.remove(system)
    names = run.calls()
    check(case, names[:5] == STARTUP, f"start-up calls {names[:5]}")
    check(case, names.count(journal.PET) >= 3, f"{names.count(journal.PET)} pets")
    check(case, names[-1:] == [journal.STOP], f"WDGStop last: {names[-3:]}")
    check(case, not os.path.exists(standin_log), "the stand-in QUBWDG.dll never loaded")

    # Without a card library anywhere the system looks, the program does not load.
    alone = subprocess.run([WINE, os.path.join(PACKAGE, "wdgkeeper.exe")], cwd=WORK, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(case, alone.returncode != 0, f"started without QUBWDG.dll (status {alone.returncode})")

    with open(os.path.join(BIN, "QUBWDG.dll"), "rb") as src, open(beside, "wb") as dst:
        dst.write(src.read())
    try:
        # Its journal and lock named in letters outside the ANSI code page too.
        with Run("рядом", "timeout=2000;id=0x1234", [os.path.join(PACKAGE, "wdgkeeper.exe")], cwd=WORK) as run:
            check(case, run.wait_for(journal.PET, GIVE_UP), "the program binds to the DLL beside it")
            rc = run.close()
        check(case, rc == 0, f"exit status {rc}")
        check(case, run.calls()[-1:] == [journal.STOP], "WDGStop last")
    finally:
        os.remove(beside)


def memo_lines():
    """The memo as a user copies it out of the window: a card library's line
    after the program's own; from a library that explains nothing (the
    stand-in for the card maker's QUBWDG.dll beside the zip's
    wdgkeeper.exe), the program's lines alone."""
    case = "memo lines"
    not_found = ["Device not found.", "Ending."]
    standin = os.path.join(BIN, "..", "standin", "QUBWDG.dll")
    rows = [("the simulated card, told a bad scenario", os.path.join(BIN, "wdgkeeper.exe"), None, not_found + [
                "wdgsim: bad scenario item 'timeout=soon': timeout must be a number of milliseconds; the card "
                "reports itself absent"]),
            ("the stand-in", os.path.join(PACKAGE or "", "wdgkeeper.exe"), standin, not_found)]
    for name, program, card, memo in rows:
        if card and not check(case, PACKAGE and os.path.isdir(PACKAGE), f"{name}: package unpacked"):
            continue
        beside = os.path.join(os.path.dirname(program), "QUBWDG.dll")
        if card:
            with open(card, "rb") as src, open(beside, "wb") as dst:
                dst.write(src.read())
        try:
            with Run("memo", "timeout=soon", [program], cwd=WORK) as run:
                copied = subprocess.run([WINE, os.path.join(BIN, "wdg_copy_memo.exe")], capture_output=True,
                                        timeout=GIVE_UP, encoding="utf-8", errors="replace")
                rc = run.close()
        finally:
            if card:
                os.remove(beside)
        lines = copied.stdout.splitlines()
        check(case, copied.returncode == 0 and lines == memo, f"{name}: the memo {lines} ({copied.returncode})")
        check(case, rc == 0, f"{name}: exit status {rc}")


CASES = [keeps_the_card_alive, holding_the_title_bar, sleep_and_wake, absent_card, end_of_session,
         fault_in_the_card_library, arguments_refused, one_copy_per_machine, simulated_beside_the_real_one,
         registered_for_suspend_and_resume, sleep_told_during_a_card_call,
         package_contents, package_runs_on_the_simulated_card, memo_lines]
# WDG_E2E_ONLY="name ..." runs only those cases.
only = os.environ.get("WDG_E2E_ONLY", "").split()
run_cases("wine e2e", [c for c in CASES if not only or c.__name__ in only])
