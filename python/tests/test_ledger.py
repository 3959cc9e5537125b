"""zeroset.read_ledger reads a ledger's file as the zeroset command reads
it: the same rows on the same lines, the same amounts, decimals and decimal
mark, and the same refusals in the same words; match and find take what it
returns as it is, and read a target beside it as the command does."""

import datetime
import importlib.util
import json
import os
import subprocess
import threading
from decimal import Decimal
from pathlib import Path

import pytest

import zeroset

COMMAND = os.environ.get("ZEROSET_COMMAND")
ROOT = Path(__file__).resolve().parents[2]
needs_command = pytest.mark.skipif(COMMAND is None, reason="ZEROSET_COMMAND names the built zeroset command")

# read_ledger's flags and the keywords of a name of their own, as the command's options.
SWITCHES = {"csv": "--csv", "keep_totals": "--keep-totals", "strict": "--strict", "stored_values": "--stored-values"}
FLAGS = {"from_": "--from"}


def flags(options: dict[str, object]) -> list[str]:
    out: list[str] = []
    for key, value in options.items():
        if key == "header":
            out += [] if value else ["--no-header"]
        elif key in SWITCHES:
            out += [SWITCHES[key]] if value else []
        elif key == "decimal_mark":
            out.append(f"--decimal-{value}")
        else:
            flag = FLAGS.get(key, "--" + key.replace("_", "-"))
            out += [arg for v in (value if isinstance(value, list) else [value]) for arg in (flag, str(v))]
    return out


def cli_tests():
    """The command's own tests as a module (their writer of xlsx files), or
    None where they are not beside this package."""
    found = importlib.util.spec_from_file_location("zeroset_cli_tests", ROOT / "tests" / "cli" / "test_zeroset.py")
    if found is None or found.loader is None or not Path(found.origin or "").exists():
        return None
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def workbook() -> bytes:
    """A workbook made by the command's own tests' writer of xlsx files."""
    module = cli_tests()
    if module is None:
        pytest.skip("the command's tests, whose xlsx writer makes the workbook, are not beside this package")
    return module.xlsx(
        [
            ("First", [["nothing"], ["1"]]),
            (
                "Invoices",
                [
                    ["invoice", "customer", "amount"],
                    ["RE-1", "Hoffmann", ("n", "1842.5")],
                    ["RE-2", "Nordwind", "-1.234,56 €"],
                    ["RE-3", ("i", "Café"), ("n", "-607.94")],
                    ["RE-4", None, ("n", "12")],
                ],
            ),
        ]
    )


def ledger_file(name: str, tmp_path: Path) -> Path:
    """A fixture by name: a path in the tree, or one written here."""
    written = {
        "semicolons.tsv": b"invoice\tamount\r\nA\t(120,00)\r\nB\t1.234,5\r\nC\t-1.114,50\r\n",
        "no-header.csv": b"A;12.00-\nB;1'234.50\nC;-1222.5\n",
        "short-rows.csv": b"invoice,amount,note\nA,5.10,paid\nB,-5.1\n",
        "plain.txt": b"# cents\n1250\n-250\n\n-1000 # refund\n",
        "latin-1.csv": b"invoice,amount\nCaf\xe9 Noir,5.00\nTea,-5.00\n",
        "table.txt": b"invoice|amount\nA|1.234,50\nB|-34,5\n",
    }
    if name in written:
        path = tmp_path / name
        path.write_bytes(written[name])
        return path
    if name == "invoices.xlsx":
        path = tmp_path / name
        path.write_bytes(workbook())
        return path
    if name == "ledger.ods":
        path = tmp_path / name
        path.write_bytes(ods_workbook())
        return path
    if name == "shown.xlsx":
        path = tmp_path / name
        path.write_bytes(shown_workbook())
        return path
    return ROOT / name


def shown_workbook() -> bytes:
    """Numbers whose cells show two decimals and store more."""
    module = cli_tests()
    assert module is not None
    return module.xlsx(
        [
            (
                "Ledger",
                [
                    ["invoice", "amount"],
                    ["INV-1", ("n", "733.3018", "733,30 \u20ac")],
                    ["INV-2", ("n", "266.70399", "266,70 \u20ac")],
                    ["INV-3", ("n", "-1000")],
                ],
            )
        ]
    )


