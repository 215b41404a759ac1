#!/usr/bin/env python3
"""The Windows installer under Wine, as a user installs, upgrades and
removes it, silently, into a folder whose name has a space and letters
outside the ANSI code page.

Every case looks at what is there afterwards (files, shortcuts, registry
values), never only at an exit status: an installer that cannot run here
may still return 0. The uninstaller starts a copy of itself and returns,
so every step waits for the Wine server to end; the uninstall entry's
QuietUninstallString keeps it in place, so its exit status is its own.
Usage: installer.py BUILD_DIR WORK_DIR INSTALLER OLDER_INSTALLER PACKAGE_DIR
(WINEPREFIX and DISPLAY set by tests/wine/run; OLDER_INSTALLER is the same
program made as version OLDER_VERSION with the extra file OLDER_ONLY;
PACKAGE_DIR is the folder unpacked from the zip; WDG_VERSION the version.)
"""
import getpass
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cardsim"))
import journal  # noqa: E402
from cases import check, run_cases  # noqa: E402

BUILD, WORK, INSTALLER, OLDER, PACKAGE = sys.argv[1:6]
WINE = os.environ.get("WINE", "/usr/lib/wine/wine64")
WINESERVER = os.environ.get("WINESERVER", "/usr/lib/wine/wineserver")
VERSION = os.environ["WDG_VERSION"]
OLDER_VERSION = os.environ["OLDER_VERSION"]
OLDER_ONLY = os.environ["OLDER_ONLY"]
PREFIX = os.environ["WINEPREFIX"]
STANDIN = os.path.join(BUILD, "standin", "QUBWDG.dll")
SYSTEM_STANDIN = os.path.join(PREFIX, "drive_c", "windows", "system32", "QUBWDG.dll")
# Wine's user profile is named after the Unix user.
PROFILE = os.path.join(PREFIX, "drive_c", "users", getpass.getuser())
MENU = os.path.join(PROFILE, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\wdgkeeper"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
MACHINE_UNINSTALL_KEY = UNINSTALL_KEY.replace("HKCU", "HKLM")
MACHINE_RUN_KEY = RUN_KEY.replace("HKCU", "HKLM")
# Where a 64-bit installer puts an install for all users in the prefix.
MACHINE_FOLDER = os.path.join(PREFIX, "drive_c", "Program Files", "wdgkeeper")
MACHINE_MENU = os.path.join(PREFIX, "drive_c", "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")
FOLDER = os.path.join(WORK, "Установленные программы", "wdgkeeper")
STARTUP = [journal.SET_TIMEOUT, journal.READ_STATUS, journal.SET_RESET_DURATION, journal.QUERY_CARD_ID, journal.START]
GIVE_UP = 120  # a bound on a step that never ends, not a measure of it



def winpath(path):
    """As the programs in the prefix name it: its drive_c is C:, the rest Z:."""
    drive_c = os.path.join(PREFIX, "drive_c") + os.sep
    if path.startswith(drive_c):
        return "C:\\" + path[len(drive_c):].replace("/", "\\")
    return "Z:" + path.replace("/", "\\")


def settle():
    subprocess.run([WINESERVER, "-w"], timeout=GIVE_UP)


def run_setup(installer, *options, wait_for_server=True, folder=FOLDER):
    """As typed at a command prompt: /D= must come last and unquoted, which
    only a command line given as it is keeps; none when folder is None."""
    line = " ".join([winpath(installer), "/S", *options] + (["/D=" + winpath(folder)] if folder else []))
    rc = subprocess.run([WINE, "cmd", "/c", line], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        timeout=GIVE_UP).returncode
    if wait_for_server:
        settle()
    return rc


def uninstall(root="HKCU", wait_for_server=True):
    """As a deployment tool runs it: the uninstall entry's
    QuietUninstallString as the command line, exactly as it is
    (RunUninstallEntry.cpp). In place, the uninstaller's exit status is its
    own; the copy of it that takes its file and folder afterwards is waited
    for with the server."""
    rc = subprocess.run([WINE, os.path.join(BUILD, "bin", "wdg_run_uninstall_entry.exe"), root], cwd=WORK,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=GIVE_UP).returncode
    if wait_for_server:
        settle()
    return rc


def registry(key):
    """{name: value} of a key (REG_SZ as str, REG_DWORD as int), None
    without it; from reg export, which keeps every letter."""
    out = os.path.join(WORK, "export.reg")
    if os.path.exists(out):
        os.remove(out)
    rc = subprocess.run([WINE, "reg", "export", key, winpath(out), "/y"], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL, timeout=GIVE_UP).returncode
    if rc != 0 or not os.path.exists(out):
        return None
    values = {}
    with open(out, encoding="utf-16") as f:
        lines = f.read().splitlines()
    header = "[" + key.replace("HKCU", "HKEY_CURRENT_USER").replace("HKLM", "HKEY_LOCAL_MACHINE") + "]"
    inside = False
    for line in lines:
        if line.startswith("["):
            inside = line == header
        elif inside and line.startswith('"'):
            name, value = line[1:].split('"=', 1)
            if value.startswith("dword:"):
                values[name] = int(value[6:], 16)
            elif value.startswith('"'):
                values[name] = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
            else:
                values[name] = value
    return values


def subkeys(key):
    query = subprocess.run([WINE, "reg", "query", key], capture_output=True, text=True, errors="replace",
                           timeout=GIVE_UP)
    prefix = key.replace("HKCU", "HKEY_CURRENT_USER").replace("HKLM", "HKEY_LOCAL_MACHINE") + "\\"
    return [line[len(prefix):] for line in query.stdout.splitlines() if line.startswith(prefix)]


def shortcut_target(path):
    """The path a .lnk starts, from its item list: each folder's and file's
    long name is the UTF-16 string that ends its item, before the two bytes
    that give where its extension block begins."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x4c\0\0\0" or not int.from_bytes(data[0x14:0x18], "little") & 1:
        return None
    end = 0x4E + int.from_bytes(data[0x4C:0x4E], "little")
    pos, parts = 0x4E, []
    while pos + 2 <= end:
        size = int.from_bytes(data[pos:pos + 2], "little")
        if size == 0:
            break
        item = data[pos + 2:pos + size]
        pos += size
        kind = item[0] & 0x70
        if kind == 0x20:
            parts.append(item[1:].split(b"\0")[0].decode("ascii").rstrip("\\"))
        elif kind == 0x30:
            body = item[:-2]
            if body[-2:] != b"\0\0":
                return None
            i = len(body) - 2
            while i >= 2 and body[i - 2:i] != b"\0\0":
                i -= 2
            parts.append(body[i:-2].decode("utf-16-le"))
    return "\\".join(parts)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


def same_file(a, b):
    """Byte for byte, but for the time stamp and checksum of a PE header:
    the strip of each cpack run writes them anew."""
    if not os.path.isfile(b):
        return False
    with open(a, "rb") as x, open(b, "rb") as y:
        data = [bytearray(x.read()), bytearray(y.read())]
    for d in data:
        if d[:2] == b"MZ" and len(d) >= 0x40:
            header = int.from_bytes(d[0x3C:0x40], "little")
            if d[header:header + 4] == b"PE\0\0" and len(d) >= header + 0x5C:
                d[header + 8:header + 12] = bytes(4)  # TimeDateStamp
                d[header + 0x58:header + 0x5C] = bytes(4)  # the optional header's CheckSum
    return data[0] == data[1]


def installed_as_packaged(case, folder=FOLDER, menu_root=MENU, key=UNINSTALL_KEY):
    """The zip's files as they are in the zip, the uninstaller, the three
    shortcuts and the uninstall key with the values Settings > Apps shows;
    per user unless told the folder, the Start menu and the key of an
    install for all users."""
    expected = sorted(files_under(PACKAGE) + ["Uninstall.exe"])
    check(case, files_under(folder) == expected,
          f"files {sorted(set(files_under(folder)) ^ set(expected))} differ from the zip's")
    changed = [f for f in files_under(PACKAGE) if not same_file(os.path.join(PACKAGE, f), os.path.join(folder, f))]
    check(case, not changed, f"files unlike the zip's: {changed}")
    menu = os.path.join(menu_root, "wdgkeeper")
    shortcuts = {"wdgkeeper.lnk": "wdgkeeper.exe", "wdgkeeper (simulated card).lnk": "wdgkeeper-simulated.exe",
                 "Uninstall wdgkeeper.lnk": "Uninstall.exe"}
    check(case, os.path.isdir(menu) and sorted(os.listdir(menu)) == sorted(shortcuts),
          f"Start menu {sorted(os.listdir(menu)) if os.path.isdir(menu) else None}")
    for name, program in shortcuts.items():
        link = os.path.join(menu, name)
        target = shortcut_target(link) if os.path.isfile(link) else None
        check(case, target == winpath(os.path.join(folder, program)), f"{name} starts {target!r}")
    values = registry(key) or {}
    program = winpath(os.path.join(folder, "wdgkeeper.exe"))
    uninstaller = winpath(os.path.join(folder, "Uninstall.exe"))
    for name, value in [("DisplayName", "wdgkeeper"), ("DisplayVersion", VERSION),
                        ("Publisher", "wdgkeeper developers"), ("DisplayIcon", program + ",0"),
                        ("InstallLocation", winpath(folder)), ("UninstallString", f'"{uninstaller}"'),
                        ("QuietUninstallString", f'"{uninstaller}" /S _?={winpath(folder)}')]:
        check(case, values.get(name) == value, f"{name} {values.get(name)!r}, not {value!r}")
    size = values.get("EstimatedSize")
    installed = sum(os.path.getsize(os.path.join(folder, f)) for f in expected) // 1024
    check(case, isinstance(size, int) and abs(size - installed) <= len(expected),
          f"EstimatedSize {size!r} KB for {installed} KB of files")
    keys = key.rsplit("\\", 1)[0]
    check(case, [k for k in subkeys(keys) if "wdgkeeper" in k.lower()] == ["wdgkeeper"],
          f"uninstall keys {subkeys(keys)}")


def run_value():
    return (registry(RUN_KEY) or {}).get("wdgkeeper")


def installs():
    case = "install"
    rc = run_setup(INSTALLER)
    check(case, rc == 0, f"exit status {rc}")
    installed_as_packaged(case)
    check(case, run_value() is None, f"a Run value {run_value()!r} without the sign-in option")

    case = "install again, starting at sign-in"
    rc = run_setup(INSTALLER, "/SIGNIN=1")
    check(case, rc == 0, f"exit status {rc}")
    installed_as_packaged(case)
    program = f'"{winpath(os.path.join(FOLDER, "wdgkeeper.exe"))}"'
    check(case, run_value() == program, f"Run value {run_value()!r}, not {program!r}")

    case = "a wrong sign-in option"
    rc = run_setup(INSTALLER, "/SIGNIN=maybe")
    check(case, rc == 2, f"exit status {rc}")
    check(case, run_value() == program, f"Run value {run_value()!r} changed")


def run_program(name, *arguments, env=None, stdout=subprocess.DEVNULL):
    return subprocess.run([WINE, os.path.join(FOLDER, name), *arguments], cwd=WORK, env=env, stdout=stdout,
                          stderr=subprocess.DEVNULL, timeout=GIVE_UP)


def loaded_by(log):
    if not os.path.exists(log):
        return []
    with open(log, encoding="utf-8") as f:
        return [os.path.basename(line.strip().replace("\\", "/")) for line in f if line.strip()]


def the_simulated_program_binds_only_to_its_card():
    """A stand-in QUBWDG.dll beside wdgkeeper.exe and in the system folder:
    wdgkeeper-simulated.exe never loads it and runs on its simulated card;
    wdgkeeper.exe loads it. While it runs, the installer and the uninstaller
    refuse to touch it. The QUBWDG.dll beside stays, as a user's would, for
    the uninstall."""
    case = "the simulated program"
    log = os.path.join(WORK, "standin.log")
    beside = os.path.join(FOLDER, "QUBWDG.dll")
    journal_file = os.path.join(WORK, "installed.journal")
    for stale in (log, journal_file):
        if os.path.exists(stale):
            os.remove(stale)
    env = dict(os.environ, WDG_STANDIN_LOG=winpath(log))
    for copy in (beside, SYSTEM_STANDIN):
        with open(STANDIN, "rb") as src, open(copy, "wb") as dst:
            dst.write(src.read())
    try:
        helped = run_program("wdgkeeper-simulated.exe", "--help", env=env, stdout=subprocess.PIPE)
        text = helped.stdout.decode("utf-8", errors="replace")
        card = winpath(os.path.join(FOLDER, "wdgsim.dll"))
        check(case, helped.returncode == 0 and "on a simulated card" in text, f"--help says {text[:200]!r}")
        check(case, f"Card library: {card}" in text.replace("\r\n", "\n"), f"--help names its card {text!r}")

        env.update(WDGSIM_JOURNAL=winpath(journal_file), WDGSIM_SCENARIO="timeout=2000",
                   WDGSIM_LOCK=winpath(os.path.join(WORK, "installed.lock")))
        program = subprocess.Popen([WINE, os.path.join(FOLDER, "wdgkeeper-simulated.exe")], cwd=WORK, env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            end = time.monotonic() + GIVE_UP
            while time.monotonic() < end and program.poll() is None:
                if len(journal.only(journal.read(journal_file), journal.PET)) >= 3:
                    break
                time.sleep(0.05)
            # Neither the uninstaller nor the installer ends a running copy,
            # which would leave the card to reset the machine.
            files = files_under(FOLDER)
            rc = uninstall(wait_for_server=False)
            check(case, rc == 3, f"uninstall while it runs: exit status {rc}")
            rc = run_setup(INSTALLER, wait_for_server=False)
            check(case, rc == 3, f"install while it runs: exit status {rc}")
            check(case, files_under(FOLDER) == files and registry(UNINSTALL_KEY), "the installed copy left as it was")
            check(case, program.poll() is None and journal.STOP not in journal.call_names(journal.read(journal_file)),
                  "the program runs on, its card not stopped")
            rc = None
            end = time.monotonic() + 20
            while rc is None and time.monotonic() < end:
                subprocess.run([WINE, "taskkill", "/im", "wdgkeeper-simulated.exe"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                try:
                    rc = program.wait(timeout=3)
                except subprocess.TimeoutExpired:
                    pass
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
        names = journal.call_names(journal.read(journal_file))
        check(case, rc == 0, f"exit status {rc}")
        check(case, names[:5] == STARTUP, f"start-up calls {names[:5]}")
        check(case, names.count(journal.PET) >= 3, f"{names.count(journal.PET)} pets")
        check(case, names[-1:] == [journal.STOP] and names.count(journal.STOP) == 1, f"WDGStop once, last: {names[-3:]}")
        check(case, loaded_by(log) == [], f"the stand-in loaded by {loaded_by(log)}")

        version = run_program("wdgkeeper.exe", "--version", env=env, stdout=subprocess.PIPE)
        check(case, version.stdout.decode(errors="replace").strip() == f"wdgkeeper {VERSION}",
              f"wdgkeeper.exe --version: {version.stdout!r}")
        check(case, loaded_by(log) == ["wdgkeeper.exe"], f"the stand-in loaded by {loaded_by(log)}, not wdgkeeper.exe")
    finally:
        os.remove(SYSTEM_STANDIN)


def nothing_left(case, users_dll):
    """Everything the installer made is gone: a user's QUBWDG.dll, and only
    it, stays in its folder."""
    left = files_under(FOLDER) if os.path.isdir(FOLDER) else None
    check(case, left == (["QUBWDG.dll"] if users_dll else None), f"left in the folder: {left}")
    check(case, not os.path.exists(os.path.join(MENU, "wdgkeeper")), "the Start-menu folder is gone")
    check(case, os.path.isdir(MENU), "the Start menu's Programs folder stays")
    check(case, registry(UNINSTALL_KEY) is None, "the uninstall key is gone")
    check(case, run_value() is None, f"the Run value {run_value()!r} is gone")
    check(case, (registry(RUN_KEY) or {}).get("another") == "another.exe", "another program's Run value stays")


def uninstalls():
    case = "uninstall"
    rc = uninstall()
    check(case, rc == 0, f"exit status {rc}")
    nothing_left(case, users_dll=True)
    with open(STANDIN, "rb") as put, open(os.path.join(FOLDER, "QUBWDG.dll"), "rb") as left:
        check(case, put.read() == left.read(), "the user's QUBWDG.dll left as it was")
    os.remove(os.path.join(FOLDER, "QUBWDG.dll"))
    os.rmdir(FOLDER)


def upgrades():
    """An older version that starts at sign-in, then this one over it, with
    no option: one entry, this version's, none of the older files alone,
    the sign-in start kept."""
    case = "upgrade"
    rc = run_setup(OLDER, "/SIGNIN=1")
    values = registry(UNINSTALL_KEY) or {}
    if not check(case, rc == 0 and values.get("DisplayVersion") == OLDER_VERSION
                 and os.path.isfile(os.path.join(FOLDER, OLDER_ONLY)), f"older version installed: {values}"):
        return
    rc = run_setup(INSTALLER)
    check(case, rc == 0, f"exit status {rc}")
    installed_as_packaged(case)
    program = f'"{winpath(os.path.join(FOLDER, "wdgkeeper.exe"))}"'
    check(case, run_value() == program, f"Run value {run_value()!r}, not {program!r}")

    case = "uninstall after the upgrade"
    rc = uninstall()
    check(case, rc == 0, f"exit status {rc}")
    nothing_left(case, users_dll=False)


def all_users():
    """Installed for all users, silently, into the default folder: Program
    Files, the Start menu of all users, the uninstall key and the sign-in
    start in HKLM, nothing of the user's; an older version so installed,
    then this one over it without /ALLUSERS, stays of its kind; the
    uninstall entry's QuietUninstallString removes it all. (Wine's user is
    an administrator, so the refusal without the rights is not seen here.)"""
    case = "all users"
    rc = run_setup(INSTALLER, "/ALLUSERS=1", "/SIGNIN=1", folder=None)
    check(case, rc == 0, f"exit status {rc}")
    installed_as_packaged(case, MACHINE_FOLDER, MACHINE_MENU, MACHINE_UNINSTALL_KEY)
    program = f'"{winpath(os.path.join(MACHINE_FOLDER, "wdgkeeper.exe"))}"'
    machine_run = (registry(MACHINE_RUN_KEY) or {}).get("wdgkeeper")
    check(case, machine_run == program, f"HKLM Run value {machine_run!r}, not {program!r}")
    check(case, registry(UNINSTALL_KEY) is None and run_value() is None, "nothing in the user's keys")
    check(case, not os.path.exists(os.path.join(MENU, "wdgkeeper")), "nothing in the user's Start menu")

    case = "a wrong all-users option"
    rc = run_setup(INSTALLER, "/ALLUSERS=yes", folder=None)
    check(case, rc == 2, f"exit status {rc}")

    case = "uninstall for all users"
    rc = uninstall("HKLM")
    check(case, rc == 0, f"exit status {rc}")
    all_users_gone(case)

    case = "upgrade for all users"
    rc = run_setup(OLDER, "/ALLUSERS=1", "/SIGNIN=1", folder=None)
    values = registry(MACHINE_UNINSTALL_KEY) or {}
    if not check(case, rc == 0 and values.get("DisplayVersion") == OLDER_VERSION
                 and os.path.isfile(os.path.join(MACHINE_FOLDER, OLDER_ONLY)), f"older version installed: {values}"):
        return
    rc = run_setup(INSTALLER, folder=None)
    check(case, rc == 0, f"exit status {rc}")
    installed_as_packaged(case, MACHINE_FOLDER, MACHINE_MENU, MACHINE_UNINSTALL_KEY)
    machine_run = (registry(MACHINE_RUN_KEY) or {}).get("wdgkeeper")
    check(case, machine_run == program, f"HKLM Run value {machine_run!r} kept")
    check(case, registry(UNINSTALL_KEY) is None, "no per-user entry")
    rc = uninstall("HKLM")
    check(case, rc == 0, f"uninstall: exit status {rc}")
    all_users_gone(case)


def all_users_gone(case):
    left = files_under(MACHINE_FOLDER) if os.path.isdir(MACHINE_FOLDER) else None
    check(case, left is None, f"left in Program Files: {left}")
    check(case, not os.path.exists(os.path.join(MACHINE_MENU, "wdgkeeper")), "the all-users Start-menu folder is gone")
    check(case, registry(MACHINE_UNINSTALL_KEY) is None, "the HKLM uninstall key is gone")
    machine_run = registry(MACHINE_RUN_KEY) or {}
    check(case, "wdgkeeper" not in machine_run, f"the HKLM Run value {machine_run.get('wdgkeeper')!r} is gone")
    check(case, machine_run.get("another") == "another.exe", "another program's HKLM Run value stays")


for key in (RUN_KEY, MACHINE_RUN_KEY):
    subprocess.run([WINE, "reg", "add", key, "/v", "another", "/d", "another.exe", "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=GIVE_UP)
os.makedirs(os.path.dirname(FOLDER), exist_ok=True)
# In order: each case starts from what the one before left.
run_cases("wine installer", [installs, the_simulated_program_binds_only_to_its_card, uninstalls, upgrades, all_users])
