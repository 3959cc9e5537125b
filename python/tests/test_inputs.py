"""What find takes: numpy and pandas inputs, and what it refuses, with which
exception and what the message says."""

import itertools
import subprocess
import sys
import textwrap
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

import zeroset


@pytest.mark.parametrize(
    "make",
    [
        lambda: np.array([5, -3, -2, 7], dtype=np.int64),
        lambda: pd.Series([5, -3, -2, 7], dtype="int64"),
    ],
    ids=["ndarray", "series"],
)
def test_an_int64_buffer_is_searched_in_place(make) -> None:
    values = make()
    r = zeroset.find(values, 0)
    buffer = values if isinstance(values, np.ndarray) else values.to_numpy()
    assert r._values_address == buffer.ctypes.data
    assert r.subsets[0].indices == (0, 1, 2)


@pytest.mark.parametrize(
    "values",
    [
        np.array([5, -3, -2, 7], dtype=np.int32),
        np.array([5, -3, -2, 7], dtype=np.int8),
        np.array([5, 99, -3, 99, -2, 99, 7], dtype=np.int64)[::2],
        pd.Series([5, -3, -2, 7], dtype="Int64"),
        pd.Series([5, -3, -2, 7], dtype="int16"),
        [np.int64(5), np.int32(-3), -2, 7],
        (v for v in [5, -3, -2, 7]),
        np.ma.array([5, -3, -2, 7]),
        np.ma.array([5, -3, -2, 7], mask=[0, 0, 0, 0]),
        dict.fromkeys([5, -3, -2, 7]).keys(),
    ],
    ids=["int32", "int8", "strided", "nullable", "int16-series", "numpy-scalars", "generator", "masked-none",
         "masked-all-false", "dict-keys"],
)
def test_other_integer_inputs_are_converted(values) -> None:
    r = zeroset.find(values, 0)
    assert r.subsets[0].sum == 0
    assert r.status == "found"


def test_an_iterator_is_read_no_further_than_its_bound() -> None:
    """An iterable with no length is read up to the bound and one more, to
    tell that it passes it; no further, so that an endless one ends."""
    drawn = itertools.count()
    with pytest.raises(zeroset.Error):
        zeroset.find(drawn, 0)
    assert next(drawn) == zeroset._amounts.MAX_ITERATED + 1
    values = itertools.chain([5, -3, -2], itertools.repeat(0, zeroset._amounts.MAX_ITERATED - 3))
    assert zeroset.find(values, 0, fewest=True, engine="ksum", max_rows=3).subsets[0].indices == (3,)


def test_strided_values_keep_their_positions() -> None:
    values = np.array([5, 99, -3, 99, -2, 99, 7], dtype=np.int64)[::2]
    assert zeroset.find(values, 0).subsets[0].indices == (0, 1, 2)


def test_unsigned_values_within_64_bits() -> None:
    r = zeroset.find(np.array([2**61, 1, 2**62], dtype=np.uint64), 2**62 + 1)
    assert r.subsets[0].indices == (1, 2)


# (values, target, options, exception, words the message must hold)
REFUSED = [
    ([1.5, -1.5], 0, {}, TypeError, ["value 0 is a float", "strings", "Decimal"]),
    (np.array([1.5, -1.5]), 0, {}, TypeError, ["floats", "strings", "Decimal"]),
    ([1, 2], 1.0, {}, TypeError, ["the target is a float", "strings"]),
    ([1, True], 0, {}, TypeError, ["value 1 is a bool"]),
    (np.array([True, False]), 0, {}, TypeError, ["bools"]),
    ([1, None], 0, {}, TypeError, ["value 1 is missing"]),
    (["1.00", float("nan")], 0, {}, TypeError, ["value 1 is missing"]),
    ([1, b"2"], 0, {}, TypeError, ["value 1 is a bytes"]),
    ("123", 0, {}, TypeError, ["values must be a sequence", "str"]),
    ({1: 2}, 0, {}, TypeError, ["values must be a sequence", "dict"]),
    (5, 0, {}, TypeError, ["values must be a sequence", "int"]),
    ({5, -3, -2}, 0, {}, TypeError, ["values are a set, which has no order", "positions", "sorted(values)"]),
    (frozenset({5, -5}), 0, {}, TypeError, ["values are a frozenset, which has no order"]),
    (np.ma.array([5, -3, -2, 7], mask=[0, 1, 0, 0]), 0, {}, zeroset.Error,
     ["value 1: it is masked", "values.compressed()", "np.flatnonzero"]),
    (np.ma.array(["5", "-3", "-2"], mask=[0, 0, 1]), 0, {}, zeroset.Error, ["value 2: it is masked"]),
    (itertools.count(), 0, {}, zeroset.Error, ["more than 1,000,000 values", "read no further", "a list or an array"]),
    (["1,25.00"], 0, {}, zeroset.Error, ["value 0", '"1,25.00" is not an amount', "thousands"]),
    (["1e3"], 0, {}, zeroset.Error, ["value 0", "exponent"]),
    (["1 2"], 0, {}, zeroset.Error, ["value 0", "thousands separators group 3 digits"]),
    (["1.00", "12.345"], 0, {"decimals": 2}, zeroset.Error, ["value 1", "3 decimals, more than the 2 that decimals allows"]),
    (["1.00"], "0.001", {"decimals": 2}, zeroset.Error, ["the target", "more than the 2 that decimals allows"]),
    ([Decimal("NaN")], 0, {}, zeroset.Error, ["value 0", "not a finite amount"]),
    ([1, 2**63], 0, {}, zeroset.Error, ["value 1", "does not fit a signed 64-bit integer"]),
    (["92233720368547758.08"], 0, {"decimals": 3}, zeroset.Error, ["value 0", "once scaled", "10^-3"]),
    (np.array([1, 2**62], dtype=np.int64), 0, {"decimals": 1}, zeroset.Error, ["value 1", "does not fit"]),
    (np.array([1, 2**63], dtype=np.uint64), 0, {}, zeroset.Error, ["value 1", "does not fit"]),
    (np.array([[[1, 2]]]), 0, {}, zeroset.Error, ["one-dimensional", "(1, 1, 2)"]),
    ([1, 2], 0, {"decimals": 19}, zeroset.Error, ["decimals must be 0 to 18"]),
    ([1, 2], 0, {"decimals": "2"}, TypeError, ["decimals must be an integer"]),
    ([1, 2], 0, {"limit": "3"}, TypeError, ["limit must be an integer"]),
    ([1, 2], 0, {"limit": -1}, zeroset.Error, ["limit must be a non-negative integer"]),
    ([1, 2], 0, {"threads": 1.5}, TypeError, ["threads must be an integer"]),
    ([1, 2], 0, {"threads": 2**40}, zeroset.Error, ["threads must be 0 to 1024, not 1099511627776"]),
    ([1, 2], 0, {"fewest": 1}, TypeError, ["fewest must be True or False"]),
    ([1, 2], 0, {"engine": 3}, TypeError, ["engine must be a string"]),
    ([1, 2], 0, {"engine": "fast"}, zeroset.Error, ["engine must be auto, mitm, dp, ksum, quarters or lattice, not 'fast'"]),
    ([1, 2], 0, {"time_limit": "1"}, TypeError, ["time_limit must be a number"]),
    ([1, 2], 0, {"progress": 5}, TypeError, ["progress must be True"]),
    ([1, 2], 0, {"on_interrupt": "ignore"}, zeroset.Error, ["on_interrupt must be 'raise' or 'return'"]),
    (np.array([1, 2]), 0, {"decimal_mark": "dot"}, zeroset.Error, ["decimal_mark must be 'point', 'comma' or None, not 'dot'"]),
    ([1, 2], 0, {"decimal_mark": 1}, TypeError, ["decimal_mark must be 'point', 'comma' or None, not int"]),
]