def ods_workbook() -> bytes:
    """An OpenDocument sheet: a number shown with two decimals that stores four, a date, a row with no amount."""
    module = cli_tests()
    assert module is not None
    return module.ods(
        [
            (
                "Buchungen",
                [
                    ["date", "invoice", "amount"],
                    [("d", "2024-03-01"), "INV-1", ("n", "733.3018", "733,30 €")],
                    [("d", "2024-03-02"), "INV-2", ("g", "-733.3")],
                    [("d", "2024-03-03"), "INV-3", None],
                    [("d", "2024-03-04"), "INV-4", ("g", "12.5")],
                ],
            )
        ]
    )


# (file, read_ledger's keywords): read by both, row by row.
LEDGERS = [
    ("examples/ledger.csv", {"column": "amount"}),
    ("examples/ledger-export.csv", {"column": "amount"}),
    ("examples/open-invoices.csv", {"column": "amount"}),
    ("examples/amounts.txt", {}),
    ("tests/cli/fixtures/fdf347e/ledger.csv", {"column": "amount"}),
    ("semicolons.tsv", {"column": "amount"}),
    ("no-header.csv", {"column": 2, "header": False}),
    ("short-rows.csv", {"column": "amount"}),
    ("plain.txt", {"decimals": 2}),
    ("latin-1.csv", {"column": "amount"}),
    ("table.txt", {"column": "amount", "csv": True, "delimiter": "|"}),
    ("invoices.xlsx", {"column": "amount", "sheet": "Invoices"}),
    ("examples/ledger.csv", {"column": 4, "decimals": 3, "decimal_mark": "point"}),
    # The ledger's meaning: currencies, totals, rows with no amount, signs.
    ("tests/cli/fixtures/ledgers/currencies.csv", {"column": "amount", "currency": "EUR"}),
    ("tests/cli/fixtures/ledgers/currency-column.csv", {"column": "Betrag", "currency_column": "WKZ", "currency": "USD"}),
    ("tests/cli/fixtures/ledgers/total.csv", {"column": "Betrag"}),
    ("tests/cli/fixtures/ledgers/total.csv", {"column": "Betrag", "keep_totals": True}),
    ("tests/cli/fixtures/ledgers/empty-cells.csv", {"column": "Betrag"}),
    ("tests/cli/fixtures/ledgers/markers.csv", {"column": "amount"}),
    ("tests/cli/fixtures/ledgers/sign-column.csv", {"column": "Betrag", "sign_column": "S/H"}),
    ("tests/cli/fixtures/ledgers/debit-credit.csv", {"debit": "Soll", "credit": "Haben"}),
    # Exports as they come: title rows, encodings, workbooks.
    ("tests/cli/fixtures/exports/titled.csv", {"column": "Betrag"}),
    ("tests/cli/fixtures/exports/titled.csv", {"column": "Betrag", "header_row": 3}),
    ("tests/cli/fixtures/exports/titled.xlsx", {"column": "Betrag"}),
    ("tests/cli/fixtures/exports/unicode-text.txt", {"column": "Betrag", "csv": True}),
    ("tests/cli/fixtures/exports/windows-1252.csv", {"column": "Betrag"}),
    ("tests/cli/fixtures/exports/latin1.csv", {"column": "Betrag", "encoding": "latin1"}),
    ("tests/cli/fixtures/workbooks/ledger.xls", {"column": "amount", "sheet": "Ledger"}),
    ("tests/cli/fixtures/workbooks/ledger.xls", {"column": "amount", "sheet": "Ledger", "stored_values": True}),
    ("ledger.ods", {"column": "amount"}),
    ("ledger.ods", {"column": "amount", "stored_values": True}),
    ("tests/cli/fixtures/ledgers/total.csv", {"column": "Betrag", "strict": True}),
    ("shown.xlsx", {"column": "amount"}),
    ("shown.xlsx", {"column": "amount", "stored_values": True}),
    # Rows narrowed by conditions and dates.
    ("tests/cli/fixtures/narrow.csv", {"column": "amount", "where": ["customer=K1,K7", "invoice=I1,I5,I6,I7"]}),
    ("tests/cli/fixtures/narrow.csv", {"column": "amount", "date_column": "date", "from_": "2026-01-10", "to": "2026-02-28"}),
    ("tests/cli/fixtures/narrow.csv", {"column": "amount", "date_column": "date", "within": 30, "of": "2026-03-03"}),
]


