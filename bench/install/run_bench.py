#!/usr/bin/python3
"""Installation benchmark: DoInstallProducts against curl + md5sum + unzip + cp + cp + cmp.

Starts a simulated world whose file server serves one zip (256 MiB and 1 GiB by default, members
of 64 MiB stored, so the archive is as large as its contents) as a product of one link. Each run
happens inside `unshare --mount` with three fresh tmpfs volumes built by tools/make-devices (a
stride2plus installing on its card, and a stride): the harness (bench_install_product: download
with Size and Md5, unpack, copy onto both targets, verify the copies) against a shell that runs
`curl -s -f -o`, `md5sum -c`, `unzip`, `cp -r` onto each target and `cmp` of every copied file,
alternated, several runs each, at the two integrity settings "IntegrityType=0" (the copies read
back whole) and the default level 2 (the copies spot-checked). The program checks the download's
MD5 at both (it hashes the bytes as they arrive), so the shell always runs md5sum and cmp: the
tools do at least the program's checks. Prints per size and setting the median time of each, the
ratio and the peak RSS of each. Needs root (mount namespaces, tmpfs).

    bench/install/run_bench.py --build /work/build [--sizes 268435456,1073741824] [--runs 3]
        [--levels 0,2]
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
WORLD = [sys.executable, os.path.join(SOURCE, "tools", "world")]
MAKE_DEVICES = os.path.join(SOURCE, "tools", "make-devices")
MEMBER = 64 << 20

# Builds the volumes inside the private namespace; $1 volumes root, $2 tmpfs size of the two
# targets; then runs the rest of the arguments under /usr/bin/time.
SETUP = r"""
set -e
mount --make-rprivate /
root="$1"; size="$2"; shift 2
for v in NAVCARD STRIDE NAV2; do mkdir -p "$root/$v"; done
mount -t tmpfs -o size="$size" tmpfs "$root/NAVCARD"
mount -t tmpfs -o size=2m tmpfs "$root/STRIDE"
mount -t tmpfs -o size="$size" tmpfs "$root/NAV2"
/usr/bin/python3 "%s" --root "$root" --device stride2plus:STRIDE,card=NAVCARD,devid=S-1 \
    --device stride:NAV2,devid=N-2 >/dev/null
/usr/bin/time -f "BENCH %%e %%M" "$@"
echo "BYTES $(du -sb "$root/NAVCARD/OrvaneData/Maps" | cut -f1) $(du -sb "$root/NAV2/OrvaneData/Maps" | cut -f1)" >&2
""" % MAKE_DEVICES


def make_zip(path, total):
    md5 = hashlib.md5()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
        for i in range((total + MEMBER - 1) // MEMBER):
            n = min(MEMBER, total - i * MEMBER)
            with z.open("Bench/part%02d.img" % i, "w", force_zip64=True) as f:
                for _ in range(n // (1 << 20)):
                    f.write(os.urandom(1 << 20))
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            md5.update(block)
    return md5.hexdigest().upper()


def in_namespace(vol, size, argv, expect):
    """Runs argv in a private mount namespace with fresh volumes; returns (seconds, peak KiB).
    Fails unless each target's Maps folder then holds at least expect bytes."""
    shutil.rmtree(vol, ignore_errors=True)
    os.makedirs(vol)
    proc = subprocess.run(["unshare", "--mount", "/bin/sh", "-c", SETUP, "sh", vol, str(size)] + argv,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    err = proc.stderr.decode(errors="replace")
    if proc.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(argv), err))
    line = [l for l in err.splitlines() if l.startswith("BENCH ")][-1].split()
    landed = [int(n) for n in [l for l in err.splitlines() if l.startswith("BYTES ")][-1].split()[1:]]
    if min(landed) < expect:
        raise SystemExit("not installed: %s wrote %s bytes on the targets, %d expected" % (argv[0], landed, expect))
    return float(line[1]), int(line[2])


