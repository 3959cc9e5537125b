#!/usr/bin/python3
"""Market-split instances of our own, made as Cornuejols and Dawande made theirs.

An instance is a 0-1 system A x = b: A has m rows of n = 10 (m - 1)
coefficients drawn uniformly from 0..D, and b_i = floor(sum_j a_ij / 2). It is
written as the shipped instances are: '#' comment lines, then `m n`, then m
lines of n coefficients followed by that row's right-hand side.

Most such systems have no solution at all (the shipped ones were kept because
they have one), so a benchmark of the whole proof needs instances that are
known to have none, by one of two ways:

- drawn: instances drawn as above, kept only when an exhaustive search here
  (a meet in the middle over the two halves of the columns, every match of
  the halves' hashed sums confirmed row by row) proves that no x solves them.
  That search holds 2^(n/2) sums per half, so it is for m <= 5 (n <= 40).
- parity: rows 0 and 1 are drawn with the same parity in every column, so
  every subset's sums in the two rows have the same parity, and the draw is
  repeated until b_0 and b_1 differ in parity. No x solves it, at any size,
  and each row on its own still looks like a row of the benchmark (in a
  column, row 1's coefficient is uniform over the values of 0..D of row 0's
  parity), so nothing but the search of both rows together finds that out.

Every draw comes from splitmix64 seeded by (m, D, index), so the same
instances come out of every Python and numpy.

    market_split.py make DIR            the benchmark's set, into DIR
    market_split.py one M D INDEX [--parity]   one instance, to standard output
    market_split.py solve FILE          every solution of a file (m <= 5)
    market_split.py table JSON... [--readme README]
                                        bench-market-split's JSON outputs as
                                        one Markdown table, with the published
                                        times of the shipped README beside it
"""

import argparse
import json
import pathlib
import re
import sys

import numpy as np

MASK64 = (1 << 64) - 1


class SplitMix64:
    """splitmix64, as bench/zeroset.cpp draws its arrays."""

    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def upto(self, bound):
        """Uniform in 0..bound; the modulo bias is below 2^-56."""
        return self.next() % (bound + 1)


def columns_of(m):
    return 10 * (m - 1)


def seed_of(m, d, index, parity):
    """One seed per instance: the kinds, sizes and indices never share one."""
    return ((1 if parity else 0) << 48) | (m << 36) | (d << 16) | index


