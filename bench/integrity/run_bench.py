#!/usr/bin/python3
"""File MD5 benchmark (not a test; never run by CI).

Computes the MD5 of a 1 GiB file, alternating, with the program's streamed digest (the
bench_integrity_md5 harness, which links only the file layer) and with `md5sum`, after one untimed
read of each file so that both sides meet a warm page cache. Prints the median wall and CPU
ratios and the harness's peak RSS on a 256 MiB and on the 1 GiB file, against the targets:
<= 1.05 x md5sum, < 8 MiB at both sizes.

    bench/integrity/run_bench.py --harness BUILD/bench/integrity/bench_integrity_md5 [--rounds 7]
        [--work DIR] [--size-mib 1024]

The files are kept in the work folder and reused when present with the same sizes.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

TARGET_RATIO = 1.05
TARGET_RSS_MIB = 8.0


def generate(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    print("generating %s (%d bytes) ..." % (path, size), flush=True)
    chunk = 1 << 20
    with open(path + ".part", "wb") as f:
        done = 0
        while done < size:
            n = min(chunk, size - done)
            f.write(os.urandom(n))
            done += n
    os.replace(path + ".part", path)


def run(cmd):
    """Runs cmd; returns (wall seconds, CPU seconds, peak RSS MiB or None, first word of its output).

    The RSS is the harness's own report (VmHWM): the child's rusage would also count the pages of
    this Python process that the child held between fork and exec."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        t0 = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=out, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - t0
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("failed: %s" % " ".join(cmd))
        out.seek(0)
        err.seek(0)
        digest = out.read().split()[0].decode()
        rss = None
        for line in err.read().decode().splitlines():
            if line.startswith("VmHWM:"):
                rss = int(line.split()[1]) / 1024.0
    return wall, usage.ru_utime + usage.ru_stime, rss, digest


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--harness", required=True)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "dl-bench-integrity"))
    ap.add_argument("--size-mib", type=int, default=1024)
    a = ap.parse_args()
    harness = os.path.abspath(a.harness)
    os.makedirs(a.work, exist_ok=True)
    big = os.path.join(a.work, "big.bin")
    small = os.path.join(a.work, "small.bin")
    generate(big, a.size_mib << 20)
    generate(small, 256 << 20)

    # Untimed warm-up reads; the digests of both sides must agree.
    for f in (small, big):
        mine, theirs = run([harness, f])[3], run(["md5sum", f])[3]
        if mine != theirs:
            sys.exit("digests differ on %s: %s vs md5sum %s" % (f, mine, theirs))

    wall_ratio, cpu_ratio, rss = [], [], {}
    rss["small"] = run([harness, small])[2]
    for r in range(a.rounds):
        # Alternate which side goes first, so that neither always follows the other.
        pairs = [("ours", [harness, big]), ("md5sum", ["md5sum", big])]
        if r % 2:
            pairs.reverse()
        res = {k: run(c) for k, c in pairs}
        wall_ratio.append(res["ours"][0] / res["md5sum"][0])
        cpu_ratio.append(res["ours"][1] / res["md5sum"][1])
        rss["big"] = max(rss.get("big", 0.0), res["ours"][2])
        print("round %d: ours %.2fs wall %.2fs CPU, md5sum %.2fs wall %.2fs CPU, RSS %.1f MiB"
              % (r + 1, res["ours"][0], res["ours"][1], res["md5sum"][0], res["md5sum"][1], res["ours"][2]),
              flush=True)

    wr, cr = statistics.median(wall_ratio), statistics.median(cpu_ratio)
    ok = wr <= TARGET_RATIO and rss["small"] < TARGET_RSS_MIB and rss["big"] < TARGET_RSS_MIB
    print("MD5 wall ratio (ours / md5sum): median %.3f  (target <= %.2f)" % (wr, TARGET_RATIO))
    print("MD5 CPU ratio  (ours / md5sum): median %.3f" % cr)
    print("peak RSS of the harness: %.1f MiB at 256 MiB, %.1f MiB at %d MiB  (target < %.0f MiB)"
          % (rss["small"], rss["big"], a.size_mib, TARGET_RSS_MIB))
    print("targets met" if ok else "TARGETS MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