def bench(a, harness, work, base, total, md5, level):
    zip_path = os.path.join(work, "served", "bench_%d.zip" % total)
    url = "%s/dl/bench_%d.zip" % (base, total)
    vol = os.path.join(work, "volumes")
    dl = os.path.join(work, "dl")
    tmpfs = str(total + total // 8 + (16 << 20))
    card, nav = vol + "/NAVCARD/OrvaneData/Maps", vol + "/NAV2/OrvaneData/Maps"
    # The program checks the download's MD5 at every level now (hashed as it arrives), and reads
    # its copies back: the tools side always checks the MD5 and compares every copy.
    check = "echo '%s  bench.zip' | md5sum -c --quiet; " % md5.lower()
    script = ("set -e; cd %s; curl -s -f -o bench.zip %s; %sunzip -q bench.zip -d x; "
              "cp -r x/. %s/; cp -r x/. %s/; cd x; for f in $(find . -type f); do cmp $f %s/$f; cmp $f %s/$f; done"
              % (dl, url, check, card, nav, card, nav))

    def fresh_dl():
        shutil.rmtree(dl, ignore_errors=True)
        os.makedirs(dl)

    def run_mine():
        fresh_dl()
        return in_namespace(vol, tmpfs, [harness, url, str(os.path.getsize(zip_path)), md5, dl + "/", vol, str(level)],
                            total)

    def run_theirs():
        fresh_dl()
        return in_namespace(vol, tmpfs, ["/bin/sh", "-c", script], total)

    t_mine, t_theirs, r_mine, r_theirs = [], [], [], []
    for i in range(a.runs):
        order = [(run_mine, t_mine, r_mine), (run_theirs, t_theirs, r_theirs)]
        if i % 2:
            order.reverse()
        for fn, times, rss in order:
            t, m = fn()
            times.append(t)
            rss.append(m)
    fresh_dl()
    tm, tt = statistics.median(t_mine), statistics.median(t_theirs)
    rm, rt = max(r_mine) / 1024.0, max(r_theirs) / 1024.0
    tools = "curl+md5sum+unzip+cp+cp+cmp"
    print("%4d MiB zip, 2 targets, %d runs each, IntegrityType=%d: DoInstallProducts %.2f s  %s %.2f s  "
          "ratio %.3f  peak RSS harness %.1f MiB  tools %.1f MiB"
          % (total >> 20, a.runs, level, tm, tools, tt, tm / tt, rm, rt))
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder holding bench/install/bench_install_product")
    ap.add_argument("--sizes", default="%d,%d" % (256 << 20, 1 << 30))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--levels", default="0,2", help="integrity levels to run (0: MD5, 2: the default, sizes)")
    ap.add_argument("--dir", help="work folder (default: a new temporary folder, removed at the end)")
    a = ap.parse_args()

    harness = os.path.join(a.build, "bench", "install", "bench_install_product")
    if not os.access(harness, os.X_OK):
        raise SystemExit("build the harness first: ninja -C %s bench_install_product" % a.build)
    for tool in ("curl", "md5sum", "unzip", "cmp", "unshare"):
        if not shutil.which(tool):
            raise SystemExit("%s is needed" % tool)
    if os.geteuid() != 0:
        raise SystemExit("run as root (mount namespaces and tmpfs volumes)")
    sizes = [int(s) for s in a.sizes.split(",")]
    work = a.dir or tempfile.mkdtemp(prefix="bench-install-")
    os.makedirs(os.path.join(work, "served"), exist_ok=True)
    # The world reads its files when it starts: the archives are made first.
    md5s = {s: make_zip(os.path.join(work, "served", "bench_%d.zip" % s), s) for s in sizes}
    scenario = os.path.join(work, "scenario.json")
    with open(scenario, "w") as f:
        json.dump({"files": {"/dl/bench_%d.zip" % s: {"file": os.path.join(work, "served", "bench_%d.zip" % s)}
                             for s in sizes}}, f)
    world_dir = os.path.join(work, "world")
    subprocess.run(WORLD + ["up", "--scenario", scenario, "--dir", world_dir], check=True,
                   stdout=subprocess.DEVNULL)
    try:
        with open(os.path.join(world_dir, "world.json")) as f:
            base = json.load(f)["files_http"]["url"]
        for total in sizes:
            for level in [int(l) for l in a.levels.split(",")]:
                bench(a, harness, work, base, total, md5s[total], level)
        return 0
    finally:
        subprocess.run(WORLD + ["down", "--dir", world_dir], stdout=subprocess.DEVNULL)
        if not a.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
