#!/usr/bin/env python3
"""The HTTP API of zeroset serve over real HTTP on loopback.

The executable comes from $ZEROSET; run one group: test_api.py AnswerTests.
Expected answers are what `zeroset find --json` prints for the same input.
"""

import base64
import concurrent.futures
import gzip
import http.client
import json
import os
import random
import resource
import socket
import subprocess
import sys
import threading
import time
import unittest

from serve_helpers import (EXAMPLES, ZEROSET, Server, command_json, hard_values, steady, temporary_directory,
                           write_lines)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from test_zeroset import xlsx  # noqa: E402  the workbooks of the command's tests

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli", "fixtures")

with open(os.path.join(EXAMPLES, "ledger.csv")) as f:
    LEDGER = f.read()
SECURITY_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "no-referrer",
    "X-Frame-Options": "DENY",
}


def check_security_headers(test, response):
    for name, value in SECURITY_HEADERS.items():
        test.assertEqual(response.getheader(name), value, name)
    policy = response.getheader("Content-Security-Policy")
    test.assertIn("frame-ancestors 'none'", policy)
    test.assertIn("script-src 'self'", policy)
    test.assertNotIn("unsafe-inline", policy)


def wait_done(server, search_id, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status, _, state = server.request("GET", f"/api/searches/{search_id}")
        assert status == 200, state
        if state["state"] == "done":
            return state
        time.sleep(0.05)
    raise AssertionError(f"search {search_id} still running after {timeout} s")


class AnswerTests(unittest.TestCase):
    """The API's answer is the command's JSON for the same input and options."""

    # (request beside the input, the command's options)
    LEDGER_CASES = [
        ({"column": "amount", "label": ["invoice"], "target": "1250.00", "decimals": 2},
         ["--column", "amount", "--label", "invoice", "--target", "1250.00", "--decimals", "2"]),
        ({"column": "amount", "label": "invoice", "target": "1250.00", "fewest": True, "decimals": 2},
         ["--column", "amount", "--label", "invoice", "--target", "1250.00", "--fewest", "--decimals", "2"]),
        ({"column": 4, "target": "500.00", "decimals": 2, "limit": 3},
         ["--column", "4", "--target", "500.00", "--decimals", "2", "--limit", "3"]),
        ({"column": "amount", "target": "1250.00", "decimals": 2, "count": True},
         ["--column", "amount", "--target", "1250.00", "--decimals", "2", "--count"]),
        ({"column": "amount", "target": "1250.00", "decimals": 2, "fewest": True, "max_rows": 2},
         ["--column", "amount", "--target", "1250.00", "--decimals", "2", "--fewest", "--max-rows", "2"]),
        ({"column": "amount", "target": "474.90", "where": "customer=Okafor,Alvarez", "date_column": "date",
          "within": 10, "of": "2024-03-20"},
         ["--column", "amount", "--target", "474.90", "--where", "customer=Okafor,Alvarez", "--date-column", "date",
          "--within", "10", "--of", "2024-03-20"]),
        ({"column": "amount", "target": "1249.50", "decimals": 2, "tolerance": "1.00", "limit": 2},
         ["--column", "amount", "--target", "1249.50", "--decimals", "2", "--tolerance", "1.00", "--limit", "2"]),
        ({"column": "amount", "target": "1250.40", "over": "0.50", "under": "0.75"},
         ["--column", "amount", "--target", "1250.40", "--over", "0.50", "--under", "0.75"]),
    ]
    VALUE_CASES = [
        ({"values": [-7, 3, 4], "target": 0, "limit": 1}, [-7, 3, 4], []),
        ({"values": ["-12.30", "4.10", "8.20", "1"], "decimals": 2}, ["-12.30", "4.10", "8.20", "1"],
         ["--decimals", "2"]),
        ({"values": [5, 9, 11], "target": 3}, [5, 9, 11], ["--target", "3"]),
        ({"values": [5, 9, 11], "target": 13, "over": 2}, [5, 9, 11], ["--target", "13", "--over", "2"]),
        ({"values": hard_values(20, 3)}, hard_values(20, 3), []),
    ]

    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.directory = temporary_directory()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.directory.cleanup()

    def test_csv_answers_are_the_commands(self):
        ledger = os.path.join(EXAMPLES, "ledger.csv")
        for options, args in self.LEDGER_CASES:
            with self.subTest(options=options):
                status, response, answer = self.server.request("POST", "/api/find", {"csv": LEDGER, **options})
                self.assertEqual(status, 200, answer)
                check_security_headers(self, response)
                self.assertEqual(steady(answer), steady(command_json(["--csv", ledger, *args])))

    def test_what_a_ledgers_rows_mean_is_read_as_the_command_reads_it(self):
        ledger = ("date;ref;Soll;Haben\n2024-02-01;RE-1;1.500,00 EUR;\n2024-02-03;ZA-1;;1.000,00 EUR\n"
                  "2024-02-04;ZA-2;;500,00 USD\n2024-02-05;ZA-3;;\n2024-02-06;ZA-4;;500,00 EUR\n"
                  "Summe;;1.500,00 EUR;1.500,00 EUR\n")
        path = os.path.join(self.directory.name, "meaning.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(ledger)
        options = {"debit": "Soll", "credit": "Haben", "currency": "EUR", "label": "ref"}
        status, _, answer = self.server.request("POST", "/api/find", {"csv": ledger, **options})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["left_out"], {"empty": [5], "other_currency": [4], "totals": [7]})
        self.assertEqual(steady(answer), steady(command_json(["--debit", "Soll", "--credit", "Haben", "--currency",
                                                              "EUR", "--label", "ref", path])))
        status, _, answer = self.server.request("POST", "/api/find",
                                                {"csv": ledger, **options, "strict": True})
        self.assertEqual(status, 400, answer)

    def test_each_option_of_a_ledger_reads_a_sent_file_as_the_command_reads_it(self):
        # Gross formatted to cents: shown 733.30 and 266.70, which add up to 1000.00; stored, they do not.
        book = xlsx([("Invoices", [["invoice", "gross"], ["R-1", ("f", "B2*1.19", "733.3018", "0.00")],
                                   ["R-2", ("f", "B3*1.19", "266.70399", "0.00")]])])
        # Month first: January 2, March 2 and February 5, of which the first and the last are kept.
        slashes = b"date,amount\n01/02/2026,5\n03/02/2026,-5\n02/05/2026,-5\n"
        # (file, its bytes or None for the fixture, the request's options, the command's, whether it is
        # sent as "csv" too)
        cases = [
            ("exports/titled.csv", None, {"header_row": 3, "column": "Betrag", "label": "Beleg"},
             ["--header-row", "3", "--column", "Betrag", "--label", "Beleg"], True),
            ("exports/windows-1252.csv", None, {"encoding": "windows-1252", "column": "Betrag"},
             ["--encoding", "windows-1252", "--column", "Betrag"], False),
            ("utf16.csv", "amount;ref\n1,50;a\n-1,50;b\n".encode("utf-16-le"), {"encoding": "utf-16le", "column": "amount"},
             ["--encoding", "utf-16le", "--column", "amount"], False),
            ("gross.xlsx", book, {"stored_values": True, "column": "gross", "target": "1000.00"},
             ["--stored-values", "--column", "gross", "--target", "1000.00"], False),
            ("gross.xlsx", book, {"column": "gross", "target": "1000.00"},
             ["--column", "gross", "--target", "1000.00"], False),
            ("ledgers/currencies.csv", None, {"currency": "EUR", "column": "amount"},
             ["--currency", "EUR", "--column", "amount"], True),
            ("ledgers/currency-column.csv", None, {"currency_column": "WKZ", "currency": "USD", "column": "Betrag"},
             ["--currency-column", "WKZ", "--currency", "USD", "--column", "Betrag"], True),
            ("ledgers/total.csv", None, {"keep_totals": True, "column": "Betrag", "target": "4000"},
             ["--keep-totals", "--column", "Betrag", "--target", "4000"], True),
            ("ledgers/empty-cells.csv", None, {"strict": True, "column": "Betrag"},
             ["--strict", "--column", "Betrag"], True),
            ("ledgers/debit-credit.csv", None, {"debit": "Soll", "credit": "Haben", "label": "Beleg"},
             ["--debit", "Soll", "--credit", "Haben", "--label", "Beleg"], True),
            ("ledgers/sign-column.csv", None, {"sign_column": "S/H", "column": "Betrag"},
             ["--sign-column", "S/H", "--column", "Betrag"], True),
            ("narrow.csv", None, {"where": "customer=K1", "column": "amount", "target": "150.00"},
             ["--where", "customer=K1", "--column", "amount", "--target", "150.00"], True),
            ("narrow.csv", None, {"date_column": "date", "from": "2026-02-01", "to": "2026-02-28", "column": "amount",
                            "target": "400"},
             ["--date-column", "date", "--from", "2026-02-01", "--to", "2026-02-28", "--column", "amount",
              "--target", "400"], True),
            ("narrow.csv", None, {"date_column": "date", "within": 40, "of": "2026-03-01", "column": "amount",
                            "target": "400"},
             ["--date-column", "date", "--within", "40", "--of", "2026-03-01", "--column", "amount", "--target",
              "400"], True),
            ("slashes.csv", slashes, {"date_column": "date", "date_order": "mdy", "to": "2026-03-01", "column": "amount"},
             ["--date-column", "date", "--date-order", "mdy", "--to", "2026-03-01", "--column", "amount"], True),
        ]
        for path, data, options, args, as_csv in cases:
            if data is None:
                with open(os.path.join(FIXTURES, path), "rb") as f:
                    data = f.read()
            name = os.path.basename(path)
            with open(os.path.join(self.directory.name, name), "wb") as f:
                f.write(data)
            # The command reads the file by the same name, so that its messages name it as the server's do.
            p = subprocess.run([ZEROSET, "find", "--json", *args, name], cwd=self.directory.name,
                               capture_output=True, text=True, timeout=120)
            inputs = [("file", {"name": name, "base64": base64.b64encode(data).decode()})]
            if as_csv:
                inputs.append(("csv", data.decode()))
            for field, value in inputs:
                with self.subTest(path=path, options=options, input=field):
                    status, _, answer = self.server.request("POST", "/api/find", {field: value, **options})
                    if p.returncode == 2:
                        self.assertEqual(status, 400, answer)
                        message = p.stderr.removeprefix("zeroset find: ").rstrip("\n")
                        if field == "csv":
                            message = message.replace(name, "csv")
                        self.assertEqual(answer["error"], message)
                    else:
                        self.assertEqual(status, 200, answer)
                        self.assertEqual(steady(answer), steady(json.loads(p.stdout)))

    def test_value_answers_are_the_commands(self):
        for k, (body, lines, args) in enumerate(self.VALUE_CASES):
            with self.subTest(body=body):
                status, _, answer = self.server.request("POST", "/api/find", body)
                self.assertEqual(status, 200, answer)
                path = write_lines(self.directory.name, f"values-{k}.txt", lines)
                self.assertEqual(steady(answer), steady(command_json([path, *args])))

    def test_several_components_are_the_commands(self):
        # Net and VAT both add up: a column and a target for each, as lists or
        # as the command's comma list; sent as text, as a file, and as plain
        # lines of two numbers.
        r = random.Random(5)
        rows = [(r.randint(1, 99999), r.randint(1, 9999)) for _ in range(24)]
        ledger = "invoice,net,vat\n" + "".join(f"I{k},{a / 100:.2f},{b / 100:.2f}\n" for k, (a, b) in enumerate(rows))
        net, vat = (f"{sum(row[c] for row in (rows[2], rows[9], rows[20])) / 100:.2f}" for c in (0, 1))
        path = os.path.join(self.directory.name, "net_vat.csv")
        with open(path, "w") as f:
            f.write(ledger)
        pairs = "".join(f"{a} {b}\n" for a, b in rows)
        pairs_path = write_lines(self.directory.name, "pairs.txt", [f"{a} {b}" for a, b in rows])
        command = ["--column", "net", "--column", "vat", "--label", "invoice", "--limit", "2"]
        expected = command_json([*command, "--target", f"{net},{vat}", path])
        self.assertEqual(expected["status"], "found")
        cases = [
            ({"csv": ledger, "target": [net, vat]}, expected),
            ({"csv": ledger, "target": f"{net},{vat}"}, expected),
            ({"file": {"name": "net_vat.csv", "base64": base64.b64encode(ledger.encode()).decode()},
              "target": [net, vat]}, expected),
            ({"file": {"name": "pairs.txt", "base64": base64.b64encode(pairs.encode()).decode()}, "limit": 2,
              "target": [sum(rows[k][0] for k in (1, 5)), sum(rows[k][1] for k in (1, 5))]},
             command_json(["--limit", "2", "--target", f"{rows[1][0] + rows[5][0]},{rows[1][1] + rows[5][1]}",
                           pairs_path])),
        ]
        for request, want in cases:
            body = dict(request)
            if "csv" in body or body["file"]["name"].endswith(".csv"):
                body.update({"column": ["net", "vat"], "label": "invoice", "limit": 2})
            with self.subTest(request=list(body)):
                status, _, answer = self.server.request("POST", "/api/find", body)
                self.assertEqual(status, 200, answer)
                self.assertTrue(answer["subsets"])
                for s in answer["subsets"]:
                    self.assertEqual(s["sums"], answer["targets"])
                if "csv" in body:
                    self.assertEqual(answer["columns"], ["net", "vat"])
                got = steady(answer)
                want = steady(want)
                for key in ("input",):
                    got.pop(key, None), want.pop(key, None)
                self.assertEqual(got, want)

    def test_a_followed_search_gives_the_same_answer_and_the_text(self):
        body = {"csv": LEDGER, "column": "amount", "label": "invoice", "target": "1250.00", "decimals": 2}
        status, response, started = self.server.request("POST", "/api/searches", body)
        self.assertEqual(status, 202, started)
        self.assertEqual(response.getheader("Location"), f"/api/searches/{started['id']}")
        state = wait_done(self.server, started["id"])
        _, _, direct = self.server.request("POST", "/api/find", body)
        self.assertEqual(state["status"], 200)
        self.assertEqual(steady(state["answer"]), steady(direct))
        self.assertIn("INV-1008", state["text"])
        self.assertIn("Proven: no smaller subset of the 16 rows adds up to 1250.00.", state["text"])

    def test_an_answer_proven_by_size_is_found_and_its_count_of_the_fewest_size(self):
        # The 2,000 open invoices and a payment of four more rows: sizes 1 to 5 fit the budget, and
        # the answer, of 4 rows, is proven whatever the search for another could not reach.
        with open(os.path.join(EXAMPLES, "open-invoices.csv"), encoding="utf-8") as f:
            text = f.read()
        for i, amount in enumerate(("81234.56", "79876.54", "85012.34", "83308.14"), 1):
            text += f"PAY-{i},Payment,2026-12-31,{amount}\n"
        body = {"csv": text, "column": "amount", "target": "329431.58", "fewest": True, "threads": 2,
                "memory": "256M"}
        status, _, started = self.server.request("POST", "/api/searches", body)
        self.assertEqual(status, 202, started)
        state = wait_done(self.server, started["id"], timeout=100)
        answer = state["answer"]
        self.assertEqual((answer["status"], answer["proven"]), ("found", True))
        self.assertEqual([r["line"] for r in answer["subsets"][0]["rows"]], [2002, 2003, 2004, 2005])
        self.assertEqual((answer["another"]["exists"], answer["another"]["cut_short"]), (None, True))
        self.assertNotIn("Stopped", state["text"])
        self.assertIn("Whether another subset adds up was checked only in part: no other subset of 4 or 5 rows",
                      state["text"])

        body = {"values": [-3, -3, -2, -1, -3, 3, 0, 1, 3, -2, -2, -2], "fewest": True, "count": True,
                "max_rows": 3}
        for engine in ("quarters", "mitm", "ksum", "auto"):
            with self.subTest(engine=engine):
                status, _, answer = self.server.request("POST", "/api/find", {**body, "engine": engine})
                self.assertEqual(status, 200, answer)
                self.assertEqual((answer["count"], answer["counted_sizes"]), (1, {"least": 1, "most": 1}))

    def test_the_page_and_its_files_are_served_with_the_headers(self):
        for path, kind in [("/", "text/html"), ("/page.js", "text/javascript"), ("/page.css", "text/css")]:
            with self.subTest(path=path):
                status, response, body = self.server.request("GET", path)
                self.assertEqual(status, 200)
                self.assertTrue(response.getheader("Content-Type").startswith(kind))
                check_security_headers(self, response)
                self.assertGreater(len(body), 100)
        _, _, page = self.server.request("GET", "/")
        # Script and style come from files of their own: the policy allows no inline ones.
        self.assertNotIn(b"<script>", page)
        self.assertNotIn(b"style=", page)


class RefusalTests(unittest.TestCase):
    """Every bad request gets a 4xx with the reader's message and the field, and the server goes on."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--max-values", "30", "--max-body", "64K", "--time-limit", "5")

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()

    def test_bad_requests(self):
        json_type = {"Content-Type": "application/json"}
        big = json.dumps({"values": [1] * 40000}).encode()
        # (what, method, path, body, headers, status, field, words of the message)
        cases = [
            ("malformed JSON", "POST", "/api/find", b'{"values": [1,', json_type, 400, None, "the body is not JSON"),
            ("not UTF-8", "POST", "/api/find", b'{"csv": "a\\n\xff\\n"}', json_type, 400, None, "UTF-8"),
            ("not an object", "POST", "/api/find", b"[1, 2]", json_type, 400, None, "a JSON object"),
            ("text/plain", "POST", "/api/find", b'{"values": [1]}', {"Content-Type": "text/plain"}, 415,
             "Content-Type", "application/json"),
            ("no content type", "POST", "/api/searches", b'{"values": [1]}', {}, 415, "Content-Type", "JSON"),
            ("no input", "POST", "/api/find", {"target": 1}, {}, 400, "values", "no input"),
            ("both inputs", "POST", "/api/find", {"values": [1], "csv": "a\n1\n"}, {}, 400, "values", "not both"),
            ("CSV the reader refuses", "POST", "/api/find", {"csv": "a,b\n1,x\n", "column": "b"}, {}, 400, "csv",
             'csv:2:3: column "b": "x" is not an amount'),
            ("unknown column", "POST", "/api/find", {"csv": "a,b\n1,2\n", "column": "c"}, {}, 400, "csv",
             'no column named "c"'),
            ("decimals out of range", "POST", "/api/find", {"values": [1], "decimals": 19}, {}, 400, "decimals",
             "from 0 to 18"),
            ("limit 0", "POST", "/api/find", {"values": [1], "limit": 0}, {}, 400, "limit", "limit must be 1 to"),
            ("bad target", "POST", "/api/find", {"values": [1], "target": "1.5"}, {}, 400, "target",
             "--target"),
            ("a target too few for the columns", "POST", "/api/find",
             {"csv": "net,vat\n1,2\n", "column": ["net", "vat"], "target": ["1"]}, {}, 400, "target",
             "2 amount columns need 2 amounts"),
            ("targets too many for the columns", "POST", "/api/find",
             {"csv": "net,vat\n1,2\n", "column": ["net", "vat"], "target": [1, 2, 3]}, {}, 400, "target",
             "--target is given 3 times for 2 amount columns"),
            ("targets for one column", "POST", "/api/find", {"csv": "net,vat\n1,2\n", "column": "net",
                                                             "target": [1, 2]}, {}, 400, "target",
             "--target is given 2 times; give it once"),
            ("a list of targets for plain values", "POST", "/api/find", {"values": [1, 2], "target": [1, 2]}, {},
             400, "target", "a list of targets is one for each amount column"),
            ("an empty list of columns", "POST", "/api/find", {"csv": "net,vat\n1,2\n", "column": []}, {}, 400,
             "column", "column: an empty list"),
            ("a column that is no name", "POST", "/api/find", {"csv": "net,vat\n1,2\n", "column": ["net", [2]]},
             {}, 400, "column", "column[1]: expected a string or a number"),
            ("a tolerance of several columns", "POST", "/api/find",
             {"csv": "net,vat\n1,2\n", "column": ["net", "vat"], "target": [1, 2], "tolerance": 1}, {}, 400,
             "tolerance", "--tolerance takes one amount column, not 2"),
            ("a further column with no amount", "POST", "/api/find",
             {"csv": "net,vat\n1,2\n3,\n", "column": ["net", "vat"], "target": [1, 2]}, {}, 400, "csv",
             'csv:3:3: column "vat": no amount'),
            ("max_rows alone", "POST", "/api/find", {"values": [1], "max_rows": 2}, {}, 400, "max_rows",
             "goes with --fewest"),
            ("a negative tolerance", "POST", "/api/find", {"values": [1], "under": "-1"}, {}, 400, "under",
             "an amount of 0 or more"),
            ("a tolerance counted by size", "POST", "/api/find",
             {"values": [1], "tolerance": 1, "count": True, "fewest": True}, {}, 400, "tolerance",
             "does not go with --count with --fewest"),
            ("flag not a boolean", "POST", "/api/find", {"values": [1], "fewest": "yes"}, {}, 400, "fewest",
             "true or false"),
            ("a slip of a name", "POST", "/api/find", {"values": [1], "fewset": True}, {}, 400, "fewset",
             'did you mean "fewest"'),
            ("an option for files", "POST", "/api/find", {"values": [1], "shard": "1/2"}, {}, 400, "shard",
             "does not take"),
            ("groups", "POST", "/api/find", {"csv": "a,b\n1,2\n", "column": "b", "group_by": "a"}, {}, 400,
             "group_by", "the server answers one search"),
            ("a condition on values", "POST", "/api/find", {"values": [1], "where": "a=1"}, {}, 400, "where",
             "goes with \"csv\""),
            ("a date that is no date", "POST", "/api/find",
             {"csv": "d,b\nsoon,2\n", "column": "b", "date_column": "d", "to": "2024-01-01"}, {}, 400, "csv",
             'csv:2:1: column "d": "soon" is not a date'),
            ("a ledger's option with plain values", "POST", "/api/find", {"values": [1], "keep_totals": True}, {}, 400,
             "keep_totals", 'keep_totals: goes with "csv"'),
            ("an encoding of a workbook", "POST", "/api/find",
             {"file": {"name": "a.xlsx", "base64": base64.b64encode(xlsx([("S", [["a"], [("n", "1")]])])).decode()},
              "encoding": "latin1"}, {}, 400, "encoding", "--encoding is for text"),
            ("an encoding that is none", "POST", "/api/find", {"csv": "a\n1\n", "encoding": "klingon"}, {}, 400,
             "encoding", "not an encoding that this system converts"),
            ("stored values of text", "POST", "/api/find", {"csv": "a\n1\n", "stored_values": True}, {}, 400,
             "stored_values", "--stored-values is for a workbook's numbers"),
            ("header row 0", "POST", "/api/find", {"csv": "a\n1\n", "header_row": 0}, {}, 400, "header_row",
             "a line number from 1 on"),
            ("header row not a number", "POST", "/api/find", {"csv": "a\n1\n", "header_row": "two"}, {}, 400,
             "header_row", "a line number from 1 on"),
            ("debit without credit", "POST", "/api/find", {"csv": "a;b\n1;2\n", "debit": "a"}, {}, 400, "credit",
             "--debit needs --credit"),
            ("a fraction in JSON", "POST", "/api/find", {"values": [1, 2.5]}, {}, 400, "values",
             "values[1]: a number with a fraction"),
            ("a value that is not an amount", "POST", "/api/find", {"values": ["1e3"]}, {}, 400, "values",
             "values[0]"),
            ("a memory unit the command does not know", "POST", "/api/find", {"values": [1, -1], "memory": "1E"},
             {}, 400, "memory", 'unknown unit "E"'),
            ("a memory beyond what a size holds", "POST", "/api/find", {"values": [1, -1], "memory": "99999999T"},
             {}, 400, "memory", "too large"),
            ("a memory that looks like an option", "POST", "/api/find",
             {"values": [1, -1], "memory": "--threads"}, {}, 400, "memory", "expected a size"),
            ("a number beyond a double", "POST", "/api/find", b'{"values": [1e400, -1]}', json_type, 400, "values",
             "1e400"),
            ("nested too deep", "POST", "/api/find", b'{"values": ' + b"[" * 30000 + b"]" * 30000 + b"}", json_type,
             400, "values", "deeper than 8 levels"),
            ("time limit beyond the server's", "POST", "/api/find", {"values": [1], "time_limit": 6}, {}, 400,
             "time_limit", "at most 5"),
            ("too many values", "POST", "/api/find", {"values": list(range(31))}, {}, 413, "values",
             "at most 30"),
            ("body too large", "POST", "/api/find", big, json_type, 413, None, "at most 64.0 KiB"),
            ("no engine fits", "POST", "/api/find", {"values": hard_values(25, 1), "engine": "dp"}, {}, 422,
             None, "beyond the memory budget"),
            ("unknown search", "GET", "/api/searches/0123abcd", None, {}, 404, None, "no search 0123abcd"),
            ("unknown path", "GET", "/nothing", None, {}, 404, None, "no such page"),
            ("foreign Host", "GET", "/", None, {"Host": f"attacker.example:{self.server.port}"}, 403, "Host",
             "attacker.example"),
            ("foreign Origin", "POST", "/api/find", {"values": [-1, 1]}, {"Origin": "http://attacker.example"},
             403, "Origin", "another site"),
            ("null Origin", "GET", "/api/limits", None, {"Origin": "null"}, 403, "Origin", "another site"),
            ("right host, other port", "GET", "/api/limits", None,
             {"Origin": f"http://127.0.0.1:{self.server.port + 1}"}, 403, "Origin", "another site"),
        ]
        for what, method, path, body, headers, status, field, words in cases:
            with self.subTest(what):
                got, response, answer = self.server.request(method, path, body, headers)
                # 500 is for a fault of the server, never for what a client sent.
                self.assertNotEqual(got, 500, answer)
                self.assertEqual(got, status, answer)
                self.assertEqual(answer["field"], field)
                self.assertIn(words, answer["error"])
                check_security_headers(self, response)
        self.assertEqual(self.server.request("GET", "/api/limits")[0], 200)

    def test_the_options_of_a_ledger_are_refused_beside_plain_values(self):
        options = {"header_row": 2, "sheet": "Ledger", "encoding": "latin1", "stored_values": True, "currency": "EUR",
                   "currency_column": "c", "keep_totals": True, "strict": True, "debit": "d", "credit": "c",
                   "sign_column": "s", "where": "a=1", "date_column": "d", "from": "2024-01-01", "to": "2024-01-01",
                   "within": 3, "of": "2024-01-01", "date_order": "dmy"}
        for key, value in options.items():
            with self.subTest(key):
                status, _, answer = self.server.request("POST", "/api/find", {"values": [1, -1], key: value})
                self.assertEqual((status, answer["field"]), (400, key), answer)
                self.assertTrue(answer["error"].startswith(f'{key}: goes with "csv"'), answer)

    def test_own_origins_are_taken(self):
        for origin in [f"http://127.0.0.1:{self.server.port}", f"http://localhost:{self.server.port}"]:
            with self.subTest(origin):
                status, _, answer = self.server.request("POST", "/api/find", {"values": [-1, 1]},
                                                        {"Origin": origin, "Host": origin[7:]})
                self.assertEqual(status, 200, answer)

    def test_the_planners_refusals(self):
        """Each refusal of the planner that a request can meet: its status, its whole message, and the field
        that the library's error names rather than one found in the words of the message."""

        def spread(n):
            return [(i * 7919 % 1009 + 1) * (1 if i % 2 == 0 else -1) for i in range(n)]

        budget = "the memory budget of 1 bytes"
        nothing_fits = f"no plan fits {budget}: mitm needs at least 124 bytes and dp 1.5 KiB; raise the memory budget"
        # (what, body, status, field, message), on one thread: the memory a plan needs depends on them.
        cases = [
            ("limit 0", {"values": spread(4), "limit": 0}, 400, "limit",
             "zeroset serve: limit must be 1 to 1000000, not 0"),
            ("limit beyond the most", {"values": spread(4), "limit": 1000001}, 400, "limit",
             "zeroset serve: limit must be 1 to 1000000, not 1000001"),
            ("threads beyond the most", {"values": spread(4), "threads": 1025}, 400, "threads",
             "zeroset serve: threads must be 0 (every hardware thread) to 1024, not 1025"),
            ("mitm past 64 values", {"values": spread(65), "engine": "mitm"}, 400, None,
             "zeroset serve: the mitm engine takes at most 64 values, not 65; use dp (values of bounded span) or auto"),
            ("quarters past 96 values", {"values": spread(97), "engine": "quarters"}, 400, None,
             "zeroset serve: the quarters engine takes at most 96 values, not 97; use dp (values of bounded span), "
             "ksum or auto"),
            ("dp counting by size", {"values": spread(10), "engine": "dp", "fewest": True, "count": True}, 400, None,
             "zeroset serve: the dp engine counts the subsets of every size together, and a count in the fewest "
             "order is of the subsets of the fewest size: use mitm, quarters, ksum or auto"),
            ("quarters below 8 values", {"values": spread(7), "engine": "quarters"}, 400, None,
             "zeroset serve: the quarters engine takes at least 8 values, not 7"),
            ("quarters beyond the budget", {"values": spread(20), "engine": "quarters", "memory": "1"}, 422, None,
             f"values: the quarters engine needs 31.8 KiB of tables, beyond {budget}; raise the memory budget"),
            ("ksum beyond the budget", {"values": spread(10), "engine": "ksum", "fewest": True, "memory": "1"}, 422,
             None, f"values: the ksum engine cannot hold even the table of its first size within {budget}; raise the "
             "memory budget"),
            ("a bound beyond the budget",
             {"values": spread(40), "engine": "ksum", "fewest": True, "max_rows": 20, "memory": "64K"}, 422, None,
             "values: the tables of the search by size for subsets of 6 values do not fit the memory budget of "
             "64.0 KiB, and the bound of 20 values asks for them; raise the memory budget or lower the bound"),
            ("mitm beyond the budget", {"values": spread(10), "engine": "mitm", "memory": "1"}, 422, None,
             f"values: the mitm engine needs at least 124 bytes of tables, beyond {budget}; raise the memory budget"),
            ("dp beyond the budget", {"values": spread(10), "engine": "dp", "memory": "1"}, 422, None,
             f"values: the dp engine needs 1.5 KiB for these values (they span a wide range of sums), beyond {budget}; "
             "raise the memory budget or use mitm"),
            ("past 64 values beyond the budget", {"values": spread(70), "memory": "1"}, 422, None,
             f"values: 70 values are too many for mitm (at most 64), and dp needs 28.3 KiB for the span of their sums, "
             f"beyond {budget}; raise the memory budget or use values of a smaller span"),
            ("nothing fits", {"values": spread(10), "memory": "1"}, 422, None, "values: " + nothing_fits),
            ("nothing fits, from CSV", {"csv": "a\n" + "\n".join(map(str, spread(10))) + "\n", "memory": "1"}, 422,
             None, "csv: " + nothing_fits),
        ]
        with Server("--max-values", "200") as server:
            for what, body, status, field, message in cases:
                with self.subTest(what):
                    got, _, answer = server.request("POST", "/api/find", {"threads": 1, **body})
                    self.assertEqual((got, answer["field"], answer["error"]), (status, field, message))


# A search that no machine finishes: 2^48 sums of the meet in the middle in 1 MiB.
ENDLESS = {"values": hard_values(64, 7), "memory": "1M", "threads": 1}


def figures(process):
    """(threads, open files) of a running server."""
    with open(f"/proc/{process.pid}/status") as f:
        threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
    return threads, len(os.listdir(f"/proc/{process.pid}/fd"))


def connections(process):
    """The TCP connections that a server holds open, its listening socket aside."""
    inodes = set()
    for fd in os.listdir(f"/proc/{process.pid}/fd"):
        try:
            target = os.readlink(f"/proc/{process.pid}/fd/{fd}")
        except FileNotFoundError:
            continue  # closed since it was listed
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    count = 0
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                count += fields[9] in inodes and fields[3] != "0A"  # 0A: listening
    return count


def peak_megabytes(process):
    with open(f"/proc/{process.pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:")) / 1024


