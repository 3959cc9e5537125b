"""zeroset.read_ledger: a ledger's file read by the zeroset command's own
reader, as a pandas DataFrame of exact amounts."""

from __future__ import annotations

import datetime
import decimal
import numbers
import os
from collections.abc import Sequence
from typing import TYPE_CHECKING, Literal

from . import _core
from ._amounts import check_decimals

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["read_ledger", "ledger_reading"]

# The frame's column of a plain list of amounts, which has no header.
PLAIN_COLUMN = "amount"

# The attrs that say how read_ledger read a frame's amounts.
READING = ("column", "decimals", "decimals_detected", "decimal_mark", "mark_detected")


def read_ledger(
    path: str | os.PathLike[str],
    column: str | int | None = None,
    *,
    decimals: int | None = None,
    decimal_mark: Literal["point", "comma"] | None = None,
    sheet: str | None = None,
    delimiter: str | None = None,
    header: bool = True,
    csv: bool = False,
    header_row: int | None = None,
    encoding: str | None = None,
    stored_values: bool = False,
    currency: str | None = None,
    currency_column: str | int | None = None,
    keep_totals: bool = False,
    strict: bool = False,
    debit: str | int | None = None,
    credit: str | int | None = None,
    sign_column: str | int | None = None,
    where: str | Sequence[str] | None = None,
    date_column: str | int | None = None,
    from_: str | datetime.date | None = None,
    to: str | datetime.date | None = None,
    within: int | None = None,
    of: str | datetime.date | None = None,
    date_order: Literal["dmy", "mdy"] | None = None,
) -> "pd.DataFrame":
    """A ledger's file read as `zeroset find FILE` reads it, as a DataFrame.

    The file is read by the command's own reader: plain text (one amount a
    line), CSV or TSV (the delimiter read from the first lines), or a sheet
    of a workbook (.xlsx, .ods or an old .xls), told by its name and content
    as the command tells them; every amount form that the command reads ("1.234,56 €", "(120.00)",
    "12.00-", ...), with the decimal mark and decimals settled by the column.

    column      The column of amounts: a header name or a 1-based number
                (--column); None for a file of one column.
    decimals    The scale (--decimals); None: the most that any amount has.
    decimal_mark  "point" or "comma" (--decimal-point, --decimal-comma);
                None: the amounts say.
    sheet       A workbook's sheet by name (--sheet); None: the first.
    delimiter   CSV's delimiter, one character or "tab" (--delimiter);
                None: detected.
    header      False: the first row is a row of values (--no-header); the
                columns then go by number, 1, 2, ...
    csv         Read a file whose name does not say it as CSV (--csv).
    header_row  The header's 1-based line, below title rows (--header-row);
                None: the first row that looks like a header.
    encoding    The text's encoding (--encoding); None: detected.
    stored_values  A workbook's numbers as they are stored, not as their
                cells show them (--stored-values).
    currency    Keep the rows of this currency only (--currency), the others
                left out; None: a column of two currencies is refused.
    currency_column  The column that says each row's currency
                (--currency-column).
    keep_totals A total line read as a row (--keep-totals); otherwise left out.
    strict      Refuse a row with no amount (--strict); otherwise left out.
    debit, credit  The debit and the credit column (--debit, --credit): each
                row's amount is its debit minus its credit.
    sign_column The column of debit and credit markers (--sign-column).
    where       A condition or a list of them, "COLUMN=VALUE" and the like
                (--where, once each); only the rows that meet all are kept.
    date_column, from_, to, within, of, date_order  The date window (--date-column,
                --from, --to, --within, --of, --date-order "dmy" or "mdy"):
                dates as text or datetime.date, within a number of days.

    Returns a DataFrame of the rows in the file's order, indexed by the line
    (a workbook's row) each stands on, with a column for each of the table's
    (named by the header, or by number where the header's names are not
    distinct) holding the text as read, and the amounts' column holding
    exact decimal.Decimal values with `decimals` places; a plain list has
    one column, "amount". Its attrs say how the file was read: "file",
    "format" ("plain", "csv" or "xlsx", which stands for any workbook),
    "delimiter", "header_line" (the header's line below title rows; None on
    the first line or without a header, as the command's JSON says), "column"
    (the amounts' column), "decimals", "decimals_detected", "decimal_mark"
    ("point" or "comma"; None when neither an amount nor decimal_mark= says
    one) and "mark_detected", and what else the command's first line says:
    "sheet" (a workbook's), "encoding" (None for UTF-8), "currency" (the one
    the amounts name, or None), "signs" ("amount", "suffix" for markers after
    the amounts, "marker_column", "debit_credit") and "sign_columns",
    "shown_cells" and "first_shown_line" (a workbook's numbers read as shown
    where they store more), "kept" (None, or the rows kept by the narrowing:
    {"rows", "of", "conditions"}) and "dates" (None, or how slashed dates were
    read: {"order": "dmy" or "mdy", "column"}). Rows left out are not in the frame:
    "left_out" maps each one's line to why ("other_currency", "empty",
    "total", or "narrowed" by where= or the date window), and
    "other_currency", "empty" and "totals" list those lines. zeroset.match and zeroset.find take the frame
    as it is, its amounts' column and its reading by default, so that a
    target reads as the command reads it beside the same column.

    Raises zeroset.LedgerError (a zeroset.Error) with the command's message,
    "file:line:column: what", and the place as its file, line and column;
    zeroset.Error (kind "invalid_options") for options that the command
    refuses together with the file.
    """
    import pandas as pd

    file = os.fsdecode(os.fspath(path))
    if file == "-":
        # The command's name for standard input; here it is a file.
        file = os.path.join(".", file)
    if column is not None and (isinstance(column, bool) or not isinstance(column, (str, numbers.Integral))):
        raise TypeError(f"column must be a header name or a 1-based column number, not {type(column).__name__}")
    for name, value in (("sheet", sheet), ("delimiter", delimiter)):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{name} must be a string or None, not {type(value).__name__}")
    if decimal_mark is not None and not isinstance(decimal_mark, str):
        raise TypeError(f"decimal_mark must be 'point', 'comma' or None, not {type(decimal_mark).__name__}")
    for name, flag in (
        ("header", header),
        ("csv", csv),
        ("stored_values", stored_values),
        ("keep_totals", keep_totals),
        ("strict", strict),
    ):
        if not isinstance(flag, bool):
            raise TypeError(f"{name} must be True or False, not {type(flag).__name__}")
    more = _reading_options(
        {
            "header_row": header_row,
            "encoding": encoding,
            "currency": currency,
            "currency_column": currency_column,
            "debit": debit,
            "credit": credit,
            "sign_column": sign_column,
            "date_column": date_column,
            "from": from_,
            "to": to,
            "within": within,
            "of": of,
            "date_order": date_order,
        },
        where,
    )
    more += [(name, "true") for name, flag in (("keep_totals", keep_totals), ("strict", strict)) if flag]
    read = _core.read_ledger(
        file,
        "" if column is None else str(column),
        check_decimals(decimals),
        decimal_mark,
        sheet,
        delimiter or "",
        header,
        csv,
        more,
        stored_values,
    )
    reading = read["reading"]
    places = reading["decimals"]

    def amount(units: int) -> decimal.Decimal:
        return decimal.Decimal(units).scaleb(-places)

    lines = [line for line, _, _ in read["rows"]]
    if read["format"] == "plain":
        names: list[object] = [PLAIN_COLUMN]
        table = [[amount(units)] for _, _, units in read["rows"]]
        name: object = PLAIN_COLUMN
    else:
        width = read["width"]
        given = read["header"]
        # As the command's JSON keys the fields: by the header's names where
        # they tell the columns apart, by number otherwise.
        usable = given is not None and all(given) and len(set(given)) == width
        names = list(given) if usable else list(range(1, width + 1))
        at = read["value_field"]
        table = []
        for _, fields, units in read["rows"]:
            cells: list[object] = [*fields, *([None] * (width - len(fields)))]
            cells[at] = amount(units)
            table.append(cells)
        name = names[at]
    frame = pd.DataFrame(table, columns=names, index=pd.Index(lines, name="line", dtype="int64"), dtype=object)
    frame.attrs.update(
        {
            "file": file,
            "format": read["format"],
            "delimiter": read["delimiter"],
            "header_line": read["header_line"],
            "column": name,
            "sheet": read["sheet"],
            # Every fact of the reading, as the binding names them.
            **reading,
            "left_out": _left_out(read["left_out"], reading),
        }
    )
    if not reading["mark_detected"] and decimal_mark is None:
        # Neither an amount nor the caller said it: a target's own may.
        frame.attrs["decimal_mark"] = None
    return frame


