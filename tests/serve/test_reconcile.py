#!/usr/bin/env python3
"""POST /api/reconcile of zeroset serve, over real HTTP on loopback.

A statement sent as two files is read, checked and answered as `zeroset
reconcile --json` answers the same files: the same JSON, the same refusals
with their field, within the server's limits. The executable comes from $ZEROSET.
"""

import base64
import json
import os
import random
import socket
import subprocess
import sys
import time
import unittest

from serve_helpers import ZEROSET, Server, temporary_directory
from test_api import check_security_headers, wait_done

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from test_zeroset import xlsx  # noqa: E402  the workbooks of the command's tests

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli", "fixtures", "reconcile")


def sent(name, data):
    return {"name": name, "base64": base64.b64encode(data).decode()}


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def command(directory, *args):
    """What zeroset reconcile --json prints for the files, by their names in `directory`."""
    p = subprocess.run([ZEROSET, "reconcile", "--json", *args], capture_output=True, text=True, timeout=120,
                       cwd=directory)
    assert p.returncode in (0, 3), p.stderr
    return json.loads(p.stdout)


def option_args(fields):
    """The command line of the fields: max_rows 4 is --max-rows 4, a list of labels one --label each."""
    args = []
    for key, value in fields.items():
        name = "--" + key.replace("_", "-")
        for one in value if isinstance(value, list) else [value]:
            args += [name] if one is True else [name, str(one)]
    return args


# A statement that no machine settles: a payment against 64 invoices of about 2^55, up to 20 rows each
# (C(64, 20) subsets), beside one of two invoices that settles at once.
r = random.Random(5)
HARD_LEDGER = ("invoice,customer,amount\nI1,A,10\nI2,A,20\n" +
               "".join(f"H{k},H,{r.randint(-(2**55), 2**55)}\n" for k in range(64))).encode()
HARD_PAYMENTS = f"ref,customer,paid\nP1,A,30\nP2,H,{r.randint(-(2**55), 2**55)}\n".encode()
HARD = {"payments": sent("hard-payments.csv", HARD_PAYMENTS), "ledger": sent("hard-ledger.csv", HARD_LEDGER),
        "payment_column": "paid", "id": "ref", "column": "amount", "label": "invoice", "match_on": "customer",
        "max_rows": 20, "threads": 1, "memory": "4M"}


class ReconcileTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server("--max-values", "40")
        cls.directory = temporary_directory()
        cls.files = {}
        dated_ledger = (b"invoice,customer,date,amount\nI1,A,2026-03-01,10.00\nI2,A,2026-03-20,20.00\n"
                        b"I3,A,2026-01-05,30.00\nI4,B,2026-03-02,5.50\n")
        dated_payments = b"ref;customer;paid_on;paid\nP1;A;31.03.2026;30,00\nP2;B;10.03.2026;5,5\n"
        for name, data in [("payments.csv", fixture("payments.csv")), ("ledger.csv", fixture("ledger.csv")),
                           ("dated-ledger.csv", dated_ledger), ("dated-payments.csv", dated_payments),
                           ("amounts.txt", b"30\n7\n1\n"),
                           ("ledger.xlsx", xlsx([("Ledger", [["invoice", "customer", "amount"],
                                                             ["I1", "A", ("n", "10")], ["I2", "A", ("n", "20.5")],
                                                             ["I3", "C", ("n", "7")]])]))]:
            with open(os.path.join(cls.directory.name, name), "wb") as f:
                f.write(data)
            cls.files[name] = sent(name, data)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.directory.cleanup()

    def body(self, payments="payments.csv", ledger="ledger.csv", **fields):
        return {"payments": self.files[payments], "ledger": self.files[ledger], **fields}

    def test_the_answer_is_the_commands_json(self):
        keyed = {"payment_column": "paid", "id": "ref", "column": "amount", "label": "invoice"}
        # (payments, ledger, the fields, which are the command's options)
        cases = [
            ("payments.csv", "ledger.csv", {**keyed, "match_on": "customer"}),
            ("payments.csv", "ledger.csv", {**keyed, "match_on": "customer=customer", "max_rows": 2}),
            ("payments.csv", "ledger.csv", {**keyed, "label": ["invoice", "customer"]}),
            ("amounts.txt", "ledger.csv", {"column": 3, "decimals": 2, "threads": 2}),
            ("payments.csv", "ledger.xlsx", {**keyed, "match_on": "customer", "max_rows": 1}),
            # The payments' decimal comma, read again at the ledger's scale; a window of 30 days before each.
            ("dated-payments.csv", "dated-ledger.csv",
             {**keyed, "match_on": "customer", "date_column": "paid_on=date", "within": 30}),
            ("dated-payments.csv", "dated-ledger.csv",
             {**keyed, "date_column": "paid_on=date", "from": "2026-03-01", "to": "2026-03-31"}),
        ]
        for payments, ledger, fields in cases:
            with self.subTest(payments=payments, fields=fields):
                status, response, answer = self.server.request("POST", "/api/reconcile",
                                                               self.body(payments, ledger, **fields))
                self.assertEqual(status, 200, answer)
                check_security_headers(self, response)
                expected = command(self.directory.name, *option_args(fields), payments, ledger)
                self.assertEqual(answer, expected)
        # Followed, the same answer comes with its state.
        fields = {**keyed, "match_on": "customer"}
        status, response, started = self.server.request("POST", "/api/reconcile", self.body(**fields, follow=True))
        self.assertEqual(status, 202, started)
        self.assertEqual(response.getheader("Location"), f"/api/searches/{started['id']}")
        state = wait_done(self.server, started["id"])
        self.assertEqual((state["status"], state["stopped_by"]), (200, None))
        self.assertEqual(state["answer"],
                         command(self.directory.name, *option_args(fields), "payments.csv", "ledger.csv"))

    def test_the_marked_ledger_and_the_text_are_the_commands(self):
        fields = {"payment_column": "paid", "id": "ref", "column": "amount", "label": "invoice", "match_on": "customer"}
        status, _, started = self.server.request("POST", "/api/reconcile", self.body(**fields, follow=True))
        self.assertEqual(status, 202, started)
        state = wait_done(self.server, started["id"])
        status, response, marked = self.server.request("GET", f"/api/searches/{started['id']}/marked")
        self.assertEqual(status, 200)
        self.assertTrue(response.getheader("Content-Type").startswith("text/csv"))
        args = [ZEROSET, "reconcile", *option_args(fields), "payments.csv", "ledger.csv"]
        p = subprocess.run([*args, "--mark", "marked.csv"], capture_output=True, text=True, cwd=self.directory.name,
                           timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(os.path.join(self.directory.name, "marked.csv"), "rb") as f:
            self.assertEqual(marked, f.read())
        self.assertEqual(state["text"], p.stdout)
        # A plain list has no columns to mark, and a search of find no statement.
        status, _, started = self.server.request("POST", "/api/reconcile",
                                                 self.body(ledger="amounts.txt", payment_column="paid", follow=True))
        self.assertEqual(status, 202, started)
        wait_done(self.server, started["id"])
        status, _, started_find = self.server.request("POST", "/api/searches", {"values": [-1, 1]})
        self.assertEqual(status, 202, started_find)
        wait_done(self.server, started_find["id"])
        for search_id in (started["id"], started_find["id"], "0123abcd"):
            with self.subTest(search_id):
                status, _, answer = self.server.request("GET", f"/api/searches/{search_id}/marked")
                self.assertEqual(status, 404, answer)
                self.assertIn("no marked ledger", answer["error"])

    def test_what_is_refused_names_its_field(self):
        ledger = self.files["ledger.csv"]
        long_file = sent("long.csv", b"paid\n" + b"1\n" * 41)
        # (what, the body's fields beside the two files, status, field, words of the message)
        cases = [
            ("max_rows beyond the command's", {"max_rows": 65}, 400, "max_rows", "--max-rows: Value 65 not in range"),
            ("max_rows that is no number", {"max_rows": "two"}, 400, "max_rows", "--max-rows: Value two"),
            ("threads out of range", {"threads": 0}, 400, "threads", "--threads: Value 0 not in range"),
            ("a window of no days", {"date_column": "date", "within": "x"}, 400, "within",
             'expected a whole number of days, not "x"'),
            ("a mistyped option", {"max_row": 2}, 400, "max_row", 'did you mean "max_rows"?'),
            ("an option of the command's files", {"mark": "marked.csv"}, 400, "mark", "writes no files"),
            ("an option of the command's output", {"json": True}, 400, "json", "answers in JSON"),
            ("find's option", {"target": "1"}, 400, "target", 'unknown option "target"'),
            ("a flag that is not true or false", {"csv": "yes"}, 400, "csv", "expected true or false"),
            ("an option that is an object", {"column": {"name": "amount"}}, 400, "column", "not object"),
            ("a window of no column", {"within": 30}, 400, "within", "--within needs --date-column"),
            ("a date column of no window", {"date_column": "date"}, 400, "date_column", "needs a window"),
            ("a --match-on of one side", {"match_on": "customer="}, 400, "match_on",
             "expected COLUMN or PAYMENTS_COLUMN=LEDGER_COLUMN"),
            ("a payments column not in its header", {"payment_column": "amount"}, 400, "payments",
             'payments.csv:1:1: --payment-column: no column named "amount"'),
            ("a ledger label not in its header", {"payment_column": "paid", "label": ["invoice", "ref"]}, 400,
             "ledger", 'ledger.csv:1:1: --label: no column named "ref"'),
            ("an id and a key that are one column", {"payment_column": "paid", "id": "customer",
                                                     "match_on": "customer"}, 400, "payments",
             'payments.csv: --match-on names column "customer" twice'),
            ("a time limit beyond the server's", {"time_limit": 61}, 400, "time_limit", "at most 60"),
            ("memory beyond the server's", {"memory": "1000T"}, 400, "memory", "on this server"),
            ("memory that is no size", {"memory": "lots"}, 400, "memory", "expected a size"),
            ("no ledger", {"ledger": None}, 400, "ledger", '"name": "ledger.csv"'),
            ("a path, not the bytes", {"payments": "/etc/passwd"}, 400, "payments", "opens no file of its own"),
            ("bytes that are not base64", {"ledger": {"name": "l.csv", "base64": "YW*j"}}, 400, "ledger",
             "is not base64"),
            ("bytes that are no ledger", {"ledger": sent("l.pdf", b"%PDF\0\0")}, 415, "ledger",
             "not a format that zeroset reads"),
            ("more rows than the server takes", {"payments": long_file}, 413, "payments", "at most 40 values"),
            ("follow that is not true or false", {"follow": 1}, 400, "follow", "expected true or false"),
        ]
        for what, fields, status, field, words in cases:
            with self.subTest(what):
                body = {"payments": self.files["payments.csv"], "ledger": ledger, "payment_column": "paid",
                        "column": "amount", **fields}
                body = {k: v for k, v in body.items() if v is not None}
                got, _, answer = self.server.request("POST", "/api/reconcile", body)
                self.assertEqual((got, answer["field"]), (status, field), answer)
                self.assertIn(words, answer["error"])
        # The command refuses the same options in the same words.
        p = subprocess.run([ZEROSET, "reconcile", "--payment-column", "paid", "--max-rows", "65", "payments.csv",
                            "ledger.csv"], capture_output=True, text=True, cwd=self.directory.name, timeout=60)
        self.assertEqual(p.returncode, 2)
        self.assertIn("--max-rows: Value 65 not in range", p.stderr)

    def test_host_origin_and_type_are_checked(self):
        body = json.dumps(self.body(payment_column="paid", column="amount")).encode()
        cases = [
            ({"Origin": "http://evil.example"}, 403, "Origin"),
            ({"Host": "evil.example"}, 403, "Host"),
            ({"Content-Type": "text/plain"}, 415, "Content-Type"),
        ]
        for headers, status, field in cases:
            with self.subTest(headers=headers):
                got, _, answer = self.server.request("POST", "/api/reconcile", body,
                                                     {"Content-Type": "application/json", **headers})
                self.assertEqual((got, answer["field"]), (status, field), answer)


class ReconcileLimitTests(unittest.TestCase):
    """A statement is one of the server's searches: counted, stopped and timed as find's are."""

    def running(self, server):
        return server.request("GET", "/api/limits")[2]["running"]

    def test_it_counts_among_the_searches_and_stops_on_delete_once_some_payments_settled(self):
        with Server("--searches", "1") as server:
            status, _, started = server.request("POST", "/api/reconcile", {**HARD, "follow": True})
            self.assertEqual(status, 202, started)
            # The progress is the payments settled: the stop comes once P1 is.
            deadline = time.monotonic() + 60
            while server.request("GET", f"/api/searches/{started['id']}")[2]["fraction"] < 0.5:
                self.assertLess(time.monotonic(), deadline, "P1 not settled in 60 s")
                time.sleep(0.05)
            self.assertEqual(server.request("POST", "/api/reconcile", HARD)[0], 429)
            self.assertEqual(server.request("POST", "/api/find", {"values": [-1, 1]})[0], 429)
            _, _, limits = server.request("GET", "/api/limits")
            self.assertEqual(limits["memory_held"], 4 << 20)
            server.request("DELETE", f"/api/searches/{started['id']}")
            state = wait_done(server, started["id"])
            answer = state["answer"]
            self.assertEqual((state["stopped_by"], answer["stopped_by"], answer["proven"]),
                             ("a stop was asked", "a stop was asked", False))
            self.assertEqual([(p["id"], p["status"]) for p in answer["statement"]],
                             [("P1", "only"), ("P2", "unsettled")])
            self.assertEqual(server.request("POST", "/api/find", {"values": [-1, 1]})[0], 200)

    def test_the_time_limit_stops_it(self):
        with Server("--time-limit", "0.5") as server:
            status, _, answer = server.request("POST", "/api/reconcile", HARD, timeout=30)
            self.assertEqual((status, answer["proven"], answer["stopped_by"]), (200, False, "the time limit"))
            self.assertEqual(answer["summary"]["unsettled"], 1)

    def test_a_client_that_goes_away_stops_it(self):
        with Server("--searches", "1") as server:
            raw = socket.create_connection((server.host, server.port))
            body = json.dumps(HARD).encode()
            raw.sendall(b"POST /api/reconcile HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                        b"Content-Length: %d\r\n\r\n%s" % (server.host.encode(), server.port, len(body), body))
            deadline = time.monotonic() + 10
            while self.running(server) == 0 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(self.running(server), 1)
            raw.close()
            deadline = time.monotonic() + 10
            while self.running(server) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.running(server), 0)

    def test_a_body_beyond_max_body_is_refused(self):
        with Server("--max-body", "1K") as server:
            status, _, answer = server.request("POST", "/api/reconcile", HARD)
            self.assertEqual(status, 413, answer)


if __name__ == "__main__":
    unittest.main()
