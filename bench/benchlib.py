"""Helpers shared by the benchmark scripts."""

import subprocess
import time


def timed(argv, capture=False):
    """Runs argv; returns (seconds, peak RSS in KiB, stdout text or None). The peak comes from
    /usr/bin/time, a small parent: a child forked straight from Python would count Python's own
    pages. A failing command ends the benchmark with its error output."""
    start = time.monotonic()
    proc = subprocess.run(["/usr/bin/time", "-f", "RSSKB=%M"] + argv,
                          stdout=subprocess.PIPE if capture else subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    err = proc.stderr.decode(errors="replace")
    if proc.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(argv), err))
    rss = [int(l[6:]) for l in err.splitlines() if l.startswith("RSSKB=")]
    return elapsed, rss[-1] if rss else 0, proc.stdout.decode() if capture else None
