"""Values and targets as the library takes them: signed 64-bit whole units.

Decimal amounts (``decimal.Decimal`` or text such as ``"-12.30"``,
``"1.234,56 €"`` or ``"(120.00)"``) are read by the zeroset command's own
reader, in integer arithmetic, so that a ledger reads the same in Python and
on the command line; floats are refused, as most decimal amounts have no
exact float.
"""

from __future__ import annotations

import decimal
import itertools
import numbers
from collections.abc import Callable, Iterable, Mapping, Sized
from dataclasses import dataclass

import numpy as np

from . import _core
from ._errors import Error

__all__ = ["Units", "MAX_DECIMALS", "MAX_ITERATED", "to_units", "from_units", "to_band"]

# 10**18 still fits a signed 64-bit integer, so every scale factor does.
MAX_DECIMALS = 18

_INT64_MAX = 2**63 - 1

# The most values read from an iterable with no length (a generator, say),
# which may never end: far more than a search by subsets of values meets in
# practice, and few enough to read in a moment. A list or an array has no
# such bound.
MAX_ITERATED = 1_000_000

FLOAT_ADVICE = (
    "floats cannot hold most decimal amounts exactly (0.1 + 0.2 != 0.3); "
    "pass integers in the smallest unit (cents), or strings such as '12.30' "
    "or decimal.Decimal values, with decimals=2 or with decimals detected"
)

Where = Callable[[int], str]


def _position(i: int) -> str:
    return f"value {i}"


@dataclass(frozen=True)
class Units:
    """Values in whole units of 10**-decimals, ready for the library.

    ``amounts`` is true when the input was decimal (text or Decimal, or
    decimals was given), so that sums go back as Decimal. ``goal`` is the
    target in the same units. ``positions``, when values of another currency
    were left out, holds the caller's position of each value searched, of
    ``given`` values in all; ``mark`` the decimal mark that the values
    settled ("point" or "comma"), in which other amounts of the search are
    read.
    """

    array: np.ndarray
    decimals: int
    amounts: bool
    goal: int
    positions: np.ndarray | None = None
    given: int = 0
    mark: str = "point"


def _text(v: object, what: str, index: int | None) -> tuple[str, bool] | None:
    """The text that the reader takes for v, and whether it is a number's
    (a Decimal's, which is never read with a decimal comma); None for an int.
    `what` names v in messages, `index` is its position for Error.value."""
    if isinstance(v, (bool, np.bool_)):
        raise TypeError(f"{what} is a bool ({v!r}); pass an integer, a string or a decimal.Decimal")
    if isinstance(v, numbers.Integral):
        return None
    if isinstance(v, str):
        return v, False
    if isinstance(v, decimal.Decimal):
        if not v.is_finite():
            raise Error(f"{what}: {v} is not a finite amount", value=index, reason=f"{v} is not finite")
        return format(v, "f"), True
    if v is None or type(v).__name__ == "NAType" or (isinstance(v, (float, np.floating)) and v != v):
        raise TypeError(f"{what} is missing ({v!r}); every value must be an amount")
    if isinstance(v, (float, np.floating)):
        raise TypeError(f"{what} is a float ({v!r}): {FLOAT_ADVICE}")
    raise TypeError(f"{what} is a {type(v).__name__}; pass an integer, a string such as '12.30' or a decimal.Decimal")


