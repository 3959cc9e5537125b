#!/usr/bin/env python3
"""POST /api/read and the "file" input of zeroset serve, over real HTTP on loopback.

A sent file is read by the command's reader: what the server shows and searches
is what `zeroset find` reads of the same file. The executable comes from $ZEROSET.
"""

import base64
import io
import json
import os
import subprocess
import sys
import unittest
import zipfile

from serve_helpers import EXAMPLES, ZEROSET, Server, command_json, steady, temporary_directory
from test_api import FIXTURES, LEDGER, check_security_headers

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from test_zeroset import write_bytes, xlsx  # noqa: E402  the workbooks of the command's tests


def sent(name, data):
    """The "file" of a request: the name and the bytes, as the page sends a dropped file."""
    return {"name": name, "base64": base64.b64encode(data).decode()}


def first_line(path, *args):
    """The first line that zeroset find prints for the file: how it read the values."""
    p = subprocess.run([ZEROSET, "find", path, *args], capture_output=True, text=True, timeout=120)
    assert p.returncode in (0, 1), p.stderr
    return p.stdout.splitlines()[0]



def workbook_parts(data):
    """A workbook's parts by name, without docProps/core.xml, which holds the time it was written."""
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return {n: z.read(n) for n in z.namelist() if n != "docProps/core.xml"}

