#!/usr/bin/python3
"""Inputs whose sums crowd: the planner's hard cases, written to a folder.

crowded-48.txt   47 multiples of 2^16 of either sign and a 1 (target 1025: none adds up)
zeros-39.txt     39 values, mostly zeros (count them: 2^35 subsets a match)
bank-64.csv      64 bank lines, amounts of two decimals as a ledger holds
                 them (target: the sum of a dozen of them)
Every file is made from a fixed seed: the same inputs on every machine.
"""
import random
import sys
from pathlib import Path


def crowded(rng):
    return [rng.choice((-1, 1)) * (rng.randrange(1, 1 << 36) << 16) for _ in range(47)] + [1], 1025


def zeros(rng):
    values = [0] * 35 + [rng.randrange(1, 1 << 40) for _ in range(4)]
    rng.shuffle(values)
    return values, sum(values[i] for i in range(39) if values[i] != 0) - min(v for v in values if v)


def bank(rng):
    # Most lines are tens to a few thousand; a few are large transfers.
    amounts = []
    for _ in range(64):
        cents = int(rng.lognormvariate(10.5, 1.2))
        amounts.append(max(100, min(cents, 5_000_000)))
    target = sum(rng.sample(amounts, 12))
    return amounts, target


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(28)
    values, target = crowded(rng)
    (out / "crowded-48.txt").write_text("".join(f"{v}\n" for v in values))
    (out / "crowded-48.target").write_text(f"{target}\n")
    values, target = zeros(rng)
    (out / "zeros-39.txt").write_text("".join(f"{v}\n" for v in values))
    (out / "zeros-39.target").write_text(f"{target}\n")
    amounts, target = bank(rng)
    lines = ["date,text,amount"] + [
        f"2026-{1 + i % 12:02d}-{1 + i % 28:02d},line {i + 1},{a // 100}.{a % 100:02d}" for i, a in enumerate(amounts)
    ]
    (out / "bank-64.csv").write_text("\n".join(lines) + "\n")
    (out / "bank-64.target").write_text(f"{target // 100}.{target % 100:02d}\n")


if __name__ == "__main__":
    main()