def _read(
    items: list[object], target: object, decimals: int | None, mark: str | None, where: Where, currency: str | None
) -> Units:
    """items and the target read as the command reads its value column: the
    column settles the decimal mark and, when decimals is None, the decimals
    (the most that any value or the target has); with a currency, the values
    in another are left out."""
    if mark is not None and not isinstance(mark, str):
        raise TypeError(f"decimal_mark must be 'point', 'comma' or None, not {type(mark).__name__}")

    def name(i: int) -> str:
        return "the target" if i == len(items) else where(i)

    texts: list[str] = []
    numbers_: list[bool] = []
    amounts = decimals is not None
    for i, v in enumerate([*items, target]):
        read = _text(v, name(i), i if i < len(items) else None)
        if read is None:
            texts.append(str(int(v)))  # type: ignore[call-overload]
            numbers_.append(True)
        else:
            texts.append(read[0])
            numbers_.append(read[1])
            amounts = True
    if currency is not None and not isinstance(currency, str):
        raise TypeError(f"currency must be a string (a code such as 'EUR' or a symbol) or None, not {type(currency).__name__}")
    array, found, settled, left_out = _core.read_amounts(texts, numbers_, decimals, mark, currency, name)
    goal = int(array[-1])
    positions = np.delete(np.arange(len(items), dtype=np.int64), left_out) if left_out else None
    return Units(array[:-1], found, amounts, goal, positions, len(items), settled)


def check_decimals(decimals: object) -> int | None:
    if decimals is None:
        return None
    if isinstance(decimals, bool) or not isinstance(decimals, numbers.Integral):
        raise TypeError(f"decimals must be an integer 0 to {MAX_DECIMALS} or None, not {type(decimals).__name__}")
    if not 0 <= int(decimals) <= MAX_DECIMALS:
        raise Error(
            f"decimals must be 0 to {MAX_DECIMALS}, not {decimals}",
            kind="invalid_options",
        )
    return int(decimals)


def _from_array(
    a: np.ndarray, decimals: int, amounts: bool, goal: int, where: Where, mark: str = "point"
) -> Units | None:
    """An integer array as units; None when its elements must go one by one."""
    if a.ndim != 1:
        raise Error(
            f"values must be one-dimensional (or, for find, rows x components), not of shape {a.shape}",
            kind="invalid_input",
        )
    kind = a.dtype.kind
    if kind == "f" or kind == "c":
        raise TypeError(f"values are floats (dtype {a.dtype}): {FLOAT_ADVICE}")
    if kind == "b":
        raise TypeError("values are bools (dtype bool); pass integers, strings or decimal.Decimal values")
    if kind not in "iu":
        if kind in "OUS":
            return None
        raise TypeError(f"values of dtype {a.dtype} are not amounts; pass integers, strings or decimal.Decimal values")
    scale = 10**decimals
    limit = _INT64_MAX // scale
    too_big = a > limit if kind == "u" else (a > limit) | (a < -limit)
    if too_big.any():
        i = int(np.argmax(too_big))
        scaled = f" once scaled to whole units of 10^-{decimals}" if decimals else ""
        reason = f"{a[i]} does not fit a signed 64-bit integer{scaled}"
        raise Error(f"{where(i)}: {reason}", value=i, reason=reason)
    # No copy for a C-contiguous int64 array that needs no scaling: the
    # search reads the caller's buffer.
    array = np.ascontiguousarray(a, dtype=np.int64)
    if scale != 1:
        array = array * scale
    return Units(array, decimals, amounts, goal, mark=mark)


def _as_numpy(values: object, where: Where) -> np.ndarray | None:
    """A numpy view of a numpy array or a pandas Series; None otherwise."""
    if isinstance(values, np.ma.MaskedArray):
        # A masked entry is one the caller left out; searching its hidden
        # data would sum what was masked, and leaving it out would make an
        # answer's indices and its proven points count different positions.
        masked = np.ma.getmaskarray(values)
        if masked.ndim == 1 and masked.any():
            i = int(np.argmax(masked))
            reason = (
                "it is masked, and a search would take its hidden value as any other: pass values.compressed() "
                "(an answer's indices then count the unmasked values; np.flatnonzero(~np.ma.getmaskarray(values)) "
                "gives their positions in the masked array)"
            )
            raise Error(f"{where(i)}: {reason}", value=i, reason=reason)
        return np.ma.getdata(values)
    if isinstance(values, np.ndarray):
        return values
    if type(values).__module__.startswith("pandas.") and hasattr(values, "to_numpy"):
        dtype = getattr(values, "dtype", None)
        kind = getattr(dtype, "kind", "O")
        if kind in "iu" and not values.hasnans:  # type: ignore[attr-defined]
            # numpy's own integer dtypes give a view; the nullable ones a copy.
            return values.to_numpy(dtype=np.uint64 if kind == "u" else np.int64)  # type: ignore[attr-defined]
        if kind in "fcb":
            return values.to_numpy()  # type: ignore[attr-defined]
        return values.to_numpy(dtype=object)  # type: ignore[attr-defined]
    return None