@pytest.mark.parametrize("values,target,options,exception,words", REFUSED)
def test_refused_with_a_message_that_says_why(values, target, options, exception, words) -> None:
    with pytest.raises(exception) as caught:
        zeroset.find(values, target, **options)
    assert caught.type is exception or exception is zeroset.Error
    for word in words:
        assert word in str(caught.value)


# What the library itself refuses: its message, word for word, and its kind.
LIBRARY = [
    ([1, 2], {"limit": 0}, "invalid_options", None, "limit must be 1 to 1000000, not 0"),
    ([1, 2], {"threads": 5000}, "invalid_options", None, "threads must be 0 (every hardware thread) to 1024, not 5000"),
    ([1, 2], {"engine": "ksum"}, "invalid_options", None, "the ksum engine searches by size: it gives the fewest order only"),
    ([1, 2], {"max_rows": 2}, "invalid_options", None, "a bound on the number of values goes with the fewest order"),
    ([1, 2], {"time_limit": -1}, "invalid_options", None,
     "the time limit must be a number of seconds, 0 for none, not -1.000000"),
    (list(range(1, 70)), {"engine": "mitm"}, "invalid_options", None,
     "the mitm engine takes at most 64 values, not 69; use dp (values of bounded span) or auto"),
    ([1, 2], {"memory": 1}, "no_plan", None,
     "no plan fits the memory budget of 1 bytes: mitm needs at least 292 bytes and dp 24 bytes; "
     "raise the memory budget"),
]


def test_sums_past_64_bits_are_exact() -> None:
    """Values once refused because their sums pass 64 bits give the answer of exact arithmetic."""
    assert zeroset.find([2**62, 2**62], 0).status == "none"
    r = zeroset.find([2**62, 2**62, -1], 2**63 - 1, count=True)
    assert [s.indices for s in r.subsets] == [(0, 1, 2)]
    assert r.count == 1
    # 2^63 - 1 and 1 add up to -2^63 modulo 2^64 only.
    assert zeroset.find([2**63 - 1, 1], -(2**63), count=True).count == 0
    r = zeroset.find(["92233720368547758.07", "92233720368547758.07", "-92233720368547758.08", "0.01"],
                     "92233720368547758.07", limit=3, fewest=True)
    assert [s.indices for s in r.subsets] == [(0,), (1,), (0, 1, 2, 3)]
    assert r.subsets[2].sum == Decimal("92233720368547758.07")


@pytest.mark.parametrize("values,options,kind,value,message", LIBRARY)
def test_the_librarys_rejections_keep_its_message_and_kind(values, options, kind, value, message) -> None:
    with pytest.raises(zeroset.Error) as caught:
        zeroset.find(values, 0, **options)
    assert str(caught.value) == message
    assert caught.value.kind == kind
    assert caught.value.value == value
    assert isinstance(caught.value, ValueError)
    assert not isinstance(caught.value, MemoryError)


def test_a_refused_allocation_is_a_memory_error() -> None:
    """Under an address-space limit, a plan that fits a huge budget cannot
    get its table: zeroset.OutOfMemoryError, which is a MemoryError too. In
    a child process, so that the limit binds nothing else."""
    script = textwrap.dedent(
        """
        import random, resource, zeroset
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        rng = random.Random(3)
        values = [rng.randrange(1, 1 << 40) for _ in range(60)]
        try:
            zeroset.find(values, 12345, engine="mitm", memory=1 << 40, threads=2)
        except MemoryError as e:
            assert isinstance(e, zeroset.Error) and isinstance(e, zeroset.OutOfMemoryError), type(e)
            print(e.kind, e)
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.startswith("out_of_memory could not allocate")
