"""Amounts as ledgers write them read by zeroset.find exactly as the zeroset
command reads a CSV column of them: the same answers, the same decimals, and
the same refusals in the same words (the command's options named as find's
keywords)."""

import csv
import json
import os
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

import zeroset

COMMAND = os.environ.get("ZEROSET_COMMAND")

# Each a column; its first value is the target.
COLUMNS: list[list[str] | tuple[list[str], dict[str, object]]] = [
    ["1.234,56 €", "-1.234,56 €", "5"],
    ["(120.00)", "120.00", "-3", "-117.00"],
    ["1,234.56", "-1234.56", "0.01"],
    ["12,5", "-12,5", "3"],
    ["1,234", "0,5", "1,734"],  # the comma of "0,5" makes "1,234" 1.234
    ["1,234", "0.5", "1234.5"],  # the point of "0.5" makes it 1234
    ["12.00-", "12", "-6", "-6.00"],
    ["1'234.50", "-1234.5", "1234.50"],
    ["1\u00a0234,50", "-1234,5"],
    ["US$ 12.00", "-12", "EUR 12.00"],  # two currencies
    ["EUR 5", "12,50 EUR", "-7,50 €"],
    ["5.00", "12.50 CR", "7.50 DR", "10 H", "0"],  # markers after the amounts
    ["5", "12.50 CR", "-7.50"],  # a marker on some amounts only
    ["5", "-5 S"],  # a sign and a marker
    ["-$1,000.00", "1000", "-1.000,00"],
    ["12,5", "1.5"],  # two decimal marks
    ["1,234", "-1234"],  # nothing settles the mark
    (["1,234", "-1234", "-0,234", "-1"], {"decimal_mark": "comma"}),
    (["1,234", "-1234", "-0,234", "-1"], {"decimal_mark": "point"}),
    (["1.5", "-0.25", "-1.25", "0.00"], {"decimals": 3}),
    (["1.5", "-0.25"], {"decimals": 1}),
    # One currency kept, the others left out; a value that names none is kept.
    (["US$ 12.00", "-12", "EUR 12.00", "12 USD", "-12 €"], {"currency": "USD"}),
    (["EUR 5", "US$ 5", "-5 €", "5"], {"currency": "€"}),
    # The values left out do not settle the mark or the decimals.
    (["12,50 €", "US$ 3.125", "-12,5"], {"currency": "EUR"}),
    ["1,25.00"],
    ["600.2.5", "1"],
    ["1e3"],
    ["oops"],
]

# find's keywords as the command's options.
FLAGS = {("decimal_mark", "comma"): ["--decimal-comma"], ("decimal_mark", "point"): ["--decimal-point"]}

# The command's options as find names them.
OPTIONS = [("--decimal-point or --decimal-comma", "decimal_mark='point' or 'comma'"), ("--decimals", "decimals")]


def read_by_the_command(column: list[str], options: dict[str, object], tmp_path: Path) -> dict[str, object]:
    ledger = tmp_path / "ledger.csv"
    with ledger.open("w", newline="", encoding="utf-8") as f:
        csv.writer(f).writerows([["amount"], *([v] for v in column)])
    assert COMMAND is not None
    flags = [f for k, v in options.items() for f in FLAGS.get((k, v), [f"--{k}", str(v)])]
    run = subprocess.run(
        [COMMAND, "find", "--json", "--limit", "3", "--csv", "--column", "amount", "--target", column[0], *flags, str(ledger)],
        capture_output=True,
        text=True,
        check=False,
    )
    if run.returncode == 2:
        place, said = run.stderr.strip().split(': column "amount": ', 1)
        line = int(place.split(":")[-2])
        # Another value is named by its line: the value before the header's.
        said = re.sub(r"\bline (\d+)", lambda m: f"value {int(m.group(1)) - 2}", said)
        said = re.sub(r"--currency (\S+)", r"currency='\1'", said)
        for flag, keyword in OPTIONS:
            said = said.replace(flag, keyword)
        return {"refused": said, "value": line - 2}
    answer = json.loads(run.stdout)
    # A value's position is its row's: the command's indices count only the rows it keeps.
    subsets = [(tuple(r["line"] - 2 for r in s["rows"]), s["sum_text"]) for s in answer["subsets"]]
    return {"decimals": answer["decimals"], "subsets": subsets}


