#!/usr/bin/env python3
"""The Linux watchdog card library on a real kernel driving QEMU's emulated
i6300esb watchdog, whose expiry action is set to report, not reset.

Builds a small initramfs from Debian's kernel and busybox packages plus the
library and a driver of its eight calls, boots it, and watches QEMU's
monitor (QMP) for WATCHDOG events while the guest pets, stops, holds the
device against a second opener, and is killed with SIGKILL.

    watchdog_vm.py DRIVER LIBRARY WORKDIR
"""
import glob
import gzip
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

TIMEOUT_S = 2.0

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
insmod /lib/watchdog.ko
insmod /lib/i6300esb.ko
export LD_LIBRARY_PATH=/lib/wdg
echo "MARK ready"
/wdg_carddriver pet 8 &
pid=$!
sleep 2
echo "MARK second"
/wdg_carddriver open
echo "MARK second-done"
wait $pid
echo "MARK stopped"
sleep 6
echo "MARK quiet"
/wdg_carddriver hold &
pid=$!
sleep 3
echo "MARK kill"
kill -9 $pid
sleep 8
echo "MARK end"
poweroff -f
"""


def newc(entries):
    """A cpio archive in the kernel's newc format: (name, mode, data or None)."""
    out = bytearray()
    for ino, (name, mode, data) in enumerate(entries + [("TRAILER!!!", 0, b"")], start=1):
        data = data or b""
        nameb = name.encode() + b"\0"
        hdr = "070701" + "".join("%08X" % v for v in (
            ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(nameb), 0))
        out += hdr.encode() + nameb
        out += b"\0" * (-len(out) % 4)
        out += data
        out += b"\0" * (-len(out) % 4)
    return bytes(out)


