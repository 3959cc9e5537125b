"""zeroset.find against the brute force on random small inputs."""

import random
from decimal import Decimal

import pytest

import zeroset
from brute import first, indices, masks_adding_up, sums_by_mask


def random_case(seed: int) -> tuple[list[int], int]:
    """Values in a small range, so that sums collide, and a target that is
    usually some subset's sum (sometimes none's)."""
    rng = random.Random(seed)
    n = rng.randint(1, 11)
    values = [rng.randint(-30, 30) for _ in range(n)]
    if rng.random() < 0.8:
        target = sum(v for v in values if rng.random() < 0.5)
    else:
        target = rng.randint(-100, 100)
    return values, target


ENGINES = [("auto", False), ("auto", True), ("mitm", False), ("mitm", True), ("dp", False), ("dp", True), ("ksum", True)]


@pytest.mark.parametrize("engine,fewest", ENGINES)
@pytest.mark.parametrize("seed", range(12))
def test_first_subsets_match_brute_force(seed: int, engine: str, fewest: bool) -> None:
    values, target = random_case(seed)
    limit = random.Random(seed).randint(1, 5)
    expected = first(values, target, limit, fewest)
    r = zeroset.find(values, target, limit=limit, fewest=fewest, engine=engine, threads=2)
    assert [s.indices for s in r.subsets] == [indices(m) for m in expected]
    assert [s.mask for s in r.subsets] == expected
    assert all(s.sum == target for s in r.subsets)
    assert r.status == ("found" if expected else "none")
    assert r.proven
    assert r.engine in ("mitm", "dp", "ksum")


@pytest.mark.parametrize("engine", ["auto", "mitm", "dp"])
@pytest.mark.parametrize("seed", range(6))
def test_count_covers_every_subset(seed: int, engine: str) -> None:
    values, target = random_case(100 + seed)
    r = zeroset.find(values, target, count=True, engine=engine)
    assert r.count == len(masks_adding_up(values, target))


@pytest.mark.parametrize("engine", ["auto", "mitm", "quarters", "ksum"])
@pytest.mark.parametrize("seed", range(6))
def test_a_count_in_the_fewest_order_is_of_the_answers_size(seed: int, engine: str) -> None:
    values, target = random_case(200 + seed)
    values += [31, -31] * 4  # enough values for quarters; opposites of a size, two
    masks = masks_adding_up(values, target)
    size = min((m.bit_count() for m in masks), default=None)
    r = zeroset.find(values, target, count=True, fewest=True, engine=engine, threads=2)
    assert r.count == (0 if size is None else sum(1 for m in masks if m.bit_count() == size))
    assert r.counted_sizes == ((1, len(values)) if size is None else (size, size))
    with pytest.raises(zeroset.Error, match="dp engine counts the subsets of every size together"):
        zeroset.find(values, target, count=True, fewest=True, engine="dp")
    assert zeroset.find(values, target, count=True).counted_sizes == (1, len(values))


def test_the_first_subset_is_proven_where_the_sizes_that_fit_run_out() -> None:
    """Sizes 1 to 5 of 2,004 rows fit the budget; the answer has 4 and is the only one of 4 or 5: 2,000
    invoices below 5,000 and four payments of about 80,000 that make up 329431.58."""
    rng = random.Random(2000)
    amounts = [f"{c // 100}.{c % 100:02d}" for c in (rng.randint(200, 499_999) for _ in range(2000))]
    amounts += ["81234.56", "79876.54", "85012.34", "83308.14"]
    ask = dict(fewest=True, memory=256 << 20, threads=2)
    one = zeroset.find(amounts, "329431.58", **ask)
    assert (one.status, one.proven, one.proven_first) == ("found", True, 1)
    assert one.subsets[0].indices == (2000, 2001, 2002, 2003)
    two = zeroset.find(amounts, "329431.58", limit=2, **ask)
    assert (two.status, two.proven_first, two.proven_size) == ("stopped", 1, (6, 0))
    assert [s.indices for s in two.subsets] == [one.subsets[0].indices]
    with pytest.raises(zeroset.Error, match="subsets of 6 values do not fit the memory budget"):
        zeroset.find(amounts, "329431.58", max_rows=6, **ask)


