"""zeroset.match: find over a pandas column, answered with its rows."""

import warnings
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, Any, Literal

from ._amounts import to_units
from ._errors import Error
from ._find import Result, component_targets, search
from ._ledger import ledger_reading, read_as_ledger

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["match"]


def match(
    data: "pd.DataFrame | pd.Series",
    target: object,
    *,
    column: object = None,
    columns: "list[object] | None" = None,
    decimals: int | None = None,
    decimal_mark: Literal["point", "comma"] | None = None,
    currency: str | None = None,
    limit: int = 1,
    fewest: bool = False,
    answer_column: str = "answer",
    engine: str = "auto",
    threads: int = 0,
    memory: int | None = None,
    time_limit: float | None = None,
    progress: bool | Callable[[float], object] | None = None,
    max_rows: int | None = None,
    on_interrupt: Literal["raise", "return"] = "raise",
) -> "pd.DataFrame":
    """The rows of a DataFrame column (or a Series) whose amounts add up to target.

    The whole reconciliation of a ledger read with pd.read_csv(path,
    dtype={"amount": str}):  zeroset.match(ledger, "1250.00", column="amount")

    data        A DataFrame (name the amounts with column=) or a Series;
                a frame from zeroset.read_ledger, or a column of it, is read
                with its reading: its amounts' column and decimal mark, and
                its decimals where they were given to read_ledger.
    target      The amount to reach: an int, a Decimal or text like "1250.00".
    column      The DataFrame's column of amounts: integers, or text such
                as "-12.30" or "1.234,56 €", read as zeroset.find reads it
                (read a CSV with dtype={"amount": str} so that
                pandas keeps the text; float columns are refused, as floats
                hold most amounts only approximately), or Decimal values.
    columns     Several of the DataFrame's columns of amounts (net and VAT,
                an amount in two currencies), in place of column=: the rows
                must add up in every one, target then a sequence of one
                amount for each, in their order. Each column is read as
                column= is, with its own decimals unless decimals= gives them.
    decimals    The scale of the amounts; None: the most decimals any value
                (or the target) has.
    decimal_mark  "point" or "comma", as zeroset.find takes it.
    currency    Match only the rows in this currency ("EUR" or "€") and
                those that name none, as zeroset.find takes it; None: a
                column of two currencies is refused.
    limit       How many answers: the first ones in the order.
    fewest      Fewest rows first (then numerically smallest, earlier rows
                weighing less); otherwise numerically smallest first.
    answer_column  For limit > 1, the name of the column numbering the
                answers 1, 2, ... placed first in the returned frame.

    engine, threads, memory, time_limit, progress, max_rows and on_interrupt
    are zeroset.find's.

    Returns the matched rows, with the original index and every column: for
    limit 1, those of the first answer (none: no rows); for limit > 1, the
    rows of each answer in turn, numbered in answer_column. The frame's
    attrs["zeroset"] holds the zeroset.Result. A search stopped by its time
    limit warns (RuntimeWarning) and returns the answers found so far, which
    may not be the first ones.

    Raises what zeroset.find raises, naming the row (its index label) of a
    value it rejects; KeyError for a column the frame lacks.
    """
    import pandas as pd

    reading = ledger_reading(data)
    # The search's options but the limit, which match keeps beside its answers.
    options: dict[str, Any] = dict(
        fewest=fewest,
        engine=engine,
        threads=threads,
        memory=memory,
        time_limit=time_limit,
        progress=progress,
        max_rows=max_rows,
        count=False,
        on_interrupt=on_interrupt,
    )
    if columns is not None:
        if currency is not None:
            raise Error("currency= takes one column of amounts, not several", kind="invalid_options")
        return _match_columns(
            data,
            target,
            column=column,
            columns=columns,
            decimals=decimals,
            decimal_mark=decimal_mark,
            limit=limit,
            answer_column=answer_column,
            options=options,
        )
    if isinstance(data, pd.DataFrame):
        if column is None and reading is not None:
            column = reading["column"]
        if column is None:
            raise TypeError(f"match needs column= to name the amounts among {list(data.columns)!r}")
        if column not in data.columns:
            raise KeyError(f"no column {column!r} in the frame; its columns are {list(data.columns)!r}")
        series = data[column]
        frame = data
        name = f"column {column!r}"
    elif isinstance(data, pd.Series):
        if column is not None:
            raise TypeError("column= names a DataFrame's column; a Series is its own")
        series = data
        frame = data.to_frame()
        name = "the series" if data.name is None else f"series {data.name!r}"
    else:
        raise TypeError(f"match takes a pandas DataFrame or Series, not {type(data).__name__}")
    if limit != 1 and answer_column in frame.columns:
        raise Error(
            f"the frame already has a column {answer_column!r}; name the answers' column with answer_column=",
            kind="invalid_options",
        )
    if series.dtype.kind == "f":
        raise TypeError(
            f"{name} holds floats (dtype {series.dtype}), which hold most amounts only approximately; "
            "read it as text (pd.read_csv(..., dtype={" + repr(column or "amount") + ": str})), or as "
            "integers in the smallest unit"
        )

    labels = series.index

    def row(i: int) -> str:
        return f"row {labels[i]!r} of {name}"

    decimals, decimal_mark = read_as_ledger(series, decimals, decimal_mark)
    units = to_units(series, decimals, target, row, decimal_mark, currency)
    try:
        result = search(units, limit=limit, **options)
    except Error as e:
        if e.value is None:
            raise
        raise type(e)(f"{row(e.value)}: {e.reason}", e.kind, e.value, e.reason) from None

    return _picked(frame, result, limit, answer_column)


