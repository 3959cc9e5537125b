"""zeroset.find: converts, calls the library, converts back."""

import decimal
import numbers
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from typing import Any, Literal

import numpy as np

from . import _core
from ._amounts import Units, from_units, to_band, to_units
from ._errors import Error
from ._ledger import ledger_reading, read_as_ledger
from ._progress import progress_reporter

__all__ = ["Subset", "Result", "find", "search"]

Amount = int | decimal.Decimal


@dataclass(frozen=True)
class Subset:
    """One subset that adds up to the target (or, with a tolerance, near it).

    indices: the positions of its values, ascending.
    mask:    the same as an int, bit i set for position i (None past 64 values).
    sum:     what its values add up to (the target, or with a tolerance its
             own sum within the band): an int, or a Decimal when the amounts
             were decimal; with several components, the first component's.
    difference: sum less the target, in the same form: 0 without a tolerance.
    sums:    with several components (a 2-D array, match over several
             columns), each component's sum in their order; None otherwise.
    """

    indices: tuple[int, ...]
    mask: int | None
    sum: Amount
    difference: Amount = 0
    sums: tuple[Amount, ...] | None = None


@dataclass(frozen=True)
class Result:
    """What zeroset.find found.

    status:       "found", "none" (proven: no subset adds up) or "stopped"
                  (a time limit or an interrupt came first).
    proven:       True unless stopped: the subsets are then the first ones
                  in the order asked for, or there are none.
    subsets:      the subsets, in that order; when stopped, those found so far.
    proven_first: how many of subsets, from the first, are proven the first
                  in that order: all unless stopped; when stopped, those that
                  the searched part settles (a search by size that ran out of
                  memory before finding `limit` may still prove the first).
    count:        with count=True, how many subsets add up (2**64 - 1 stands
                  for that many or more); with fewest, those of the answer's
                  size, the fewest, whatever the engine.
    counted_sizes: with count=True, (least, most): the numbers of values of
                  the subsets counted; with fewest, the answer's size twice,
                  or (1, the bound) when none adds up.
    engine:       the engine that ran: "mitm", "dp", "ksum", "quarters" or "lattice".
    threads:      the worker threads it ran on.
    seconds:      how long the search took.
    proven_below: for up to 64 values, every mask below this one was searched
                  (a stopped search proved that much); None past 64 values.
    proven_residue: quarters only, once the masks below 2**ordered_bits
                  (searched first) are: every residue below this one is
                  settled too; None before that. A stopped search has then
                  found true sums, proven the smallest only once all are.
    proven_size:  ksum only: (size, top), every subset of fewer than size
                  values searched, and of size values those whose highest
                  position is below top.
    interrupted:  the search was stopped by Ctrl-C (on_interrupt="return").
    decimals:     the scale of the amounts: the sums are in units of 10**-decimals.
    tolerance:    with tolerance=, over= or under=, the band as (below,
                  above), each an amount of 0 or more; None without one.
                  The subsets are then ranked by |difference| first, and
                  proven means that none within the band comes nearer, or as
                  near and earlier in the order.
    """

    status: Literal["found", "none", "stopped"]
    subsets: list[Subset]
    proven_first: int
    count: int | None
    counted_sizes: tuple[int, int] | None
    engine: str
    threads: int
    seconds: float
    proven_below: int | None
    proven_residue: int | None
    proven_size: tuple[int, int] | None
    interrupted: bool
    decimals: int
    tolerance: tuple[Amount, Amount] | None
    work: float = field(repr=False)
    peak_table_bytes: int = field(repr=False)
    # The address of the buffer the library searched, for the tests' check
    # that an int64 array is read in place.
    _values_address: int = field(repr=False, compare=False)
    # Whether the answer is proven, as the library's claim of the search says.
    _proven: bool = field(repr=False, compare=False)

    @property
    def proven(self) -> bool:
        return self._proven


def _whole(name: str, value: object, default: int = 0) -> int:
    """A non-negative int option; None stands for the default."""
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    if not 0 <= int(value) < 2**63:
        raise Error(f"{name} must be a non-negative integer, not {value}", kind="invalid_options")
    return int(value)


