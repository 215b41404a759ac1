"""The guests' initramfs: Debian's packages, downloaded once into
~/.cache/wdgkeeper/debs (or under $XDG_CACHE_HOME) and unpacked only in the
members needed, and files of this machine with the shared libraries they
map, in one uncompressed cpio archive in the kernel's newc format."""
import glob
import hashlib
import os
import shutil
import subprocess
import tempfile

# Where Debian's Qt keeps its platform plugins, which the guests' program
# loads by name (offscreen, xcb).
QT_PLATFORMS = "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms"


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


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    path = os.path.join(base, "wdgkeeper", "debs")
    os.makedirs(path, exist_ok=True)
    return path


def apt_download(cache, package):
    """Downloads a package into the cache, atomically for parallel runs."""
    tmp = tempfile.mkdtemp(dir=cache, prefix=".download-")
    try:
        get = lambda: subprocess.run(["apt-get", "download", package], cwd=tmp,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        if get() != 0:  # package lists missing or stale
            subprocess.run(["apt-get", "update", "-q"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if get() != 0:
                raise SystemExit("cannot download %s (apt-get download %s)" % (package, package))
        for f in glob.glob(os.path.join(tmp, "*.deb")):
            os.replace(f, os.path.join(cache, os.path.basename(f)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def cached_deb(cache, pattern, resolve):
    """The cached package matching pattern; downloads it only when none is cached."""
    found = sorted(glob.glob(os.path.join(cache, pattern)))
    if not found:
        apt_download(cache, resolve())
        found = sorted(glob.glob(os.path.join(cache, pattern)))
        if not found:
            raise SystemExit("the download left no %s in %s" % (pattern, cache))
    return found[-1]


def kernel_package():
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Depends: linux-image-"):
            return line.split()[1]
    raise SystemExit("no linux-image package found (apt-get update?)")


def unpack(debfile, workdir, members):
    """Unpacks only the members needed from a package; returns the folder."""
    # Named by what it holds: a folder unpacked for fewer members is not reused.
    tag = hashlib.sha1("\0".join(members).encode()).hexdigest()[:8]
    target = os.path.join(workdir, "debs", os.path.basename(debfile)[:-4] + "-" + tag)
    if not os.path.isdir(target):
        tmp = target + ".tmp"
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(tmp)
        tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", debfile], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", tmp, "--wildcards", *members], stdin=tar.stdout, check=True)
        if tar.wait() != 0:
            raise SystemExit("cannot unpack " + debfile)
        os.replace(tmp, target)
    return target


def package(workdir, pattern, name, members):
    """The folder of a cached (or downloaded) Debian package, unpacked in members."""
    return unpack(cached_deb(cache_dir(), pattern, name if callable(name) else lambda: name), workdir, members)


def kernel(workdir, modules):
    """Debian's current kernel package, unpacked in its image and the modules
    named (wherever they are under kernel/): (the image, {module: its file})."""
    members = ["./boot/vmlinuz-*"] + ["./lib/modules/*/kernel/*/%s.ko" % m for m in modules]
    kdir = package(workdir, "linux-image-[0-9]*-amd64_*.deb", kernel_package, members)
    files = {}
    for m in modules:
        found = glob.glob(os.path.join(kdir, "lib", "modules", "*", "kernel", "**", m + ".ko"), recursive=True)
        if len(found) != 1:
            raise SystemExit("module %s: found %s" % (m, found))
        files[m] = found[0]
    return glob.glob(os.path.join(kdir, "boot", "vmlinuz-*"))[0], files


def shared_libraries(binary):
    """What the loader maps for a binary: {path in the guest: path on this machine}."""
    libs = {}
    out = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
    for line in out.splitlines():
        for p in line.split():
            if p.startswith("/") and os.path.exists(p):
                libs[p] = os.path.realpath(p)
    return libs


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(image, files, binaries, skip=lambda guest_path: False):
    """Writes files ({path in the guest: (mode, data)}) to image, with every
    shared library the binaries map that files lacks and skip does not name,
    and every folder they need."""
    files = dict(files)
    for binary in binaries:
        for guest_path, real in shared_libraries(binary).items():
            if not skip(guest_path) and guest_path not in files:
                files[guest_path] = (0o100755, read(real))
    dirs = set()
    for path in files:
        parts = path.strip("/").split("/")[:-1]
        dirs.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    dirs.update(("dev", "proc", "sys", "tmp"))
    entries = [(d, 0o40755, None) for d in sorted(dirs)]
    entries += [(p.lstrip("/"), mode, data) for p, (mode, data) in sorted(files.items())]
    with open(image, "wb") as f:
        f.write(newc(entries))
