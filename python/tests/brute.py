"""The oracle: every nonempty subset of a few values, summed in Python."""

from __future__ import annotations


def sums_by_mask(values: list[int]) -> list[int]:
    """sums[mask] for every mask of len(values) bits, each from a smaller one."""
    sums = [0] * (1 << len(values))
    for mask in range(1, len(sums)):
        low = mask & -mask
        sums[mask] = sums[mask ^ low] + values[low.bit_length() - 1]
    return sums


def masks_adding_up(values: list[int], target: int) -> list[int]:
    """Every nonempty subset adding up to target, in increasing mask order."""
    return [mask for mask, total in enumerate(sums_by_mask(values)) if mask and total == target]


def first(values: list[int], target: int, limit: int, fewest: bool, max_rows: int | None = None) -> list[int]:
    masks = masks_adding_up(values, target)
    if max_rows is not None:
        masks = [m for m in masks if m.bit_count() <= max_rows]
    if fewest:
        masks.sort(key=lambda m: (m.bit_count(), m))
    return masks[:limit]


def indices(mask: int) -> tuple[int, ...]:
    return tuple(i for i in range(mask.bit_length()) if mask >> i & 1)
