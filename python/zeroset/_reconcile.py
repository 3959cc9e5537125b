"""zeroset.reconcile: a statement of payments against a ledger's invoices, by
the command's own statement core, answered as a DataFrame of the payments."""

from __future__ import annotations

import datetime
from typing import TYPE_CHECKING, Literal

from . import _core
from ._amounts import from_units, to_band, to_units
from ._errors import Error
from ._ledger import ledger_reading, read_as_ledger

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["reconcile"]


def _both(given: object, what: str) -> tuple[object, object]:
    """A column of both frames, or (payments' column, ledger's column)."""
    if isinstance(given, tuple):
        if len(given) != 2:
            raise TypeError(f"{what}= takes a column or a (payments column, ledger column) pair, not {given!r}")
        return given[0], given[1]
    return given, given


def _column(frame: pd.DataFrame, column: object, which: str, what: str) -> pd.Series:
    if column not in frame.columns:
        raise KeyError(f"{what}: no column {column!r} in the {which}; its columns are {list(frame.columns)!r}")
    return frame[column]


def _amount_column(frame: pd.DataFrame, given: object, which: str, option: str) -> object:
    if given is None:
        reading = ledger_reading(frame)
        if reading is None:
            raise TypeError(f"reconcile needs {option}= to name the {which}' amounts among {list(frame.columns)!r}")
        given = reading["column"]
    return given


def _date_texts(series: pd.Series) -> list[str]:
    """Each date as the date reader takes it: text as written, dates and
    timestamps (a workbook's cells, pandas' datetime64) as year-month-day."""
    texts = []
    for v in series.tolist():
        if isinstance(v, (datetime.date, datetime.datetime)):
            texts.append(v.isoformat()[:10])
        elif isinstance(v, str):
            texts.append(v)
        else:
            texts.append("" if v is None else str(v))
    return texts