NEAR_THE_LIMITS = [2**63 - 1, -(2**63), 2**63 - 3, -(2**63) + 2, 2**62, -(2**62), 2**62 + 1, 1, -1, 2]


@pytest.mark.parametrize("engine,fewest", [("auto", False), ("mitm", False), ("mitm", True), ("ksum", True)])
@pytest.mark.parametrize("seed", range(8))
def test_sums_past_64_bits_match_brute_force(seed: int, engine: str, fewest: bool) -> None:
    """Values near the limits: a sum modulo 2^64 is no answer, partial sums may pass 64 bits."""
    rng = random.Random(seed)
    values = [rng.choice(NEAR_THE_LIMITS) for _ in range(rng.randint(2, 14))]
    wrapped = (sum(v for v in values if rng.random() < 0.5) + 2**63) % 2**64 - 2**63
    target = rng.choice([0, -1, 2**63 - 1, -(2**63), wrapped])
    expected = first(values, target, 4, fewest)
    r = zeroset.find(values, target, limit=4, fewest=fewest, engine=engine, threads=2)
    assert [s.mask for s in r.subsets] == expected
    assert r.status == ("found" if expected else "none")
    if engine != "ksum":
        assert zeroset.find(values, target, count=True, engine=engine).count == len(masks_adding_up(values, target))


@pytest.mark.parametrize("max_rows", [1, 2, 3])
@pytest.mark.parametrize("seed", range(6))
def test_max_rows_bounds_the_size(seed: int, max_rows: int) -> None:
    values, target = random_case(300 + seed)
    expected = first(values, target, 3, True, max_rows)
    r = zeroset.find(values, target, limit=3, fewest=True, max_rows=max_rows)
    assert [s.mask for s in r.subsets] == expected


@pytest.mark.parametrize("seed", range(10))
def test_decimal_amounts_scale_exactly(seed: int) -> None:
    """Amounts as text and as Decimal, at 0 to 3 decimals: the same answers
    as the brute force over the whole units, and sums as exact Decimals."""
    values, target = random_case(400 + seed)
    rng = random.Random(seed)
    decimals = rng.randint(0, 3)
    scale = Decimal(1).scaleb(-decimals)
    amounts: list[object] = [Decimal(v) * scale for v in values]
    amounts = [str(a) if rng.random() < 0.5 else a for a in amounts]
    goal = Decimal(target) * scale
    expected = first(values, target, 4, False)
    r = zeroset.find(amounts, str(goal), limit=4, decimals=decimals)
    assert [s.mask for s in r.subsets] == expected
    assert all(s.sum == goal and isinstance(s.sum, Decimal) for s in r.subsets)
    assert all(s.sum.as_tuple().exponent == -decimals for s in r.subsets)
    assert r.decimals == decimals


@pytest.mark.parametrize(
    "values,target,decimals",
    [
        (["1.5", "2.25", Decimal("-3.75")], "0", 2),
        (["10", "-2.5", "-7.500"], 0, 3),
        ([3, -3], "0.0", 1),
        (["4", "-4"], 0, 0),
    ],
)
def test_decimals_are_detected_from_the_most_any_value_has(values: list[object], target: object, decimals: int) -> None:
    r = zeroset.find(values, target)
    assert r.decimals == decimals
    assert r.status == "found"
    assert r.subsets[0].sum == 0 and isinstance(r.subsets[0].sum, Decimal)


def test_ints_give_int_sums() -> None:
    r = zeroset.find([-1230, 455, 775, 990, -240])
    assert r.subsets[0].indices == (0, 1, 2)
    assert r.subsets[0].sum == 0 and type(r.subsets[0].sum) is int


def test_more_than_64_values_have_no_mask() -> None:
    values = [1] * 69 + [-3]
    r = zeroset.find(values, 0, limit=2, fewest=True)
    assert [s.indices for s in r.subsets] == [(0, 1, 2, 69), (0, 1, 3, 69)]
    assert all(s.mask is None for s in r.subsets)
    assert r.proven_below is None


def test_a_finished_search_of_64_values_proves_every_mask() -> None:
    r = zeroset.find([2 * i + 2 for i in range(64)], 1)
    assert r.status == "none"
    assert r.proven_below == 2**64


