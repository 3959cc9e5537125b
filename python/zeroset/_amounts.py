"""Values and targets as the library takes them: signed 64-bit whole units.

Decimal amounts (``decimal.Decimal`` or text such as ``"-12.30"``) are scaled
by 10**decimals exactly, in integer arithmetic; floats are refused, as most
decimal amounts have no exact float.
"""

from __future__ import annotations

import decimal
import numbers
import re
from collections.abc import Callable, Iterable, Mapping
from dataclasses import dataclass

import numpy as np

from ._errors import Error

__all__ = ["Units", "MAX_DECIMALS", "to_units", "target_units", "from_units"]

# 10**18 still fits a signed 64-bit integer, so every scale factor does.
MAX_DECIMALS = 18

_INT64_MIN = -(2**63)
_INT64_MAX = 2**63 - 1
_AMOUNT = re.compile(r"[+-]?([0-9]+)(?:\.([0-9]+))?")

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
    decimals was given), so that sums go back as Decimal.
    """

    array: np.ndarray
    decimals: int
    amounts: bool


# An exact number as coefficient * 10**exponent.
_Exact = tuple[int, int]


def _exact(v: object, what: str, index: int | None = None) -> _Exact | None:
    """The exact value of an int, Decimal or amount text; None for an int.
    `what` names v in messages, `index` is its position for Error.value."""
    if isinstance(v, (bool, np.bool_)):
        raise TypeError(f"{what} is a bool ({v!r}); pass an integer, a string or a decimal.Decimal")
    if isinstance(v, numbers.Integral):
        return None
    if isinstance(v, str):
        m = _AMOUNT.fullmatch(v)
        if m is None:
            raise Error(
                f"{what}: {v!r} is not an amount: write [+|-]digits[.digits], with '.' as the decimal point "
                "and no blanks, thousands separators or exponent",
                value=index,
                reason=f"{v!r} is not an amount",
            )
        fraction = m.group(2) or ""
        return int(v.replace(".", "")), -len(fraction)
    if isinstance(v, decimal.Decimal):
        if not v.is_finite():
            raise Error(f"{what}: {v} is not a finite amount", value=index, reason=f"{v} is not finite")
        sign, digits, exponent = v.as_tuple()
        assert isinstance(exponent, int)
        coefficient = int("".join(map(str, digits)) or "0")
        return (-coefficient if sign else coefficient), exponent
    if v is None or type(v).__name__ == "NAType" or (isinstance(v, (float, np.floating)) and v != v):
        raise TypeError(f"{what} is missing ({v!r}); every value must be an amount")
    if isinstance(v, (float, np.floating)):
        raise TypeError(f"{what} is a float ({v!r}): {FLOAT_ADVICE}")
    raise TypeError(f"{what} is a {type(v).__name__}; pass an integer, a string such as '12.30' or a decimal.Decimal")


def _decimals_of(exact: _Exact | None) -> int:
    return 0 if exact is None else max(0, -exact[1])


def _scaled(v: object, exact: _Exact | None, decimals: int, what: str, index: int | None) -> int:
    """v in whole units of 10**-decimals, exactly, within 64 bits."""
    if exact is None:
        units = int(v) * 10**decimals  # type: ignore[call-overload]
    else:
        coefficient, exponent = exact
        shift = exponent + decimals
        if shift >= 0:
            units = coefficient * 10**shift
        else:
            units, rest = divmod(coefficient, 10**-shift)
            if rest:
                raise Error(
                    f"{what}: {v!r} has {-exponent} decimals, more than decimals={decimals} allows",
                    value=index,
                    reason=f"{v!r} has {-exponent} decimals, more than decimals={decimals} allows",
                )
    if not _INT64_MIN <= units <= _INT64_MAX:
        scale = f" once scaled to whole units of 10^-{decimals}" if decimals else ""
        reason = f"{v!r} does not fit a signed 64-bit integer{scale}"
        raise Error(f"{what}: {reason}", value=index, reason=reason)
    return units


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


def _from_array(a: np.ndarray, decimals: int, amounts: bool, where: Where) -> Units | None:
    """An integer array as units; None when its elements must go one by one."""
    if a.ndim != 1:
        raise Error(f"values must be one-dimensional, not of shape {a.shape}", kind="invalid_input")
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
    return Units(array, decimals, amounts)


def _as_numpy(values: object) -> np.ndarray | None:
    """A numpy view of a numpy array or a pandas Series; None otherwise."""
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


def to_units(values: object, decimals: int | None, target: object, where: Where = _position) -> Units:
    """values in whole units; decimals, when None, the most that any of them
    or the target has."""
    decimals = check_decimals(decimals)
    array = _as_numpy(values)
    if array is not None:
        if array.dtype.kind in "iu":
            target_exact = _exact(target, "the target")
            amounts = decimals is not None or target_exact is not None
            units = _from_array(array, _decimals_of(target_exact) if decimals is None else decimals, amounts, where)
            assert units is not None
            return units
        _from_array(array, 0, False, where)
        items: list[object] = array.tolist()
    elif isinstance(values, (str, bytes, Mapping)) or not isinstance(values, Iterable):
        raise TypeError(
            f"values must be a sequence of amounts or a numpy array, not {type(values).__name__}"
        )
    else:
        items = list(values)

    exacts = [_exact(v, where(i), i) for i, v in enumerate(items)]
    target_exact = _exact(target, "the target")
    amounts = decimals is not None or target_exact is not None or any(e is not None for e in exacts)
    if decimals is None:
        found = max((_decimals_of(e) for e in exacts), default=0)
        decimals = max(found, _decimals_of(target_exact))
        if decimals > MAX_DECIMALS:
            raise Error(
                f"the amounts have up to {decimals} decimals, more than the {MAX_DECIMALS} that 64 bits can scale",
                kind="invalid_input",
            )
    units = [_scaled(v, e, decimals, where(i), i) for i, (v, e) in enumerate(zip(items, exacts))]
    return Units(np.array(units, dtype=np.int64), decimals, amounts)


def target_units(target: object, decimals: int) -> int:
    exact = _exact(target, "the target")
    return _scaled(target, exact, decimals, "the target", None)


def from_units(units: int, decimals: int, amounts: bool) -> int | decimal.Decimal:
    """A sum back in the caller's terms: an int, or a Decimal with `decimals` places."""
    if not amounts:
        return units
    return decimal.Decimal(units).scaleb(-decimals)