def reconcile(
    payments: pd.DataFrame,
    ledger: pd.DataFrame,
    *,
    amount: object = None,
    payment_amount: object = None,
    match_on: object = None,
    date_column: object = None,
    within: int | None = None,
    date_order: Literal["dmy", "mdy"] | None = None,
    max_rows: int = 3,
    tolerance: object = None,
    over: object = None,
    under: object = None,
    decimals: int | None = None,
    decimal_mark: Literal["point", "comma"] | None = None,
    threads: int = 0,
    memory: int | None = None,
) -> pd.DataFrame:
    """Each payment's invoices in a ledger, each invoice used once, as
    `zeroset reconcile` answers them.

        zeroset.reconcile(payments, ledger, amount="amount", payment_amount="paid",
                          match_on="customer", date_column=("paid_on", "date"), within=30)

    payments, ledger  DataFrames (from zeroset.read_ledger or pd.read_csv
                with the amounts read as text); their amounts are read as
                zeroset.find reads a column, both at one scale (the most
                decimals either has, or decimals=).
    amount, payment_amount  The ledger's and the payments' amount columns;
                None: the column that read_ledger read.
    match_on    A column of both (or a (payments, ledger) pair) whose values
                must agree: a payment's candidates are the invoices with its
                value.
    date_column, within  With within=DAYS, a payment's candidates are the
                invoices dated in the DAYS days up to its date, both days
                included; dates as the command reads them (2026-12-31,
                31.12.2026, slashes settled by the column or date_order=),
                or date and datetime values.
    max_rows    The most invoices of one payment (1 to 64).
    tolerance, over, under  Sums near each payment, as zeroset.find and
                `zeroset reconcile --tolerance` take them (read at the
                statement's scale, in the payments' decimal mark): a subset
                within the band is one of its answers, nearest first, then
                fewest rows. "only" is then the one subset within the band,
                and the assignment, of the choices that settle the most
                payments, takes one nearest in all (the least sum of
                |difference|; attrs["zeroset"]["groups"][i]["unique"] says
                whether another does as well).
    decimal_mark  "point" or "comma" for both frames' text amounts, as
                zeroset.find takes it; None: as each column says.
    threads     Payments searched at once (0: every hardware thread).
    memory      Bytes for the tables of the payments searched at once
                (None: half of RAM).

    Returns a DataFrame with the payments' index: status ("only",
    "ambiguous", "none"), conflict (the labels of the payments whose only
    answers share an invoice with this one's), rows (the ledger's index
    labels of its fewest invoices, or an empty list), difference (their sum
    less the payment: 0 without a tolerance, None without rows), answers
    (how many subsets of up to max_rows add up, or None when there are more
    than were listed), candidates, assigned (its invoices in the exact
    assignment of its group, where each invoice is used once; None when it
    is given none, or its group is not assigned, as
    attrs["zeroset"]["groups"] says) and assigned_difference (theirs, or
    None). Amounts and differences are ints, or Decimals when the amounts
    were decimal; attrs["zeroset"]["tolerance"] is the band as (below,
    above), or None. Every statement is proven within each payment's
    candidates.
    """
    import pandas as pd

    for frame, which in ((payments, "payments"), (ledger, "ledger")):
        if not isinstance(frame, pd.DataFrame):
            raise TypeError(f"reconcile takes the {which} as a pandas DataFrame, not {type(frame).__name__}")
    if isinstance(max_rows, bool) or not isinstance(max_rows, int) or not 1 <= max_rows <= 64:
        raise Error(f"max_rows must be 1 to 64, not {max_rows!r}", kind="invalid_options")
    if isinstance(threads, bool) or not isinstance(threads, int) or not 0 <= threads <= _core.max_threads:
        raise Error(f"threads must be 0 (every hardware thread) to {_core.max_threads}, not {threads!r}",
                    kind="invalid_options")
    if (within is None) != (date_column is None):
        raise TypeError("within= and date_column= go together: the window is the DAYS days up to each payment's date")
    if within is not None and (isinstance(within, bool) or not isinstance(within, int) or within < 0):
        raise Error(f"within must be a whole number of days, not {within!r}", kind="invalid_options")
    if date_order not in (None, "dmy", "mdy"):
        raise Error(f"date_order must be 'dmy' or 'mdy', not {date_order!r}", kind="invalid_options")

    series = {
        "ledger": _column(ledger, _amount_column(ledger, amount, "ledger", "amount"), "ledger", "amount"),
        "payments": _column(payments, _amount_column(payments, payment_amount, "payments", "payment_amount"),
                            "payments", "payment_amount"),
    }
    frames = {"ledger": ledger, "payments": payments}

    def read(which: str, scale: int | None):  # type: ignore[no-untyped-def]
        s = series[which]
        if s.dtype.kind == "f":
            raise TypeError(f"the {which}' amounts hold floats (dtype {s.dtype}), which hold most amounts only "
                            "approximately; read them as text, or as integers in the smallest unit")
        d, mark = read_as_ledger(frames[which], scale, decimal_mark)
        labels = s.index
        return to_units(s, d, 0, lambda i: f"row {labels[i]!r} of the {which}", mark)

    units = {which: read(which, decimals) for which in ("ledger", "payments")}
    scale = max(u.decimals for u in units.values())
    for which in units:
        if units[which].decimals != scale:
            units[which] = read(which, scale)

    keys: dict[object, int] = {}
    groups: list[list[int]] = []

    def group_of(key: object) -> int:
        if key not in keys:
            keys[key] = len(groups)
            groups.append([])
        return keys[key]

    if match_on is None:
        ledger_keys = [None] * len(ledger)
        payment_keys = [None] * len(payments)
    else:
        pay_key, ledger_key = _both(match_on, "match_on")
        ledger_keys = _column(ledger, ledger_key, "ledger", "match_on").tolist()
        payment_keys = _column(payments, pay_key, "payments", "match_on").tolist()
    for i, key in enumerate(ledger_keys):
        groups[group_of(key)].append(i)
    payment_groups = [group_of(key) for key in payment_keys]

    windows: list[list[int]] = []
    payment_windows: list[int | None] = [None] * len(payments)
    if within is not None:
        pay_date, ledger_date = _both(date_column, "date_column")

        def days(frame: pd.DataFrame, column: object, which: str) -> list[int]:
            labels = frame.index
            texts = _date_texts(_column(frame, column, which, "date_column"))
            try:
                return list(_core.read_dates(texts, date_order, lambda i: f"row {labels[i]!r} of the {which}"))
            except ValueError as e:
                raise Error(f"date_column {column!r}: {e}", kind="invalid_input") from None

        invoice_days = days(ledger, ledger_date, "ledger")
        known: dict[tuple[int, int], int] = {}
        for k, day in enumerate(days(payments, pay_date, "payments")):
            key = (payment_groups[k], day)
            if key not in known:
                known[key] = len(windows)
                windows.append([i for i in groups[payment_groups[k]] if day - within <= invoice_days[i] <= day])
            payment_windows[k] = known[key]

    # The band is read as each payment, its target, is.
    band = to_band(tolerance, over, under, units["payments"])
    amounts = any(u.amounts for u in units.values())

    def amount_of(n: int) -> object:
        return from_units(n, scale, amounts)

    statement = [(int(a), g, w) for a, g, w in zip(units["payments"].array.tolist(), payment_groups, payment_windows)]
    try:
        result = _core.reconcile(units["ledger"].array.tolist(), groups, windows, statement, max_rows, threads,
                                 memory or 0, band)
    except ValueError as e:
        message = str(e)
        if message.startswith("payment "):
            k = int(message.split(":")[0].split()[1])
            raise Error(f"payment {payments.index[k]!r}: {message.split(': ', 1)[1]}") from None
        raise
    invoice = ledger.index
    pay = payments.index
    assigned: list[list[object] | None] = [None] * len(payments)
    assigned_difference: list[object] = [None] * len(payments)
    for g in result["groups"]:
        if g["state"] != "exact":
            continue
        for k, chosen in zip(g["payments"], g["chosen"]):
            if chosen is not None:
                assigned[k] = [invoice[i] for i in result["payments"][k]["answers"][chosen]]
                assigned_difference[k] = amount_of(result["payments"][k]["differences"][chosen])
    rows = []
    for k, p in enumerate(result["payments"]):
        rows.append({
            "status": p["status"],
            "conflict": [pay[j] for j in p["conflicts"]],
            "rows": [invoice[i] for i in p["answers"][0]] if p["answers"] else [],
            "difference": amount_of(p["differences"][0]) if p["answers"] else None,
            "answers": len(p["answers"]) if p["complete"] else None,
            "candidates": len(windows[payment_windows[k]] if payment_windows[k] is not None
                              else groups[payment_groups[k]]),
            "assigned": assigned[k],
            "assigned_difference": assigned_difference[k],
        })
    out = pd.DataFrame(rows, index=payments.index,
                       columns=["status", "conflict", "rows", "difference", "answers", "candidates", "assigned",
                                "assigned_difference"])
    # Amounts stay exact: ints or Decimals beside None, never floats with NaN.
    for column in ("difference", "assigned_difference"):
        out[column] = pd.Series([r[column] for r in rows], index=payments.index, dtype=object)
    out.attrs["zeroset"] = {
        "decimals": scale,
        "tolerance": None if band is None else (amount_of(band[0]), amount_of(band[1])),
        "groups": [{"key": None if match_on is None else list(keys)[g["group"]], "state": g["state"],
                    "matched": g["matched"], "unique": g["unique"], "why": g["why"]} for g in result["groups"]],
    }
    return out