def resident_megabytes(process):
    with open(f"/proc/{process.pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:")) / 1024


def exchange(server, head_lines, body=b"", half_close=False, timeout=30):
    """(status, headers as a dict of lists, body) of a request sent as it is on a socket of its own."""
    with socket.create_connection((server.host, server.port), timeout=timeout) as s:
        s.sendall(("\r\n".join(head_lines) + "\r\n\r\n").encode() + body)
        if half_close:
            s.shutdown(socket.SHUT_WR)
        return read_response(s)


def read_response(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError(f"the connection closed after {data!r}")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    length = int(headers.get("content-length", ["0"])[0])
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return int(lines[0].split()[1]), headers, body


def closed_by_server(s, timeout):
    """Whether the server closes the socket (after any answer) within the timeout."""
    s.settimeout(timeout)
    try:
        while s.recv(65536):
            pass
        return True
    except (ConnectionResetError, BrokenPipeError):
        return True
    except socket.timeout:
        return False


class ConnectionTests(unittest.TestCase):
    """Idle, slow and odd clients: the server keeps answering, says no clearly, and holds no body beyond its limit."""

    def idle(self, server):
        """The threads and open files of the server once it has answered and holds no connection."""
        self.assertEqual(server.request("GET", "/api/limits")[0], 200)
        deadline = time.monotonic() + 30
        while connections(server.process) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(connections(server.process), 0)
        return figures(server.process)

    def assert_back_to_idle(self, server, idle_figures):
        """Once its clients have closed, the server closes their connections and keeps no thread more."""
        deadline = time.monotonic() + 30
        while figures(server.process) != idle_figures and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(figures(server.process), idle_figures)

    def test_idle_and_slow_connections_do_not_lock_the_page_out(self):
        # 700 sockets here, and the server's cap of 512 (half its open files when fewer), inherited.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 1100:
            self.skipTest(f"at most {hard} open files")
        if soft != resource.RLIM_INFINITY and soft < 1100:
            resource.setrlimit(resource.RLIMIT_NOFILE, (1100, hard))
        with Server() as server:
            idle_figures = self.idle(server)
            host = f"Host: {server.host}:{server.port}"
            held = [socket.create_connection((server.host, server.port)) for _ in range(500)]
            slow = None
            for s in held[:200]:
                s.sendall(b"GET / HTTP/1.1\r\nHost")
            try:
                # Beside 700 waiting connections a new request is answered; none is left silent.
                status, _, limits = server.request("GET", "/api/limits", timeout=10)
                self.assertEqual((status, limits["running"]), (200, 0))
                more = [socket.create_connection((server.host, server.port)) for _ in range(200)]
                held += more
                status, _, _ = server.request("GET", "/", timeout=10)
                self.assertEqual(status, 200)
                # Beyond 512 connections the oldest waiting ones were closed to make room.
                self.assertGreaterEqual(sum(closed_by_server(s, 0.01) for s in held), 700 - 512)
                # A request whose head never ends hears 408 once the time for a request is past.
                slow = socket.create_connection((server.host, server.port))
                slow.sendall(f"GET /api/limits HTTP/1.1\r\n{host}\r\nX-Slow: ".encode())
                slow.settimeout(30)
                status, _, body = read_response(slow)
                self.assertEqual(status, 408)
                self.assertIn("did not arrive within 10 s", json.loads(body)["error"])
                # Idle and unfinished connections are closed by the server in time.
                self.assertTrue(all(closed_by_server(s, 30) for s in held))
            finally:
                if slow:
                    slow.close()
                for s in held:
                    s.close()
            self.assert_back_to_idle(server, idle_figures)

    def test_bodies_and_headers_that_the_api_does_not_take(self):
        with Server("--max-body", "64K") as server:
            idle_figures = self.idle(server)
            host = f"Host: {server.host}:{server.port}"
            post = ["POST /api/find HTTP/1.1", host, "Content-Type: application/json"]
            values = b'{"values": [-1, 1]}'
            big = json.dumps({"values": [1] * 40000}).encode()
            chunked = b"".join(b"%x\r\n%s\r\n" % (len(big[k:k + 4096]), big[k:k + 4096])
                               for k in range(0, len(big), 4096)) + b"0\r\n\r\n"
            # (what, head lines, body, status, field, words)
            cases = [
                ("a chunked body", [*post, "Transfer-Encoding: chunked"], chunked, 411, "Transfer-Encoding",
                 "Content-Length only"),
                ("a gzip body", [*post, "Content-Encoding: gzip", f"Content-Length: {len(gzip.compress(big))}"],
                 gzip.compress(big), 415, "Content-Encoding", "gzip is refused"),
                ("two differing lengths", [*post, f"Content-Length: {len(values)}", "Content-Length: 3"], values,
                 400, "Content-Length", "not one number"),
                ("two Host headers", ["GET /api/limits HTTP/1.1", host, "Host: attacker.example"], b"", 400, "Host",
                 "more than one Host"),
                ("two Origin headers", ["GET /api/limits HTTP/1.1", host, f"Origin: http://{server.host}:{server.port}",
                                        "Origin: http://attacker.example"], b"", 400, "Origin",
                 "more than one Origin"),
                ("a body beyond the limit, refused unread", [*post, f"Content-Length: {1 << 30}"], b"", 413, None,
                 "at most 64.0 KiB"),
            ]
            for what, head, body, status, field, words in cases:
                with self.subTest(what):
                    got, headers, answer = exchange(server, head, body)
                    self.assertEqual(got, status, answer)
                    answer = json.loads(answer)
                    self.assertEqual(answer["field"], field)
                    self.assertIn(words, answer["error"])
                    self.assertEqual(headers["x-frame-options"], ["DENY"])
            _, _, asset = server.request("GET", "/page.js")
            ranges = "bytes=" + ",".join(["0-"] * 900)
            for path in ["/page.js", "/api/limits"]:
                with self.subTest(f"many ranges of {path}"):
                    got, headers, answer = exchange(server, [f"GET {path} HTTP/1.1", host, f"Range: {ranges}"])
                    self.assertEqual(got, 200)
                    self.assertNotIn("content-range", headers)
                    self.assertEqual(headers["accept-ranges"], ["none"])
                    if path == "/page.js":
                        self.assertEqual(answer, asset)
            # Asked for, 100 Continue comes before the body is sent.
            with socket.create_connection((server.host, server.port), timeout=30) as s:
                s.sendall(("\r\n".join([*post, f"Content-Length: {len(values)}", "Expect: 100-continue"]) +
                           "\r\n\r\n").encode())
                self.assertEqual(s.recv(25), b"HTTP/1.1 100 Continue\r\n\r\n")
                s.sendall(values)
                self.assertEqual(read_response(s)[0], 200)
            self.assert_back_to_idle(server, idle_figures)

    def test_bodies_held_at_once_are_bounded(self):
        with Server("--max-body", "64K") as server:
            idle_figures = self.idle(server)
            head = ("\r\n".join(["POST /api/find HTTP/1.1", f"Host: {server.host}:{server.port}",
                                 "Content-Type: application/json", f"Content-Length: {60 << 10}"]) +
                    "\r\n\r\n").encode()
            # Eight bodies of 60 KiB announced and not sent hold 8 x 64 KiB less a little.
            waiting = [socket.create_connection((server.host, server.port), timeout=30) for _ in range(8)]
            try:
                for s in waiting:
                    s.sendall(head)
                # A body that passes 8 x --max-body hears 503 at once, not after.
                got, headers, answer = exchange(server, [*head.decode().split("\r\n")[:4]])
                self.assertEqual((got, headers["retry-after"]), (503, ["1"]))
                self.assertIn("as many request bodies", json.loads(answer)["error"])
                self.assertEqual(server.request("GET", "/api/limits")[0], 200)
            finally:
                for s in waiting:
                    s.close()
            self.assert_back_to_idle(server, idle_figures)
            status, _, answer = server.request("POST", "/api/find", {"values": [-1, 1]})
            self.assertEqual((status, answer["status"]), (200, "found"))

    def test_a_client_that_half_closes_after_its_request_is_answered(self):
        with Server() as server:
            idle_figures = self.idle(server)
            host = f"Host: {server.host}:{server.port}"
            values = b'{"values": [-1, 1]}'
            for head, body, status in [
                (["GET /api/limits HTTP/1.1", host], b"", 200),
                (["GET / HTTP/1.1", host], b"", 200),
                (["POST /api/searches HTTP/1.1", host, "Content-Type: application/json",
                  f"Content-Length: {len(values)}"], values, 202),
            ]:
                with self.subTest(head[0]):
                    self.assertEqual(exchange(server, head, body, half_close=True)[0], status)
            # During POST /api/find a half-close cannot be told from a client
            # that has gone: the search stops, and its answer comes all the same.
            endless = json.dumps(ENDLESS).encode()
            status, _, answer = exchange(server, ["POST /api/find HTTP/1.1", host, "Content-Type: application/json",
                                                  f"Content-Length: {len(endless)}"], endless, half_close=True)
            self.assertEqual((status, json.loads(answer)["status"]), (200, "stopped"))
            self.assert_back_to_idle(server, idle_figures)

    def test_memory_stays_within_a_small_multiple_of_the_body(self):
        # 8 MB of values, and 8 MB of nested arrays: each refused while it is
        # read; 7.5 MB of CSV rows: refused before they are read into rows.
        flat = b'{"values": [' + b"1," * 4_000_000 + b"1]}"
        nested = b'{"values": ' + b"[" * 4_000_000 + b"]" * 4_000_000 + b"}"
        rows = json.dumps({"csv": "amount\n" + "1\n" * 2_500_000}).encode()
        with Server("--max-body", "8M") as server:
            idle_figures = self.idle(server)
            for what, body, status in [("values", flat, 413), ("nesting", nested, 400), ("CSV rows", rows, 413)]:
                with self.subTest(what):
                    got, _, answer = server.request("POST", "/api/find", body,
                                                    {"Content-Type": "application/json"})
                    self.assertEqual(got, status, answer)
            self.assertLess(peak_megabytes(server.process), 100)
            # Connections kept open after their large bodies keep no room for them.
            kept = []
            try:
                for _ in range(24):
                    kept.append(socket.create_connection((server.host, server.port), timeout=30))
                    kept[-1].sendall(("\r\n".join(["POST /api/find HTTP/1.1", f"Host: {server.host}:{server.port}",
                                                    "Content-Type: application/json",
                                                    f"Content-Length: {len(flat)}"]) + "\r\n\r\n").encode() + flat)
                    self.assertEqual(read_response(kept[-1])[0], 413)
                self.assertLess(resident_megabytes(server.process), 100)
            finally:
                for s in kept:
                    s.close()
            self.assert_back_to_idle(server, idle_figures)


class LoadTests(unittest.TestCase):
    """50 clients at once: at most --searches run, the rest hear 429 and come back, every answer is right."""

    CLIENTS = 50
    SEARCHES = 3

    def running(self, server):
        return server.request("GET", "/api/limits")[2]["running"]

    def wait_idle(self, server, timeout=60):
        # A slot is given back once its search has wound down, which may be
        # just after its answer was sent.
        deadline = time.monotonic() + timeout
        while self.running(server) and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.running(server)

    def test_fifty_clients(self):
        inputs = [hard_values(30, seed) for seed in range(5)]
        with temporary_directory() as directory:
            expected = [steady(command_json([write_lines(directory, f"v{k}.txt", v), "--threads", "1"]))
                        for k, v in enumerate(inputs)]
        with Server("--searches", str(self.SEARCHES)) as server:
            # The limit, shown without relying on how the clients below
            # happen to overlap: searches that no machine finishes take
            # every slot, and the next one is told to come back.
            endless = [server.request("POST", "/api/searches", ENDLESS) for _ in range(self.SEARCHES)]
            self.assertEqual([status for status, _, _ in endless], [202] * self.SEARCHES)
            status, response, answer = server.request("POST", "/api/find", {"values": inputs[0], "threads": 1})
            self.assertEqual(status, 429, answer)
            self.assertEqual(response.getheader("Retry-After"), "1")
            for _, _, started in endless:
                server.request("DELETE", f"/api/searches/{started['id']}")
            self.assertEqual(self.wait_idle(server), 0)

            refused = 0
            most_running = 0
            done = threading.Event()
            lock = threading.Lock()

            def watch():
                nonlocal most_running
                while not done.is_set():
                    running = self.running(server)
                    with lock:
                        most_running = max(most_running, running)
                    time.sleep(0.01)

            def client(k):
                nonlocal refused
                while True:
                    status, response, answer = server.request(
                        "POST", "/api/find", {"values": inputs[k % len(inputs)], "threads": 1})
                    if status != 429:
                        return status, answer
                    with lock:
                        refused += 1
                    self.assertEqual(response.getheader("Retry-After"), "1")
                    time.sleep(0.05)

            watcher = threading.Thread(target=watch)
            watcher.start()
            started = time.monotonic()
            with concurrent.futures.ThreadPoolExecutor(self.CLIENTS) as pool:
                results = list(pool.map(client, range(self.CLIENTS)))
            seconds = time.monotonic() - started
            done.set()
            watcher.join()
            for k, (status, answer) in enumerate(results):
                self.assertEqual(status, 200, answer)
                self.assertEqual(steady(answer), expected[k % len(inputs)])
            self.assertLessEqual(most_running, self.SEARCHES)
            print(f"{self.CLIENTS} clients: {seconds:.2f} s, at most {most_running} searches running at once, "
                  f"{refused} refusals with 429")
            self.assertEqual(self.wait_idle(server), 0)


class StoppingTests(unittest.TestCase):
    """A search ends at the time limit, on DELETE, and when its client goes away."""

    # No machine finishes it: 64 values and a 4 MiB table leave 2^46 high masks to enumerate.
    LONG = {"values": hard_values(64, 5), "threads": 1, "memory": "4M"}

    def running(self, server):
        return server.request("GET", "/api/limits")[2]["running"]

    def wait_idle(self, server, timeout=10):
        deadline = time.monotonic() + timeout
        while self.running(server) and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.running(server)

    def test_a_client_that_goes_away_frees_its_slot(self):
        with Server("--searches", "1") as server:
            raw = socket.create_connection((server.host, server.port))
            body = json.dumps(self.LONG).encode()
            raw.sendall(b"POST /api/find HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                        b"Content-Length: %d\r\n\r\n%s" % (server.host.encode(), server.port, len(body), body))
            deadline = time.monotonic() + 10
            while self.running(server) == 0 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(self.running(server), 1)
            self.assertEqual(server.request("POST", "/api/find", {"values": [-1, 1]})[0], 429)
            raw.close()
            self.assertEqual(self.wait_idle(server), 0)
            status, _, answer = server.request("POST", "/api/find", {"values": [-1, 1]})
            self.assertEqual((status, answer["status"]), (200, "found"))

    def test_searches_share_the_servers_memory(self):
        r = random.Random(1)
        # The dp's whole table of these (for three subsets: one or two keep checkpoints of it), 593 KiB, fits in
        # 1 MiB alone, but not beside the endless search's 568 KiB.
        small = {"values": [r.randint(-1000, 1000) for _ in range(200)], "engine": "dp", "limit": 3}
        with Server("--memory", "1M") as server:
            status, _, answer = server.request("POST", "/api/find", {**small, "memory": "2M"})
            self.assertEqual((status, answer["field"]), (400, "memory"))
            self.assertIn("at most 1.0 MiB on this server", answer["error"])
            status, _, started = server.request("POST", "/api/searches", ENDLESS)
            self.assertEqual(status, 202, started)
            _, _, limits = server.request("GET", "/api/limits")
            self.assertEqual((limits["memory"], limits["running"]), (1 << 20, 1))
            self.assertLessEqual(limits["memory_held"], 1 << 20)
            # Planned within what is left: a mitm plan takes a smaller table.
            status, _, answer = server.request("POST", "/api/find", {**ENDLESS, "time_limit": 0.001})
            self.assertEqual((status, answer["status"]), (200, "stopped"), answer)
            self.assertLessEqual(answer["plan"]["table_bytes"], (1 << 20) - limits["memory_held"])
            status, response, answer = server.request("POST", "/api/find", small)
            self.assertEqual(status, 507, answer)
            self.assertIn("the searches running hold", answer["error"])
            self.assertEqual(response.getheader("Retry-After"), "1")
            server.request("DELETE", f"/api/searches/{started['id']}")
            wait_done(server, started["id"])
            status, _, answer = server.request("POST", "/api/find", small)
            self.assertEqual((status, answer["status"]), (200, "found"), answer)

    def test_the_search_for_another_subset_keeps_to_the_memory_planned(self):
        # dp keeps checkpoint rows for two subsets (22.1 MiB) and the whole table for three (130.1 MiB): within
        # 64 MiB two run and leave another unchecked, and three are refused by their plan, as beyond the budget.
        values = random.Random(7).choices(range(1, 100001), k=300)
        body = {"values": values, "target": sum(values) // 2, "engine": "dp", "threads": 2}
        with Server("--memory", "64M") as server:
            status, _, answer = server.request("POST", "/api/find", {**body, "limit": 2})
            self.assertEqual(status, 200, answer)
            self.assertEqual((answer["status"], len(answer["subsets"])), ("found", 2))
            self.assertLessEqual(answer["peak_table_bytes"], 64 << 20)
            self.assertEqual(answer["another"]["said"], "not_checked")
            status, _, answer = server.request("POST", "/api/find", {**body, "limit": 3})
            self.assertEqual((status, answer["field"]), (422, None), answer)
            self.assertIn("the dp engine needs 130.1 MiB for these values", answer["error"])
            self.assertIn("beyond the memory budget of 64.0 MiB", answer["error"])

    def test_a_followed_search_stops_on_delete_and_says_how_far_it_proved(self):
        with Server() as server:
            status, _, started = server.request("POST", "/api/searches", self.LONG)
            self.assertEqual(status, 202, started)
            # The stop comes once the progress shows some of the space covered.
            deadline = time.monotonic() + 60
            while server.request("GET", f"/api/searches/{started['id']}")[2]["fraction"] <= 0:
                self.assertLess(time.monotonic(), deadline, "no progress in 60 s")
                time.sleep(0.05)
            status, _, state = server.request("DELETE", f"/api/searches/{started['id']}")
            self.assertEqual(status, 200)
            state = wait_done(server, started["id"])
            self.assertEqual(state["stopped_by"], "a stop was asked")
            self.assertEqual(state["answer"]["status"], "stopped")
            self.assertIsNotNone(state["answer"]["proven_below"])
            # The range of masks that the stopped search proved.
            self.assertRegex(state["text"], r"Searched completely: masks 1 \.\. \d+ ")
            self.assertGreater(int(state["answer"]["proven_below"]), 1)

    def test_the_time_limit_stops_a_search(self):
        with Server("--time-limit", "0.5") as server:
            status, _, answer = server.request("POST", "/api/find", self.LONG, timeout=20)
            self.assertEqual((status, answer["status"], answer["proven"]), (200, "stopped", False))
            self.assertEqual(self.wait_idle(server), 0)


if __name__ == "__main__":
    unittest.main()
