"""A volume that lies: a FUSE file system (python3-fusepy) passing every call through
to a hidden folder, except that file data may be stored otherwise than written.

Switches (a control file holds them, one line, separated by spaces or '+'; the volume
re-reads it whenever it changes, so they can be set at mount and at run time):
  off             honest (the default)
  wrap=BYTES      each file keeps only BYTES: a write past that lands at its offset
                  modulo BYTES (over the file's own earlier data), as on a counterfeit
                  card; the file still reports the size that was written
  flip=OFFSET     every write that covers OFFSET of a file stores that byte with its
                  lowest bit flipped
  drop_after=BYTES
                  writes beyond BYTES of a file are accepted and discarded; reads there
                  give zeros up to the reported size
  size=BYTES      statfs reports a volume of BYTES (free = BYTES - the sizes of the files)
Sizes take K, M and G suffixes (1024 based).

The kernel's page cache is kept (no direct_io), as for a real card: a reader sees the
lie once the written pages are dropped (posix_fadvise DONTNEED) or the file is opened
again (opens do not keep the cache).

Run `lying-volume MOUNTPOINT --store DIR --control FILE` as root, in a private mount
namespace; it serves in the foreground until the mount goes (umount) or until
--watch-pid exits (then it unmounts itself), at most --lifetime seconds.
"""

import argparse
import errno
import os
import stat
import subprocess
import sys
import threading
import time