def deb(workdir, package):
    """Downloads a Debian package and unpacks it; returns the folder."""
    target = os.path.join(workdir, package)
    if not os.path.isdir(target):
        get = lambda: subprocess.run(["apt-get", "download", package], cwd=workdir,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if get() != 0:  # package lists missing or stale
            subprocess.run(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if get() != 0:
                raise SystemExit("cannot download " + package)
        debfile = sorted(glob.glob(os.path.join(workdir, package + "_*.deb")))[-1]
        subprocess.run(["dpkg-deb", "-x", debfile, target], check=True)
    return target


def kernel_package():
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Depends: linux-image-"):
            return line.split()[1]
    raise SystemExit("no linux-image package found")


def shared_libraries(binary):
    libs = set()
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        for p in parts:
            if p.startswith("/") and os.path.exists(p):
                libs.add(os.path.realpath(p) + "=" + p)
    return libs


def initramfs(workdir, driver, library):
    kdir = deb(workdir, kernel_package())
    bdir = deb(workdir, "busybox-static")
    kernel = glob.glob(os.path.join(kdir, "boot", "vmlinuz-*"))[0]
    mods = os.path.join(glob.glob(os.path.join(kdir, "lib", "modules", "*"))[0], "kernel", "drivers", "watchdog")
    entries = [(d, 0o40755, None) for d in
               ("bin", "dev", "proc", "sys", "lib", "lib64", "lib/wdg", "lib/x86_64-linux-gnu",
                "usr", "usr/lib", "usr/lib/x86_64-linux-gnu")]
    read = lambda p: open(p, "rb").read()
    entries += [("init", 0o100755, INIT.encode()),
                ("bin/busybox", 0o100755, read(os.path.join(bdir, "bin", "busybox"))),
                ("lib/watchdog.ko", 0o100644, read(os.path.join(mods, "watchdog.ko"))),
                ("lib/i6300esb.ko", 0o100644, read(os.path.join(mods, "i6300esb.ko"))),
                ("wdg_carddriver", 0o100755, read(driver)),
                ("lib/wdg/libQUBWDG.so", 0o100755, read(library))]
    seen = set()
    for pair in shared_libraries(driver) | shared_libraries(library):
        real, link = pair.split("=")
        name = link.lstrip("/")
        if name in seen or "libQUBWDG" in name:
            continue
        seen.add(name)
        entries.append((name, 0o100755, read(real)))
    image = os.path.join(workdir, "initrd.gz")
    with gzip.open(image, "wb", compresslevel=1) as f:
        f.write(newc(entries))
    return kernel, image


def main():
    driver, library, workdir = sys.argv[1:4]
    os.makedirs(workdir, exist_ok=True)
    kernel, image = initramfs(workdir, driver, library)
    qmp_path = os.path.join(workdir, "qmp.sock")
    if os.path.exists(qmp_path):
        os.unlink(qmp_path)
    # KVM only when asked for: nested under some hypervisors it hangs right
    # after the kernel is unpacked, without a word.
    kvm = os.environ.get("WDG_QEMU_KVM") == "1" and os.access("/dev/kvm", os.R_OK | os.W_OK)
    accel = ["-enable-kvm", "-cpu", "host"] if kvm else ["-accel", "tcg"]
    cmd = ["qemu-system-x86_64", *accel, "-m", "512", "-nographic", "-no-reboot", "-nodefaults",
           "-serial", "stdio", "-kernel", kernel, "-initrd", image,
           "-append", "console=ttyS0 panic=-1 loglevel=4",
           "-device", "i6300esb", "-action", "watchdog=none",
           "-qmp", "unix:%s,server=on,wait=off" % qmp_path]
    start = time.monotonic()
    vm = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    events, lines = [], []

    def read_console():
        for raw in vm.stdout:
            lines.append((time.monotonic() - start, raw.decode(errors="replace").rstrip()))

    def read_qmp():
        try:
            watch_qmp()
        except Exception as e:  # the checks below then report no events
            lines.append((time.monotonic() - start, "QMP reader stopped: %r" % e))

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
        for line in f:
            msg = json.loads(line)
            if msg.get("event") == "WATCHDOG":
                events.append((time.monotonic() - start, msg["data"]["action"]))

    threading.Thread(target=read_console, daemon=True).start()
    threading.Thread(target=read_qmp, daemon=True).start()
    try:
        vm.wait(timeout=180)
    except subprocess.TimeoutExpired:
        vm.kill()
    time.sleep(0.2)

    # Console lines may start with the terminal's escape sequences.
    marks = {l[l.index("MARK ") + 5:].split()[0]: t for t, l in lines if "MARK " in l}
    results = [l[l.index("RESULT "):] for _, l in lines if "RESULT " in l]
    print("boot to ready: %.1f s (%s)" % (marks.get("ready", -1), "KVM" if kvm else "software emulation"))
    for r in results:
        print(r)
    for t, a in events:
        print("WATCHDOG event at %.2f s, action %s" % (t, a))
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    needed = ("ready", "second", "stopped", "quiet", "kill", "end")
    check(all(m in marks for m in needed), "the guest ran every step")
    if all(m in marks for m in needed):
        quiet = [t for t, _ in events if marks["ready"] <= t < marks["kill"]]
        check(not quiet, "no watchdog event while petting (8 s, 2 s timeout) or in the 6 s after the stop")
        after = [t - marks["kill"] for t, _ in events if t >= marks["kill"]]
        check(len(after) == 1, "one watchdog event after SIGKILL (got %d)" % len(after))
        if after:
            print("event %.2f s after the kill" % after[0])
            # The petting process's last pet was at most one interval before the kill.
            check(after[0] <= 2 * TIMEOUT_S + 0.5, "the event comes within the timeout of the last pet")
    check(any("pet settimeout=0 inforce=2000" in r for r in results), "the pets ran on a 2 s timeout in force")
    check(any("open settimeout=2" in r for r in results), "a second opener is refused with code 2")
    check(any("is held by another program" in l for _, l in lines), "the refusal is explained on standard error")
    check(any("pet petfailures=0 stop=0" in r for r in results), "every pet and the orderly stop succeeded")
    check(any("resetduration=11" in r for r in results), "WDGSetResetDuration reports it has no counterpart")
    print("%d passed, %d failed" % (8 - len(failures) if all(m in marks for m in needed) else 6 - len(failures),
                                    len(failures)))
    if failures:
        print("--- console ---")
        for t, l in lines[-60:]:
            print("%6.2f %s" % (t, l))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
