#!/usr/bin/env python3
"""Measures zeroset-mpi against zeroset find on one machine (docs/scaling.md).

Usage: measure_scaling.py BUILD_DIR [N]   (BUILD_DIR of a release build)
Each configuration runs three times; the best is reported, with the search's
own time (the JSON "seconds") and the wall time of the whole command (mpirun's
start and end included). Prints one Markdown table row per configuration.
"""

import json
import os
import random
import subprocess
import sys
import tempfile
import time

ENV = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
           OMPI_MCA_btl="self,vader", OMPI_MCA_rmaps_base_oversubscribe="1")


def best_of_three(command):
    runs = []
    for _ in range(3):
        start = time.monotonic()
        p = subprocess.run(command, capture_output=True, env=ENV, timeout=3600)
        wall = time.monotonic() - start
        if p.returncode not in (0, 1):
            raise SystemExit(p.stderr.decode())
        d = json.loads(p.stdout)
        runs.append((d["seconds"], wall, d["plan"]["low_bits"]))
    return min(runs)


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 48
    cores = os.cpu_count()
    zeroset = os.path.join(build, "src/cli/zeroset")
    mpi = os.path.join(build, "src/mpi/zeroset-mpi")
    r = random.Random(n)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "hard.txt")
        with open(path, "w") as f:
            f.write("\n".join(str(r.randint(-(2**55), 2**55)) for _ in range(n)) + "\n")
        print("load before:", os.getloadavg())
        print("| run | ranks x threads | low bits | search s | wall s |")
        print("|---|---|---|---|---|")
        configs = [("find", 1, c) for c in (1, 2, 4, 8, cores)]
        configs += [("mpi", ranks, 1) for ranks in (1, 2, 4, 8)]
        configs += [("mpi", ranks, cores // ranks) for ranks in (1, 3, 5, cores)]
        for kind, ranks, threads in configs:
            if kind == "find":
                command = [zeroset, "find", "--json", "--threads", str(threads), path]
            else:
                command = ["mpirun", "--oversubscribe", "--bind-to", "none", "-np", str(ranks), mpi, "find", "--json",
                           "--threads", str(threads), path]
            seconds, wall, low = best_of_three(command)
            label = "zeroset find" if kind == "find" else "zeroset-mpi"
            print(f"| {label} | {ranks} x {threads} | {low} | {seconds:.3f} | {wall:.3f} |", flush=True)
        print("load after:", os.getloadavg())


if __name__ == "__main__":
    main()
