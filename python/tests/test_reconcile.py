"""zeroset.reconcile against a brute force of its own, and against the command on the same files."""

from __future__ import annotations

import datetime
from decimal import Decimal
import itertools
import json
import os
import random
import subprocess

import pandas as pd
import pytest

import zeroset

COMMAND = os.environ.get("ZEROSET_COMMAND")
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "tests", "cli", "fixtures", "reconcile")


def brute(ledger, payments, max_rows, within, band=(0, 0)):
    """Per payment its subsets (ledger positions) among the invoices of its key dated in its window whose sums
    lie from band[0] below to band[1] above it, nearest first, then fewest; and per key the most payments that
    can be given one each, no invoice twice, with the least sum of |difference| among those choices."""
    answers = []
    off = lambda k, c: sum(ledger[i][0] for i in c) - payments[k][0]
    for k, (amount, key, day) in enumerate(payments):
        rows = [i for i, (_, g, d) in enumerate(ledger) if g == key and (within is None or day - within <= d <= day)]
        found = [c for size in range(1, max_rows + 1) for c in itertools.combinations(rows, size)
                 if -band[0] <= off(k, c) <= band[1]]
        answers.append(sorted(found, key=lambda c: (abs(off(k, c)), len(c), sum(1 << i for i in c))))
    best = {}
    for key in {k for _, k, _ in payments}:
        group = [k for k, p in enumerate(payments) if p[1] == key]
        tops = []
        for choice in itertools.product(*[[None] + answers[k] for k in group]):
            used = [i for c in choice if c is not None for i in c]
            if len(used) == len(set(used)):
                tops.append((sum(c is not None for c in choice),
                             -sum(abs(off(k, c)) for k, c in zip(group, choice) if c is not None)))
        best[key] = max(tops)
    return answers, best


def test_random_statements_against_brute_force():
    r = random.Random(31)
    start = datetime.date(2026, 3, 1)
    seen = set()
    for _ in range(40):
        keys = ["A", "B"][: r.randint(1, 2)]
        ledger = [(r.randint(1, 9), r.choice(keys), r.randint(0, 30)) for _ in range(r.randint(1, 9))]
        payments = []
        for _ in range(r.randint(1, 4)):
            key = r.choice(keys)
            rows = [a for a, k, _ in ledger if k == key]
            amount = sum(r.sample(rows, min(len(rows), r.randint(1, 3)))) if rows and r.random() < 0.8 \
                else r.randint(1, 20)
            payments.append((amount, key, r.randint(0, 35)))
        max_rows = r.randint(1, 3)
        within = r.choice([None, 0, 5, 20])
        # Labels of their own, so that the answer is seen to name rows by them; the ledger's dates as dates,
        # the payments' as text day first.
        led = pd.DataFrame({"amount": [str(a) for a, _, _ in ledger], "customer": [k for _, k, _ in ledger],
                            "date": [start + datetime.timedelta(days=d) for _, _, d in ledger]},
                           index=[f"I{i}" for i in range(len(ledger))])
        pay = pd.DataFrame({"paid": [a for a, _, _ in payments], "customer": [k for _, k, _ in payments],
                            "on": [(start + datetime.timedelta(days=d)).strftime("%d.%m.%Y") for _, _, d in payments]},
                           index=[f"P{k}" for k in range(len(payments))])
        dates = {"date_column": ("on", "date"), "within": within} if within is not None else {}
        out = zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", match_on="customer",
                                max_rows=max_rows, **dates)
        answers, best = brute(ledger, payments, max_rows, within)
        best = {key: top for key, (top, _) in best.items()}
        assert list(out.index) == list(pay.index)
        for k, (label, p) in enumerate(out.iterrows()):
            expected = "none" if not answers[k] else "only" if len(answers[k]) == 1 else "ambiguous"
            assert p["status"] == expected, (ledger, payments, within)
            assert p["rows"] == ([f"I{i}" for i in answers[k][0]] if answers[k] else [])
            if p["answers"] is not None:
                assert p["answers"] == len(answers[k])
            seen.add(p["status"])
        for key, top in best.items():
            given = [p["assigned"] for (_, p), (_, k, _) in zip(out.iterrows(), payments) if k == key and
                     p["assigned"] is not None]
            assert len(given) == top
            used = [i for g in given for i in g]
            assert len(used) == len(set(used)), "an invoice used twice"
        for (_, p), k in zip(out.iterrows(), range(len(payments))):
            if p["assigned"] is not None:
                assert tuple(int(i[1:]) for i in p["assigned"]) in answers[k]
    assert seen == {"only", "ambiguous", "none"}