UNITS = {"": 1, "K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}
KNOWN = ("wrap", "flip", "drop_after", "size")


class SwitchError(ValueError):
    pass


def parse_bytes(text):
    t = text.strip().upper().rstrip("B")
    unit = t[-1:] if t[-1:] in ("K", "M", "G") else ""
    try:
        n = int(t[:len(t) - len(unit)]) * UNITS[unit]
    except ValueError:
        raise SwitchError("not a size: %r" % text)
    if n < 0:
        raise SwitchError("negative size: %r" % text)
    return n


def parse_switches(text):
    """'wrap=4M size=64M' (or joined by '+') -> {'wrap': 4194304, 'size': 67108864}."""
    out = {}
    for item in text.replace("+", " ").replace(",", " ").split():
        if item == "off":
            out.clear()
            continue
        key, eq, value = item.partition("=")
        if key not in KNOWN or not eq:
            raise SwitchError("unknown switch %r (known: off, %s)" % (item, ", ".join(k + "=N" for k in KNOWN)))
        out[key] = parse_bytes(value)
    if out.get("wrap") == 0:
        raise SwitchError("wrap=0 stores nothing")
    return out


def write_switches(control, text):
    """Sets the switches of a running (or future) volume: the control file is replaced in
    one step, so the volume never reads half a line."""
    parse_switches(text)
    tmp = control + ".tmp"
    with open(tmp, "w") as f:
        f.write(text.strip() + "\n")
    os.replace(tmp, control)


def _load_fusepy():
    try:
        import fusepy
    except ImportError:  # older Debian names it fuse
        import fuse as fusepy
    return fusepy


class Switches:
    """The control file's switches, re-read when its mtime or size changes."""

    def __init__(self, control):
        self.control = control
        self.stamp = None
        self.values = {}
        self._mu = threading.Lock()

    def get(self):
        with self._mu:
            try:
                st = os.stat(self.control)
                stamp = (st.st_mtime_ns, st.st_size, st.st_ino)
            except FileNotFoundError:
                stamp = None
            if stamp != self.stamp:
                self.stamp = stamp
                try:
                    with open(self.control) as f:
                        self.values = parse_switches(f.read())
                except (OSError, SwitchError) as e:
                    sys.stderr.write("lying-volume: control file: %s (volume honest)\n" % e)
                    self.values = {}
            return dict(self.values)


def make_operations(store, switches):
    fusepy = _load_fusepy()

    class Lying(fusepy.Operations):
        def __init__(self):
            self.store = os.path.realpath(store)
            self.switches = switches
            # Logical sizes of files whose stored bytes are shorter than what was written.
            self.sizes = {}
            self._mu = threading.Lock()

        def _p(self, path):
            return os.path.join(self.store, path.lstrip("/"))

        def _size(self, path, real):
            return max(self.sizes.get(path, 0), real) if path in self.sizes else real

        # -- metadata
        def getattr(self, path, fh=None):
            st = os.lstat(self._p(path))
            out = {k: getattr(st, k) for k in ("st_atime", "st_ctime", "st_gid", "st_mode",
                                                "st_mtime", "st_nlink", "st_uid", "st_blocks")}
            out["st_size"] = self._size(path, st.st_size) if stat.S_ISREG(st.st_mode) else st.st_size
            return out

        def access(self, path, mode):
            if not os.access(self._p(path), mode):
                raise fusepy.FuseOSError(errno.EACCES)

        def readdir(self, path, fh):
            return [".", ".."] + os.listdir(self._p(path))

        def readlink(self, path):
            return os.readlink(self._p(path))

        def chmod(self, path, mode):
            return os.chmod(self._p(path), mode)

        def chown(self, path, uid, gid):
            return os.chown(self._p(path), uid, gid)

        def utimens(self, path, times=None):
            return os.utime(self._p(path), times)

        def mkdir(self, path, mode):
            return os.mkdir(self._p(path), mode)

        def rmdir(self, path):
            return os.rmdir(self._p(path))

        def mknod(self, path, mode, dev):
            return os.mknod(self._p(path), mode, dev)

        def unlink(self, path):
            with self._mu:
                self.sizes.pop(path, None)
            return os.unlink(self._p(path))

        def symlink(self, target, source):
            return os.symlink(source, self._p(target))

        def link(self, target, source):
            return os.link(self._p(source), self._p(target))

        def rename(self, old, new):
            os.rename(self._p(old), self._p(new))
            with self._mu:
                self.sizes.pop(new, None)
                if old in self.sizes:
                    self.sizes[new] = self.sizes.pop(old)

        def statfs(self, path):
            st = os.statvfs(self._p(path))
            out = {k: getattr(st, k) for k in ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
                                                "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}
            size = self.switches.get().get("size")
            if size:
                used = 0
                for root, _dirs, files in os.walk(self.store):
                    for name in files:
                        rel = "/" + os.path.relpath(os.path.join(root, name), self.store)
                        try:
                            used += self._size(rel, os.lstat(os.path.join(root, name)).st_size)
                        except OSError:
                            pass
                bs = out["f_frsize"] or 4096
                out["f_blocks"] = size // bs
                out["f_bfree"] = out["f_bavail"] = max(0, size - used) // bs
            return out

        # -- data
        def open(self, path, flags):
            return os.open(self._p(path), flags & ~os.O_APPEND)

        def create(self, path, mode, fi=None):
            with self._mu:
                self.sizes.pop(path, None)
            return os.open(self._p(path), os.O_RDWR | os.O_CREAT | os.O_TRUNC, mode)

        def truncate(self, path, length, fh=None):
            sw = self.switches.get()
            real = length
            if "wrap" in sw:
                real = min(real, sw["wrap"])
            if "drop_after" in sw:
                real = min(real, sw["drop_after"])
            with self._mu:
                if real < length:
                    self.sizes[path] = length
                else:
                    self.sizes.pop(path, None)
            if fh is None:
                os.truncate(self._p(path), real)
            else:
                os.ftruncate(fh, real)

        def read(self, path, size, offset, fh):
            with self._mu:
                logical = self._size(path, os.fstat(fh).st_size)
            size = max(0, min(size, logical - offset))
            wrap = self.switches.get().get("wrap")
            out = bytearray()
            pos = offset
            while len(out) < size:
                where = pos % wrap if wrap else pos
                want = size - len(out)
                if wrap:
                    want = min(want, wrap - where)
                chunk = os.pread(fh, want, where)
                if not chunk:  # past what is stored (dropped writes): zeros
                    chunk = bytes(want)
                out += chunk
                pos += len(chunk)
            return bytes(out)

        def write(self, path, data, offset, fh):
            sw = self.switches.get()
            n = len(data)
            flip = sw.get("flip")
            if flip is not None and offset <= flip < offset + n:
                data = bytearray(data)
                data[flip - offset] ^= 0x01
            keep = n
            if "drop_after" in sw:
                keep = max(0, min(n, sw["drop_after"] - offset))
            wrap = sw.get("wrap")
            pos, done = offset, 0
            while done < keep:
                where = pos % wrap if wrap else pos
                piece = keep - done
                if wrap:
                    piece = min(piece, wrap - where)
                os.pwrite(fh, bytes(data[done:done + piece]), where)
                done += piece
                pos += piece
            if keep < n or (wrap and offset + n > wrap):
                with self._mu:
                    real = os.fstat(fh).st_size
                    self.sizes[path] = max(self._size(path, real), offset + n)
            return n

        def flush(self, path, fh):
            return 0

        def release(self, path, fh):
            return os.close(fh)

        def fsync(self, path, fdatasync, fh):
            if fdatasync:
                return os.fdatasync(fh)
            return os.fsync(fh)

    return Lying()


def _mounted(mountpoint):
    want = os.path.realpath(mountpoint)
    try:
        with open("/proc/self/mountinfo") as f:
            for line in f:
                parts = line.split()
                if len(parts) > 4 and parts[4].replace("\\040", " ") == want:
                    return True
    except OSError:
        pass
    return False


def serve(mountpoint, store, control, watch_pid=None, lifetime=3600):
    """Serves the volume in the foreground until it is unmounted."""
    fusepy = _load_fusepy()
    ops = make_operations(store, Switches(control))

    def guard():
        deadline = time.monotonic() + lifetime
        while time.monotonic() < deadline:
            time.sleep(0.2)
            if watch_pid:
                try:
                    os.kill(watch_pid, 0)
                except ProcessLookupError:
                    break
                except PermissionError:
                    pass
        subprocess.run(["umount", "-l", mountpoint], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)

    threading.Thread(target=guard, daemon=True).start()
    fusepy.FUSE(ops, mountpoint, foreground=True, nothreads=True, allow_other=True,
                fsname="lying", subtype="lying", default_permissions=True)


def mount(mountpoint, store, control, switches="off", watch_pid=None, lifetime=3600, timeout=20):
    """Starts the volume's process (root, private mount namespace) and returns it once the
    mount is there. The files of store become the volume's; switches go to the control file."""
    os.makedirs(mountpoint, exist_ok=True)
    os.makedirs(store, exist_ok=True)
    write_switches(control, switches)
    here = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    cmd = [sys.executable or "/usr/bin/python3", os.path.join(here, "lying-volume"), mountpoint,
           "--store", store, "--control", control, "--lifetime", str(lifetime)]
    if watch_pid:
        cmd += ["--watch-pid", str(watch_pid)]
    # The volume's messages go to a log beside the control file: it outlives its caller, whose
    # pipes it must not hold open.
    with open(control + ".log", "ab") as log:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                start_new_session=True)
    deadline = time.monotonic() + timeout
    while not _mounted(mountpoint):
        if proc.poll() is not None:
            raise OSError("lying-volume exited with %s before mounting %s" % (proc.returncode, mountpoint))
        if time.monotonic() > deadline:
            proc.kill()
            raise OSError("lying-volume did not mount %s" % mountpoint)
        time.sleep(0.05)
    return proc


def main(argv=None):
    ap = argparse.ArgumentParser(prog="lying-volume", description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mountpoint")
    ap.add_argument("--store", required=True, help="the hidden folder holding the files")
    ap.add_argument("--control", required=True, help="the control file with the switches")
    ap.add_argument("--set", help="write these switches into the control file first")
    ap.add_argument("--watch-pid", type=int, help="unmount and end when this process ends")
    ap.add_argument("--lifetime", type=float, default=3600)
    a = ap.parse_args(argv)
    try:
        if a.set is not None:
            write_switches(a.control, a.set)
        elif not os.path.exists(a.control):
            write_switches(a.control, "off")
    except SwitchError as e:
        print("lying-volume: %s" % e, file=sys.stderr)
        return 2
    os.makedirs(a.store, exist_ok=True)
    serve(a.mountpoint, a.store, a.control, a.watch_pid, a.lifetime)
    return 0