class ReadingTests(unittest.TestCase):
    """A sent file is read by the command's reader: the table to show, its value column, how it was read."""

    @classmethod
    def setUpClass(cls):
        cls.server = Server("--max-values", "40", "--max-body", "64K")
        cls.directory = temporary_directory()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__()
        cls.directory.cleanup()

    def test_files_are_read_as_the_command_reads_them(self):
        export = os.path.join(EXAMPLES, "ledger-export.csv")
        book = write_bytes(self.directory.name, "book.xlsx", xlsx([("Ledger", [
            ["date", "invoice", "amount"], [("d", "45352"), "INV-1", ("n", "120.5")],
            [("d", "45353"), "INV-2", ("n", "-20.25")], [("d", "45354"), "INV-3", ("n", "99")]])]))
        tab = write_bytes(self.directory.name, "rows.tsv", b"id\tamount\n7\t1,5\n8\t2,25\n")
        plain = write_bytes(self.directory.name, "amounts.txt", b"12,50\n-3\n7,25\n")
        # (file, the options sent, the header, the first row's fields, the value column guessed or named, its
        # name, format, delimiter)
        cases = [
            (export, {}, ["date", "invoice", "customer", "amount"],
             ["01.03.2024", "RE-2024-0101", "Nordwind Logistik GmbH", "1.842,50 €"], 4, "amount", "csv", ";"),
            (book, {}, ["date", "invoice", "amount"], ["2024-03-01", "INV-1", "120.5"], 3, "amount", "workbook", None),
            (tab, {}, ["id", "amount"], ["7", "1,5"], 2, "amount", "csv", "\t"),
            (plain, {}, None, None, None, None, "plain", None),
            # An old .xls workbook's second sheet, its numbers as their format shows them.
            (os.path.join(FIXTURES, "workbooks", "ledger.xls"), {"sheet": "Ledger"}, ["date", "invoice", "amount"],
             ["2024-03-01", "INV-1", "1234.50"], 3, "amount", "workbook", None),
            # Windows-1252 text, told by its bytes: the table shows its text as characters.
            (os.path.join(FIXTURES, "exports", "windows-1252.csv"), {}, ["Datum", "Beleg", "Kunde", "Betrag"],
             ["01.03.2024", "RE-2024-0101", "Bäckerei Hoffmann", "389,90 €"], 4, "Betrag", "csv", ";"),
            # Debit and credit columns name the amounts, in place of the column.
            (os.path.join(FIXTURES, "ledgers", "debit-credit.csv"), {"debit": "Soll", "credit": "Haben"},
             ["Datum", "Beleg", "Soll", "Haben"], ["2024-02-01", "RE-1", "1.500,00", ""], 3, "Soll", "csv", ";"),
        ]
        for path, given, header, first, column, name, kind, delimiter in cases:
            with self.subTest(os.path.basename(path)):
                with open(path, "rb") as f:
                    data = f.read()
                status, response, table = self.server.request(
                    "POST", "/api/read", {"file": sent(os.path.basename(path), data), **given})
                self.assertEqual(status, 200, table)
                check_security_headers(self, response)
                self.assertEqual((table["format"], table["delimiter"], table["column"], table["column_name"]),
                                 (kind, delimiter, column, name))
                self.assertEqual(table["header"] and table["header"]["fields"], header)
                if first:
                    self.assertEqual(table["rows"][0]["fields"], first)
                named = {} if not column or "debit" in given else {"column": column}
                args = [a for k, v in {**given, **named}.items() for a in (f"--{k}", str(v))]
                # The line that the command prints first, and the rows it reads.
                self.assertEqual(table["said"], first_line(path, *args))
                answer = command_json([path, *args])
                self.assertEqual((table["values"], table["decimals"], table["decimal_mark"]),
                                 (answer["values"], answer["decimals"], answer["decimal_mark"]))
                # A search of the file sent is the command's search of the file.
                status, _, found = self.server.request(
                    "POST", "/api/find", {"file": sent(os.path.basename(path), data), **given, **named})
                self.assertEqual(status, 200, found)
                self.assertEqual(steady(found), steady(answer))

    def test_the_last_bytes_of_each_length(self):
        # 4, 5 and 6 bytes: base64 padded with two '=', one, and none; the last bytes are amounts.
        for data, target in [(b"-5\n5", "0"), (b"-5\n25", "20"), (b"-25\n25", "0")]:
            with self.subTest(data=data):
                status, _, answer = self.server.request("POST", "/api/find", {"file": sent("a.txt", data),
                                                                             "target": target})
                self.assertEqual((status, answer["values"], answer["status"]), (200, 2, "found"), answer)

    def test_what_is_refused(self):
        ledger = sent("ledger.csv", LEDGER.encode())
        rows = sent("long.csv", ("amount\n" + "1\n" * 41).encode())
        big = sent("big.csv", b"amount\n" + b"1000\n" * 20000)
        # (what, path, body, headers, status, field, words of the message, whether the table comes beside it)
        cases = [
            ("bytes that are not base64", "/api/read", {"file": {"name": "a.csv", "base64": "YW*j"}}, {}, 400, "file",
             'the character "*" at offset 2 is not base64', False),
            ("base64 cut short", "/api/read", {"file": {"name": "a.csv", "base64": "YWJj="}}, {}, 400, "file",
             "a multiple of 4 characters", False),
            ("a path, not the bytes", "/api/find", {"file": "/etc/passwd"}, {}, 400, "file",
             "opens no file of its own", False),
            ("no name", "/api/read", {"file": {"base64": "YWJj"}}, {}, 400, "file", '"name": "ledger.xlsx"', False),
            ("a name with a folder", "/api/read", {"file": {"name": "../a.csv", "base64": "YWJj"}}, {}, 400, "file",
             "is no file's name", False),
            ("an unknown key", "/api/read", {"file": {**ledger, "path": "x"}}, {}, 400, "file",
             'unknown key "path"', False),
            ("bytes of no format read", "/api/read", {"file": sent("scan.pdf", b"%PDF-1.7\n\x00\x00\x01\x02")}, {},
             415, "file", '"scan.pdf" is not a format that zeroset reads', False),
            ("a damaged workbook", "/api/read", {"file": sent("book.xlsx", b"PK\x03\x04not a zip")}, {}, 400,
             "file", "book.xlsx: a damaged zip archive", False),
            ("more rows than the server takes", "/api/read", {"file": rows}, {}, 413, "file", "at most 40 values",
             False),
            ("a file larger than a body", "/api/read", {"file": big}, {}, 413, None, "at most 64.0 KiB", False),
            ("a value that is not an amount", "/api/read",
             {"file": sent("a.csv", b"name;amount\nx;12,50\ny;abc\n"), "column": "amount"}, {}, 400, "file",
             'a.csv:3:3: column "amount": "abc" is not an amount', True),
            ("no column of amounts", "/api/read", {"file": sent("a.csv", b"name;date\nx;2024-01-02\n")}, {}, 400,
             "file", "--column is needed", True),
            ("an unknown column", "/api/read", {"file": ledger, "column": "total"}, {}, 400, "file",
             'no column named "total"', True),
            ("both inputs", "/api/read", {"file": ledger, "csv": LEDGER}, {}, 400, "csv", 'give "csv" or "file"',
             False),
            ("values, which need no reading", "/api/read", {"values": [1, 2]}, {}, 400, "values", "/api/read reads",
             False),
            ("not JSON", "/api/read", json.dumps({"file": ledger}).encode(), {"Content-Type": "text/csv"}, 415,
             "Content-Type", "application/json", False),
            ("another site", "/api/read", {"file": ledger}, {"Origin": "http://attacker.example"}, 403, "Origin",
             "another site", False),
            ("lines of unequal amounts", "/api/find", {"file": sent("v.txt", b"1 2\n-1\n")}, {}, 400, "file",
             "v.txt:2:3: 1 number on this line; line 1 has 2, and every line as many", False),
        ]
        for what, path, body, headers, status, field, words, with_table in cases:
            with self.subTest(what):
                got, response, answer = self.server.request("POST", path, body, headers)
                self.assertEqual(got, status, answer)
                self.assertEqual(answer["field"], field)
                self.assertIn(words, answer["error"])
                check_security_headers(self, response)
                if path == "/api/read" and got == 400:
                    self.assertEqual(answer["table"] is not None, with_table, answer)
        # Refused, the rows read are shown beside the message, the value column as named.
        _, _, refused = self.server.request("POST", "/api/read", cases[10][2])
        self.assertEqual([r["fields"] for r in refused["table"]["rows"]], [["x", "12,50"], ["y", "abc"]])
        self.assertEqual(refused["table"]["column"], 2)

    def test_the_marked_copy_is_the_commands(self):
        export = os.path.join(EXAMPLES, "ledger-export.csv")
        book = write_bytes(self.directory.name, "marks.xlsx", xlsx([("Ledger", [
            ["invoice", "amount"], ["A", ("n", "10")], ["B", ("n", "-4")], ["C", ("n", "6")], ["D", ("n", "-6")]])]))
        for path, args, kind, suffix in [
                (export, ["--column", "amount", "--target", "2.232,40", "--limit", "2"], "text/csv", ".csv"),
                (book, ["--column", "2", "--limit", "3"],
                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx")]:
            with self.subTest(os.path.basename(path)):
                mark = os.path.join(self.directory.name, "marked" + suffix)
                subprocess.run([ZEROSET, "find", path, *args, "--mark", mark], check=True, capture_output=True)
                answer = command_json([path, *args])
                with open(path, "rb") as f:
                    body = {"file": sent(os.path.basename(path), f.read()), "column": args[1],
                            "subsets": [s["indices"] for s in answer["subsets"]]}
                status, response, marked = self.server.request("POST", "/api/mark", body)
                self.assertEqual(status, 200, marked)
                self.assertTrue(response.getheader("Content-Type").startswith(kind))
                with open(mark, "rb") as f:
                    written = f.read()
                if suffix == ".xlsx":
                    # The same parts, but for the time it was made.
                    self.assertEqual(workbook_parts(marked), workbook_parts(written))
                else:
                    self.assertEqual(marked, written)
        ledger = sent("ledger.csv", LEDGER.encode())
        # (what, body, field, words)
        cases = [
            ("a plain list", {"file": sent("a.txt", b"1\n-1\n"), "subsets": [[0, 1]]}, "file", "no columns"),
            ("no subsets", {"file": ledger, "column": "amount"}, "subsets", "expected the indices"),
            ("an index beyond the values", {"file": ledger, "column": "amount", "subsets": [[0, 16]]}, "subsets",
             "subsets[0]: 16 is not the next index"),
            ("indices out of order", {"file": ledger, "column": "amount", "subsets": [[], [3, 1]]}, "subsets",
             "subsets[1]: 1 is not the next index"),
            ("an option the reader refuses", {"file": ledger, "column": "total", "subsets": []}, "file",
             'no column named "total"'),
        ]
        for what, body, field, words in cases:
            with self.subTest(what):
                status, _, answer = self.server.request("POST", "/api/mark", body)
                self.assertEqual(status, 400, answer)
                self.assertEqual(answer["field"], field)
                self.assertIn(words, answer["error"])


if __name__ == "__main__":
    unittest.main()