# The keywords that name a column: a header name or a 1-based number.
_COLUMNS = ("currency_column", "debit", "credit", "sign_column", "date_column")


def _reading_options(given: dict[str, object], where: object) -> list[tuple[str, str]]:
    """read_ledger's keywords as the command's options, by the request's
    field names, each with its text: those given only."""
    out: list[tuple[str, str]] = []
    for name, value in given.items():
        if value is None:
            continue
        keyword = "from_" if name == "from" else name
        if name in ("header_row", "within"):
            if isinstance(value, bool) or not isinstance(value, numbers.Integral):
                raise TypeError(f"{keyword} must be an integer or None, not {type(value).__name__}")
        elif name in ("from", "to", "of"):
            if isinstance(value, datetime.datetime) or not isinstance(value, (str, datetime.date)):
                raise TypeError(f"{keyword} must be a date (text or datetime.date) or None, not {type(value).__name__}")
            if isinstance(value, datetime.date):
                value = value.isoformat()
        elif name in _COLUMNS:
            if isinstance(value, bool) or not isinstance(value, (str, numbers.Integral)):
                raise TypeError(
                    f"{keyword} must be a header name or a 1-based column number, not {type(value).__name__}"
                )
        elif not isinstance(value, str):
            raise TypeError(f"{keyword} must be a string or None, not {type(value).__name__}")
        out.append((name, str(value)))
    if where is not None:
        conditions = [where] if isinstance(where, str) else where
        if not isinstance(conditions, Sequence) or not all(isinstance(c, str) for c in conditions):
            raise TypeError("where must be a condition (a string), a list of them, or None")
        out += [("where", c) for c in conditions]
    return out


