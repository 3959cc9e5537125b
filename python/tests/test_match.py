"""zeroset.match: the rows of a pandas column that add up to a target."""

import warnings
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import zeroset
from brute import first, indices


@pytest.fixture
def ledger() -> pd.DataFrame:
    """Amounts as text, as pd.read_csv(..., dtype={"amount": str}) gives
    them, indexed by invoice; two sets of rows make 1250.00."""
    return pd.DataFrame(
        {
            "amount": ["310.00", "-45.50", "940.00", "1250.00", "600.25", "0.25", "649.50", "-0.50"],
            "customer": ["Abe", "Bea", "Cid", "Dot", "Eve", "Fay", "Gus", "Hal"],
        },
        index=pd.Index([f"INV-{k}" for k in range(101, 109)], name="invoice"),
    )


def totals(rows: pd.DataFrame) -> Decimal:
    return sum((Decimal(a) for a in rows["amount"]), Decimal(0))


def test_the_first_matching_rows_keep_their_index_and_columns(ledger: pd.DataFrame) -> None:
    rows = zeroset.match(ledger, "1250.00", column="amount", decimals=2)
    cents = [int(Decimal(a) * 100) for a in ledger["amount"]]
    expected = indices(first(cents, 125000, 1, False)[0])
    assert list(rows.index) == [ledger.index[i] for i in expected]
    assert list(rows.columns) == ["amount", "customer"]
    assert rows.index.name == "invoice"
    assert totals(rows) == Decimal("1250.00")
    assert rows.attrs["zeroset"].status == "found"


@pytest.mark.parametrize("fewest", [False, True])
def test_several_answers_are_numbered_in_order(ledger: pd.DataFrame, fewest: bool) -> None:
    rows = zeroset.match(ledger, "1250.00", column="amount", limit=4, fewest=fewest)
    cents = [int(Decimal(a) * 100) for a in ledger["amount"]]
    expected = first(cents, 125000, 4, fewest)
    assert list(rows.columns) == ["answer", "amount", "customer"]
    assert sorted(set(rows["answer"])) == list(range(1, len(expected) + 1))
    for k, mask in enumerate(expected, start=1):
        answer = rows[rows["answer"] == k]
        assert list(answer.index) == [ledger.index[i] for i in indices(mask)]
        assert totals(answer) == Decimal("1250.00")


@pytest.mark.parametrize("limit,columns", [(1, ["amount", "customer"]), (3, ["answer", "amount", "customer"])])
def test_no_answer_is_an_empty_frame_of_the_same_shape(ledger: pd.DataFrame, limit: int, columns: list[str]) -> None:
    rows = zeroset.match(ledger, "0.01", column="amount", limit=limit)
    assert rows.empty
    assert list(rows.columns) == columns
    assert rows.attrs["zeroset"].status == "none"


def test_decimals_are_detected_from_the_column() -> None:
    frame = pd.DataFrame({"amount": ["10", "-2.5", "-7.500", "3"]})
    rows = zeroset.match(frame, 0, column="amount")
    assert list(rows.index) == [0, 1, 2]
    assert rows.attrs["zeroset"].decimals == 3


@pytest.mark.parametrize(
    "series",
    [
        pd.Series([700, -250, 125, -450], index=list("wxyz"), name="cents"),
        pd.Series(np.array([700, -250, 125, -450], dtype=np.int32), index=list("wxyz")),
        pd.Series([Decimal("7.00"), Decimal("-2.50"), Decimal("1.25"), Decimal("-4.50")], index=list("wxyz")),
        pd.Series(["7.00", "-2.50", "1.25", "-4.50"], index=list("wxyz"), dtype="string"),
    ],
    ids=["int64", "int32", "decimal", "string-dtype"],
)
def test_a_series_gives_its_rows(series: pd.Series) -> None:
    rows = zeroset.match(series, 0)
    assert list(rows.index) == ["w", "x", "z"]
    assert rows.shape == (3, 1)


