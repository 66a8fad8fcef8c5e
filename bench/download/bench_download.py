#!/usr/bin/python3
"""Product download benchmark: the download manager against `curl -o` per file + `md5sum`.

Starts a simulated world, then brings in a product of eight generated files (1 GiB in all by
default, Size and Md5 given, integrity level 0) over loopback: the harness
(bench_download_product: DownloadFiles, which transfers and verifies each file) against a shell
that runs `curl -s -f -o` for each file and then `md5sum` over them, alternated, several runs
each. Prints the median time of each, the ratio and the peak RSS of each.
Targets: ratio <= 1.0; harness peak RSS < 64 MiB.

    bench/download/bench_download.py --build /work/build [--total 1073741824] [--files 8] [--runs 3]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
WORLD = [sys.executable, os.path.join(SOURCE, "tools", "world")]
SEED0 = 11


def timed(argv):
    """Runs argv; returns (seconds, peak RSS in KiB, stdout)."""
    return benchlib.timed(argv, capture=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder holding bench/download/bench_download_product")
    ap.add_argument("--total", type=int, default=1 << 30)
    ap.add_argument("--files", type=int, default=8)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir", help="work folder (default: a new temporary folder, removed at the end)")
    a = ap.parse_args()

    harness = os.path.join(a.build, "bench", "download", "bench_download_product")
    if not os.access(harness, os.X_OK):
        raise SystemExit("build the harness first: ninja -C %s bench_download_product" % a.build)
    if not shutil.which("curl") or not shutil.which("md5sum"):
        raise SystemExit("curl and md5sum are needed")
    size = a.total // a.files
    work = a.dir or tempfile.mkdtemp(prefix="bench-download-")
    os.makedirs(work, exist_ok=True)
    world_dir = os.path.join(work, "world")
    subprocess.run(WORLD + ["up", "--dir", world_dir], check=True, stdout=subprocess.DEVNULL)
    try:
        with open(os.path.join(world_dir, "world.json")) as f:
            base = json.load(f)["files_http"]["url"]
        urls = ["%s/gen/%d/%d/f%d.bin" % (base, SEED0 + i, size, i) for i in range(a.files)]
        theirs = os.path.join(work, "curl")
        mine = os.path.join(work, "qiwdata")
        script = "cd %s && " % theirs + " && ".join(
            "curl -s -f -o f%d.bin %s" % (i, u) for i, u in enumerate(urls)) + " && md5sum f*.bin"

        def run_curl():
            shutil.rmtree(theirs, ignore_errors=True)
            os.makedirs(theirs)
            return timed(["/bin/sh", "-c", script])

        # The first curl run gives the announced MD5s.
        _, _, out = run_curl()
        sums = {}
        for line in out.splitlines():
            digest, name = line.split()
            sums[name] = digest.upper()
        md5s = [sums["f%d.bin" % i] for i in range(a.files)]

        def run_mine():
            shutil.rmtree(mine, ignore_errors=True)
            os.makedirs(mine)
            return timed([harness, base, mine + "/", str(size), str(SEED0)] + md5s)

        t_mine, t_curl, rss_mine, rss_curl = [], [], [], []
        for i in range(a.runs):
            order = [(run_mine, t_mine, rss_mine), (run_curl, t_curl, rss_curl)]
            if i % 2:
                order.reverse()
            for fn, times, rss in order:
                t, m, _ = fn()
                times.append(t)
                rss.append(m)
        for i in range(a.files):
            p = os.path.join(mine, "prodId1", "f%d.bin" % i)
            if os.path.getsize(p) != size:
                raise SystemExit("wrong size of %s" % p)
        tm, tc = statistics.median(t_mine), statistics.median(t_curl)
        rm, rc = max(rss_mine) / 1024.0, max(rss_curl) / 1024.0
        print("%d files of %d bytes (%d in all), %d runs each, loopback" % (a.files, size, size * a.files, a.runs))
        print("DownloadFiles %.3f s  curl+md5sum %.3f s  ratio %.3f  peak RSS harness %.1f MiB  curl/md5sum %.1f MiB"
              % (tm, tc, tm / tc, rm, rc))
        verdict = "PASS" if tm / tc <= 1.0 and rm < 64 else "FAIL"
        print("target: ratio <= 1.0 and harness RSS < 64 MiB: %s" % verdict)
        return 0 if verdict == "PASS" else 1
    finally:
        subprocess.run(WORLD + ["down", "--dir", world_dir], stdout=subprocess.DEVNULL)
        if not a.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