def rhs(a):
    return [sum(row) // 2 for row in a]


def draw(m, d, index):
    """The instance `index` of m rows and coefficients up to d."""
    if m < 2 or d < 1:
        raise ValueError(f"m must be at least 2 and D at least 1 (m {m}, D {d})")
    g = SplitMix64(seed_of(m, d, index, False))
    n = columns_of(m)
    a = [[g.upto(d) for _ in range(n)] for _ in range(m)]
    return a, rhs(a)


def draw_parity(m, d, index):
    """The instance `index` with the parity obstruction between rows 0 and 1.

    Row 1's coefficient in a column is drawn among the values of 0..d of
    row 0's parity; whole instances are drawn again until b_0 and b_1
    differ in parity (about every other draw)."""
    if m < 2 or d < 1:
        raise ValueError(f"m must be at least 2 and D at least 1 (m {m}, D {d})")
    g = SplitMix64(seed_of(m, d, index, True))
    n = columns_of(m)
    while True:
        a = [[g.upto(d) for _ in range(n)] for _ in range(m)]
        for j in range(n):
            # The values of 0..d of one parity p are p, p + 2, ..., up to d.
            p = a[0][j] % 2
            a[1][j] = p + 2 * g.upto((d - p) // 2)
        b = rhs(a)
        if (b[0] - b[1]) % 2 != 0:
            return a, b


def half_sums(a, cols):
    """Every subset's row sums over the columns `cols`, subset k at row k
    (bit t of k takes column cols[t])."""
    m = len(a)
    sums = np.zeros((1, m), dtype=np.int64)
    for j in cols:
        column = np.array([row[j] for row in a], dtype=np.int64)
        sums = np.concatenate([sums, sums + column])
    return sums


def solutions(a, b, most_columns=40, multipliers=None):
    """Every x in {0,1}^n with A x = b, as sorted lists of column indices.

    The rows' sums of each half are hashed into one 64-bit value with fixed
    odd multipliers (or those given, one a row); the halves meet where the
    hashes add up to the target's hash, and every meeting is confirmed in
    every row, so a collision of the hash never makes a solution."""
    m = len(a)
    n = len(a[0])
    if n > most_columns:
        raise ValueError(f"{n} columns: the exhaustive search here takes at most {most_columns}")
    low = list(range(n // 2))
    high = list(range(n // 2, n))
    left = half_sums(a, low)
    right = half_sums(a, high)
    if multipliers is None:
        g = SplitMix64(0x6D61726B6574)
        multipliers = [g.next() | 1 for _ in range(m)]
    multipliers = np.array(multipliers, dtype=np.uint64)
    with np.errstate(over="ignore"):
        hash_left = (left.astype(np.uint64) * multipliers).sum(axis=1, dtype=np.uint64)
        hash_right = (right.astype(np.uint64) * multipliers).sum(axis=1, dtype=np.uint64)
        target = np.uint64(sum(int(k) * v for k, v in zip(multipliers, b)) & MASK64)
        wanted = target - hash_right
    order = np.argsort(hash_left, kind="stable")
    sorted_left = hash_left[order]
    first = np.searchsorted(sorted_left, wanted, side="left")
    last = np.searchsorted(sorted_left, wanted, side="right")
    found = []
    goal = np.array(b, dtype=np.int64)
    for r in np.nonzero(last > first)[0]:
        for i in order[first[r] : last[r]]:
            if np.array_equal(left[i] + right[r], goal):
                found.append([low[t] for t in range(len(low)) if i >> t & 1] + [high[t] for t in range(len(high)) if r >> t & 1])
    return sorted(found)


def text_of(a, b, comments):
    lines = [f"# {c}" if c else "#" for c in comments]
    lines.append(f"{len(a)} {len(a[0])}")
    for row, rhs_i in zip(a, b):
        lines.append(" ".join(f"{v:4d}" for v in row + [rhs_i]))
    return "\n".join(lines) + "\n"


def read(path):
    """A file of the format above: (A, b)."""
    numbers = []
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.lstrip().startswith("#"):
            numbers.extend(int(t) for t in line.split())
    m, n = numbers[0], numbers[1]
    body = numbers[2:]
    if len(body) != m * (n + 1):
        raise ValueError(f"{path}: {m} rows of {n} coefficients and a right-hand side need {m * (n + 1)} numbers, not {len(body)}")
    rows = [body[i * (n + 1) : (i + 1) * (n + 1)] for i in range(m)]
    return [r[:n] for r in rows], [r[n] for r in rows]


def header(m, d, index, how):
    return [
        "Made by tools/market_split.py for zeroset's benchmark of market-split instances.",
        f"m = {m}, n = {columns_of(m)}, coefficients uniform in 0..{d}, b_i = floor(row sum / 2);",
        f"instance {index} of its kind. {how}",
    ]


def first_without_solution(m, d, draws=100):
    """The first drawn instance that the exhaustive search proves unsolvable.

    Where the sums crowd (small D for its m) nearly every draw has
    solutions; after `draws` of them this gives up rather than loop."""
    for index in range(draws):
        a, b = draw(m, d, index)
        if not solutions(a, b):
            return index, a, b
    raise ValueError(f"every one of {draws} instances of m {m}, D {d} has a solution")


# What the benchmark times: drawn instances proven to have no solution where
# such draws come up (m = 4 and 5 at D = 50 have solutions in nearly every
# draw), parity-obstructed ones for every m of the shipped set and every D,
# and one drawn instance of m = 9, n = 80.
SIZES = (50, 100, 200)
DRAWN_NONE = ((3, 50), (3, 100), (3, 200), (4, 100), (4, 200), (5, 100), (5, 200))


def make(directory):
    out = pathlib.Path(directory)
    out.mkdir(parents=True, exist_ok=True)
    made = []
    for m, d in DRAWN_NONE:
        index, a, b = first_without_solution(m, d)
        made.append((f"none_{m:02d}_{d:03d}_{index:03d}", a, b, header(m, d, index, "No solution: an exhaustive search proved it.")))
    for m in range(3, 9):
        for d in SIZES:
            a, b = draw_parity(m, d, 0)
            how = "No solution: rows 0 and 1 have the same parity in every column, b_0 and b_1 do not."
            made.append((f"parity_{m:02d}_{d:03d}_000", a, b, header(m, d, 0, how)))
    a, b = draw(9, 100, 0)
    made.append(("own_09_100_000", a, b, header(9, 100, 0, "Drawn as is, not searched here.")))
    for name, a, b, comments in made:
        path = out / f"{name}.dat"
        text = text_of(a, b, comments)
        # Rewritten only when changed, so that what depends on them is not rebuilt.
        if not path.exists() or path.read_text() != text:
            path.write_text(text)
    return [name for name, *_ in made]


def published(readme):
    """The shipped README's table: instance -> (GPU search, lattice), as written."""
    times = {}
    if readme is None:
        return times
    for line in pathlib.Path(readme).read_text().splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 5 and re.fullmatch(r"ms_\d+_\d+_\d+", cells[0]):
            times[cells[0]] = (cells[3], cells[4])
    return times


def seconds_text(s):
    """Three significant figures down to 0.01 s, four decimals below; never an exponent."""
    if s >= 100:
        return f"{s:.0f}"
    if s >= 0.01:
        return f"{s:.3g}"
    return f"{s:.4f}" if s >= 0.0001 else "< 0.0001"


def table(results, readme=None):
    """Rows of instance, m, n, first solution and whole proof (seconds), the
    solutions counted, the plan's engine and estimate, and the published
    times, from Google Benchmark's JSON files (the median where repeated;
    of runs of one benchmark in several files, the first file's)."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    runs = {}
    every = [b for f in results for b in json.loads(pathlib.Path(f).read_text())["benchmarks"]]
    for b in every:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            raise ValueError(f"{b['name']}: {b.get('error_message', 'failed')}")
        kind, name, n = b["run_name"].split("/")[:3]
        runs.setdefault(name, {"n": int(n.split(":")[1])}).setdefault(kind, b)
    gpu = published(readme)
    lines = [
        "| instance | m | n | first solution | whole proof | its CPU | solutions | engine, estimate | GPU search | lattice |",
        "|---|---|---|---|---|---|---|---|---|---|",
    ]
    for name, r in sorted(runs.items(), key=lambda item: (item[1]["n"], item[0])):
        def cell(kind, time="real_time"):
            b = r.get(kind)
            return seconds_text(b[time] * scale[b["time_unit"]]) if b else "-"

        proof = r.get("BM_proof") or r.get("BM_share")
        whole = cell("BM_proof")
        if "BM_proof" not in r and "BM_share" in r:
            share = r["BM_share"]
            whole = f"{seconds_text(share['whole_s'])} (from {share['covered']:.1%} in {seconds_text(share['seconds'])})"
        solutions = f"{proof['solutions']:.0f}" if proof and "solutions" in proof else "-"
        plan = f"{proof['label'].split()[0]}, {seconds_text(proof['estimate_s'])}" if proof else "-"
        m = r["n"] // 10 + 1
        cpu = cell("BM_proof", "cpu_time")
        if "BM_proof" not in r and "BM_share" in r:
            share = r["BM_share"]
            # At the run's own ratio of CPU to wall-clock time.
            cpu = seconds_text(share["cpu_time"] * scale[share["time_unit"]] * share["whole_s"] / share["seconds"])
        lines.append(f"| {name} | {m} | {r['n']} | {cell('BM_first')} | {whole} | {cpu} | {solutions} | {plan} | " + " | ".join(gpu.get(name, ("-", "-"))) + " |")
    return "\n".join(lines) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    commands = parser.add_subparsers(dest="command", required=True)
    make_command = commands.add_parser("make", help="the benchmark's instances, into a directory")
    make_command.add_argument("directory")
    one = commands.add_parser("one", help="one instance, to standard output")
    one.add_argument("m", type=int)
    one.add_argument("d", type=int)
    one.add_argument("index", type=int)
    one.add_argument("--parity", action="store_true", help="with the parity obstruction")
    solve = commands.add_parser("solve", help="every solution of a file, by exhaustive search")
    solve.add_argument("file")
    tabulate = commands.add_parser("table", help="bench-market-split's JSON output as a Markdown table")
    tabulate.add_argument("json", nargs="+")
    tabulate.add_argument("--readme")
    args = parser.parse_args(argv)
    try:
        if args.command == "make":
            for name in make(args.directory):
                print(name)
        elif args.command == "one":
            a, b = (draw_parity if args.parity else draw)(args.m, args.d, args.index)
            how = "Parity-obstructed: no solution." if args.parity else "Drawn as is."
            sys.stdout.write(text_of(a, b, header(args.m, args.d, args.index, how)))
        elif args.command == "table":
            sys.stdout.write(table(args.json, args.readme))
        else:
            a, b = read(args.file)
            found = solutions(a, b)
            for x in found:
                print(" ".join(map(str, x)))
            print(f"{len(found)} solutions", file=sys.stderr)
    except (ValueError, OSError) as e:
        print(f"market_split.py: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
