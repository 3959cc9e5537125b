#!/usr/bin/python3
"""One statement by `zeroset reconcile` against the same payments each asked
of `zeroset find` on its own, as a reconciler without reconcile would run them.

Writes a ledger of 100,000 invoices (1,000 customers x 100, each dated in a
year) and 1,000 payments, each one to three invoices of its customer, then
times, with the command given (a release build's):

  reconcile --match-on customer                      (the statement at once)
  reconcile --match-on customer --within 30          (and a date window)
  reconcile --match-on customer --tolerance 0.05     (with a tolerance)
  find --where customer=C --fewest --max-rows 3 --limit 2, once per payment,
      one process after another and N at once         (the same questions apart)
  find ... --date-column date --within 30 --of DAY   (the same with the window)
  reconcile without --match-on, on the first P payments (the whole ledger each)

and checks that each find answers as reconcile did (the same standing).

    bench/reconcile_vs_find.py build/release/src/cli/zeroset [--threads 15] [--whole 1000] [--no-finds]
"""

import argparse
import concurrent.futures
import datetime
import json
import os
import random
import subprocess
import tempfile
import time


def write_statement(directory: str, customers: int, per_customer: int, payments: int) -> tuple[str, str, list]:
    r = random.Random(27)
    start = datetime.date(2026, 1, 1)
    ledger = []
    for c in range(customers):
        for _ in range(per_customer):
            ledger.append((f"C{c}", r.randint(100, 10_000_000), r.randint(0, 364)))
    paid = []
    for k in range(payments):
        c = r.randrange(customers)
        rows = [ledger[c * per_customer + r.randrange(per_customer)] for _ in range(r.randint(1, 3))]
        paid.append((f"P{k}", f"C{c}", sum(a for _, a, _ in rows), r.randint(0, 364)))
    day = lambda n: (start + datetime.timedelta(days=n)).isoformat()
    money = lambda cents: "%d.%02d" % (cents // 100, cents % 100)
    ledger_path = os.path.join(directory, "ledger.csv")
    with open(ledger_path, "w") as f:
        f.write("invoice,customer,date,amount\n")
        f.writelines(f"I{i},{c},{day(d)},{money(a)}\n" for i, (c, a, d) in enumerate(ledger))
    payments_path = os.path.join(directory, "payments.csv")
    with open(payments_path, "w") as f:
        f.write("ref,customer,date,paid\n")
        f.writelines(f"{ref},{c},{day(d)},{money(a)}\n" for ref, c, a, d in paid)
    return payments_path, ledger_path, [(ref, c, money(a), day(d)) for ref, c, a, d in paid]


def timed(args: list[str]) -> tuple[float, str]:
    """How long the command took, and what it printed; find's status 1 is its proven none."""
    began = time.monotonic()
    done = subprocess.run(args, capture_output=True, text=True)
    seconds = time.monotonic() - began
    if done.returncode not in (0, 1) or (done.returncode == 1 and args[1] != "find"):
        raise SystemExit(f"{' '.join(args)}: status {done.returncode}: {done.stderr}")
    return seconds, done.stdout


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zeroset", help="the zeroset command (a release build's)")
    parser.add_argument("--threads", type=int, default=15, help="threads of reconcile, and finds run at once")
    parser.add_argument("--whole", type=int, default=1000, help="payments searched against the whole ledger")
    parser.add_argument("--no-finds", action="store_true", help="time reconcile alone")
    a = parser.parse_args()
    print(f"load average before: {os.getloadavg()}, {os.cpu_count()} hardware threads")
    with tempfile.TemporaryDirectory() as d:
        payments, ledger, paid = write_statement(d, 1000, 100, 1000)
        columns = ["--payment-column", "paid", "--id", "ref", "--column", "amount", "--label", "invoice"]
        reconcile = [a.zeroset, "reconcile", "--json", "--threads", str(a.threads)] + columns
        figures = {}
        seconds, out = timed(reconcile + ["--match-on", "customer", payments, ledger])
        statement = {p["id"]: p["status"] for p in json.loads(out)["statement"]}
        figures["reconcile --match-on customer"] = seconds
        seconds, out = timed(reconcile + ["--match-on", "customer", "--date-column", "date", "--within", "30",
                                          payments, ledger])
        windowed = {p["id"]: p["status"] for p in json.loads(out)["statement"]}
        figures["reconcile --match-on customer --within 30"] = seconds
        seconds, _ = timed(reconcile + ["--match-on", "customer", "--tolerance", "0.05", payments, ledger])
        figures["reconcile --match-on customer --tolerance 0.05"] = seconds

        def find(payment: tuple, window: bool) -> tuple[float, str]:
            ref, customer, amount, day = payment
            # Two decimals given: a window that keeps no row settles none of its own.
            args = [a.zeroset, "find", "--json", "--decimals", "2", "--column", "amount", "--where",
                    f"customer={customer}", "--target", amount, "--fewest", "--max-rows", "3", "--limit", "2",
                    "--threads", "1"]
            if window:
                args += ["--date-column", "date", "--within", "30", "--of", day]
            seconds, out = timed(args + [ledger])
            found = len(json.loads(out)["subsets"])
            status = "none" if found == 0 else "only" if found == 1 else "ambiguous"
            return seconds, status

        for window, expected, name in ((False, statement, "find per payment, --where customer"),
                                       (True, windowed, "find per payment, --where customer --within 30")):
            if a.no_finds:
                break
            began = time.monotonic()
            answers = [find(p, window) for p in paid]
            figures[name + ", one after another"] = time.monotonic() - began
            for (ref, *_), (_, status) in zip(paid, answers):
                if status != expected[ref]:
                    raise SystemExit(f"{ref}: find says {status}, reconcile {expected[ref]}")
            began = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(a.threads) as pool:
                list(pool.map(lambda p: find(p, window), paid))
            figures[name + f", {a.threads} at once"] = time.monotonic() - began

        if a.whole > 0:
            first = os.path.join(d, "first.csv")
            with open(payments) as f, open(first, "w") as out_file:
                out_file.writelines(line for k, line in enumerate(f) if k <= a.whole)
            seconds, _ = timed(reconcile + [first, ledger])
            figures[f"reconcile without --match-on, {a.whole} payments"] = seconds
    for name, seconds in figures.items():
        print(f"{seconds:9.2f} s  {name}")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()