@pytest.mark.parametrize("fewest", [False, True])
@pytest.mark.parametrize("seed", range(4))
def test_quarters_matches_brute_force_and_reports_its_residues(seed: int, fewest: bool) -> None:
    rng = random.Random(300 + seed)
    values = [rng.randint(-40, 40) for _ in range(12)]
    target = sum(v for v in values if rng.random() < 0.5)
    expected = first(values, target, 3, fewest)
    r = zeroset.find(values, target, limit=3, fewest=fewest, engine="quarters", threads=2)
    assert (r.engine, r.status) == ("quarters", "found" if expected else "none")
    assert [s.mask for s in r.subsets] == expected
    assert r.proven_residue is not None and r.proven_residue > 0, "every residue settled"
    assert zeroset.find(values, target, engine="mitm").proven_residue is None


def within(values: list[int], target: int, below: int, above: int, limit: int, fewest: bool) -> list[int]:
    """The first `limit` masks whose sums lie from below under to above over the target: nearest first, then
    in the order asked."""
    sums = sums_by_mask(values)
    masks = [m for m in range(1, len(sums)) if -below <= sums[m] - target <= above]
    masks.sort(key=lambda m: (abs(sums[m] - target), m.bit_count() if fewest else 0, m))
    return masks[:limit]


@pytest.mark.parametrize("engine,fewest", [("auto", False), ("auto", True), ("mitm", False), ("dp", True)])
@pytest.mark.parametrize("seed", range(10))
def test_a_tolerance_ranks_by_difference_as_brute_force(seed: int, engine: str, fewest: bool) -> None:
    values, target = random_case(seed)
    rng = random.Random(seed)
    below, above = rng.choice([(2, 2), (0, 3), (3, 0), (1, 4)])
    band = {"tolerance": below} if below == above else {"over": above, "under": below}
    limit = rng.randint(1, 5)
    expected = within(values, target, below, above, limit, fewest)
    r = zeroset.find(values, target, limit=limit, fewest=fewest, engine=engine, threads=2, **band)
    assert [s.mask for s in r.subsets] == expected
    assert [s.difference for s in r.subsets] == [s.sum - target for s in r.subsets]
    assert all(s.sum == sum(values[i] for i in s.indices) for s in r.subsets)
    assert r.tolerance == (below, above)
    assert r.status == ("found" if expected else "none")
    assert r.proven


def test_a_tolerance_is_read_as_the_target_is() -> None:
    # Cents with a decimal comma: the band in the values' own style, its difference a Decimal of their scale.
    r = zeroset.find(["100,00", "20,00", "19,75"], "99,50", over="0,50", limit=3)
    assert [(s.indices, s.difference) for s in r.subsets] == [((0,), Decimal("0.50"))]
    assert r.tolerance == (Decimal("0.00"), Decimal("0.50"))
    # An int is an amount, as the target is: 1 of two decimals is 100 units.
    r = zeroset.find(["20.00", "19.75"], "20.50", tolerance=1, limit=3)
    assert [s.difference for s in r.subsets] == [Decimal("-0.50"), Decimal("-0.75")]
    # Without a band: no tolerance, every difference 0.
    r = zeroset.find([3, 4], 7)
    assert (r.tolerance, r.subsets[0].difference) == (None, 0)
    for band, message in [
        ({"tolerance": 1, "over": 1}, "tolerance= is both sides at once"),
        ({"under": -1}, "under: expected an amount of 0 or more"),
        ({"over": "0.001"}, 'over: "0.001" is not an amount'),
        ({"tolerance": "0.5"}, 'tolerance: "0.5" is not an amount'),
    ]:
        with pytest.raises(zeroset.Error, match=message):
            zeroset.find([3, 4], 7, **band)
    # More decimals than the values and the target settled.
    with pytest.raises(zeroset.Error, match='over: "0.001" is not an amount: it has 3 decimals'):
        zeroset.find(["3.00", "4.00"], "7.00", over="0.001")
    with pytest.raises(TypeError, match="float"):
        zeroset.find([3, 4], 7, tolerance=0.5)
    # The library's own refusal: a count in the fewest order differs from one difference to the next.
    with pytest.raises(zeroset.Error, match="tolerance"):
        zeroset.find([3, 4], 7, tolerance=1, count=True, fewest=True)