def _left_out(lines: list[int], reading: dict[str, object]) -> dict[int, str]:
    """Each line left out of the frame and why, in line order: what the
    reading says of it, else the narrowing."""
    why: dict[int, str] = {}
    for key, reason in (("other_currency", "other_currency"), ("empty", "empty"), ("totals", "total")):
        for line in reading[key]:  # type: ignore[attr-defined]
            why[line] = reason
    return {line: why.get(line, "narrowed") for line in lines}


def ledger_reading(data: object) -> dict[str, object] | None:
    """How read_ledger read `data` (its frame or its amounts' column), or
    None for data that it did not read. Another column of the frame, which
    carries the frame's attrs too, was not read as amounts."""
    attrs = getattr(data, "attrs", None)
    if not isinstance(attrs, dict) or not all(key in attrs for key in READING):
        return None
    if not hasattr(data, "columns") and getattr(data, "name", None) != attrs["column"]:
        return None
    return {key: attrs[key] for key in READING}


def read_as_ledger(data: object, decimals: int | None, mark: str | None) -> tuple[int | None, str | None]:
    """The decimals and decimal mark to read `data` with: those given, else
    those that read_ledger read it with (its decimals only where they were
    given to it, as the command reads a target beside its column)."""
    reading = ledger_reading(data)
    if reading is None:
        return decimals, mark
    if decimals is None and not reading["decimals_detected"]:
        decimals = reading["decimals"]  # type: ignore[assignment]
    if mark is None:
        mark = reading["decimal_mark"]  # type: ignore[assignment]
    return decimals, mark
