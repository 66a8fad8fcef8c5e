"""The lying volume: each switch stores what it promises, a reader that drops the cache
sees it, the control file changes a mounted volume, and make-devices builds one."""

import ctypes
import os
import shutil
import subprocess
import tempfile
import unittest

import worldtest
from world_lib import lying

MAKE_DEVICES = os.path.join(worldtest.TOOLS, "make-devices")
MiB = 1024 * 1024


def _private_namespace():
    """Moves this test process into a private mount namespace; None or the reason why not."""
    if os.geteuid() != 0:
        return "needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    try:
        lying._load_fusepy()
    except (ImportError, OSError, EnvironmentError) as e:
        return "python3-fusepy unusable: %s" % e
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        return "unshare(CLONE_NEWNS): %s" % os.strerror(ctypes.get_errno())
    subprocess.run(["mount", "--make-rprivate", "/"], check=True, timeout=30)
    return None


WHY_NOT = None
_entered = False


def setUpModule():
    global WHY_NOT, _entered
    if not _entered:
        WHY_NOT = _private_namespace()
        _entered = True


def pattern(n, seed=1):
    """n bytes that differ from one MiB to the next (a wrap can never look right)."""
    out = bytearray()
    block = 0
    while len(out) < n:
        out += bytes(((i * 7 + block * 13 + seed) & 0xFF) for i in range(256)) * 16
        block += 1
    return bytes(out[:n])


def read_from_medium(path):
    """What the volume gives back once the written pages are dropped (as the program reads)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        chunks = []
        while True:
            b = os.read(fd, MiB)
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks)
    finally:
        os.close(fd)


def write_synced(path, data):
    """Writes through one descriptor, syncs, and returns what a read through that same
    descriptor gives before and after the pages are dropped."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        done = 0
        while done < len(data):
            done += os.write(fd, data[done:done + 128 * 1024])
        os.fdatasync(fd)
        cached = os.pread(fd, len(data), 0)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        medium = os.pread(fd, len(data), 0)
        return cached, medium
    finally:
        os.close(fd)


class LyingVolume(unittest.TestCase):
    def setUp(self):
        if WHY_NOT:
            self.skipTest(WHY_NOT)
        self.tmp = tempfile.mkdtemp(prefix="lying-test-")
        self.mnt = os.path.join(self.tmp, "vol")
        self.store = os.path.join(self.tmp, "store")
        self.control = os.path.join(self.tmp, "control")
        self.proc = None

    def tearDown(self):
        if getattr(self, "proc", None):
            subprocess.run(["umount", "-l", self.mnt], timeout=30)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=20)
        if hasattr(self, "tmp"):
            shutil.rmtree(self.tmp, ignore_errors=True)

    def mount(self, switches):
        self.proc = lying.mount(self.mnt, self.store, self.control, switches, watch_pid=os.getpid())

    def test_switch_table(self):
        """Each switch against 3 MiB written: what the file reports and what comes back."""
        data = pattern(3 * MiB)
        flipped = bytearray(data)
        flipped[1000000] ^= 1
        wrapped = data[2 * MiB:3 * MiB] + data[2 * MiB:3 * MiB] + data[2 * MiB:3 * MiB]
        dropped = data[:MiB] + bytes(2 * MiB)
        cases = [
            ("off", data, 3 * MiB),
            ("wrap=1M", wrapped, MiB),
            ("flip=1000000", bytes(flipped), 3 * MiB),
            ("drop_after=1M", dropped, MiB),
        ]
        self.mount("off")
        for i, (switches, expected, stored) in enumerate(cases):
            with self.subTest(switches=switches):
                lying.write_switches(self.control, switches)
                name = "f%d.bin" % i
                path = os.path.join(self.mnt, name)
                cached, medium = write_synced(path, data)
                self.assertEqual(os.path.getsize(path), len(data))
                self.assertEqual(os.path.getsize(os.path.join(self.store, name)), stored)
                self.assertTrue(medium == expected, "medium differs from the expected lie")
                self.assertTrue(read_from_medium(path) == expected)
                if switches == "off":
                    self.assertTrue(cached == data)

    def test_reported_size_and_runtime_switches(self):
        self.mount("size=64M")
        st = os.statvfs(self.mnt)
        self.assertEqual(st.f_blocks * st.f_frsize, 64 * MiB)
        small = pattern(200000, seed=3)
        with open(os.path.join(self.mnt, "before.bin"), "wb") as f:
            f.write(small)
        st2 = os.statvfs(self.mnt)
        self.assertLess(st2.f_bavail, st.f_bavail)
        # Switched while mounted: only what is written afterwards lies.
        lying.write_switches(self.control, "size=64M+flip=5")
        write_synced(os.path.join(self.mnt, "after.bin"), small)
        self.assertTrue(read_from_medium(os.path.join(self.mnt, "before.bin")) == small)
        after = read_from_medium(os.path.join(self.mnt, "after.bin"))
        self.assertEqual(after[5], small[5] ^ 1)
        self.assertTrue(after[:5] == small[:5] and after[6:] == small[6:])
        lying.write_switches(self.control, "off")
        write_synced(os.path.join(self.mnt, "honest.bin"), small)
        self.assertTrue(read_from_medium(os.path.join(self.mnt, "honest.bin")) == small)
        # Renames and deletes pass through (the program's temporaries).
        os.rename(os.path.join(self.mnt, "after.bin"), os.path.join(self.mnt, "moved.bin"))
        self.assertEqual(os.path.getsize(os.path.join(self.mnt, "moved.bin")), len(small))
        os.remove(os.path.join(self.mnt, "moved.bin"))
        self.assertEqual(sorted(os.listdir(self.mnt)), ["before.bin", "honest.bin"])

    def test_bad_switches_are_refused(self):
        for bad in ("wrap", "wrap=0", "shrink=3", "flip=x", "size=-1"):
            with self.subTest(bad=bad):
                with self.assertRaises(lying.SwitchError):
                    lying.parse_switches(bad)
        self.assertEqual(lying.parse_switches("wrap=4M+size=64M"), {"wrap": 4 * MiB, "size": 64 * MiB})
        self.assertEqual(lying.parse_switches("flip=3 off"), {})

    def test_make_devices_builds_honest_identity_files_then_lies(self):
        root = os.path.join(self.tmp, "volumes")
        p = subprocess.run([MAKE_DEVICES, "--root", root, "--device",
                            "stride:NAV,lie=wrap=64K+size=32M,lie_watch=%d" % os.getpid()],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        vol = os.path.join(root, "NAV")
        try:
            with open(os.path.join(vol, "Orvane", "RegInfo.ini"), newline="") as f:
                self.assertIn("product=Stride\r\n", f.read())
            self.assertFalse(os.path.exists(os.path.join(root, ".lying")))
            data = pattern(256 * 1024, seed=5)
            write_synced(os.path.join(vol, "OrvaneData", "Maps", "m.bin"), data)
            back = read_from_medium(os.path.join(vol, "OrvaneData", "Maps", "m.bin"))
            self.assertEqual(len(back), len(data))
            self.assertFalse(back == data)
            self.assertTrue(back[-65536:] == data[-65536:])  # the last writes win the wrap
        finally:
            subprocess.run(["umount", "-l", vol], timeout=30)


if __name__ == "__main__":
    unittest.main()