def test_an_int64_column_is_searched_in_place() -> None:
    frame = pd.DataFrame({"cents": np.array([700, -250, 125, -450], dtype=np.int64), "memo": list("abcd")})
    rows = zeroset.match(frame, 0, column="cents")
    assert rows.attrs["zeroset"]._values_address == frame["cents"].to_numpy().ctypes.data


# (frame, call options, exception, words the message must hold)
REFUSED = [
    ({"amount": [1.5, -1.5]}, {"column": "amount"}, TypeError, ["floats", "dtype={'amount': str}"]),
    ({"amount": ["1.00", "oops"], "k": [1, 2]}, {"column": "amount"}, zeroset.Error, ["row 1 of column 'amount'", '"oops" is not an amount']),
    ({"amount": ["1.00", None]}, {"column": "amount"}, TypeError, ["row 1 of column 'amount' is missing"]),
    ({"amount": [1, 2]}, {}, TypeError, ["column=", "['amount']"]),
    ({"amount": [1, 2]}, {"column": "amt"}, KeyError, ["no column 'amt'", "['amount']"]),
    ({"amount": [1, 2], "answer": [0, 0]}, {"column": "amount", "limit": 2}, zeroset.Error, ["answer_column="]),
    ({"amount": [1, 2]}, {"column": "amount", "limit": 0}, zeroset.Error, ["limit must be 1 to 1000000, not 0"]),
]


@pytest.mark.parametrize("data,options,exception,words", REFUSED)
def test_refused_naming_the_row(data, options, exception, words) -> None:
    frame = pd.DataFrame(data)
    with pytest.raises(exception) as caught:
        zeroset.match(frame, 0, **options)
    for word in words:
        assert word in str(caught.value)


def test_a_column_whose_sums_pass_64_bits_is_matched_exactly() -> None:
    frame = pd.DataFrame({"amount": [2**62, 2**62, -1, 1]})
    rows = zeroset.match(frame, 2**63 - 1, column="amount")
    assert list(rows.index) == [0, 1, 2]


def test_rows_are_named_by_their_index_label(ledger: pd.DataFrame) -> None:
    ledger.loc["INV-105", "amount"] = "600.2.5"
    with pytest.raises(zeroset.Error, match=r"row 'INV-105' of column 'amount': \"600.2.5\" is not an amount") as caught:
        zeroset.match(ledger, "1250.00", column="amount")
    assert caught.value.value == 4


@pytest.mark.parametrize("data", [[1, 2], np.array([1, 2]), {"a": 1}])
def test_only_pandas_objects_are_matched(data) -> None:
    with pytest.raises(TypeError, match="DataFrame or Series"):
        zeroset.match(data, 0)


def test_a_stopped_search_warns(endless: dict[str, object]) -> None:
    series = pd.Series(endless["values"])
    with pytest.warns(RuntimeWarning, match="stopped before the answer was proven"):
        rows = zeroset.match(series, endless["target"], memory=endless["memory"], time_limit=0.2)
    assert rows.empty
    assert rows.attrs["zeroset"].status == "stopped"


def test_a_proven_answer_does_not_warn(ledger: pd.DataFrame) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        zeroset.match(ledger, "1250.00", column="amount")


def test_the_rows_of_one_currency_are_matched() -> None:
    frame = pd.DataFrame(
        {"amount": ["US$ 40.00", "100,00 \u20ac", "-40 USD", "EUR -60,00", "-40"]},
        index=pd.Index(["a", "b", "c", "d", "e"], name="ref"),
    )
    # Of two currencies, the refusal names the row and the keyword that keeps one.
    with pytest.raises(zeroset.Error, match=r"^row 'b' of column 'amount': .*\(currency='USD' keeps the rows of one\)"):
        zeroset.match(frame, 0, column="amount")
    assert list(zeroset.match(frame, 0, column="amount", currency="EUR").index) == ["b", "d", "e"]
    assert list(zeroset.match(frame, 0, column="amount", currency="USD").index) == ["a", "c"]