def _seconds(value: object) -> float:
    if value is None:
        return 0.0
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"time_limit must be a number of seconds or None, not {type(value).__name__}")
    return float(value)


def find(
    values: object,
    target: object = 0,
    *,
    limit: int = 1,
    fewest: bool = False,
    engine: str = "auto",
    threads: int = 0,
    memory: int | None = None,
    time_limit: float | None = None,
    progress: bool | Callable[[float], object] | None = None,
    max_rows: int | None = None,
    count: bool = False,
    tolerance: object = None,
    over: object = None,
    under: object = None,
    decimals: int | None = None,
    decimal_mark: Literal["point", "comma"] | None = None,
    currency: str | None = None,
    on_interrupt: Literal["raise", "return"] = "raise",
) -> Result:
    """The first subsets of values that add up exactly to target, or with a
    tolerance the nearest to it.

    values      A sequence of ints, a numpy integer array (an int64 array is
                searched in place, not copied) or a pandas Series. Decimal
                amounts go as decimal.Decimal values or as text, read as the
                zeroset command reads a column: "-12.30", "1,234.56",
                "1.234,56 €", "(120.00)", "12,5"; floats are refused, since
                most amounts have no exact float. A frame from
                zeroset.read_ledger (or its amounts' column) is read with its
                reading: its amounts, decimal mark, and decimals where they
                were given to read_ledger. A 2-D numpy array is rows x
                components (net and VAT, the rows of A in A x = b, as
                columns): a subset then adds up in every component, each
                column read as a list of values is.
    target      An int, a Decimal or amount text; 0 by default. With a 2-D
                array, a sequence of one target for each component (0: zero
                in every one).
    decimals    Scale amounts by 10**decimals, exactly. None: the most
                decimals that any value or the target has.
    decimal_mark  "point" or "comma": which of "." and "," is the decimal
                mark of the text amounts. None: the values say, and a
                value that either could read ("1,234") with nothing to
                settle it is refused.
    currency    A code ("EUR") or a symbol ("€"): only the values in that
                currency, and those that name none, are searched, as the
                command's --currency keeps a column's rows of one; the
                answer's positions are still those of values. None: values
                of two currencies are refused.
    limit       How many subsets to return: the first ones in the order.
    fewest      Order by fewest values first, then numerically smallest;
                otherwise numerically smallest first (subsets compare as
                binary numbers, highest position first).
    max_rows    With fewest: consider only subsets of at most this many values.
    count       Also count every subset that adds up (Result.count); the
                search then covers the whole space.
    tolerance   Also sums up to this amount above or below the target (fees,
                discounts, rounding), as `zeroset find --tolerance` takes
                them: written like the target (an int, a Decimal or amount
                text), read at the values' scale and decimal mark. The
                subsets are ranked by their difference from the target
                first (Subset.difference), then by the order asked.
    over, under  One side each, instead of tolerance: over= sums up to this
                amount above the target (a payment short by a fee), under=
                below it; both together a band of two sides.
    engine      "auto" (the plan that does the least work within the memory
                budget), "mitm" (at most 64 values), "dp" (values of bounded
                span), "ksum" (fewest order, by size) or "quarters" (many values
                of any span, up to 96: the meet in the middle's work in far
                less memory) or "lattice" (values of several components
                only, solved as a system by basis reduction).
    threads     Worker threads; 0 for every hardware thread.
    memory      Bytes the search tables may take; None for half of the
                memory this process may use.
    time_limit  Seconds after which the search stops (status "stopped").
    progress    True for a tqdm bar (when tqdm is installed), or a callable
                given the fraction covered, 0 to 1, about ten times a second
                on the calling thread; an exception it raises stops the
                search and propagates.
    on_interrupt  "raise" (default): Ctrl-C stops the search and raises
                KeyboardInterrupt. "return": it stops the search and returns
                the stopped Result (interrupted=True).

    Returns a Result: status ("found", "none", "stopped"), proven, subsets
    (each with indices, mask, sum, difference, and with several components
    sums), count, engine, seconds, proven_below, proven_residue, tolerance.

    The search runs without the GIL, so other Python threads go on.

    Raises zeroset.Error (a ValueError) for values, a target or options
    that the library refuses, with its message (Error.kind says which);
    zeroset.OutOfMemoryError (both an Error and a MemoryError) when the
    system refuses the memory of the plan; TypeError for arguments of the
    wrong type.

    >>> zeroset.find([-1230, 455, 775, 990, -240]).subsets[0].indices
    (0, 1, 2)
    >>> zeroset.find(["12.50", "-7.25", "-5.25", "3.10"]).subsets[0].sum
    Decimal('0.00')
    >>> import numpy as np
    >>> zeroset.find(np.array([[5, 1], [3, 2], [2, 0]]), [5, 2]).subsets[0].indices
    (1, 2)
    """
    options: dict[str, Any] = dict(
        limit=limit,
        fewest=fewest,
        engine=engine,
        threads=threads,
        memory=memory,
        time_limit=time_limit,
        progress=progress,
        max_rows=max_rows,
        count=count,
        on_interrupt=on_interrupt,
    )
    if isinstance(values, np.ndarray) and values.ndim == 2:
        # Rows x components: each component's column read as one of values.
        if values.shape[1] == 0:
            raise Error("values of shape (n, 0) have no component: give a column for each", kind="invalid_input")
        if tolerance is not None or over is not None or under is not None:
            raise Error("tolerance=, over= and under= take values of one component, not several", kind="invalid_options")
        if currency is not None:
            raise Error("currency= takes values of one component, not several", kind="invalid_options")
        targets = component_targets(target, values.shape[1])
        parts = [
            to_units(values[:, k], decimals, targets[k], _place_in(k), decimal_mark)
            for k in range(values.shape[1])
        ]
        return search(parts, **options)
    reading = ledger_reading(values)
    if reading is not None and hasattr(values, "columns"):
        # A frame of read_ledger: its amounts' column.
        values = values[reading["column"]]  # type: ignore[index]
    decimals, decimal_mark = read_as_ledger(values, decimals, decimal_mark)  # type: ignore[assignment]
    units = to_units(values, decimals, target, mark=decimal_mark, currency=currency)
    return search(units, **options, tolerance=to_band(tolerance, over, under, units))