def test_random_statements_with_a_tolerance_against_brute_force():
    r = random.Random(37)
    seen = set()
    for _ in range(40):
        keys = ["A", "B"][: r.randint(1, 2)]
        ledger = [(r.randint(1, 30) * 5, r.choice(keys), 0) for _ in range(r.randint(1, 8))]
        payments = []
        for _ in range(r.randint(1, 4)):
            key = r.choice(keys)
            rows = [a for a, k, _ in ledger if k == key]
            near = sum(r.sample(rows, min(len(rows), r.randint(1, 3)))) if rows else 50
            payments.append((near + r.randint(-4, 4), key, 0))
        max_rows = r.randint(1, 3)
        below, above = r.choice([(3, 3), (0, 4), (2, 0), (1, 4)])
        band = {"tolerance": "0.03"} if below == above else {"under": f"0.0{below}", "over": f"0.0{above}"}
        # Cents as text: the differences come back as Decimals of two places.
        led = pd.DataFrame({"amount": [f"{a / 100:.2f}" for a, _, _ in ledger], "customer": [k for _, k, _ in ledger]},
                           index=[f"I{i}" for i in range(len(ledger))])
        pay = pd.DataFrame({"paid": [f"{a / 100:.2f}" for a, _, _ in payments],
                            "customer": [k for _, k, _ in payments]}, index=[f"P{k}" for k in range(len(payments))])
        out = zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", match_on="customer",
                                max_rows=max_rows, **band)
        answers, best = brute(ledger, payments, max_rows, None, (below, above))
        cents = lambda d: None if d is None else int(d * 100)
        assert out.attrs["zeroset"]["tolerance"] == (Decimal(below) / 100, Decimal(above) / 100)
        for k, (_, p) in enumerate(out.iterrows()):
            expected = "none" if not answers[k] else "only" if len(answers[k]) == 1 else "ambiguous"
            assert p["status"] == expected, (ledger, payments, band)
            assert p["rows"] == ([f"I{i}" for i in answers[k][0]] if answers[k] else [])
            first = answers[k][0] if answers[k] else None
            assert cents(p["difference"]) == (None if first is None else
                                              sum(ledger[i][0] for i in first) - payments[k][0])
            seen.add(p["status"])
            if p["difference"]:
                seen.add("off the amount")
        for key, (top, far) in best.items():
            given = [(p["assigned"], p["assigned_difference"]) for (_, p), (_, g, _) in zip(out.iterrows(), payments)
                     if g == key and p["assigned"] is not None]
            assert len(given) == top
            # Of the choices that settle as many, one nearest in all.
            assert sum(abs(cents(d)) for _, d in given) == -far
            used = [i for g, _ in given for i in g]
            assert len(used) == len(set(used)), "an invoice used twice"
    assert seen == {"only", "ambiguous", "none", "off the amount"}


@pytest.mark.skipif(COMMAND is None, reason="ZEROSET_COMMAND names the built zeroset command")
def test_as_the_command_answers_the_same_files():
    payments = os.path.join(FIXTURES, "payments.csv")
    ledger = os.path.join(FIXTURES, "ledger.csv")
    done = subprocess.run([COMMAND, "reconcile", "--json", "--match-on", "customer", "--payment-column", "paid",
                           "--id", "ref", "--column", "amount", "--label", "invoice", payments, ledger],
                          capture_output=True, text=True, check=True)
    statement = json.loads(done.stdout)["statement"]
    out = zeroset.reconcile(zeroset.read_ledger(payments, column="paid"), zeroset.read_ledger(ledger, column="amount"),
                            match_on="customer")
    assert list(out["status"]) == [p["status"] for p in statement]
    # read_ledger labels its rows by their lines.
    assert list(out["rows"]) == [[r["line"] for r in p["fewest"] or []] for p in statement]
    # The ledger's one scale: its cents beside the payments' whole amounts.
    assert out.attrs["zeroset"]["decimals"] == 2
    # A band, as the command reads it and answers it.
    done = subprocess.run([COMMAND, "reconcile", "--json", "--match-on", "customer", "--payment-column", "paid",
                           "--id", "ref", "--column", "amount", "--label", "invoice", "--under", "3", payments, ledger],
                          capture_output=True, text=True, check=True)
    statement = json.loads(done.stdout)["statement"]
    out = zeroset.reconcile(zeroset.read_ledger(payments, column="paid"), zeroset.read_ledger(ledger, column="amount"),
                            match_on="customer", under=3)
    assert list(out["status"]) == [p["status"] for p in statement]
    assert [None if d is None else str(d) for d in out["difference"]] == [p["difference_text"] for p in statement]


def test_refusals():
    led = pd.DataFrame({"amount": ["1.50", "2"], "date": ["2026-01-01", "yesterday"]})
    pay = pd.DataFrame({"paid": ["3.50"], "date": ["2026-01-02"]})
    with pytest.raises(TypeError, match="floats"):
        zeroset.reconcile(pay, led.assign(amount=[1.5, 2.0]), amount="amount", payment_amount="paid")
    with pytest.raises(KeyError, match="no column 'client' in the ledger"):
        zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", match_on=("date", "client"))
    with pytest.raises(TypeError, match="within= and date_column= go together"):
        zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", within=3)
    with pytest.raises(zeroset.Error, match=r"date_column 'date': row 1 of the ledger: \"yesterday\" is not a date"):
        zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", date_column="date", within=3)
    with pytest.raises(TypeError, match="payment_amount="):
        zeroset.reconcile(pay, led, amount="amount")
    with pytest.raises(zeroset.Error, match="max_rows must be 1 to 64"):
        zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", max_rows=0)
    with pytest.raises(zeroset.Error, match="tolerance= is both sides at once"):
        zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", tolerance=1, under=1)
    with pytest.raises(zeroset.Error, match='over: "0.001" is not an amount: it has 3 decimals'):
        zeroset.reconcile(pay, led, amount="amount", payment_amount="paid", over="0.001")