def to_units(
    values: object,
    decimals: int | None,
    target: object,
    where: Where = _position,
    mark: str | None = None,
    currency: str | None = None,
) -> Units:
    """values and the target in whole units; decimals, when None, the most
    that any of them or the target has; mark ("point" or "comma"), when None,
    the decimal mark that the values say; currency, when given, the one whose
    values are kept (those that name none with them), the others left out."""
    decimals = check_decimals(decimals)
    array = _as_numpy(values, where)
    if array is not None:
        if array.dtype.kind in "iu":
            # Integers are searched in place: only the target is read.
            target_read = _read([], target, decimals, mark, where, currency)
            units = _from_array(
                array, target_read.decimals, target_read.amounts, target_read.goal, where, target_read.mark
            )
            assert units is not None
            return units
        _from_array(array, 0, False, 0, where)
        items: list[object] = array.tolist()
    elif isinstance(values, (str, bytes, Mapping)) or not isinstance(values, Iterable):
        raise TypeError(
            f"values must be a sequence of amounts or a numpy array, not {type(values).__name__}"
        )
    elif isinstance(values, (set, frozenset)):
        raise TypeError(
            f"values are a {type(values).__name__}, which has no order: an answer names its values by their "
            "positions, which a set does not keep; pass a list (sorted(values), say) or an array"
        )
    elif isinstance(values, Sized):
        items = list(values)
    else:
        items = list(itertools.islice(values, MAX_ITERATED + 1))
        if len(items) > MAX_ITERATED:
            raise Error(
                f"values: an iterable with no length that gives more than {MAX_ITERATED:,} values, read no "
                "further (it may never end); pass a list or an array, which may hold more"
            )
    return _read(items, target, decimals, mark, where, currency)


def to_band(tolerance: object, over: object, under: object, units: Units) -> tuple[int, int] | None:
    """The band of sums about the target, (below, above) in units:
    tolerance= both sides, over= above and under= below, each read as the
    target is (an int, a Decimal or amount text) at the scale and decimal
    mark that the values settled; None without any."""
    if tolerance is not None and (over is not None or under is not None):
        raise Error(
            "tolerance= is both sides at once; give it alone, or over= and under= for two sides of their own",
            kind="invalid_options",
        )

    def side(name: str, v: object) -> int:
        if v is None:
            return 0
        read = _text(v, name, None)
        text, number = (str(int(v)), True) if read is None else read  # type: ignore[call-overload]
        array, _, _, _ = _core.read_amounts([text], [number], units.decimals, units.mark, None, lambda i: name)
        amount = int(array[0])
        if amount < 0:
            raise Error(
                f"{name}: expected an amount of 0 or more, not {v!r} (the side is the option's: over= or under=)",
                kind="invalid_options",
            )
        return amount

    if tolerance is None and over is None and under is None:
        return None
    if tolerance is not None:
        both = side("tolerance", tolerance)
        return both, both
    return side("under", under), side("over", over)


def from_units(units: int, decimals: int, amounts: bool) -> int | decimal.Decimal:
    """A sum back in the caller's terms: an int, or a Decimal with `decimals` places."""
    if not amounts:
        return units
    return decimal.Decimal(units).scaleb(-decimals)
