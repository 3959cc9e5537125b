#!/usr/bin/env python3
"""Paired runs of zeroset-mpi against zeroset find on one machine (docs/scaling.md).

Usage: measure_pairs.py BUILD_DIR [N [RANKS THREADS [RUNS]]]   (BUILD_DIR of the bench preset)
Each pair runs `zeroset find --threads RANKS*THREADS` and `mpirun -np RANKS
zeroset-mpi find --threads THREADS` back to back on the same worst case (N
values near +-2^55, no answer), in alternating order, with the load average
read before each run. Prints one Markdown row per run and the medians.
"""

import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

ENV = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
           OMPI_MCA_btl="self,vader", OMPI_MCA_rmaps_base_oversubscribe="1")


def timed(command):
    load = os.getloadavg()[0]
    start = time.monotonic()
    p = subprocess.run(command, capture_output=True, env=ENV, timeout=3600)
    wall = time.monotonic() - start
    if p.returncode not in (0, 1):
        raise SystemExit(p.stderr.decode())
    d = json.loads(p.stdout)
    return d["seconds"], wall, load, d["engine"]


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    ranks = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    threads = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    zeroset = os.path.join(build, "src/cli/zeroset")
    mpi = os.path.join(build, "src/mpi/zeroset-mpi")
    r = random.Random(n)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "hard.txt")
        with open(path, "w") as f:
            f.write("\n".join(str(r.randint(-(2**55), 2**55)) for _ in range(n)) + "\n")
        one = [zeroset, "find", "--json", "--threads", str(ranks * threads), path]
        many = ["mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(ranks), mpi, "find", "--json",
                "--threads", str(threads), path]
        print(f"| pair | 1 x {ranks * threads} search s | load | {ranks} x {threads} search s | load | wall s (1 / {ranks}) | ratio |")
        print("|---|---|---|---|---|---|---|")
        ratios, ones, manys = [], [], []
        for k in range(runs):
            order = (one, many) if k % 2 == 0 else (many, one)
            got = {id(c): timed(c) for c in order}
            a, b = got[id(one)], got[id(many)]
            ratios.append(b[0] / a[0])
            ones.append(a[0])
            manys.append(b[0])
            print(f"| {k + 1} | {a[0]:.2f} | {a[2]:.1f} | {b[0]:.2f} | {b[2]:.1f} | {a[1]:.2f} / {b[1]:.2f} | "
                  f"{ratios[-1]:.3f} |", flush=True)
        print(f"\nengines: {a[3]} / {b[3]}; medians: {statistics.median(ones):.2f} s and "
              f"{statistics.median(manys):.2f} s, ratio {statistics.median(ratios):.3f}")


if __name__ == "__main__":
    main()
