#!/usr/bin/python3
"""File MD5 and file copy benchmark (not a test; never run by CI).

MD5: computes the MD5 of a 1 GiB file, alternating, with the program's streamed digest (the
bench_integrity_md5 harness, which links only the file layer) and with `md5sum`, after one untimed
read of each file so that both sides meet a warm page cache. Prints the median wall and CPU
ratios and the harness's peak RSS on a 256 MiB and on the 1 GiB file, against the targets:
<= 1.05 x md5sum, < 8 MiB at both sizes.

Copy: copies the 1 GiB file onto a volume, alternating, with the installer's copy (the
bench_integrity_copy harness: space check, temporary, sync) and with `dd bs=1M conv=fdatasync`.
The volume is a tmpfs mounted in a private mount namespace (needs root; the script runs itself
again under `unshare --mount`), or --target DIR on a real disk or stick. Target: <= 1.10 x dd.

    bench/integrity/run_bench.py --harness BUILD/bench/integrity/bench_integrity_md5
        [--copy-harness BUILD/bench/integrity/bench_integrity_copy [--target DIR] [--no-temp]]
        [--rounds 7] [--work DIR] [--size-mib 1024]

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
TARGET_COPY_RATIO = 1.10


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


def bench_md5(harness, big, small, rounds, size_mib):
    # Untimed warm-up reads; the digests of both sides must agree.
    for f in (small, big):
        mine, theirs = run([harness, f])[3], run(["md5sum", f])[3]
        if mine != theirs:
            sys.exit("digests differ on %s: %s vs md5sum %s" % (f, mine, theirs))

    wall_ratio, cpu_ratio, rss = [], [], {}
    rss["small"] = run([harness, small])[2]
    for r in range(rounds):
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
    print("peak RSS of the MD5 harness: %.1f MiB at 256 MiB, %.1f MiB at %d MiB  (target < %.0f MiB)"
          % (rss["small"], rss["big"], size_mib, TARGET_RSS_MIB))
    return ok


def bench_copy(harness, big, target, rounds, no_temp):
    ours_dest = os.path.join(target, "ours.bin")
    dd_dest = os.path.join(target, "dd.bin")
    ours_cmd = [harness] + (["--no-temp"] if no_temp else []) + [big, ours_dest]
    dd_cmd = ["dd", "if=" + big, "of=" + dd_dest, "bs=1M", "conv=fdatasync", "status=none"]
    ratios, rss = [], 0.0
    for r in range(rounds):
        pairs = [("ours", ours_cmd, ours_dest), ("dd", dd_cmd, dd_dest)]
        if r % 2:
            pairs.reverse()
        res = {}
        for k, cmd, dest in pairs:
            for f in (ours_dest, dd_dest):  # not timed: each side meets an empty volume
                if os.path.exists(f):
                    os.remove(f)
            os.sync()
            t0 = time.perf_counter()
            proc = subprocess.run(cmd, stderr=subprocess.PIPE)
            res[k] = time.perf_counter() - t0
            if proc.returncode != 0 or os.path.getsize(dest) != os.path.getsize(big):
                sys.exit("copy failed: %s\n%s" % (" ".join(cmd), proc.stderr.decode()))
            if k == "ours":
                for line in proc.stderr.decode().splitlines():
                    if line.startswith("VmHWM:"):
                        rss = max(rss, int(line.split()[1]) / 1024.0)
        ratios.append(res["ours"] / res["dd"])
        print("round %d: copy ours %.2fs, dd %.2fs" % (r + 1, res["ours"], res["dd"]), flush=True)
    for f in (ours_dest, dd_dest):
        if os.path.exists(f):
            os.remove(f)
    cr = statistics.median(ratios)
    print("copy wall ratio (ours%s / dd conv=fdatasync): median %.3f  (target <= %.2f)"
          % (" without temporary" if no_temp else " through a temporary", cr, TARGET_COPY_RATIO))
    print("peak RSS of the copy harness: %.1f MiB" % rss)
    return cr <= TARGET_COPY_RATIO


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--harness")
    ap.add_argument("--copy-harness")
    ap.add_argument("--target", help="copy onto this folder instead of a private tmpfs")
    ap.add_argument("--no-temp", action="store_true", help="the installer's copy without a temporary")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "dl-bench-integrity"))
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    if not a.harness and not a.copy_harness:
        ap.error("give --harness, --copy-harness or both")
    os.makedirs(a.work, exist_ok=True)
    big = os.path.join(a.work, "big.bin")
    small = os.path.join(a.work, "small.bin")
    generate(big, a.size_mib << 20)
    generate(small, 256 << 20)

    ok = True
    if a.harness and not a.in_namespace:
        ok = bench_md5(os.path.abspath(a.harness), big, small, a.rounds, a.size_mib) and ok
    if a.copy_harness:
        harness = os.path.abspath(a.copy_harness)
        if a.target:
            os.makedirs(a.target, exist_ok=True)
            ok = bench_copy(harness, big, a.target, a.rounds, a.no_temp) and ok
        elif a.in_namespace:
            vol = os.path.join(a.work, "vol")
            os.makedirs(vol, exist_ok=True)
            size = (a.size_mib * 3 + 64) << 20  # room for the copy, its temporary and dd's copy
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", vol], check=True)
            try:
                ok = bench_copy(harness, big, vol, a.rounds, a.no_temp) and ok
            finally:
                subprocess.run(["umount", vol])
        else:
            args = [sys.executable, os.path.abspath(__file__), "--in-namespace", "--copy-harness", harness,
                    "--rounds", str(a.rounds), "--work", a.work, "--size-mib", str(a.size_mib)]
            if a.no_temp:
                args.append("--no-temp")
            r = subprocess.run(["unshare", "--mount", "--propagation", "private"] + args)
            ok = r.returncode == 0 and ok
    if not a.in_namespace:
        print("targets met" if ok else "TARGETS MISSED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
