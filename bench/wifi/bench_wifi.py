#!/usr/bin/python3
"""Upload benchmark: the WiFi device connection's Envia_Archivo against `curl -T`.

Starts a simulated world and uploads one local file (1 GiB by default) to its phone FTP server
over loopback, alternating the harness (bench_wifi_put, built from the same library as the
program) and curl, several runs each. Prints the median times, their ratio, and the harness's
peak RSS at 256 MiB and at the full size (it must stay flat).
Target: at most 1.1 x curl's time.

    bench/wifi/bench_wifi.py --build /work/build [--size 1073741824] [--runs 5] [--dir /tmp/x]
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


def timed(argv):
    """Runs argv; returns (seconds, peak RSS in KiB)."""
    return benchlib.timed(argv)[:2]


def make_file(path, size):
    block = bytes(range(256)) * 4096
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder holding bench/wifi/bench_wifi_put")
    ap.add_argument("--size", type=int, default=1 << 30)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--dir", help="work folder (default: a new temporary folder, removed at the end)")
    a = ap.parse_args()

    harness = os.path.join(a.build, "bench", "wifi", "bench_wifi_put")
    if not os.access(harness, os.X_OK):
        raise SystemExit("build the harness first: ninja -C %s bench_wifi_put" % a.build)
    curl = shutil.which("curl")
    if not curl:
        raise SystemExit("curl is not installed")
    work = a.dir or tempfile.mkdtemp(prefix="bench-wifi-")
    os.makedirs(work, exist_ok=True)
    world_dir = os.path.join(work, "world")
    subprocess.run(WORLD + ["up", "--dir", world_dir], check=True, stdout=subprocess.DEVNULL)
    try:
        with open(os.path.join(world_dir, "world.json")) as f:
            ftp = json.load(f)["ftp"]
        host, port, password, root = ftp["host"], ftp["port"], ftp["password"], ftp["root"]
        sizes = sorted({min(256 << 20, a.size), a.size})
        rss_at = {}
        t_mine, t_curl = [], []
        for size in sizes:
            local = os.path.join(work, "upload-%d.bin" % size)
            make_file(local, size)
            full = size == a.size
            runs = a.runs if full else 1
            for i in range(runs):
                order = ["mine", "curl"] if i % 2 == 0 else ["curl", "mine"]
                for who in order:
                    if who == "mine":
                        t, m = timed([harness, host, str(port), password, local, "/Data/mine.bin"])
                        rss_at[size] = max(rss_at.get(size, 0), m)
                        if full:
                            t_mine.append(t)
                    else:
                        url = "ftp://Orvane:%s@%s:%d/Data/curl.bin" % (password, host, port)
                        t, _ = timed([curl, "-s", "-S", "-T", local, url])
                        if full:
                            t_curl.append(t)
            for name in ("mine.bin", "curl.bin"):
                if os.path.getsize(os.path.join(root, "Data", name)) != size:
                    raise SystemExit("%s: wrong size on the device" % name)
            os.remove(local)
        tm, tc = statistics.median(t_mine), statistics.median(t_curl)
        print("size %d bytes, %d runs each, loopback" % (a.size, a.runs))
        print("upload  harness %.3f s  curl %.3f s  ratio %.3f" % (tm, tc, tm / tc))
        for size in sizes:
            print("harness peak RSS at %d MiB: %.1f MiB" % (size >> 20, rss_at[size] / 1024.0))
        verdict = "PASS" if tm / tc <= 1.1 else "FAIL"
        print("target: ratio <= 1.10: %s" % verdict)
        return 0 if verdict == "PASS" else 1
    finally:
        subprocess.run(WORLD + ["down", "--dir", world_dir], stdout=subprocess.DEVNULL)
        if not a.dir:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