class _positions_of:
    """A refusal of one value searched, named by the caller's position of it
    where values of another currency were left out."""

    def __init__(self, units: Units) -> None:
        self.positions = units.positions

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: object, e: object, _: object) -> bool:
        if self.positions is None or not isinstance(e, Error) or e.value is None:
            return False
        at = int(self.positions[e.value])
        raise type(e)(f"value {at}: {e.reason}", e.kind, at, e.reason) from None


def _mask(positions: Sequence[int], total: int) -> int | None:
    """Bit p set for each position p, for a caller's values that a mask holds."""
    return sum(1 << p for p in positions) if total <= 64 else None


def _at_positions(
    positions: np.ndarray, total: int, subsets: list[Subset], below: int | None, size: tuple[int, int] | None
) -> tuple[list[Subset], int | None, tuple[int, int] | None]:
    """What a search of the values kept says, in the caller's positions.
    Those keep their order, so a mask below another stays below it, and
    the masks with a value left out were never to be searched."""
    at = [int(p) for p in positions]
    moved = [Subset(tuple(at[i] for i in s.indices), _mask([at[i] for i in s.indices], total), s.sum) for s in subsets]
    if below is not None:
        below = _mask([at[i] for i in range(len(at)) if below >> i & 1], total)
    if size is not None:
        size = (size[0], at[size[1]] if size[1] < len(at) else total)
    return moved, below, size


def _place_in(k: int) -> Callable[[int], str]:
    return lambda i: f"value {i} of component {k}"