def read_by_find(column: list[str], options: dict[str, object]) -> dict[str, object]:
    try:
        r = zeroset.find(column, column[0], limit=3, **options)  # type: ignore[arg-type]
    except zeroset.Error as e:
        return {"refused": e.reason, "value": e.value}
    return {"decimals": r.decimals, "subsets": [(s.indices, str(s.sum)) for s in r.subsets]}


@pytest.mark.skipif(COMMAND is None, reason="ZEROSET_COMMAND names the built zeroset command")
@pytest.mark.parametrize("case", COLUMNS, ids=str)
def test_find_reads_amounts_as_the_command_does(case: list[str] | tuple[list[str], dict[str, object]], tmp_path: Path) -> None:
    column, options = case if isinstance(case, tuple) else (case, {})
    assert read_by_find(column, options) == read_by_the_command(column, options, tmp_path)


@pytest.mark.skipif(COMMAND is None, reason="ZEROSET_COMMAND names the built zeroset command")
def test_a_target_in_another_currency_is_refused_as_the_command_refuses_it(tmp_path: Path) -> None:
    column = ["EUR 5", "-5 EUR"]
    ledger = tmp_path / "ledger.csv"
    ledger.write_text("amount\n" + "\n".join(column) + "\n", encoding="utf-8")
    assert COMMAND is not None
    run = subprocess.run(
        [COMMAND, "find", "--csv", "--column", "amount", "--target", "USD 5", str(ledger)],
        capture_output=True,
        text=True,
        check=False,
    )
    with pytest.raises(zeroset.Error) as caught:
        zeroset.find(column, "USD 5")
    assert caught.value.value is None
    assert run.stderr == f"zeroset find: --target: {caught.value.reason}\n"


def test_a_currency_is_refused_as_the_command_refuses_its_own() -> None:
    for values, currency, reason in [
        (["5 EUR", "-5 EUR"], "GBP", "currency='GBP': no row is in GBP (it holds EUR)"),
        (["5", "-5"], "EUR", "currency='EUR': no amount names a currency, so none can be told from another"),
    ]:
        with pytest.raises(zeroset.Error) as caught:
            zeroset.find(values, currency=currency)
        assert (caught.value.reason, caught.value.value) == (reason, None)
    with pytest.raises(zeroset.Error, match=r"^currency='euros': expected a currency, as a code \(EUR\) or a symbol"):
        zeroset.find(["5 EUR"], currency="euros")
    with pytest.raises(TypeError, match="currency must be a string"):
        zeroset.find(["5 EUR"], currency=978)  # type: ignore[arg-type]


def test_the_values_of_one_currency_are_named_by_their_positions_among_all() -> None:
    values = ["US$ 7.00", "12,50 €", "-7 USD", "EUR -12,50", "3"]
    found = zeroset.find(values, limit=5, currency="EUR")
    assert [(s.indices, s.mask) for s in found.subsets] == [((1, 3), 0b1010)]
    # A value refused is named by its place among all of them.
    with pytest.raises(zeroset.Error) as caught:
        zeroset.find(["US$ 1", "1 EUR", "oops EUR"], currency="EUR")
    assert caught.value.value == 2 and str(caught.value).startswith("value 2: ")


def test_a_search_of_the_values_kept_is_said_in_the_callers_positions() -> None:
    from zeroset._find import Subset, _at_positions

    # Values 1, 3 and 4 of 6 were searched.
    kept = np.array([1, 3, 4])
    subsets, below, size = _at_positions(kept, 6, [Subset((0, 2), 0b101, 0)], 0b011, (2, 1))
    assert subsets[0].indices == (1, 4) and subsets[0].mask == 0b10010
    # Every mask below {0, 1} of those searched: below {1, 3} among all.
    assert below == 0b1010
    # Of two values, those whose highest is below the second kept (3), and past the last kept: all.
    assert size == (2, 3)
    assert _at_positions(kept, 6, [], None, (2, 3))[2] == (2, 6)