def _picked(
    frame: "pd.DataFrame", result: "Result", limit: int, answer_column: str, stacklevel: int = 3
) -> "pd.DataFrame":
    """The rows of the answers, numbered for limit > 1, the Result in attrs."""
    import pandas as pd

    if result.status == "stopped" and not result.interrupted:
        warnings.warn(
            f"the search stopped before the answer was proven; the {len(result.subsets)} answer(s) "
            "returned may not be the first ones",
            RuntimeWarning,
            stacklevel=stacklevel,
        )
    if limit == 1:
        picked = frame.iloc[list(result.subsets[0].indices) if result.subsets else []]
    else:
        parts = []
        for k, s in enumerate(result.subsets, start=1):
            part = frame.iloc[list(s.indices)].copy()
            part.insert(0, answer_column, k)
            parts.append(part)
        if parts:
            picked = pd.concat(parts)
        else:
            picked = frame.iloc[[]].copy()
            picked.insert(0, answer_column, pd.Series([], dtype="int64"))
    picked = picked.copy()
    picked.attrs["zeroset"] = result
    return picked


def _match_columns(
    data: object,
    target: object,
    *,
    column: object,
    columns: object,
    decimals: int | None,
    decimal_mark: str | None,
    limit: int,
    answer_column: str,
    options: dict[str, Any],
) -> "pd.DataFrame":
    """match over several columns of a DataFrame: each a component."""
    import pandas as pd

    if not isinstance(data, pd.DataFrame):
        raise TypeError(f"columns= names a DataFrame's columns, not those of a {type(data).__name__}")
    if column is not None:
        raise TypeError("column= and columns= each name the amounts; give one")
    if isinstance(columns, (str, bytes)) or not isinstance(columns, Sequence) or len(columns) == 0:
        raise TypeError("columns= takes a list of the frame's columns of amounts, at least one")
    for c in columns:
        if c not in data.columns:
            raise KeyError(f"no column {c!r} in the frame; its columns are {list(data.columns)!r}")
    if len(set(columns)) != len(columns):
        raise Error(f"columns= names a column twice: {list(columns)!r}", kind="invalid_options")
    if limit != 1 and answer_column in data.columns:
        raise Error(
            f"the frame already has a column {answer_column!r}; name the answers' column with answer_column=",
            kind="invalid_options",
        )
    targets = component_targets(target, len(columns))
    labels = data.index
    parts = []
    for c, goal in zip(columns, targets):
        series = data[c]
        if series.dtype.kind == "f":
            raise TypeError(
                f"column {c!r} holds floats (dtype {series.dtype}), which hold most amounts only approximately; "
                "read it as text (pd.read_csv(..., dtype={" + repr(c) + ": str})), or as integers in the smallest "
                "unit"
            )

        def row(i: int, c: object = c) -> str:
            return f"row {labels[i]!r} of column {c!r}"

        parts.append(to_units(series, decimals, goal, row, decimal_mark))
    try:
        result = search(parts, limit=limit, **options)
    except Error as e:
        if e.value is None:
            raise
        raise type(e)(f"row {labels[e.value]!r}: {e.reason}", e.kind, e.value, e.reason) from None
    return _picked(data, result, limit, answer_column, stacklevel=4)
