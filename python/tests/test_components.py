"""Values of several components: a 2-D array for find, several columns for match."""

import random
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import zeroset
from brute import sums_by_mask


def first_in_all(columns: list[list[int]], targets: list[int], limit: int, fewest: bool) -> list[int]:
    """The masks adding up to the target in every component, in the order asked."""
    by_column = [sums_by_mask(c) for c in columns]
    masks = [m for m in range(1, 1 << len(columns[0])) if all(s[m] == t for s, t in zip(by_column, targets))]
    if fewest:
        masks.sort(key=lambda m: (m.bit_count(), m))
    return masks[:limit]


@pytest.mark.parametrize("fewest", [False, True])
@pytest.mark.parametrize("seed", range(10))
def test_rows_by_components_match_brute_force(seed: int, fewest: bool) -> None:
    rng = random.Random(seed)
    n, m = rng.randint(1, 10), rng.randint(1, 3)
    columns = [[rng.randint(-20, 20) for _ in range(n)] for _ in range(m)]
    targets = [sum(c[i] for i in range(0, n, 2)) + (rng.randint(-1, 1) if seed % 4 == 3 else 0) for c in columns]
    limit = rng.randint(1, 4)
    values = np.array(columns, dtype=np.int64).T  # rows x components
    r = zeroset.find(values, targets, limit=limit, fewest=fewest, threads=2)
    expected = first_in_all(columns, targets, limit, fewest)
    assert [s.mask for s in r.subsets] == expected
    assert r.status == ("found" if expected else "none")
    for s in r.subsets:
        assert s.sums == tuple(targets)
        assert s.sum == targets[0]
        assert [int(values[list(s.indices), k].sum()) for k in range(m)] == targets


def test_text_amounts_of_each_component_keep_their_decimals() -> None:
    values = np.array([["100.00", "19.0"], ["40.00", "7.6"], ["60.00", "11.4"]], dtype=object)
    r = zeroset.find(values, ["100.00", "19.0"], limit=2)
    assert [s.indices for s in r.subsets] == [(0,), (1, 2)]
    assert r.subsets[1].sums == (Decimal("100.00"), Decimal("19.0"))


def test_targets_not_one_for_each_component_are_refused() -> None:
    values = np.array([[1, 2], [3, 4]], dtype=np.int64)
    with pytest.raises(zeroset.Error, match="the target holds 3 amounts for 2 components"):
        zeroset.find(values, [1, 2, 3])
    with pytest.raises(TypeError, match="a sequence of 2 amounts"):
        zeroset.find(values, "4")
    with pytest.raises(zeroset.Error, match="no component"):
        zeroset.find(np.zeros((3, 0), dtype=np.int64))
    # The default target is zero in every component.
    assert zeroset.find(np.array([[2, -1], [-2, 1]], dtype=np.int64)).subsets[0].indices == (0, 1)


@pytest.fixture
def invoices() -> pd.DataFrame:
    return pd.DataFrame(
        {"net": ["100.00", "40.00", "60.00", "100.00"], "vat": ["19.00", "7.60", "11.40", "7.00"]},
        index=pd.Index(["A", "B", "C", "D"], name="invoice"),
    )


def test_match_over_several_columns(invoices: pd.DataFrame) -> None:
    rows = zeroset.match(invoices, ["100.00", "19.00"], columns=["net", "vat"], limit=3)
    assert [list(rows[rows["answer"] == k].index) for k in (1, 2)] == [["A"], ["B", "C"]]
    assert rows.attrs["zeroset"].subsets[1].sums == (Decimal("100.00"), Decimal("19.00"))
    # The other column alone would also take D.
    assert list(zeroset.match(invoices, ["100.00", "7.00"], columns=["net", "vat"]).index) == ["D"]
    assert list(zeroset.match(invoices, "100.00", column="net", limit=3)["answer"]) == [1, 2, 2, 3]


def test_match_columns_refusals(invoices: pd.DataFrame) -> None:
    with pytest.raises(KeyError, match="no column 'tax'"):
        zeroset.match(invoices, ["1", "2"], columns=["net", "tax"])
    with pytest.raises(TypeError, match="give one"):
        zeroset.match(invoices, ["1", "2"], column="net", columns=["net", "vat"])
    with pytest.raises(zeroset.Error, match="names a column twice"):
        zeroset.match(invoices, ["1", "2"], columns=["net", "net"])
    with pytest.raises(zeroset.Error, match="the target holds 1 amounts for 2 components"):
        zeroset.match(invoices, ["1"], columns=["net", "vat"])
    with pytest.raises(zeroset.Error, match="row 'B' of column 'vat'"):
        zeroset.match(invoices.assign(vat=["19.00", "x", "11.40", "7.00"]), ["1", "2"], columns=["net", "vat"])
    with pytest.raises(TypeError, match="holds floats"):
        zeroset.match(invoices.assign(vat=[19.0, 7.6, 11.4, 7.0]), ["1", "2"], columns=["net", "vat"])


def test_a_file_of_several_numbers_a_line_is_no_ledger(tmp_path) -> None:
    path = tmp_path / "v.txt"
    path.write_text("1 2\n3 4\n")
    with pytest.raises(zeroset.Error, match="read_ledger takes one amount a row"):
        zeroset.read_ledger(str(path))
