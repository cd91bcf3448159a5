"""What the guest boots: Debian's Linux kernel (its 8250 driver built in), taken from the
linux-image package that apt's linux-image-amd64 depends on and kept in a cache folder, and an
initramfs made here: busybox (from busybox-static), the korvalin binary with the shared libraries
it loads (none when it is linked statically), and the guest's init script (init.sh beside this file).

Standard library only; the package comes through apt-get download and dpkg-deb."""

import glob
import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
INIT_SCRIPT = os.path.join(HERE, "init.sh")
BUSYBOX = "/bin/busybox"
META_PACKAGE = "linux-image-amd64"


class Unavailable(Exception):
    """What the guest needs cannot be had here: the test skips, giving this reason."""


def _run(command, folder=None):
    return subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True)


def kernel_package():
    """The versioned kernel package that linux-image-amd64 stands for (linux-image-6.1.0-58-amd64)."""
    found = _run(["apt-cache", "depends", META_PACKAGE])
    names = re.findall(r"Depends: (linux-image-\S+)", found.stdout)
    if found.returncode != 0 or not names:
        raise Unavailable("apt knows no %s (apt-get update first): %s" % (META_PACKAGE, found.stdout.strip()))
    return names[0]


def kernel(cache):
    """The path of a vmlinuz in cache, downloaded and unpacked the first time."""
    present = sorted(glob.glob(os.path.join(cache, "boot", "vmlinuz-*")))
    if present:
        return present[-1]
    if shutil.which("apt-get") is None or shutil.which("dpkg-deb") is None:
        raise Unavailable("no apt-get or dpkg-deb to fetch Debian's kernel with")
    os.makedirs(cache, exist_ok=True)
    download = tempfile.mkdtemp(prefix="download-", dir=cache)
    try:
        package = kernel_package()
        fetched = _run(["apt-get", "download", "-q", package], download)
        if fetched.returncode != 0 and os.geteuid() == 0:
            # apt's lists may be older than the archive, which keeps only the newest kernel.
            _run(["apt-get", "update", "-qq"])
            package = kernel_package()
            fetched = _run(["apt-get", "download", "-q", package], download)
        debs = glob.glob(os.path.join(download, "*.deb"))
        if fetched.returncode != 0 or not debs:
            raise Unavailable("apt-get download %s failed: %s" % (package, fetched.stdout.strip()[-400:]))
        # Only /boot: the modules (hundreds of megabytes unpacked) are not needed, the 8250 driver
        # and everything the guest uses being built in.
        unpack = subprocess.run("dpkg-deb --fsys-tarfile %s | tar -x -C %s --wildcards './boot/vmlinuz-*'"
                                % (debs[0], cache), shell=True, stderr=subprocess.PIPE, text=True)
        if unpack.returncode != 0:
            raise Unavailable("cannot unpack %s: %s" % (debs[0], unpack.stderr.strip()))
    finally:
        shutil.rmtree(download, ignore_errors=True)
    present = glob.glob(os.path.join(cache, "boot", "vmlinuz-*"))
    if not present:
        raise Unavailable("%s holds no /boot/vmlinuz-*" % package)
    return present[0]


def linked_dynamically(binary):
    """Whether the ELF file binary names a dynamic loader (has a PT_INTERP program header)."""
    with open(binary, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            raise Unavailable("%s is not a 64-bit ELF file" % binary)
        phoff, = struct.unpack_from("<Q", header, 32)
        entry_size, count = struct.unpack_from("<HH", header, 54)
        f.seek(phoff)
        table = f.read(entry_size * count)
    return any(struct.unpack_from("<I", table, n * entry_size)[0] == 3 for n in range(count))


def busybox():
    """The static busybox the guest runs as its shell and tools."""
    if not os.path.exists(BUSYBOX):
        raise Unavailable("%s is missing (apt-get install busybox-static)" % BUSYBOX)
    if linked_dynamically(BUSYBOX):
        raise Unavailable("%s is linked dynamically (apt-get install busybox-static)" % BUSYBOX)
    return BUSYBOX


def shared_libraries(binary):
    """The libraries binary loads (the dynamic loader among them), from ldd; none when it is
    linked statically."""
    if not linked_dynamically(binary):
        return []
    listed = _run(["ldd", binary])
    if listed.returncode != 0:
        raise Unavailable("ldd %s: %s" % (binary, listed.stdout.strip()))
    paths = []
    for line in listed.stdout.splitlines():
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            paths.append(match.group(1))
    return paths


class Cpio:
    """An archive in the newc format, the one the kernel unpacks as its initramfs."""

    def __init__(self):
        self.out = io.BytesIO()
        self.inode = 0
        self.folders = set()

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        self.inode += 1
        fields = [self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
        self.out.write(b"070701" + b"".join(b"%08X" % field for field in fields))
        self.out.write(name.encode() + b"\0")
        self.out.write(b"\0" * (-(110 + len(name) + 1) % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-len(data) % 4))

    def folder(self, name):
        name = name.strip("/")
        if not name or name in self.folders:
            return
        self.folder(os.path.dirname(name))
        self.folders.add(name)
        self._entry(name, 0o040755)

    def file(self, name, data, executable=True):
        name = name.strip("/")
        self.folder(os.path.dirname(name))
        self._entry(name, (0o100755 if executable else 0o100644), data)

    def device(self, name, major, minor):
        name = name.strip("/")
        self.folder(os.path.dirname(name))
        self._entry(name, 0o020600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def initramfs(binary, path):
    """Writes to path a gzipped initramfs holding busybox, binary (as /bin/korvalin) with its
    libraries, and init.sh as /init."""
    archive = Cpio()
    for folder in ("dev", "proc", "sys", "tmp", "run/lock", "etc"):
        archive.folder(folder)
    archive.device("dev/console", 5, 1)  # the kernel opens it for init before devtmpfs is mounted
    with open(busybox(), "rb") as f:
        archive.file("bin/busybox", f.read())
    with open(binary, "rb") as f:
        archive.file("bin/korvalin", f.read())
    for library in shared_libraries(binary):
        with open(library, "rb") as f:  # the file a symbolic link names, under the link's name
            archive.file(library, f.read())
    with open(INIT_SCRIPT, "rb") as f:
        archive.file("init", f.read())
    with open(path, "wb") as f:
        f.write(gzip.compress(archive.finish(), compresslevel=1))
    return path