def reading_of_the_command(answer: dict[str, object]) -> dict[str, object]:
    keys = ("encoding", "header_line", "shown_cells", "currency", "left_out", "signs", "kept", "dates")
    facts = {key: answer[key] for key in keys}
    facts["sign_columns"] = [c["name"] for c in answer["sign_columns"]]  # type: ignore[attr-defined]
    return facts


def reading_of_the_frame(attrs: dict[str, object]) -> dict[str, object]:
    """The frame's attrs in the terms of the command's JSON."""
    shown = attrs["shown_cells"]
    left_out = {"empty": attrs["empty"], "other_currency": attrs["other_currency"], "totals": attrs["totals"]}
    assert set(attrs["left_out"]) >= {line for lines in left_out.values() for line in lines}  # type: ignore[arg-type, attr-defined]
    return {
        "encoding": attrs["encoding"],
        "header_line": attrs["header_line"],
        "shown_cells": {"count": shown, "first_line": attrs["first_shown_line"]} if shown else None,
        "currency": attrs["currency"],
        "left_out": left_out,
        "signs": attrs["signs"],
        "kept": attrs["kept"],
        "dates": attrs["dates"],
        "sign_columns": attrs["sign_columns"],
    }


def command(path: Path, options: dict[str, object], *more: str) -> subprocess.CompletedProcess[str]:
    assert COMMAND is not None
    return subprocess.run(
        [COMMAND, "find", "--json", *flags(options), *more, str(path)], capture_output=True, text=True, check=False
    )


def rows_by_the_command(path: Path, options: dict[str, object], amounts: set[Decimal], mark: str) -> dict[int, object]:
    """Every row as the command reads it, by line: the rows of each amount
    are the answers of that amount as the target, one row at a time."""
    rows: dict[int, object] = {}
    for amount in amounts:
        target = str(amount) if mark == "point" else str(amount).replace(".", ",")
        run = command(path, options, "--target", target, "--fewest", "--max-rows", "1", "--limit", "1000")
        assert run.returncode == 0, run.stderr
        for subset in json.loads(run.stdout)["subsets"]:
            (row,) = subset["rows"]
            # Text that is not UTF-8 as the frame holds it: each other byte \xHH.
            fields = None if row.get("fields") is None else {**row["fields"], **row.get("fields_bytes", {})}
            rows[row["line"]] = (row["value"], None if fields is None else list(fields.values()))
    return rows