def component_targets(target: object, count: int) -> list[object]:
    """One target for each of count components: a sequence of that length,
    or the default 0 for every one."""
    if isinstance(target, numbers.Integral) and not isinstance(target, bool) and int(target) == 0:
        return [0] * count
    if isinstance(target, (str, bytes)) or not isinstance(target, (Sequence, np.ndarray)):
        raise TypeError(
            f"with {count} components the target is a sequence of {count} amounts, one for each, "
            f"not {type(target).__name__}"
        )
    targets = list(target)
    if len(targets) != count:
        raise Error(
            f"the target holds {len(targets)} amounts for {count} components: give one for each",
            kind="invalid_input",
        )
    return targets


def search(
    units: Units | list[Units],
    *,
    limit: int,
    fewest: bool,
    engine: str,
    threads: int,
    memory: int | None,
    time_limit: float | None,
    progress: object,
    max_rows: int | None,
    count: bool,
    on_interrupt: str,
    tolerance: tuple[int, int] | None = None,
) -> Result:
    """find over values already in units (match names rows its own way)."""
    if on_interrupt not in ("raise", "return"):
        raise Error(f"on_interrupt must be 'raise' or 'return', not {on_interrupt!r}", kind="invalid_options")
    if not isinstance(engine, str):
        raise TypeError(f"engine must be a string (auto, mitm, dp, ksum, quarters or lattice), not {type(engine).__name__}")
    for name, flag in (("fewest", fewest), ("count", count)):
        if not isinstance(flag, bool):
            raise TypeError(f"{name} must be True or False, not {type(flag).__name__}")
    threads_wanted = _whole("threads", threads)
    # The library says what is wrong with any count that reaches it as an int.
    if threads_wanted > 2**31 - 1:
        raise Error(f"threads must be 0 to {_core.max_threads}, not {threads}", kind="invalid_options")
    parts = units if isinstance(units, list) else None
    first = parts[0] if parts is not None else units
    assert isinstance(first, Units)
    if parts is not None and tolerance is not None:
        raise Error("tolerance=, over= and under= take values of one component, not several", kind="invalid_options")
    with progress_reporter(progress) as report, _positions_of(first):
        search_of = _core.find if parts is None else _core.find_components
        band = (tolerance,) if parts is None else ()
        raw = search_of(
            first.array if parts is None else np.stack([u.array for u in parts]),
            first.goal if parts is None else np.array([u.goal for u in parts], dtype=np.int64),
            engine,
            threads_wanted,
            _whole("memory", memory),
            _whole("limit", limit),
            fewest,
            _whole("max_rows", max_rows),
            count,
            _seconds(time_limit),
            *band,
            report,
            on_interrupt == "return",
        )
    subsets = [
        Subset(
            indices,
            mask,
            from_units(total, first.decimals, first.amounts),
            from_units(total - first.goal, first.decimals, first.amounts),
        )
        for indices, mask, total in raw["subsets"]
    ]
    if parts is not None:
        subsets = [
            Subset(
                s.indices, s.mask, s.sum, s.difference, tuple(from_units(v, u.decimals, u.amounts) for v, u in zip(sums, parts))
            )
            for s, sums in zip(subsets, raw["sums"])
        ]
    proven_below, proven_size = raw["proven_below"], raw["proven_size"]
    if first.positions is not None:
        subsets, proven_below, proven_size = _at_positions(
            first.positions, first.given, subsets, proven_below, proven_size
        )
    return Result(
        status=raw["status"],
        subsets=subsets,
        proven_first=raw["proven_first"],
        count=raw["count"],
        counted_sizes=raw["counted_sizes"],
        engine=raw["engine"],
        threads=raw["threads"],
        seconds=raw["seconds"],
        proven_below=proven_below,
        proven_residue=raw["proven_residue"],
        proven_size=proven_size,
        interrupted=raw["interrupted"],
        decimals=first.decimals,
        tolerance=None
        if tolerance is None
        else (
            from_units(tolerance[0], first.decimals, first.amounts),
            from_units(tolerance[1], first.decimals, first.amounts),
        ),
        work=raw["work"],
        peak_table_bytes=raw["peak_table_bytes"],
        _values_address=raw["values_address"],
        _proven=raw["proven"],
    )