@needs_command
@pytest.mark.parametrize("name,options", LEDGERS, ids=lambda x: str(x))
def test_read_ledger_reads_every_row_as_the_command_does(name: str, options: dict[str, object], tmp_path: Path) -> None:
    path = ledger_file(name, tmp_path)
    frame = zeroset.read_ledger(path, **options)  # type: ignore[arg-type]
    answer = json.loads(command(path, options).stdout)
    assert reading_of_the_frame(frame.attrs) == reading_of_the_command(answer)
    assert frame.attrs["decimals"] == answer["decimals"]
    mark = frame.attrs["decimal_mark"] or "point"
    assert {"point": ".", "comma": ","}[mark] == answer["decimal_mark"]
    assert len(frame) == answer["values"]
    column = frame.attrs["column"]
    scale = Decimal(10) ** frame.attrs["decimals"]
    by_python = {}
    for line, row in frame.iterrows():
        amount = row[column]
        assert isinstance(amount, Decimal) and amount.as_tuple().exponent == -frame.attrs["decimals"]
        # The command shows a field that a short row lacks as empty.
        fields = None if frame.attrs["format"] == "plain" else ["" if v is None else v for v in row.tolist()]
        by_python[line] = (int(amount * scale), fields)
    # Every row of a small ledger; of a large one, those of a sample of its
    # amounts, each a run of the command.
    sample = set(frame[column].iloc[:: max(1, len(frame) // 40)])
    by_python = {line: row for line, row in by_python.items() if row[0] in {int(a * scale) for a in sample}}
    by_command = rows_by_the_command(path, options, sample, mark)
    # The command's fields hold the amount's text as written; the frame, its Decimal.
    at = list(frame.columns).index(column)
    for line, (value, fields) in by_command.items():
        if fields is not None:
            fields[at] = by_python[line][1][at]
            fields += [None] * (len(frame.columns) - len(fields))
        by_command[line] = (value, fields)
    assert by_python == by_command


# (file, keywords, the place: line and column, or None): refused by both in the same words.
REFUSALS = [
    ("oops.csv", {"column": "amount"}, (3, 3)),
    ("examples/ledger.csv", {"column": "amt"}, (1, 1)),
    ("examples/ledger.csv", {}, (1, 1)),
    ("examples/ledger-export.csv", {"column": "amount", "decimal_mark": "point"}, (2, 48)),
    ("examples/ledger.csv", {"column": "amount", "decimals": 1}, (3, 41)),
    ("examples/ledger.csv", {"column": "amount", "delimiter": ";"}, (2, 21)),
    ("short-rows.csv", {"column": "note"}, (3, 3)),
    ("missing.csv", {"column": "amount"}, None),
    ("invoices.xlsx", {"column": "amount", "sheet": "Totals"}, None),
    ("invoices.xlsx", {"column": "customer", "sheet": "Invoices"}, (2, 2)),
    ("tests/cli/fixtures/ledgers/empty-cells.csv", {"column": "Betrag", "strict": True}, (3, 34)),
    ("ledger.ods", {"column": "amount", "strict": True}, (4, 3)),
]


@needs_command
@pytest.mark.parametrize("name,options,place", REFUSALS, ids=lambda x: str(x))
def test_read_ledger_refuses_as_the_command_does(name: str, options: dict[str, object], place, tmp_path: Path) -> None:
    path = ledger_file(name, tmp_path) if name not in ("oops.csv", "missing.csv") else tmp_path / name
    if name == "oops.csv":
        path.write_text("invoice;amount\nA;1,5\nB;oops\n")
    with pytest.raises(zeroset.LedgerError) as caught:
        zeroset.read_ledger(path, **options)  # type: ignore[arg-type]
    run = command(path, options)
    assert run.returncode == 2
    assert str(caught.value) + "\n" == run.stderr
    e = caught.value
    assert e.file == str(path) and e.kind == "invalid_input" and isinstance(e, zeroset.Error)
    assert (e.line, e.column) == (place or (None, None))
    assert str(e).endswith(e.reason)


# (file, keywords): options that the command refuses with the file.
OPTION_REFUSALS = [
    ("examples/ledger.csv", {"column": "amount", "sheet": "Invoices"}),
    ("examples/amounts.txt", {"column": "amount"}),
    ("table.txt", {"column": "amount"}),
    ("invoices.xlsx", {"column": "amount", "delimiter": ";"}),
    ("examples/ledger.csv", {"column": "amount", "delimiter": "ab"}),
]


@needs_command
@pytest.mark.parametrize("name,options", OPTION_REFUSALS, ids=lambda x: str(x))
def test_options_refused_with_the_file_as_the_command_refuses_them(name: str, options: dict[str, object], tmp_path: Path) -> None:
    path = ledger_file(name, tmp_path)
    with pytest.raises(zeroset.Error) as caught:
        zeroset.read_ledger(path, **options)  # type: ignore[arg-type]
    assert caught.type is zeroset.Error and caught.value.kind == "invalid_options"
    run = command(path, options)
    assert run.returncode == 2
    assert run.stderr.startswith(f"zeroset find: {caught.value}")


def test_a_frame_of_read_ledger_is_matched_as_it_is(tmp_path: Path) -> None:
    """match and find take the frame, its amounts' column and its decimal
    comma: "1,734" beside the column is 1.734, which no amount says alone."""
    path = tmp_path / "ledger.csv"
    path.write_text("invoice;amount\nA;0,5\nB;1,234\nC;7\n")
    frame = zeroset.read_ledger(path, "amount")
    assert frame.attrs["decimal_mark"] == "comma" and frame.attrs["column"] == "amount"
    assert list(frame["amount"]) == [Decimal("0.500"), Decimal("1.234"), Decimal("7.000")]
    matched = zeroset.match(frame, "1,734")
    assert list(matched.index) == [2, 3] and list(matched["invoice"]) == ["A", "B"]
    assert zeroset.find(frame, "1,734").subsets[0].indices == (0, 1)
    assert zeroset.find(frame["amount"], "1,734").subsets[0].sum == Decimal("1.734")
    # A part of the frame keeps its reading.
    assert zeroset.match(frame[frame["invoice"] != "C"], "1,734").index.tolist() == [2, 3]
    # Another column carries the frame's attrs, not its reading: "1,234"
    # alone there is refused, as `zeroset find --column fee` refuses it.
    fees = tmp_path / "fees.csv"
    fees.write_text("invoice;amount;fee\nA;0,5;1,234\nB;1,234;2\n")
    both = zeroset.read_ledger(fees, "amount")
    for refused in (lambda: zeroset.match(both, "1,234", column="fee"), lambda: zeroset.find(both["fee"], "1,234")):
        with pytest.raises(zeroset.Error, match="could be 1234 or 1.234"):
            refused()
    assert zeroset.match(both, "1,234").index.tolist() == [3]
    # Told otherwise, the target is read so: 1734, which no subset reaches.
    assert zeroset.find(frame, "1,734", decimal_mark="point").status == "none"


def test_the_decimals_given_to_read_ledger_bound_the_target(tmp_path: Path) -> None:
    path = tmp_path / "ledger.csv"
    path.write_text("amount\n1.25\n-0.5\n")
    frame = zeroset.read_ledger(path, decimals=3)
    assert frame.attrs["decimals"] == 3 and not frame.attrs["decimals_detected"]
    with pytest.raises(zeroset.Error, match="more than the 3 that decimals allows"):
        zeroset.find(frame, "0.7505")
    detected = zeroset.read_ledger(path)
    assert detected.attrs["decimals_detected"] and detected.attrs["decimal_mark"] == "point"
    assert zeroset.find(detected, "0.7500").subsets[0].sum == Decimal("0.7500")


def test_the_frame_says_how_the_file_was_read(tmp_path: Path) -> None:
    frame = zeroset.read_ledger(ledger_file("semicolons.tsv", tmp_path), "amount")
    assert frame.attrs == {
        "file": str(tmp_path / "semicolons.tsv"),
        "format": "csv",
        "delimiter": "\t",
        # A header on the first line is not said, as the command's JSON says it.
        "header_line": None,
        "column": "amount",
        "decimals": 2,
        "decimals_detected": True,
        "decimal_mark": "comma",
        "mark_detected": True,
        "sheet": None,
        "encoding": None,
        "currency": None,
        "signs": "amount",
        "sign_columns": [],
        "shown_cells": 0,
        "first_shown_line": None,
        "kept": None,
        "dates": None,
        "other_currency": [],
        "empty": [],
        "totals": [],
        "left_out": {},
    }
    assert frame.index.name == "line" and list(frame.index) == [2, 3, 4]
    assert list(frame["amount"]) == [Decimal("-120.00"), Decimal("1234.50"), Decimal("-1114.50")]
    plain = zeroset.read_ledger(ledger_file("plain.txt", tmp_path))
    assert plain.attrs["format"] == "plain" and plain.attrs["decimal_mark"] is None
    assert list(plain.columns) == ["amount"] and list(plain.index) == [2, 3, 5]
    # Header names that do not tell the columns apart give way to numbers, as in the command's JSON.
    twice = tmp_path / "twice.csv"
    twice.write_text("amount,amount\n1,2\n")
    numbered = zeroset.read_ledger(twice, 2)
    assert list(numbered.columns) == [1, 2] and numbered.attrs["column"] == 2
    assert numbered[2].tolist() == [Decimal(2)] and numbered[1].tolist() == ["1"]


def test_a_file_named_dash_is_that_file(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    """To the command "-" is standard input; read_ledger reads files only."""
    (tmp_path / "-").write_text("12.50\n-12.50\n")
    monkeypatch.chdir(tmp_path)
    frame = zeroset.read_ledger("-")
    assert list(frame["amount"]) == [Decimal("12.50"), Decimal("-12.50")]
    assert frame.attrs["file"] == os.path.join(".", "-")


def test_read_ledger_checks_its_arguments(tmp_path: Path) -> None:
    path = ledger_file("examples/ledger.csv", tmp_path)
    for options, words in [
        ({"column": 1.5}, "column must be a header name or a 1-based column number"),
        ({"header": "no"}, "header must be True or False"),
        ({"sheet": 2}, "sheet must be a string or None"),
        ({"decimal_mark": 1}, "decimal_mark must be 'point', 'comma' or None"),
        ({"decimals": "2"}, "decimals must be an integer"),
    ]:
        with pytest.raises(TypeError, match=words):
            zeroset.read_ledger(path, **options)  # type: ignore[arg-type]
    with pytest.raises(zeroset.Error, match="decimal_mark must be 'point', 'comma' or None, not 'dot'"):
        zeroset.read_ledger(path, "amount", decimal_mark="dot")  # type: ignore[arg-type]


def test_other_threads_go_on_while_a_file_is_read(tmp_path: Path) -> None:
    """The file is a pipe that this thread writes only once read_ledger,
    on another thread, waits for it: read_ledger must not hold the GIL
    meanwhile (held, the two wait for each other, and ctest's limit ends it)."""
    pipe = tmp_path / "ledger.csv"
    os.mkfifo(pipe)
    read: dict[str, object] = {}
    reader = threading.Thread(target=lambda: read.update(frame=zeroset.read_ledger(pipe, "amount")))
    reader.start()
    with pipe.open("w") as f:
        f.write("invoice,amount\nA,1.50\n")
    reader.join()
    assert list(read["frame"]["amount"]) == [Decimal("1.50")]  # type: ignore[index]


# (file, keywords, the lines left out and why): the frame lacks them, its attrs name them.
LEFT_OUT = [
    ("tests/cli/fixtures/ledgers/total.csv", {"column": "Betrag"}, {5: "total"}),
    ("tests/cli/fixtures/ledgers/empty-cells.csv", {"column": "Betrag"}, {3: "empty", 5: "empty"}),
    (
        "tests/cli/fixtures/ledgers/currencies.csv",
        {"column": "amount", "currency": "EUR"},
        {3: "other_currency", 5: "other_currency", 6: "other_currency"},
    ),
    (
        "tests/cli/fixtures/narrow.csv",
        {"column": "amount", "where": "customer=K1"},
        {3: "narrowed", 5: "narrowed", 6: "narrowed", 7: "narrowed"},
    ),
]


@pytest.mark.parametrize("name,options,left_out", LEFT_OUT, ids=lambda x: str(x))
def test_the_rows_left_out_are_named_with_why(name: str, options: dict[str, object], left_out: dict[int, str]) -> None:
    path = ROOT / name
    frame = zeroset.read_ledger(path, **options)  # type: ignore[arg-type]
    assert frame.attrs["left_out"] == left_out
    with path.open(encoding="utf-8") as f:
        lines = sum(1 for _ in f)
    assert sorted([*frame.index, *left_out]) == list(range(2, lines + 1))


def test_the_reading_options_are_checked() -> None:
    path = ROOT / "tests/cli/fixtures/narrow.csv"
    for options, words in [
        ({"header_row": "3"}, "header_row must be an integer"),
        ({"keep_totals": 1}, "keep_totals must be True or False"),
        ({"debit": 1.5}, "debit must be a header name or a 1-based column number"),
        ({"from_": 20260101}, "from_ must be a date"),
        ({"where": 3}, "where must be a condition"),
    ]:
        with pytest.raises(TypeError, match=words):
            zeroset.read_ledger(path, "amount", **options)  # type: ignore[arg-type]
    # A date as datetime.date is its ISO text.
    frame = zeroset.read_ledger(path, "amount", date_column="date", from_=datetime.date(2026, 3, 1))
    assert list(frame.index) == [7, 8]
