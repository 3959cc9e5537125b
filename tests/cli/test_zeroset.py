#!/usr/bin/env python3
"""End-to-end tests of the zeroset command, through the real executable.

The executable comes from $ZEROSET; the shipped examples from $ZEROSET_EXAMPLES.
Run one group: test_zeroset.py TableTests (each group is one ctest test).
Expected answers come from a brute force here, or from small inputs checked by hand.
"""

import csv
import datetime
import html
import io
import itertools
import json
import os
import pty
import random
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

ZEROSET = os.environ.get("ZEROSET", "zeroset")
EXAMPLES = os.environ.get("ZEROSET_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
VERSION = os.environ.get("ZEROSET_VERSION", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def run(args, stdin=b"", cwd=None, timeout=120):
    p = subprocess.run([ZEROSET] + args, input=stdin, capture_output=True, cwd=cwd, timeout=timeout)
    return p.stdout.decode(), p.stderr.decode(), p.returncode


def brute_force(values, target, limit=1):
    """The `limit` numerically smallest nonempty subsets (as masks) adding up to target."""
    found = []
    for mask in range(1, 1 << len(values)):
        if sum(v for i, v in enumerate(values) if mask >> i & 1) == target:
            found.append(mask)
            if len(found) == limit:
                break
    return found


def hard_values(n, seed):
    """Values around +-2^55: no subset adds up to 0 by chance, so the search covers everything."""
    r = random.Random(seed)
    return [r.randint(-(2**55), 2**55) for _ in range(n)]


def write(directory, name, content):
    path = os.path.join(directory, name)
    with open(path, "w", newline="") as f:
        f.write(content)
    return path


def normalise(text):
    # How the search ran (engine split, threads, time) is the library's choice.
    return re.sub(r"^(Searched by|Stopped after) .*$", r"\1 <how>", text, flags=re.M)


LEDGER = """date,invoice,amount
2024-03-01,INV-1,312.40
2024-03-02,"INV-2, part",87.15
2024-03-04,INV-3,-312.4
2024-03-05,INV-4,"229.99"
"""

# name, file name (None: standard input), input, arguments ({f} is the file), stdout, stderr, status.
# stderr "re:..." is a regular expression that must match the whole of it.
CASES = [
    ("plain file, target 0", "a.txt", "5\n-3\n\n# a comment\n-2\n7\n", ["find", "{f}"],
     """The smallest subset of the 4 values that adds up to 0:
  line  value
     1      5
     2     -3
     5     -2
  sum 0, mask 7 (0x7)
Proven: no smaller subset of the 4 values adds up to 0.
It is the only subset that adds up to 0 (checked by searching for one more).
Searched by <how>
""", "", 0),
    ("CRLF, blanks, trailing comment", "a.txt", "  4 # rent\r\n\t-4\r\n", ["find", "{f}"],
     """The smallest subset of the 2 values that adds up to 0:
  line  value
     1      4
     2     -4
  sum 0, mask 3 (0x3)
Proven: no smaller subset of the 2 values adds up to 0.
It is the only subset that adds up to 0 (checked by searching for one more).
Searched by <how>
""", "", 0),
    ("standard input", None, "-5\n-4\n-3\n-2\n-1\n0\n1\n2\n3\n", ["find", "-"],
     """The smallest subset of the 9 values that adds up to 0:
  line  value
     6      0
  sum 0, mask 32 (0x20)
Proven: no smaller subset of the 9 values adds up to 0.
Not the only one: another subset also adds up to 0 (lines 5 and 7; --limit 2 shows it).
Searched by <how>
""", "", 0),
    ("CSV with labels, decimals and a target", "l.csv", LEDGER,
     ["find", "--target", "229.99", "--decimals", "2", "{f}", "--column", "amount", "--label", "invoice"],
     """The smallest subset of the 4 rows that adds up to 229.99:
  line  label   value
     5  INV-4  229.99
  sum 229.99, mask 8 (0x8)
Proven: no smaller subset of the 4 rows adds up to 229.99.
Not the only one: another subset also adds up to 229.99 (lines 2, 4 and 5; --limit 2 shows it).
Searched by <how>
""", "", 0),
    ("CSV by column number, quoted label with a comma", "l.csv", LEDGER,
     ["find", "--decimals", "2", "{f}", "--column", "3", "--label", "2", "--limit", "2"],
     """The only subset of the 4 rows that adds up to 0.00 (2 were asked for):
  line  label   value
     2  INV-1  312.40
     4  INV-3  -312.4
  sum 0.00, mask 5 (0x5)
Proven: every subset of the 4 rows was searched.
Searched by <how>
""", "", 0),
    ("CSV on standard input", None, "amount\n3\n-1\n-2\n", ["find", "--csv", "-"],
     """The smallest subset of the 3 rows that adds up to 0:
  line  value
     2      3
     3     -1
     4     -2
  sum 0, mask 7 (0x7)
Proven: no smaller subset of the 3 rows adds up to 0.
It is the only subset that adds up to 0 (checked by searching for one more).
Searched by <how>
""", "", 0),
    ("--limit, in order", "a.txt", "1\n2\n3\n4\n", ["find", "--target", "5", "--limit", "3", "{f}"],
     """The only 2 subsets of the 4 values that add up to 5 (3 were asked for):
#1
  line  value
     2      2
     3      3
  sum 5, mask 6 (0x6)
#2
  line  value
     1      1
     4      4
  sum 5, mask 9 (0x9)
Proven: every subset of the 4 values was searched.
Searched by <how>
""", "", 0),
    ("a target with no subset", "a.txt", "2\n4\n8\n", ["find", "--target", "7", "{f}"],
     """No subset of the 3 values adds up to 7.
Proven: every subset of the 3 values was searched.
Searched by <how>
""", "", 1),
    ("n = 0", "a.txt", "# nothing here\n", ["find", "{f}"],
     """No subset of the 0 values adds up to 0.
Proven: every subset of the 0 values was searched.
Searched by <how>
""", "{f}: no values were read\n", 1),
    ("--quiet prints nothing", "a.txt", "1\n-1\n", ["find", "-q", "{f}"], "", "", 0),
    # Every kind of bad input: one line on standard error, nothing on standard output, status 2.
    ("not a number", "a.txt", "1\n  12x\n", ["find", "{f}"], "",
     "{f}:2:5: \"12x\" is not an amount: unexpected 'x'\n", 2),
    # A first line of one value makes a list of one a line (several on it, components).
    ("two values on a line", "a.txt", "1\n2 3\n", ["find", "{f}"], "",
     "{f}:2:3: one value per line: unexpected text after the value\n", 2),
    ("decimals beyond --decimals 0", "a.txt", "1\n2.50\n", ["find", "--decimals", "0", "{f}"], "",
     "{f}:2:2: \"2.50\" is not an amount: it is not a whole number (--decimals D accepts D digits after the point)\n", 2),
    ("more decimals than allowed", "a.txt", "1.2551\n", ["find", "--decimals", "2", "{f}"], "",
     "{f}:1:5: \"1.2551\" is not an amount: it has 4 decimals, more than the 2 that --decimals allows\n", 2),
    ("an exponent", "a.txt", "1e5\n", ["find", "{f}"], "",
     "{f}:1:2: \"1e5\" is not an amount: it has an exponent (write the number in full)\n", 2),
    ("thousands separators out of step in a quoted CSV field", "l.csv", "amount\n\"12,50.00\"\n",
     ["find", "--decimals", "2", "{f}"],
     "", "{f}:2:1: column \"amount\": \"12,50.00\" is not an amount: thousands separators group 3 digits\n", 2),
    ("an empty CSV field", "l.csv", "a,b\n1,2\n3,\n", ["find", "{f}", "--column", "b", "--strict"], "",
     "{f}:3:3: column \"b\": no amount (--strict refuses a row without one)\n", 2),
    ("a value beyond 64 bits", "a.txt", "9223372036854775808\n", ["find", "{f}"], "",
     "{f}:1:1: \"9223372036854775808\" is not an amount: it does not fit a signed 64-bit integer\n", 2),
    ("an unknown CSV column", "l.csv", LEDGER, ["find", "{f}", "--column", "total"], "",
     "{f}:1:1: --column: no column named \"total\" in the header (\"date\", \"invoice\", \"amount\")\n", 2),
    ("a CSV without --column", "l.csv", LEDGER, ["find", "{f}"], "",
     "{f}:1:1: --column is needed: the header has 3 columns (\"date\", \"invoice\", \"amount\")\n", 2),
    ("a stray quote in CSV", "l.csv", "a\n1\n2\"3\n", ["find", "{f}"], "",
     "{f}:3:2: malformed CSV: a quote inside an unquoted field, or text after a closing quote\n", 2),
    ("a quoted CSV field never closed", "l.csv", "a\n1\n\"2\n", ["find", "{f}"], "",
     "{f}:3:1: a quoted field that is never closed\n", 2),
    ("a short CSV row", "l.csv", "a,b\n1\n", ["find", "{f}", "--column", "b"], "",
     "{f}:2:1: this row has 1 field; column 2 (\"b\") is missing\n", 2),
    ("an empty CSV", "l.csv", "", ["find", "{f}"], "", "{f}:1:1: no header row: a CSV input starts with the names of its columns\n", 2),
    ("a missing file", None, "", ["find", "no-such-file.txt"], "",
     "no-such-file.txt: cannot read: No such file or directory\n", 2),
    ("a directory", None, "", ["find", "."], "", ".: cannot read: Is a directory\n", 2),
    ("too many values for every engine", "a.txt", "".join(f"{v}\n" for v in hard_values(100, 1)), ["find", "{f}"], "",
     r"re:{f}: [^\n]*\n", 2),
    ("mitm with more than 64 values", "a.txt", "1\n" * 65, ["find", "--engine", "mitm", "{f}"], "",
     r"re:zeroset find: [^\n]*64[^\n]*\n", 2),
    ("a bad target", "a.txt", "1\n", ["find", "--target", "1.5", "{f}"], "",
     "zeroset find: --target: \"1.5\" has 1 decimal and the values at most 0, so no subset adds up to it"
     " (--decimals 1 searches all the same)\n", 2),
    ("a target finer than --decimals", "a.txt", "1\n", ["find", "--decimals", "0", "--target", "1.5", "{f}"], "",
     "zeroset find: --target: \"1.5\" is not an amount: it is not a whole number (--decimals D accepts D digits after the point)\n", 2),
    ("--label without CSV", "a.txt", "1\n", ["find", "--label", "x", "{f}"], "",
     "zeroset find: --label needs a ledger (--csv, a file name ending in .csv or .tsv, or a workbook)\n", 2),
    ("an unknown engine", "a.txt", "1\n", ["find", "--engine", "fast", "{f}"], "", r"re:zeroset find: [^\n]*fast[^\n]*\n", 2),
    ("an unknown option", "a.txt", "1\n", ["find", "--colour", "{f}"], "", r"re:zeroset find: [^\n]*--colour[^\n]*\n", 2),
    ("a bad shard", "a.txt", "1\n", ["find", "--shard", "4/3", "{f}"], "",
     "zeroset find: --shard 4/3: the part I must be 1 .. N\n", 2),
    ("a bad memory size", "a.txt", "1\n", ["find", "--memory", "4X", "{f}"], "",
     "zeroset find: --memory 4X: unknown unit \"4X\" (K, M, G or T: powers of 1024)\n".replace('"4X"', '"X"'), 2),
    ("a negative thread count", "a.txt", "1\n", ["find", "--threads", "-1", "{f}"], "", r"re:zeroset find: [^\n]*\n", 2),
    ("--record without --shard", "a.txt", "1\n", ["find", "--record", "r.json", "{f}"], "",
     "zeroset find: --record goes with --shard I/N\n", 2),
    ("an unknown command", None, "", ["search"], "",
     "zeroset: unknown command \"search\" (the commands are find, merge, reconcile and serve; see zeroset --help)\n", 2),
    ("merge without records", None, "", ["merge"], "", r"re:zeroset merge: [^\n]*\n", 2),
]


def check_cases(test, cases):
    """Runs each case of a table like CASES in a fresh directory and compares all three results."""
    with tempfile.TemporaryDirectory() as d:
        for name, file_name, content, args, stdout, stderr, status in cases:
            with test.subTest(name):
                path = write(d, file_name, content) if file_name else ""
                argv = [a.replace("{f}", path) for a in args]
                data = content if isinstance(content, bytes) else content.encode()
                out, err, code = run(argv, stdin=data if file_name is None else b"", cwd=d)
                test.assertEqual(normalise(out), stdout, f"stdout of {argv}")
                expected_err = stderr.replace("{f}", path)
                if expected_err.startswith("re:"):
                    test.assertRegex(err, "^" + expected_err[3:].replace(re.escape(path), path) + "$")
                else:
                    test.assertEqual(err, expected_err, f"stderr of {argv}")
                test.assertEqual(code, status, f"status of {argv}: {err}")


class TableTests(unittest.TestCase):
    def test_cases(self):
        check_cases(self, CASES)

    def test_version_and_help(self):
        out, err, code = run(["--version"])
        self.assertEqual((err, code), ("", 0))
        self.assertRegex(out, r"^zeroset \d+\.\d+\.\d+\n$")
        if VERSION:
            self.assertEqual(out, f"zeroset {VERSION}\n")
        self.assertEqual(run(["find", "--version"])[0], out)
        out, err, code = run(["find", "--help"])
        self.assertEqual((err, code), ("", 0))
        for option in ("--target", "--decimals", "--csv", "--column", "--label", "--engine", "--threads", "--memory",
                       "--limit", "--time-limit", "--json", "--quiet", "--plan", "--resume-from", "--shard"):
            self.assertIn(option, out)
        self.assertIn("Examples:", out)

    def test_shipped_examples(self):
        out, err, code = run(["find", "--target", "1250.00", "--decimals", "2", "--csv",
                              os.path.join(EXAMPLES, "ledger.csv"), "--column", "amount", "--label", "invoice",
                              "--json"])
        self.assertEqual((err, code), ("", 0))
        answer = json.loads(out)
        with open(os.path.join(EXAMPLES, "ledger.csv")) as f:
            amounts = [round(float(line.rsplit(",", 1)[1]) * 100) for line in f.readlines()[1:]]
        self.assertEqual([int(s["mask"]) for s in answer["subsets"]], brute_force(amounts, 125000))
        out, err, code = run(["find", "--json", os.path.join(EXAMPLES, "amounts.txt")])
        with open(os.path.join(EXAMPLES, "amounts.txt")) as f:
            values = [int(line) for line in f if line.strip() and not line.startswith("#")]
        self.assertEqual([int(s["mask"]) for s in json.loads(out)["subsets"]], brute_force(values, 0))


SEE = " (see zeroset find --help)\n"
NONE_OF_0 = """No subset of the 0 values adds up to 0.
Proven: every subset of the 0 values was searched.
Searched by <how>
"""
SECONDS = "expected a number of seconds greater than 0 and at most 1000000000 (about 31 years)"

# What the command says when something is wrong, in its own words: the same
# columns as CASES.
MESSAGE_CASES = [
    # The option parser's situations.
    ("a second input file", "a.txt", "1\n", ["find", "{f}", "b.txt"], "",
     'zeroset find: unexpected argument "b.txt": FILE|- is given already, as "{f}"' + SEE, 2),
    ("an option given twice", "a.txt", "1\n", ["find", "--target", "1", "--target", "2", "{f}"], "",
     "zeroset find: --target is given 2 times; give it once" + SEE, 2),
    ("a mistyped option, its value left over", "a.txt", "1\n", ["find", "{f}", "--targt", "3"], "",
     'zeroset find: unknown option "--targt"; did you mean --target?' + SEE, 2),
    ("two letters swapped, with =", "a.txt", "1\n", ["find", "--thraeds=2", "{f}"], "",
     'zeroset find: unknown option "--thraeds"; did you mean --threads?' + SEE, 2),
    ("an option without its value", "a.txt", "1\n", ["find", "{f}", "--target"], "",
     "zeroset find: --target needs a value (AMOUNT)" + SEE, 2),
    ("a flag given a value", "a.txt", "1\n", ["find", "--csv=maybe", "{f}"], "",
     "zeroset find: --csv is a flag: it takes no value" + SEE, 2),
    ("merge: a mistyped option before the missing records", None, "", ["merge", "--jsn"], "",
     'zeroset merge: unknown option "--jsn"; did you mean --json? (see zeroset merge --help)\n', 2),
    ("merge without records", None, "", ["merge"], "",
     "zeroset merge: missing RECORD...: the records of all N shards (see zeroset merge --help)\n", 2),
    ("a time limit of 0", "a.txt", "1\n", ["find", "--time-limit", "0", "{f}"], "",
     f'zeroset find: --time-limit: {SECONDS}, not "0"' + SEE, 2),
    # Durations beyond the clocks' range are refused, not converted.
    ("a time limit of 1e10 s", "a.txt", "1\n", ["find", "--time-limit", "1e10", "{f}"], "",
     f'zeroset find: --time-limit: {SECONDS}, not "1e10"' + SEE, 2),
    ("a time limit that is not a number", "a.txt", "1\n", ["find", "--time-limit", "nan", "{f}"], "",
     f'zeroset find: --time-limit: {SECONDS}, not "nan"' + SEE, 2),
    ("checkpoints 1e300 s apart", "a.txt", "1\n",
     ["find", "--checkpoint", "c.json", "--checkpoint-every", "1e300", "{f}"], "",
     f'zeroset find: --checkpoint-every: {SECONDS}, not "1e300"' + SEE, 2),
    ("a negative limit", "a.txt", "1\n", ["find", "--limit", "-1", "{f}"], "",
     'zeroset find: --limit: expected a number of subsets from 1 to 1000000, not "-1"' + SEE, 2),
    # The library's bounds, in its words.
    ("100000 threads", "a.txt", "1\n", ["find", "--threads", "100000", "{f}"], "",
     "zeroset find: threads must be 0 (every hardware thread) to 1024, not 100000\n", 2),
    ("a limit past the library's", "a.txt", "1\n", ["find", "--limit", "2000000", "{f}"], "",
     "zeroset find: limit must be 1 to 1000000, not 2000000\n", 2),
    ("--resume-from past the end", "a.txt", "1\n-1\n", ["find", "--resume-from", "5", "{f}"], "",
     "zeroset find: the resume point 5 lies past the end of the space, whose last mask is 3\n", 2),
    ("--resume-from past a shard's end", "a.txt", "1\n-1\n",
     ["find", "--shard", "1/2", "--record", "r.json", "--resume-from", "4", "{f}"], "",
     "zeroset find: the resume point 4 lies past the end of the shard's range, whose last mask is 2\n", 2),
    # Characters as they are; control and bytes that are not UTF-8 as \xHH.
    ("UTF-8 in an amount", None, "1\n12\u00e9\n", ["find", "-"], "",
     '<stdin>:2:3: "12\u00e9" is not an amount: unexpected \'\u00e9\'\n', 2),
    ("bytes that are not UTF-8 in an amount", None, b"1\n12\xe9\n", ["find", "--encoding", "utf-8", "-"], "",
     '<stdin>:2:3: "12\\xe9" is not an amount: unexpected byte \\xe9\n', 2),
    ("a fault in text read as Windows-1252", None, b"1\n12\xe9\n", ["find", "-"], "",
     '<stdin>:2:3: "12\u00e9" is not an amount: unexpected \'\u00e9\' (the text read as Windows-1252; --encoding '
     'names another)\n', 2),
    ("UTF-8 in a header", None, "montant\u00e9\n1\n", ["find", "--csv", "--column", "x", "-"], "",
     '<stdin>:1:1: --column: no column named "x" in the header ("montant\u00e9")\n', 2),
    # No values: proven none, said.
    ("an empty file", "a.txt", "", ["find", "{f}"], NONE_OF_0, "{f}: no values were read\n", 1),
    ("a CSV with only its header", "l.csv", "amount\n", ["find", "{f}"], NONE_OF_0.replace("values", "rows"), "{f}: no values were read\n", 1),
    # Sums past 64 bits are exact: one modulo 2^64 is no answer, and partial
    # sums may pass 64 bits on the way to one.
    ("sums at the edge of 64 bits", "a.txt", "9223372036854775807\n-9223372036854775807\n", ["find", "-q", "{f}"],
     "", "", 0),
    ("the positive values past 2^63 - 1", "a.txt", "9223372036854775807\n\n# more\n1\n",
     ["find", "--target", "-9223372036854775808", "{f}"],
     """No subset of the 2 values adds up to -9223372036854775808.
Proven: every subset of the 2 values was searched.
Searched by <how>
""", "", 1),
    ("sums past 64 bits on the way", "a.txt", "4611686018427387904\n4611686018427387904\n-1\n",
     ["find", "--target", "9223372036854775807", "{f}"],
     """The smallest subset of the 3 values that adds up to 9223372036854775807:
  line                value
     1  4611686018427387904
     2  4611686018427387904
     3                   -1
  sum 9223372036854775807, mask 7 (0x7)
Proven: no smaller subset of the 3 values adds up to 9223372036854775807.
It is the only subset that adds up to 9223372036854775807 (checked by searching for one more).
Searched by <how>
""", "", 0),
    ("the same in CSV, fewest first", "l.csv",
     "amount\n9223372036854775807\n9223372036854775807\n-9223372036854775808\n1\n",
     ["find", "--fewest", "--limit", "3", "--target", "9223372036854775807", "{f}"],
     """The first 3 subsets of the 4 rows, fewest rows first, that add up to 9223372036854775807:
#1
  line                value
     2  9223372036854775807
  sum 9223372036854775807, mask 1 (0x1)
#2
  line                value
     3  9223372036854775807
  sum 9223372036854775807, mask 2 (0x2)
#3
  line                 value
     2   9223372036854775807
     3   9223372036854775807
     4  -9223372036854775808
     5                     1
  sum 9223372036854775807, mask 15 (0xf)
Proven: these are the first 3, fewest rows first and the smallest first among as many.
They are the only subsets that add up to 9223372036854775807 (checked by searching for one more).
Searched by <how>
""", "", 0),
]


# Runs a command, its output and standard error passed on, and prints its
# status and its peak resident memory in KiB.
MEASURED = """import resource, subprocess, sys
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
"""


class MessagesTests(unittest.TestCase):
    def test_cases(self):
        check_cases(self, MESSAGE_CASES)

    def test_a_long_line_is_quoted_in_part_and_refused_in_little_memory(self):
        size = 20 << 20
        long_value = "1" * size + "x"
        cases = [("plain text", "v.txt", f"1\n{long_value}\n", []),
                 ("a value field", "l.csv", f"amount,ref\n1,a\n{long_value},b\n", ["--column", "amount"]),
                 ("a target", "v.txt", "1\n-1\n", ["--target", "1" * (100 << 10) + "x"])]
        with tempfile.TemporaryDirectory() as d:
            for name, file_name, content, args in cases:
                with self.subTest(name):
                    path = write(d, file_name, content)
                    # A child's peak counts what it shares of its parent when
                    # forked: a small Python process of its own runs it.
                    peak = subprocess.run([sys.executable, "-c", MEASURED, ZEROSET, "find", *args, path],
                                          capture_output=True, timeout=120)
                    message = peak.stderr.decode()
                    status, kib = map(int, peak.stdout.split())
                    self.assertEqual(status, 2, message[:300])
                    self.assertLess(len(message), 300, message[:300])
                    self.assertRegex(message, r'"1{60}\.\.\.1{19}x" \(\d+ bytes\) is not an amount: longer than any '
                                              r"amount \(at most 1024 bytes\)\n$")
                    # The input, and not many copies of it.
                    self.assertLess(kib * 1024, 4 * size, "peak memory")

    def test_help_says_which_durations_are_refused(self):
        out, err, code = run(["find", "--help"])
        self.assertEqual((err, code), ("", 0))
        for option in ("--time-limit", "--checkpoint-every"):
            line = next(l for l in out.splitlines() if l.strip().startswith(option + " "))
            self.assertIn("longer than 10^9 s is refused", line)


class JsonTests(unittest.TestCase):
    def check(self, values, target, limit, engine, d):
        path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
        out, err, code = run(["find", "--json", "--engine", engine, "--limit", str(limit), "--target", str(target),
                              "--threads", "2", path])
        expected = brute_force(values, target, limit)
        self.assertEqual(err, "" if values else f"{path}: no values were read\n")
        self.assertEqual(code, 0 if expected else 1)
        j = json.loads(out)
        self.assertEqual(j["zeroset"], 6)
        self.assertEqual(j["status"], "found" if expected else "none")
        self.assertIs(j["proven"], True)
        self.assertEqual((j["values"], j["target"], j["limit"], j["decimals"]), (len(values), target, limit, 0))
        self.assertEqual(j["input"], path)
        self.assertEqual(j["shard"], {"part": 1, "of": 1})
        self.assertEqual(j["space"], {"first": "1", "last": str((1 << len(values)) - 1)})
        self.assertEqual(j["proven_below"], str(1 << len(values)))
        self.assertEqual(j["engine"], j["plan"]["engine"])
        if engine != "auto":
            self.assertEqual(j["engine"], engine)
        self.assertEqual([int(s["mask"]) for s in j["subsets"]], expected)
        for s in j["subsets"]:
            mask = int(s["mask"])
            self.assertEqual(s["mask_hex"], hex(mask))
            self.assertEqual(s["indices"], [i for i in range(len(values)) if mask >> i & 1])
            self.assertEqual(s["sum"], target)
            self.assertEqual(s["sum_text"], str(target))
            self.assertEqual([(r["index"], r["line"], r["text"], r["value"], r["label"]) for r in s["rows"]],
                             [(i, i + 1, str(values[i]), values[i], None) for i in s["indices"]])
        return j

    def test_random_arrays_against_brute_force(self):
        r = random.Random(2024)
        with tempfile.TemporaryDirectory() as d:
            for trial in range(36):
                n = r.randint(0, 14)
                span = r.choice([3, 20, 1000])
                values = [r.randint(-span, span) for _ in range(n)]
                target = r.choice([0, 0, r.randint(-span, span)])
                engine = ["auto", "mitm", "dp"][trial % 3]
                with self.subTest(values=values, target=target, engine=engine):
                    self.check(values, target, r.choice([1, 1, 3]), engine, d)

    def test_values_near_the_limits_against_brute_force(self):
        """Sums past 64 bits: Python's integers are exact, and a target that only a sum modulo 2^64 reaches is none."""
        r = random.Random(63)
        near = [2**63 - 1, -(2**63), 2**63 - 5, -(2**63) + 3, 2**62, -(2**62), 2**62 + 1, 1, -1, 2, 0]
        with tempfile.TemporaryDirectory() as d:
            for trial in range(24):
                values = [r.choice(near) for _ in range(r.randint(2, 14))]
                picked = [v for v in values if r.random() < 0.5] or values[:1]
                wrapped = (sum(picked) + 2**63) % 2**64 - 2**63
                target = r.choice([0, wrapped, 2**63 - 1, -(2**63)])
                engine = ["auto", "mitm"][trial % 2]
                with self.subTest(values=values, target=target, engine=engine):
                    self.check(values, target, r.choice([1, 3]), engine, d)

    def test_fingerprint_names_the_question(self):
        with tempfile.TemporaryDirectory() as d:
            a = self.check([3, -1, -2, 5], 0, 1, "auto", d)["fingerprint"]
            self.assertEqual(a, self.check([3, -1, -2, 5], 0, 1, "mitm", d)["fingerprint"])
            self.assertNotEqual(a, self.check([3, -1, -2, 5], 5, 1, "auto", d)["fingerprint"])
            self.assertNotEqual(a, self.check([-1, 3, -2, 5], 0, 1, "auto", d)["fingerprint"])

    def test_csv_decimals_and_labels(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", LEDGER)
            out, err, code = run(["find", "--json", "--decimals", "2", "--column", "amount", "--label", "invoice",
                                  "--limit", "5", path])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertEqual((j["decimals"], j["target"], j["target_text"]), (2, 0, "0.00"))
            self.assertEqual(len(j["subsets"]), 1)
            s = j["subsets"][0]
            self.assertEqual((s["mask"], s["sum"], s["sum_text"]), ("5", 0, "0.00"))
            self.assertEqual([(r["line"], r["label"], r["text"], r["value"]) for r in s["rows"]],
                             [(2, "INV-1", "312.40", 31240), (4, "INV-3", "-312.4", -31240)])

    def test_another_subset_is_said_as_the_text_says_it(self):
        ledger = os.path.join(EXAMPLES, "ledger.csv")
        late = hard_values(60, 7)
        late[1] = -late[0]  # mask 3: found at once, where another could take hours
        with tempfile.TemporaryDirectory() as d:
            pairs = write(d, "p.txt", "5\n-5\n3\n-3\n")
            hard = write(d, "h.txt", "".join(f"{v}\n" for v in late))
            # The arguments, what the JSON says of another subset, and the
            # sentence of the text that says it (None: no sentence does).
            cases = [([pairs], "another", "Not the only one: another subset also adds up"),
                     (["--target", "1250.00", "--column", "amount", ledger], "only", "It is the only subset"),
                     (["--engine", "mitm", "--memory", "1M", hard], "not_checked",
                      "Whether another subset adds up was not checked: "),
                     (["--limit", "1000000", "--target", "1250.00", "--column", "amount", ledger], None, None),
                     (["--count", pairs], None, None),
                     (["--limit", "3", "--target", "1250.00", "--column", "amount", ledger], None, None)]
            for args, said, sentence in cases:
                with self.subTest(args=args):
                    text, err, code = run(["find", *args])
                    self.assertEqual((err, code), ("", 0))
                    out, _, _ = run(["find", "--json", *args])
                    another = json.loads(out)["another"]
                    self.assertEqual(another["said"], said)
                    for words in ("Not the only", "It is the only subset", "They are the only", "not checked"):
                        self.assertEqual(words in text, sentence is not None and words in sentence, text)
                    if sentence:
                        self.assertIn(sentence, text)
                    if said == "not_checked":
                        self.assertIn(f"was not checked: {another['why_not']}.\n", text)
                    else:
                        self.assertIsNone(another["why_not"])

    def test_another_subset_keeps_to_the_memory_planned(self):
        # dp keeps checkpoint rows for two subsets (22.2 MiB here) and the
        # whole table for three (130.6 MiB): a budget between them runs two
        # and leaves the third unchecked; --limit 3 is refused by the plan.
        values = random.Random(7).choices(range(1, 100001), k=300)
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            common = ["find", "--json", "--engine", "dp", "--threads", "2", "--memory", "64M",
                      "--target", str(sum(values) // 2), path]
            out, err, code = run(common + ["--limit", "2"])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertEqual((j["status"], len(j["subsets"])), ("found", 2))
            self.assertLessEqual(j["peak_table_bytes"], 64 << 20)
            self.assertEqual(j["another"]["said"], "not_checked")
            self.assertIn("beyond the memory budget", j["another"]["why_not"])
            # Within a budget that holds the whole table, the third is looked for.
            out, err, code = run([*common[:7], "256M", *common[8:], "--limit", "2"])
            self.assertEqual((err, code), ("", 0))
            self.assertIn(json.loads(out)["another"]["said"], ("another", "only"))
            out, err, code = run(common + ["--limit", "3"])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("beyond the memory budget of 64.0 MiB", err)
            out, err, code = run(["find", "--plan", *common[1:], "--limit", "3"])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("beyond the memory budget of 64.0 MiB", err)

    def test_plan(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "h.txt", "".join(f"{v}\n" for v in hard_values(40, 7)))
            # The meet in the middle's plan (auto takes the quarters here).
            out, err, code = run(["find", "--plan", "--engine", "mitm", "--threads", "2", path], timeout=10)
            self.assertEqual((err, code), ("", 0))
            self.assertRegex(out, r"^Plan for 40 values, target 0 \(no search was run\):\n  engine     mitm: the low \d+ "
                                  r"values tabled, the high \d+ enumerated\n  threads    2\n  memory     .* of tables\n"
                                  r"  work       .* sums\n  estimate   .* on this machine\n  masks      1 \.\. 1099511627775\n$")
            out, err, code = run(["find", "--plan", "--json", "--engine", "mitm", "--memory", "64M", path])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertNotIn("subsets", j)
            self.assertEqual((j["values"], j["memory_budget"]), (40, 64 << 20))
            p = j["plan"]
            self.assertEqual(p["engine"], "mitm")
            self.assertEqual(p["low_bits"] + p["high_bits"], 40)
            self.assertLessEqual(p["table_bytes"], 64 << 20)
            self.assertGreater(p["estimated_seconds"], 0)
            # Many small values: only the bitset engine takes them.
            path = write(d, "s.txt", "".join(f"{v}\n" for v in random.Random(3).choices(range(-9, 10), k=300)))
            self.assertEqual(json.loads(run(["find", "--plan", "--json", path])[0])["plan"]["engine"], "dp")
            out, err, code = run(["find", "--plan", "--engine", "mitm", path])
            self.assertEqual((out, code), ("", 2))


def hard_search(d, n):
    """No subset of n values near +-2^55 adds up to 0: the whole space is searched."""
    return write(d, f"hard{n}.txt", "".join(f"{v}\n" for v in hard_values(n, n)))


def endless_search(d):
    """A search that no machine finishes: no subset of 64 values near +-2^55 adds up to 0, and within
    ENDLESS's 4 MiB the meet in the middle tables 18 values and enumerates 2^46 high masks (7e13 sums)."""
    return hard_search(d, 64)


ENDLESS = ["--threads", "2", "--memory", "4M"]
PROGRESS_LINE = re.compile(r"\r *(\d+\.\d)% searched, ([\d.]+) [kMGTP]?masks/s")


def on_terminal(args, stop_at=None, sig=signal.SIGINT):
    """Runs with standard error on a pseudo-terminal; returns stdout, what the terminal got, status, and the
    seconds from the stop to the end. With stop_at (a percentage), `sig` goes on the first progress line that
    shows at least that much searched and some of the space covered: a stop on a report, never on a guess."""
    master, slave = pty.openpty()
    p = subprocess.Popen([ZEROSET] + args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    seen = b""
    sent = None
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal closed
            break
        if not chunk:
            break
        seen += chunk
        if stop_at is not None and sent is None and any(
                float(percent) >= stop_at and float(rate) > 0
                for percent, rate in PROGRESS_LINE.findall(seen.decode(errors="replace"))):
            p.send_signal(sig)
            sent = time.monotonic()
    out = p.stdout.read().decode()
    p.stdout.close()
    code = p.wait(timeout=60)
    ended = time.monotonic()
    os.close(master)
    if stop_at is not None and sent is None:
        raise AssertionError(f"the search ended (status {code}) before its progress showed {stop_at}%: {out}"
                             f"{seen.decode(errors='replace')}")
    return out, seen.decode(errors="replace"), code, None if sent is None else ended - sent


class ProgressTests(unittest.TestCase):
    def test_drawn_in_place_on_a_terminal(self):
        with tempfile.TemporaryDirectory() as d:
            args = ["find", "--time-limit", "3"] + ENDLESS + [endless_search(d)]
            out, terminal, code, _ = on_terminal(args)
            self.assertEqual(code, 3)
            self.assertIn("Stopped after", out)
            lines = re.findall(r"\r *(\d+\.\d)% searched, [\d.]+ [kMGTP]?masks/s, about [^\r\x1b]* left\x1b\[K", terminal)
            self.assertGreaterEqual(len(lines), 2, repr(terminal))
            self.assertNotIn("\n", terminal.replace("\r\n", ""), "the line never scrolls")
            self.assertTrue(terminal.endswith("\r\x1b[K"), "the line is erased at the end")

    def test_never_on_a_pipe_nor_with_quiet_or_json(self):
        with tempfile.TemporaryDirectory() as d:
            path = endless_search(d)
            out, err, code = run(["find", "--time-limit", "1"] + ENDLESS + [path])
            self.assertEqual((err, code), ("", 3))
            for option in ("--quiet", "--json"):
                out, terminal, code, _ = on_terminal(["find", option, "--time-limit", "1"] + ENDLESS + [path])
                self.assertEqual((terminal, code), ("", 3), option)

    def test_not_for_a_short_search(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "short.txt", "".join(f"{v}\n" for v in hard_values(30, 52)))
            out, terminal, code, _ = on_terminal(["find", "--threads", "2", path])
            self.assertEqual((terminal, code), ("", 1))


def one_late_answer(seed):
    """43 values whose one answer holds the last: past the middle of the space, so a stop on the first
    progress report of a search in a small table (minutes unoptimised) always comes before it."""
    values = hard_values(42, seed)
    values.append(-(values[3] + values[17] + values[40]))
    return values


# A table of 512 entries: the same masks in the same order as a larger table, far more slowly.
SMALL_TABLE = ["--memory", "16K", "--engine", "mitm"]


class InterruptTests(unittest.TestCase):
    def test_sigint_and_sigterm_stop_a_search_and_say_how_far_it_proved(self):
        with tempfile.TemporaryDirectory() as d:
            path = endless_search(d)
            for sig in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(sig.name):
                    out, terminal, code, latency = on_terminal(["find"] + ENDLESS + [path], stop_at=0, sig=sig)
                    print(f"stop latency after {sig.name}: {latency * 1000:.0f} ms", file=sys.stderr)
                    self.assertEqual(code, 3, out + terminal)
                    self.assertTrue(terminal.endswith("\r\x1b[K"), "the progress line is erased")
                    stopped = re.match(r"Stopped after .*, before the answer was proven\.\nSearched completely: masks 1 "
                                       r"\.\. (\d+) \(0x([0-9a-f]+)\)\.\nTo continue, add: --resume-from (\d+)\n", out)
                    self.assertIsNotNone(stopped, out)
                    last, hexadecimal, resume = stopped.groups()
                    self.assertEqual((int(hexadecimal, 16), int(resume)), (int(last), int(last) + 1))
                    self.assertGreater(int(last), 1, "the progress showed some of the space covered")

    def test_time_limit(self):
        with tempfile.TemporaryDirectory() as d:
            path = endless_search(d)
            plan = json.loads(run(["find", "--plan", "--json"] + ENDLESS + [path])[0])["plan"]
            self.assertGreaterEqual(plan["work"], 2**45, "the premise: no machine finishes it")
            out, err, code = run(["find", "--json", "--time-limit", "0.5"] + ENDLESS + [path])
            self.assertEqual((err, code), ("", 3))
            j = json.loads(out)
            self.assertEqual((j["status"], j["proven"], j["subsets"]), ("stopped", False, []))
            self.assertGreaterEqual(int(j["proven_below"]), 1)

    def test_resumed_gives_the_uninterrupted_answer(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in one_late_answer(43)))
            args = ["find", "--threads", "2", path]
            whole_out, err, code = run(args + ["--json", "--memory", "16M"])
            self.assertEqual((err, code), ("", 0))
            whole = json.loads(whole_out)
            self.assertEqual([s["indices"] for s in whole["subsets"]], [[3, 17, 40, 42]])
            out, terminal, code, _ = on_terminal(args + SMALL_TABLE, stop_at=0)
            self.assertEqual(code, 3, out)
            resume = re.search(r"^To continue, add: --resume-from (\d+)$", out, re.M).group(1)
            self.assertGreater(int(resume), 1)
            self.assertLess(int(resume), int(whole["subsets"][0]["mask"]))
            out, err, code = run(args + ["--json", "--memory", "16M", "--resume-from", resume])
            self.assertEqual((err, code), ("", 0))
            resumed = json.loads(out)
            self.assertEqual(resumed["searched_from"], resume)
            self.assertEqual(resumed["subsets"], whole["subsets"])
            self.assertEqual(resumed["status"], "found")

    def test_checkpoint_after_sigint_continues_to_the_uninterrupted_answer(self):
        # As above, the restart found by the checkpoint file instead of by hand,
        # with --limit 2: the first subset, found before the stop, is kept.
        values = one_late_answer(44)
        values[2] = -values[1]  # mask 6
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            checkpoint = os.path.join(d, "v.ckpt")
            # The meet in the middle, whose checkpoints settle ranges of masks
            # (auto would take the quarters).
            args = ["find", "--limit", "2", "--threads", "2", "--engine", "mitm", path]
            whole_out, err, code = run(args + ["--json", "--memory", "16M"])
            self.assertEqual((err, code), ("", 0))
            whole = json.loads(whole_out)
            self.assertEqual([s["indices"] for s in whole["subsets"]], [[1, 2], [3, 17, 40, 42]])
            with_file = args + ["--checkpoint", checkpoint, "--checkpoint-every", "0.2"]
            # Progress comes as ranges of the space settle, each about a
            # sixteenth of it in a table of 16K entries: the stop comes after
            # the first or second, of sixteen, whatever the machine.
            out, terminal, code, _ = on_terminal(with_file + ["--memory", "256K"], stop_at=0)
            self.assertEqual(code, 3, out)
            with open(checkpoint) as f:
                saved = json.load(f)
            self.assertFalse(saved["complete"])
            self.assertEqual(saved["subsets"][0]["mask"], "6")
            self.assertLess(int(saved["proven_below"]), int(whole["subsets"][1]["mask"]))
            # The rest with the larger table: the checkpoint holds masks, whatever the table.
            out, err, code = run(with_file + ["--json", "--memory", "16M"])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(json.loads(out)["subsets"], whole["subsets"])
            with open(checkpoint) as f:
                self.assertTrue(json.load(f)["complete"])


class ShardsTests(unittest.TestCase):
    def shards(self, d, path, parts, extra=(), prefix="rec"):
        """Runs every shard under GNU parallel; returns the record paths."""
        subprocess.run(["parallel", "--will-cite", "--halt", "never", ZEROSET, "find", "--quiet", *extra,
                        "--shard", "{}/" + str(parts), "--record", os.path.join(d, prefix + "-{}.json"), path,
                        ":::", *map(str, range(1, parts + 1))], check=False, capture_output=True, timeout=120)
        records = [os.path.join(d, f"{prefix}-{k}.json") for k in range(1, parts + 1)]
        for r in records:
            self.assertTrue(os.path.exists(r), r)
        return records

    def test_merged_shards_give_the_unsharded_answer(self):
        r = random.Random(77)
        values = [r.randint(-60, 60) for _ in range(18)]
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            for parts, target, limit in ((5, 7, 4), (3, 0, 1), (7, 9999, 2)):
                with self.subTest(parts=parts, target=target, limit=limit):
                    extra = ["--target", str(target), "--limit", str(limit), "--threads", "1"]
                    whole, err, code = run(["find", "--json", *extra, path])
                    whole = json.loads(whole)
                    self.assertEqual([int(s["mask"]) for s in whole["subsets"]], brute_force(values, target, limit))
                    records = self.shards(d, path, parts, extra, prefix=f"t{target}")
                    out, err, merged_code = run(["merge", "--json", *reversed(records)])
                    self.assertEqual((err, merged_code), ("", code))
                    merged = json.loads(out)
                    self.assertEqual(merged["subsets"], whole["subsets"])
                    self.assertEqual((merged["status"], merged["proven"]), (whole["status"], True))
                    self.assertEqual(merged["records"], parts)
                    out, err, text_code = run(["merge", *records])
                    self.assertEqual(text_code, code)
                    self.assertIn(f"Merged from {parts} records.", out)
            self.assertEqual([f for f in os.listdir(d) if ".tmp" in f], [], "no temporary record is left")

    def test_missing_or_foreign_records_are_refused(self):
        values = hard_values(20, 5)
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            records = self.shards(d, path, 4)
            out, err, code = run(["merge", records[0], records[1], records[3]])
            self.assertEqual((out, code), ("", 2))
            self.assertEqual(err, "zeroset merge: the records of shard(s) 3 of 4 are missing; every shard must be given\n")
            foreign = self.shards(d, path, 4, ["--target", "1"], prefix="foreign")
            out, err, code = run(["merge", records[0], records[1], foreign[2], records[3]])
            self.assertEqual((out, code), ("", 2))
            self.assertTrue(err.startswith(foreign[2] + ": another input or target"), err)
            self.assertEqual(err.count("\n"), 1)
            out, err, code = run(["merge", *records, records[2]])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("shard 3 of 4 was given twice", err)
            broken = write(d, "broken.json", '{"zeroset": 1,\n "input": }\n')
            out, err, code = run(["merge", broken])
            self.assertEqual((out, code), ("", 2))
            self.assertTrue(err.startswith(broken + ":2:"), err)
            out, err, code = run(["merge", *records])
            self.assertEqual((err, code), ("", 1))


def run_bytes(args, cwd=None, timeout=120, **popen):
    """As run, with standard output and error left as bytes."""
    p = subprocess.run([ZEROSET] + args, stdin=subprocess.DEVNULL, capture_output=True, cwd=cwd, timeout=timeout, **popen)
    return p.stdout, p.stderr, p.returncode


CAFE = b"date,invoice,amount\n2024-03-01,Caf\xe9 Noir,5.00\n2024-03-02,Tea,-5.00\n2024-03-03,Caf\xe9 Noir,2.50\n"


class OutputTests(unittest.TestCase):
    """Standard output and JSON: always written, or the failure told."""

    def test_text_that_is_not_utf8_is_written_and_merged_back(self):
        with tempfile.TemporaryDirectory() as d:
            name = os.fsencode(d) + b"/caf\xe9.csv"  # a Latin-1 file name too
            with open(name, "wb") as f:
                f.write(CAFE)
            # Read as it is, not as the Windows-1252 that the bytes are taken for.
            args = ["find", "--encoding", "utf-8", "--decimals", "2", "--column", "amount", "--label", "invoice",
                    os.fsdecode(name)]
            out, err, code = run_bytes(args + ["--json"])
            self.assertEqual((err, code), (b"", 0))
            j = json.loads(out.decode("utf-8"))  # valid UTF-8 throughout
            self.assertEqual(j["input"], os.fsdecode(name).encode("utf-8", "surrogateescape").decode("utf-8", "replace"))
            self.assertEqual(j["input_bytes"], os.fsdecode(os.fsencode(d)) + "/caf\\xe9.csv")
            row = j["subsets"][0]["rows"][0]
            self.assertEqual((row["label"], row["label_bytes"]), ("Caf\ufffd Noir", "Caf\\xe9 Noir"))
            self.assertNotIn("label_bytes", j["subsets"][0]["rows"][1])
            records = []
            for part in (1, 2):
                record = os.path.join(d, f"r{part}.json")
                out, err, code = run_bytes(args + ["--quiet", "--shard", f"{part}/2", "--record", record])
                self.assertEqual(err, b"")
                records.append(record)
            out, err, code = run_bytes(["merge", "--json", *records])
            self.assertEqual((err, code), (b"", 0))
            self.assertEqual(json.loads(out)["subsets"], j["subsets"])
            out, err, code = run_bytes(["merge", *records])
            self.assertEqual((err, code), (b"", 0))
            self.assertIn(b"Caf\xe9 Noir", out, "text output shows the label as it was")

    def test_standard_output_that_cannot_be_written_is_an_error(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "1\n-1\n")
            run(["find", "--quiet", "--shard", "1/1", "--record", os.path.join(d, "r.json"), path])
            for args in (["find", path], ["find", "--json", path], ["find", "--plan", path],
                         ["merge", os.path.join(d, "r.json")], ["--help"]):
                with self.subTest(args=args), open("/dev/full", "wb") as full:
                    p = subprocess.run([ZEROSET] + args, stdout=full, stderr=subprocess.PIPE, timeout=60)
                    self.assertEqual((p.stderr.decode(), p.returncode),
                                     ("zeroset: cannot write standard output: No space left on device\n", 2))

    def test_a_reader_that_leaves_early_ends_it_quietly(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in range(-20, 20)))
            run(["find", "--quiet", "--shard", "1/1", "--record", os.path.join(d, "r.json"), path])
            for args in (["find", "--limit", "50", path], ["find", "--plan", path],
                         ["merge", os.path.join(d, "r.json")]):
                for disposition in (signal.SIG_DFL, signal.SIG_IGN):
                    with self.subTest(args=args, sigpipe=disposition):
                        # The reader is gone before the command writes anything.
                        read_end, write_end = os.pipe()
                        os.close(read_end)
                        p = subprocess.run([ZEROSET] + args, stdout=write_end, stderr=subprocess.PIPE, timeout=60,
                                           preexec_fn=lambda: signal.signal(signal.SIGPIPE, disposition))
                        os.close(write_end)
                        self.assertEqual((p.stderr, p.returncode), (b"", 141))

    def test_the_merge_example_of_the_help_runs(self):
        out, err, code = run(["merge", "--help"])
        self.assertEqual((err, code), ("", 0))
        example = next(line.strip() for line in out.splitlines() if line.strip().startswith("parallel "))
        with tempfile.TemporaryDirectory() as d:
            # Shard 1 of 4 holds the only subset; the other three exit 1.
            write(d, "big.txt", "".join(f"{v}\n" for v in [3, -3] + hard_values(10, 9)))
            bin_dir = os.path.join(d, "bin")
            os.mkdir(bin_dir)
            os.symlink(os.path.abspath(ZEROSET), os.path.join(bin_dir, "zeroset"))
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
            p = subprocess.run(["sh", "-c", example], cwd=d, env=env, capture_output=True, timeout=120,
                               stdin=subprocess.DEVNULL)
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertIn("Merged from 4 records.", p.stdout.decode())


class OutputFileTests(unittest.TestCase):
    """Records and checkpoints: checked before the search, and the answer kept when writing fails at the end."""

    def test_paths_that_cannot_be_written_are_refused_before_the_search(self):
        with tempfile.TemporaryDirectory() as d:
            path = endless_search(d)  # a refusal after the search would never come
            for option, target, why in (("--record", os.path.join(d, "no", "r.json"), "No such file or directory"),
                                        ("--record", d, "Is a directory"),
                                        ("--checkpoint", d, "Is a directory"),
                                        ("--checkpoint", os.path.join(path, "c.ckpt"), "Not a directory")):
                with self.subTest(option=option, target=target):
                    args = ["find", *ENDLESS, path, option, target] + (["--shard", "1/2"] if option == "--record" else [])
                    out, err, code = run(args, timeout=60)
                    what = option[2:]
                    self.assertEqual((out, err, code), ("", f"{target}: cannot write the {what}: {why}\n", 2))

    def test_the_answer_is_printed_when_the_record_cannot_be_written_at_the_end(self):
        with tempfile.TemporaryDirectory() as d:
            values = [3, -1, -2, 5, -5, 1]
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            record = write(d, "r.json", "the old record\n")
            # Files of at most 300 bytes: the check before the search passes,
            # the record (more than that) fails when written.
            limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (300, resource.RLIM_INFINITY))
            out, err, code = run_bytes(["find", "--json", "--limit", "3", "--shard", "1/1", "--record", record, path],
                                       preexec_fn=limit)
            self.assertEqual((err.decode(), code), (f"{record}: cannot write the record: File too large\n", 2))
            self.assertEqual([int(s["mask"]) for s in json.loads(out)["subsets"]], brute_force(values, 0, 3))
            with open(record) as f:
                self.assertEqual(f.read(), "the old record\n")
            self.assertEqual(sorted(os.listdir(d)), ["r.json", "v.txt"], "no temporary is left")


class RecordCheckTests(unittest.TestCase):
    def test_an_edited_record_is_refused(self):
        values = [4, -1, -3, 7, -7, 2, -2, 5]
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            records = [os.path.join(d, f"r{k}.json") for k in (1, 2)]
            for k, record in enumerate(records, 1):
                run(["find", "--quiet", "--limit", "2", "--shard", f"{k}/2", "--record", record, path])
            out, err, code = run(["merge", *records])
            self.assertEqual((err, code), ("", 0))
            with open(records[0]) as f:
                j = json.load(f)
            row = j["subsets"][0]["rows"][0]
            row["value"], row["text"] = row["value"] + 1, str(row["value"] + 1)
            with open(records[0], "w") as f:
                json.dump(j, f)
            out, err, code = run(["merge", *records])
            self.assertEqual((out, code), ("", 2))
            self.assertRegex(err, "^" + re.escape(records[0]) + r": not a zeroset record: its content does not match "
                                  r"its checksum \(xxh3-64:[0-9a-f]{16}, content xxh3-64:[0-9a-f]{16}\): it was edited "
                                  r"or damaged after it was written\n$")
            # A record of version 4 has no checksum: its rows are added up.
            j["zeroset"] = 4
            del j["checksum"]
            with open(records[0], "w") as f:
                json.dump(j, f)
            out, err, code = run(["merge", *records])
            self.assertEqual((out, code), ("", 2))
            self.assertRegex(err, "^" + re.escape(records[0]) + r": not a zeroset record: subsets\[0\]: its rows add up "
                                  r"to 1 and its \"sum\" is 0; the target is 0\n$")

    def test_shards_of_sums_past_64_bits_merge_to_the_exact_answer(self):
        """Rows that pass 64 bits on the way to the target hold up in a record; a sum modulo 2^64 is no answer."""
        values = [2**63 - 1, 2**63 - 1, -(2**63), 1, 5, -5]
        target = 2**63 - 1
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            records = [os.path.join(d, f"r{k}.json") for k in (1, 2, 3)]
            for k, record in enumerate(records, 1):
                out, err, code = run(["find", "--quiet", "--target", str(target), "--limit", "20", "--shard", f"{k}/3",
                                      "--record", record, path])
                self.assertEqual(err, "")
            out, err, code = run(["merge", "--json", *records])
            self.assertEqual((err, code), ("", 0))
            expected = brute_force(values, target, 20)
            self.assertIn(0b1111, expected)  # its partial sums pass 2^63 - 1
            self.assertEqual([int(s["mask"]) for s in json.loads(out)["subsets"]], expected)


def column_letters(n):
    letters = ""
    while n:
        n, r = divmod(n - 1, 26)
        letters = chr(65 + r) + letters
    return letters


def xlsx(sheets):
    """A small .xlsx workbook. sheets: [(name, rows)]; a cell is a str (a shared string), ("n", text) a
    numeric cell, ("n", text, format) one in a number format (a built-in id or a format code), ("d", serial)
    a numeric cell in a date style, ("f", formula, saved value or None) a formula, ("i", text) an inline
    string, or None."""
    shared = []
    formats = {}  # format code to its id, from 164 as a spreadsheet numbers them
    styles = [0, 14]  # numFmtId of each cell style: style 1 shows the built-in short date

    def style_of(fmt):
        if isinstance(fmt, str):
            fmt = formats.setdefault(fmt, 164 + len(formats))
        if fmt not in styles:
            styles.append(fmt)
        return styles.index(fmt)

    def cell(ref, c):
        if c is None:
            return ""
        if isinstance(c, str):
            if c not in shared:
                shared.append(c)
            return f'<c r="{ref}" t="s"><v>{shared.index(c)}</v></c>'
        kind, text = c[0], c[1]
        if kind == "n":
            style = f' s="{style_of(c[2])}"' if len(c) > 2 else ""
            return f'<c r="{ref}"{style}><v>{text}</v></c>'
        if kind == "d":
            return f'<c r="{ref}" s="1"><v>{text}</v></c>'
        if kind == "f":
            style = f' s="{style_of(c[3])}"' if len(c) > 3 else ""
            saved = "" if c[2] is None else f"<v>{c[2]}</v>"
            return f'<c r="{ref}"{style}><f>{text}</f>{saved}</c>'
        return f'<c r="{ref}" t="inlineStr"><is><t>{text}</t></is></c>'

    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    package = "http://schemas.openxmlformats.org/package/2006/relationships"
    parts = {}
    for k, (_, rows) in enumerate(sheets, 1):
        data = "".join(f'<row r="{r}">' + "".join(cell(column_letters(c) + str(r), v) for c, v in enumerate(row, 1))
                       + "</row>" for r, row in enumerate(rows, 1))
        parts[f"xl/worksheets/sheet{k}.xml"] = f'<worksheet xmlns="{main}"><sheetData>{data}</sheetData></worksheet>'
    parts["xl/workbook.xml"] = (f'<workbook xmlns="{main}" xmlns:r="{rel}"><sheets>' + "".join(
        f'<sheet name="{name}" sheetId="{k}" r:id="rId{k}"/>' for k, (name, _) in enumerate(sheets, 1))
        + "</sheets></workbook>")
    parts["xl/_rels/workbook.xml.rels"] = (f'<Relationships xmlns="{package}">' + "".join(
        f'<Relationship Id="rId{k}" Type="{rel}/worksheet" Target="worksheets/sheet{k}.xml"/>'
        for k in range(1, len(sheets) + 1))
        + f'<Relationship Id="rS" Type="{rel}/sharedStrings" Target="sharedStrings.xml"/>'
        + f'<Relationship Id="rT" Type="{rel}/styles" Target="/xl/styles.xml"/></Relationships>')
    parts["xl/sharedStrings.xml"] = f'<sst xmlns="{main}">' + "".join(f"<si><t>{t}</t></si>" for t in shared) + "</sst>"
    codes = "".join(f'<numFmt numFmtId="{i}" formatCode="{html.escape(code)}"/>' for code, i in formats.items())
    parts["xl/styles.xml"] = (f'<styleSheet xmlns="{main}"><numFmts count="{len(formats)}">{codes}</numFmts>'
                              f'<cellXfs count="{len(styles)}">' + "".join(f'<xf numFmtId="{i}"/>' for i in styles)
                              + "</cellXfs></styleSheet>")
    parts["_rels/.rels"] = (f'<Relationships xmlns="{package}"><Relationship Id="rId1" Type="{rel}/officeDocument" '
                            'Target="xl/workbook.xml"/></Relationships>')
    parts["[Content_Types].xml"] = '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return out.getvalue()


def ods(sheets):
    """A small .ods workbook. sheets: [(name, rows)]; a cell is a str, ("n", value, shown) a number in the
    style of two decimals with the text it shows, ("g", value) a number in the default style, ("d", iso date),
    ("f", formula) a formula never calculated, or None."""
    def cell(c):
        if c is None:
            return "<table:table-cell/>"
        if isinstance(c, str):
            return f'<table:table-cell office:value-type="string"><text:p>{html.escape(c)}</text:p></table:table-cell>'
        if c[0] == "n":
            return (f'<table:table-cell table:style-name="ce1" office:value-type="currency" office:currency="EUR" '
                    f'office:value="{c[1]}"><text:p>{c[2]}</text:p></table:table-cell>')
        if c[0] == "g":
            return f'<table:table-cell office:value-type="float" office:value="{c[1]}"><text:p>{c[1]}</text:p></table:table-cell>'
        if c[0] == "d":
            return (f'<table:table-cell office:value-type="date" office:date-value="{c[1]}"><text:p>{c[1]}</text:p>'
                    "</table:table-cell>")
        return f'<table:table-cell table:formula="of:={c[1]}"/>'

    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"')
    # As a spreadsheet program writes them: a currency style of two decimals, rows and columns repeated to the
    # sheet's end, a covered cell of a merge.
    styles = ('<office:automatic-styles><number:currency-style style:name="N1"><number:number '
              'number:decimal-places="2" number:min-decimal-places="2" number:min-integer-digits="1" '
              'number:grouping="true"/><number:text> </number:text><number:currency-symbol>\u20ac'
              '</number:currency-symbol></number:currency-style><style:style style:name="ce1" '
              'style:family="table-cell" style:parent-style-name="Default" style:data-style-name="N1"/>'
              "</office:automatic-styles>")
    tables = "".join(
        f'<table:table table:name="{name}"><table:table-column table:number-columns-repeated="1024"/>'
        + "".join("<table:table-row>" + "".join(cell(c) for c in row)
                  + '<table:table-cell table:number-columns-repeated="1020"/></table:table-row>' for row in rows)
        + '<table:table-row table:number-rows-repeated="1048000"><table:table-cell '
          'table:number-columns-repeated="1024"/></table:table-row></table:table>' for name, rows in sheets)
    content = (f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {ns} office:version="1.3">'
               f"{styles}<office:body><office:spreadsheet>{tables}</office:spreadsheet></office:body>"
               "</office:document-content>")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content)
        z.writestr("META-INF/manifest.xml", '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:'
                   'xmlns:manifest:1.0"/>')
    return out.getvalue()


def fixture(name):
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "workbooks", name), "rb") as f:
        return f.read()


def written_cells(path):
    """The sheet name and the cells of the one sheet of an .xlsx workbook that zeroset wrote: {ref: ("s", text),
    ("n", stored value, number format code or None), ("b", "1" or "0")}."""
    import xml.etree.ElementTree as ET
    main = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
    with zipfile.ZipFile(path) as z:
        shared = ["".join(t.text or "" for t in si.iter(main + "t"))
                  for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(main + "si")]
        styles = ET.fromstring(z.read("xl/styles.xml"))
        codes = {int(f.get("numFmtId")): f.get("formatCode") for f in styles.iter(main + "numFmt")}
        builtin = {0: None, 2: "0.00", 4: "#,##0.00", 14: "m/d/yy"}
        xfs = [int(xf.get("numFmtId", "0")) for xf in styles.find(main + "cellXfs")]
        name = ET.fromstring(z.read("xl/workbook.xml")).find(f"{main}sheets/{main}sheet").get("name")
        cells = {}
        for c in ET.fromstring(z.read("xl/worksheets/sheet1.xml")).iter(main + "c"):
            v = c.find(main + "v").text
            if c.get("t") == "s":
                cells[c.get("r")] = ("s", shared[int(v)])
            elif c.get("t") == "b":
                cells[c.get("r")] = ("b", v)
            else:
                fmt = xfs[int(c.get("s", "0"))]
                cells[c.get("r")] = ("n", v, codes.get(fmt, builtin.get(fmt)))
    return name, cells


def write_bytes(directory, name, content):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(content)
    return path


def values_found(test, d, file_name, content, args):
    """The decimals and the values of the rows of the answer, from --json."""
    path = write(d, file_name, content) if file_name else "-"
    out, err, code = run(["find", "--json", *args, path], stdin=content.encode() if not file_name else b"", cwd=d)
    test.assertEqual((err, code), ("", 0), args)
    j = json.loads(out)
    return j["decimals"], [r["value"] for r in j["subsets"][0]["rows"]]


# name, first amount, second amount (in a semicolon ledger id;amount), extra arguments, decimals, values.
# The only subset adding up to the target (0 unless given) is both rows, so the answer shows how each was read.
AMOUNT_FORMS = [
    ("thousands ',' and a decimal point", "1,234.56", "-1234.56", [], 2, [123456, -123456]),
    ("thousands '.' and a decimal comma", "1.234,56", "-1234,56", [], 2, [123456, -123456]),
    ("blank thousands", "1 234,56", "-1234,56", [], 2, [123456, -123456]),
    ("U+00A0 thousands", "1\u00a0234,56", "-1234,56", [], 2, [123456, -123456]),
    ("U+202F thousands", "1\u202f234,56", "-1234,56", [], 2, [123456, -123456]),
    ("apostrophe thousands", "1'234.56", "-1234.56", [], 2, [123456, -123456]),
    ("U+2019 thousands", "1\u2019234.56", "-1234.56", [], 2, [123456, -123456]),
    ("accounting parentheses", "(1.234,56)", "1234,56", [], 2, [-123456, 123456]),
    ("a trailing minus", "1234,56-", "1234,56", [], 2, [-123456, 123456]),
    ("a plus", "+12,5", "-12,5", [], 1, [125, -125]),
    ("a currency symbol after, with a blank", "1.234,56 \u20ac", "-1234,56", [], 2, [123456, -123456]),
    ("a currency symbol before, without one", "\u20ac1.234,56", "-1234,56", [], 2, [123456, -123456]),
    ("a minus before a dollar", "-$1,234.56", "1234.56", [], 2, [-123456, 123456]),
    ("a pound", "\u00a312.50", "-12.50", [], 2, [1250, -1250]),
    ("a yen", "\u00a51,000,000", "-1000000", [], 0, [1000000, -1000000]),
    ("a code after", "1.234,56 EUR", "-1234,56", [], 2, [123456, -123456]),
    ("a code before, without a blank", "USD1,234.56", "-1234.56", [], 2, [123456, -123456]),
    ("zeros beyond --decimals", "12.500", "-12.5", ["--decimals", "2"], 2, [1250, -1250]),
    ("--decimal-comma settles '.' as thousands", "1.234", "-1234", ["--decimal-comma"], 0, [1234, -1234]),
    ("--decimal-point settles ',' as thousands", "1,234", "-1234", ["--decimal-point"], 0, [1234, -1234]),
    ("a target with a decimal comma", "1.000,00", "250,00", ["--target", "1.250,00"], 2, [100000, 25000]),
]

# name, file name (None: standard input), content, arguments, values (every row of the file, in order).
DELIMITERS = [
    ("comma", "a.csv", "id,amount\n1,5\n2,-5\n", ["--column", "amount"], [5, -5]),
    ("semicolon, detected", "a.csv", "id;amount\n1;5\n2;-5\n", ["--column", "amount"], [5, -5]),
    ("tab, detected", "a.csv", "id\tamount\n1\t5\n2\t-5\n", ["--column", "amount"], [5, -5]),
    ("tab by a .tsv name, though ';' is more frequent", "a.tsv", "a;b;c\tamount\nx;y\t5\nz\t-5\n",
     ["--column", "amount"], [5, -5]),
    ("delimiters inside quotes do not count", "a.csv", 'name,amount\n"Baker; Sons",5\n"Chen; Ltd",-5\n',
     ["--column", "amount"], [5, -5]),
    ("--delimiter given", "a.csv", "id|amount\n1|5\n2|-5\n", ["--delimiter", "|", "--column", "amount"], [5, -5]),
    ("--delimiter tab on standard input", None, "id\tamount\n1\t5\n2\t-5\n",
     ["--delimiter", "tab", "--column", "amount"], [5, -5]),
    ("--no-header", "a.csv", "x;5\ny;-5\n", ["--no-header", "--column", "2"], [5, -5]),
    ("a byte order mark", "a.csv", "\ufeffamount;id\n5;a\n-5;b\n", ["--column", "amount"], [5, -5]),
    ("one column of decimal commas", "a.csv", "amount\n1,5\n-1,5\n", [], [15, -15]),
]

# Refused, with the place: name, content of l.csv, arguments, standard error ({f} is the file).
LEDGER_REFUSALS = [
    ("'1,234' that nothing settles", "id;amount\n1;7\n2;1,234\n3;5,678\n", [],
     '{f}:3:3: column "amount": "1,234" could be 1234 or 1.234, and no other value settles which mark is the decimal'
     " one: give --decimal-point or --decimal-comma\n"),
    ("'1.234' that nothing settles", "id;amount\n1;1.234\n", [],
     '{f}:2:3: column "amount": "1.234" could be 1.234 or 1234, and no other value settles which mark is the decimal'
     " one: give --decimal-point or --decimal-comma\n"),
    ("both marks in one column", "id;amount\n1;1,234.56\n2;12,5\n", [],
     '{f}:3:3: column "amount": "12,5" has a decimal comma, but "1,234.56" (line 2) has a decimal point: a column has'
     " one decimal mark (--decimal-point or --decimal-comma says which)\n"),
    ("a target with the other mark", "id;amount\n1;12,5\n", ["--target", "1.5"],
     'zeroset find: --target: "1.5" has a decimal point, but "12,5" (line 2) has a decimal comma: a column has one'
     " decimal mark (--decimal-point or --decimal-comma says which)\n"),
    ("digits beyond --decimals", "id;amount\n1;12.505\n2;3.25\n", ["--decimals", "2"],
     '{f}:2:3: column "amount": "12.505" is not an amount: it has 3 decimals, more than the 2 that --decimals allows\n'),
    ("thousands out of step", "id;amount\n1;1,23.45\n", [],
     '{f}:2:3: column "amount": "1,23.45" is not an amount: thousands separators group 3 digits\n'),
    ("a decimal comma in an unquoted field of a comma CSV", "id,amount\n1,12,50\n", [],
     "{f}:2:6: this row has 3 fields, the header 2 (a decimal comma in an unquoted field? the delimiter is ',')\n"),
    ("two currencies", "id;amount\n1;$5 EUR\n", [],
     '{f}:2:3: column "amount": "$5 EUR" is not an amount: it has two currencies\n'),
    ("both marks given", "id;amount\n1;5\n", ["--decimal-comma", "--decimal-point"],
     "zeroset find: --decimal-comma and --decimal-point contradict each other; give one\n"),
    ("a quote as the delimiter", "id;amount\n1;5\n", ["--delimiter", '"'],
     "zeroset find: --delimiter \": expected one character (not a quote), or tab\n"),
    ("--no-header with a column name", "x;5\n", ["--no-header"],
     "{f}: --column amount: without a header row (--no-header), columns go by their 1-based number\n"),
    ("a label given twice", "id;amount\n1;5\n", ["--label", "id,1"], '{f}: --label names column "id" twice\n'),
]

# The ledger of the row-display tests: a header, a quoted field with the delimiter, CRLF line ends.
ROWS = ("\ufeffdate;invoice;customer;amount\r\n"
        "2024-03-01;INV-1;Baker;\"1.234,56 \u20ac\"\r\n"
        "2024-03-02;INV-2;\"Chen; Ltd\";(1.234,56)\r\n"
        "2024-03-03;INV-3;Dubois;12,5\r\n"
        "2024-03-04;INV-4;Okafor;-12,50\r\n")


class LedgerTests(unittest.TestCase):
    def test_amount_forms(self):
        with tempfile.TemporaryDirectory() as d:
            for name, first, second, args, decimals, values in AMOUNT_FORMS:
                with self.subTest(name):
                    ledger = f"id;amount\n1;{first}\n2;{second}\n"
                    self.assertEqual(values_found(self, d, "l.csv", ledger, ["--column", "amount", *args]),
                                     (decimals, values))

    def test_delimiters(self):
        with tempfile.TemporaryDirectory() as d:
            for name, file_name, content, args, values in DELIMITERS:
                with self.subTest(name):
                    self.assertEqual(values_found(self, d, file_name, content, args)[1], values)

    def test_refusals_name_the_line(self):
        with tempfile.TemporaryDirectory() as d:
            for name, content, args, stderr in LEDGER_REFUSALS:
                with self.subTest(name):
                    path = write(d, "l.csv", content)
                    out, err, code = run(["find", "--column", "amount", *args, path])
                    self.assertEqual((out, err, code), ("", stderr.replace("{f}", path), 2))

    def test_detected_style_is_said(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", ROWS)
            out, err, code = run(["find", "--column", "amount", "--target", "0,00", path])
            self.assertEqual((err, code), ("", 0))
            self.assertTrue(out.startswith('Read with 2 decimals and a decimal comma, as column "amount" shows.\n'
                                           "The smallest subset of the 4 rows that adds up to 0,00:\n"), out)
            out, _, _ = run(["find", "--column", "amount", "--decimals", "2", "--decimal-comma", path])
            self.assertFalse(out.startswith("Read with"), out)

    def test_several_labels_and_show_rows(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", ROWS)
            out, err, code = run(["find", "--column", "amount", "--label", "invoice,customer", "--show-rows", path])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(normalise(out), """Read with 2 decimals and a decimal comma, as column "amount" shows.
The smallest subset of the 4 rows that adds up to 0,00:
  line  invoice  customer        value
     2  INV-1    Baker      1.234,56 \u20ac
     3  INV-2    Chen; Ltd  (1.234,56)
  sum 0,00, mask 3 (0x3)
  date;invoice;customer;amount
  2024-03-01;INV-1;Baker;"1.234,56 \u20ac"
  2024-03-02;INV-2;"Chen; Ltd";(1.234,56)
Proven: no smaller subset of the 4 rows adds up to 0,00.
Not the only one: another subset also adds up to 0,00 (lines 4 and 5; --limit 2 shows it).
Searched by <how>
""")
            again, _, _ = run(["find", "--column", "amount", "--label", "invoice", "--label", "3", "--show-rows", path])
            self.assertEqual(normalise(again), normalise(out), "a comma list and a repeated --label are the same")

    def test_a_column_named_with_a_comma_is_one_column(self):
        ledger = 'date,"invoice, ref",ref,"amount, EUR"\n2024-03-01,INV-1,r1,5\n2024-03-02,INV-2,r2,-5\n'
        # The --label texts, and the columns they name in order: a name of the
        # header as given wins over the comma list.
        cases = [
            (["--label", "invoice, ref"], ["invoice, ref"]),
            (["--label", "date,ref"], ["date", "ref"]),
            (["--label", "date, ref"], ["date", "ref"]),
            (["--label", "ref", "--label", "invoice, ref"], ["ref", "invoice, ref"]),
            (["--label", "2,1"], ["invoice, ref", "date"]),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", ledger)
            for args, names in cases:
                with self.subTest(args):
                    out, err, code = run(["find", "--json", "--column", "amount, EUR", *args, path])
                    self.assertEqual((err, code), ("", 0))
                    self.assertEqual(list(json.loads(out)["subsets"][0]["rows"][0]["labels"]), names)
            out, err, code = run(["find", "--column", "amount, EUR", "--label", "date,invoice, ref", path])
            self.assertEqual((out, code), ("", 2))
            self.assertEqual(err, f'{path}:1:1: --label: no column named "invoice" in the header ("date", '
                                  '"invoice, ref", "ref", "amount, EUR")\n')

    def test_mark_is_the_input_with_a_column_added(self):
        with tempfile.TemporaryDirectory() as d:
            marked = os.path.join(d, "marked.csv")
            content = ROWS + "2024-03-05;INV-5;;0\r\n"  # a row with an empty field, matched with any other
            path = write(d, "l.csv", content)
            out, err, code = run(["find", "--quiet", "--column", "amount", "--limit", "3", "--mark", marked, path])
            self.assertEqual((out, err, code), ("", "", 0))
            with open(marked, newline="", encoding="utf-8") as f:
                written = f.read()
            # Every byte of the input stays, and each row gains the numbers of its subsets.
            self.assertEqual(written, content.replace(";amount\r\n", ";amount;zeroset_match\r\n")
                             .replace("\u20ac\"\r\n", "\u20ac\";1 3\r\n").replace("(1.234,56)\r\n", "(1.234,56);1 3\r\n")
                             .replace(";12,5\r\n", ";12,5;2 3\r\n").replace(";-12,50\r\n", ";-12,50;2 3\r\n")
                             .replace(";;0\r\n", ";;0;\r\n"))
            rows = list(csv.DictReader(io.StringIO(written.lstrip("\ufeff")), delimiter=";"))
            self.assertEqual([r["zeroset_match"] for r in rows], ["1 3", "1 3", "2 3", "2 3", ""])
            # The marked copy reads back as the same ledger.
            out, err, code = run(["find", "--json", "--column", "amount", "--limit", "3", marked])
            first, _, _ = run(["find", "--json", "--column", "amount", "--limit", "3", path])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual([s["indices"] for s in json.loads(out)["subsets"]],
                             [s["indices"] for s in json.loads(first)["subsets"]])
            # A row shorter than the header gets its flag in the added column all the same.
            path = write(d, "s.csv", "amount;note;ref\n5\n-5;x;y\n")
            out, err, code = run(["find", "--quiet", "--column", "amount", "--mark", marked, path])
            self.assertEqual((err, code), ("", 0))
            with open(marked) as f:
                self.assertEqual(f.read(), "amount;note;ref;zeroset_match\n5;;;1\n-5;x;y;1\n")

    def test_mark_paths_that_cannot_be_written_are_refused_before_the_search(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", ROWS)
            for mark, why in ((os.path.join(d, "no-such-dir", "m.csv"), "cannot write the marked copy"),
                              (path, "is the input itself"),
                              (d, "cannot write the marked copy")):
                with self.subTest(mark):
                    out, err, code = run(["find", "--column", "amount", "--mark", mark, path])
                    self.assertEqual((out, code), ("", 2))
                    self.assertIn(why, err)
            with open(path, encoding="utf-8", newline="") as f:
                self.assertEqual(f.read(), ROWS, "the input is left as it was")
            # The marked copy is text: a workbook's name is refused, and a
            # workbook of that name left as it was.
            tsv = write(d, "l.tsv", "amount\tref\n5\ta\n-5\tb\n")
            for ledger, mark, kind, named in ((path, "book.xlsx", "CSV", "book.csv"), (path, "Book.XLSM", "CSV", "Book.csv"),
                                              (path, "b.ods", "CSV", "b.csv"), (tsv, "book.xls", "TSV", "book.tsv")):
                with self.subTest(mark):
                    workbook = write_bytes(d, mark, b"PK\x03\x04 a workbook")
                    out, err, code = run(["find", "--column", "amount", "--mark", workbook, ledger])
                    self.assertEqual((out, err, code),
                                     ("", f"zeroset find: --mark {workbook}: the marked copy is written as {kind} text, "
                                          f"not as a workbook, which the name says ({os.path.splitext(mark)[1].lower()}); "
                                          f"name it {os.path.join(d, named)}\n", 2))
                    with open(workbook, "rb") as f:
                        self.assertEqual(f.read(), b"PK\x03\x04 a workbook")
                    os.remove(workbook)
            os.remove(tsv)
            plain = write(d, "a.txt", "1\n-1\n")
            out, err, code = run(["find", "--mark", os.path.join(d, "m.txt"), plain])
            self.assertEqual((out, err, code), ("", "zeroset find: --mark needs a ledger (CSV, TSV or a workbook): plain text "
                                                    "has no columns to add one to\n", 2))
            self.assertEqual(sorted(os.listdir(d)), ["a.txt", "l.csv"], "nothing is left behind")

    def test_json_carries_every_field(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", ROWS)
            out, err, code = run(["find", "--json", "--column", "amount", "--label", "invoice,customer", path])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertEqual(j["zeroset"], 6)
            row = j["subsets"][0]["rows"][1]
            self.assertEqual(row["fields"], {"date": "2024-03-02", "invoice": "INV-2", "customer": "Chen; Ltd",
                                             "amount": "(1.234,56)"})
            self.assertEqual((row["label"], row["labels"]), ("INV-2", {"invoice": "INV-2", "customer": "Chen; Ltd"}))
            # Without a header, or with names that do not tell the columns apart, by column number.
            for content, args in (("x;5\ny;-5\n", ["--no-header", "--column", "2", "--label", "1"]),
                                  ("a;a;amount\nx;p;5\ny;q;-5\n", ["--column", "amount", "--label", "1"])):
                path = write(d, "n.csv", content)
                out, err, code = run(["find", "--json", *args, path])
                self.assertEqual((err, code), ("", 0))
                row = json.loads(out)["subsets"][0]["rows"][0]
                self.assertEqual(row["fields"]["1"], "x")
                self.assertEqual(row["labels"], {"1": "x"})
            # Bytes that are not UTF-8, read as they are, are kept exactly beside their readable form.
            path = write_bytes(d, "b.csv", b"name;amount\ncaf\xe9;5\nx;-5\n")
            out, err, code = run(["find", "--json", "--encoding", "utf-8", "--column", "amount", path])
            row = json.loads(out)["subsets"][0]["rows"][0]
            self.assertEqual((row["fields"]["name"], row["fields_bytes"]), ("caf\ufffd", {"name": "caf\\xe9"}))

    def test_merge_reads_labels_and_fields_and_version_2_records(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", ROWS)
            whole, _, _ = run(["find", "--column", "amount", "--label", "invoice,customer", "--limit", "2", path])
            records = []
            for part in (1, 2):
                record = os.path.join(d, f"r{part}.json")
                _, err, code = run(["find", "--quiet", "--column", "amount", "--label", "invoice,customer", "--limit",
                                    "2", "--shard", f"{part}/2", "--record", record, path])
                self.assertEqual(err, "")
                records.append(record)
            out, err, code = run(["merge", *records])
            self.assertEqual((err, code), ("", 0))
            # As find shows them, but for whether another subset adds up, which a shard does not check.
            shown = [line for line in whole.split("\n")[3:-2] if not line.startswith("Not the only one")]
            self.assertEqual(out.split("\n")[2:-2], shown, "the rows as find shows them")
            for record in records:
                with open(record) as f:
                    j = json.load(f)
                j["zeroset"] = 2
                del j["checksum"]  # which version 2 did not have
                for s in j["subsets"]:
                    for r in s["rows"]:
                        del r["labels"], r["fields"]
                with open(record, "w") as f:
                    json.dump(j, f)
            out, err, code = run(["merge", *records])
            self.assertEqual((err, code), ("", 0))
            self.assertIn("  line  label  ", out)
            self.assertIn("INV-1", out)

    def test_shipped_export_reconciles_as_the_readme_shows(self):
        out, err, code = run(["find", "--json", "--target", "4.090,30", "--column", "amount", "--label", "invoice",
                              "--limit", "2", os.path.join(EXAMPLES, "ledger-export.csv")])
        self.assertEqual((err, code), ("", 0))
        subsets = json.loads(out)["subsets"]
        self.assertEqual([r["label"] for r in subsets[0]["rows"]],
                         ["RE-2024-0101", "RE-2024-0103", "RE-2024-0104", "GS-2024-0105"])
        self.assertEqual([r["label"] for r in subsets[1]["rows"]][4:], ["RE-2024-0118", "GS-2024-0130"])

    def test_xlsx(self):
        book = xlsx([("Notes", [["nothing here"]]),
                     ("Ledger", [["date", "invoice", "amount"],
                                 [("d", "45352"), "INV-1", ("n", "1234.5")],
                                 [("d", "45353.5"), ("i", "INV-2"), ("n", "-1.2345E3")],
                                 [None, "INV-3", ("n", "0.1")]])])
        with tempfile.TemporaryDirectory() as d:
            path = write_bytes(d, "l.xlsx", book)
            marked = os.path.join(d, "m.xlsx")
            out, err, code = run(["find", "--sheet", "Ledger", "--column", "amount", "--label", "invoice,date",
                                  "--show-rows", "--mark", marked, path])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(normalise(out), """Read with 1 decimal, as column "amount" shows.
The smallest subset of the 3 rows that adds up to 0.0:
  line  invoice  date                   value
     2  INV-1    2024-03-01            1234.5
     3  INV-2    2024-03-02 12:00:00  -1234.5
  sum 0.0, mask 3 (0x3)
  date,invoice,amount
  2024-03-01,INV-1,1234.5
  2024-03-02 12:00:00,INV-2,-1234.5
Proven: no smaller subset of the 3 rows adds up to 0.0.
It is the only subset that adds up to 0.0 (checked by searching for one more).
Searched by <how>
""")
            # The sheet again, as a workbook: numbers, dates and text as they were, and the flags.
            self.assertEqual(written_cells(marked), ("Ledger", {
                "A1": ("s", "date"), "B1": ("s", "invoice"), "C1": ("s", "amount"), "D1": ("s", "zeroset_match"),
                "A2": ("n", "45352", "yyyy-mm-dd"), "B2": ("s", "INV-1"), "C2": ("n", "1234.5", None), "D2": ("s", "1"),
                "A3": ("n", "45353.5", "yyyy-mm-dd"), "B3": ("s", "INV-2"), "C3": ("n", "-1234.5", None),
                "D3": ("s", "1"), "B4": ("s", "INV-3"), "C4": ("n", "0.1", None)}))
            again, err, code = run(["find", "--column", "amount", "--label", "invoice,date", marked])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(again.split("\n")[1:5], out.split("\n")[1:5], "the copy reads as the workbook did")
            out, err, code = run(["find", "--json", "--column", "amount", path])
            self.assertEqual((out, code), ("", 2), "the first sheet has no amount column")
            bad = [("a date as an amount", book, ["--sheet", "Ledger", "--column", "date"],
                    '{f}:2:1: column "date": the cell is a date (2024-03-01), not an amount\n'),
                   ("an unknown sheet", book, ["--sheet", "Sales"],
                    '{f}: --sheet: no sheet named "Sales" in the workbook ("Notes", "Ledger")\n'),
                   ("a damaged file", book[:300], [],
                    "{f}: a damaged zip archive (as .xlsx and .ods workbooks are): Not a zip archive\n"),
                   ("an OLE2 file that holds no workbook", b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504), [],
                    "{f}: an OLE2 compound file that holds no .xls workbook this reads (libfreexl error -11): save it "
                    "as .xlsx\n"),
                   ("a CSV mark of a workbook", book, ["--sheet", "Ledger", "--column", "amount", "--mark", "m.csv"],
                    "zeroset find: --mark m.csv: the marked copy of a workbook is written as an .xlsx workbook, not "
                    "as the name says (.csv); name it m.xlsx\n"),
                   ("a mark without an extension", book, ["--sheet", "Ledger", "--column", "amount", "--mark", "m"],
                    "zeroset find: --mark m: the marked copy of a workbook is written as an .xlsx workbook; name it "
                    "m.xlsx\n")]
            for name, content, args, stderr in bad:
                with self.subTest(name):
                    path = write_bytes(d, "bad.xlsx", content)
                    out, err, code = run(["find", *args, path], cwd=d)
                    self.assertEqual((out, err, code), ("", stderr.replace("{f}", path), 2))

    def test_workbook_numbers_read_as_their_cells_show_them(self):
        euro = '#,##0.00\\ "\u20ac";[Red]\\-#,##0.00\\ "\u20ac"'
        # Gross is net times 1.19, formatted to cents: shown 733,30 and 266,70 (1000,00 together), stored
        # with the product's digits (1000,0067 together); 4 is the built-in #,##0.00.
        book = xlsx([("Invoices", [["invoice", "net", "gross"],
                                   ["R-1", ("n", "616.22", 4), ("f", "B2*1.19", "733.3018", euro)],
                                   ["R-2", ("n", "224.121", 4), ("f", "B3*1.19", "266.70399", euro)],
                                   ["R-3", ("n", "100", 4), ("f", "B4*1.19", "119", euro)]])])
        with tempfile.TemporaryDirectory() as d:
            path = write_bytes(d, "i.xlsx", book)
            out, err, code = run(["find", "--target", "1000.00", "--column", "gross", "--label", "invoice", path])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(out.split("\n")[0], 'Read with 2 decimals and a decimal point, as column "gross" shows; 2 cells '
                             '(line 2 and 1 '
                             "more) as their number format shows them, not as they store them (--stored-values reads "
                             "that).")
            self.assertIn("R-1", out)
            self.assertIn("R-2", out)
            out, err, code = run(["find", "--json", "--target", "1000.00", "--column", "gross", path])
            j = json.loads(out)
            self.assertEqual((j["shown_cells"], j["decimals"]), ({"count": 2, "first_line": 2}, 2))
            # A shard's record carries it to the merged answer.
            record = os.path.join(d, "r.json")
            out, err, code = run(["find", "--quiet", "--target", "1000.00", "--column", "gross", "--shard", "1/1",
                                  "--record", record, path])
            self.assertEqual((err, code), ("", 0))
            out, err, code = run(["merge", record])
            self.assertEqual(out.split("\n")[0], "Read 2 cells (line 2 and 1 more) as their number format shows them, "
                             "not as they store them (--stored-values reads that).")
            out, err, code = run(["find", "--json", "--target", "1000.00", "--column", "gross", "--stored-values", path])
            self.assertEqual((err, code), ("", 1), "stored, they do not add up to the invoiced total")
            j = json.loads(out)
            self.assertEqual((j["shown_cells"], j["decimals"]), (None, 5))
            out, err, code = run(["find", "--target", "840.34", "--column", "net", path])
            self.assertEqual((err, code), ("", 0), "a built-in format with cents shows 224,12")
            self.assertEqual(out.split("\n")[0], 'Read with 2 decimals and a decimal point, as column "net" shows; 1 cell (line 3) '
                             'as its '
                             "number format shows it, not as it stores it (--stored-values reads that).")
            out, err, code = run(["find", "--stored-values", write(d, "a.csv", "amount\n1\n")])
            self.assertEqual((out, err, code), ("", "zeroset find: --stored-values is for a workbook's numbers\n", 2))

        # A binary fraction's noise is read as a spreadsheet shows it, to 15 significant digits.
        noisy = xlsx([("S", [["amount"], [("n", "0.30000000000000004")], [("n", "1234567.89")],
                             [("n", "-1234568.19")]])])
        # A formula that was never calculated and saved has no value to read.
        unsaved = xlsx([("S", [["invoice", "amount"], ["R-1", ("n", "5")], ["R-2", ("f", "B2*1.19", None)]])])
        with tempfile.TemporaryDirectory() as d:
            out, err, code = run(["find", "--json", write_bytes(d, "n.xlsx", noisy)])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertEqual(([r["text"] for r in j["subsets"][0]["rows"]], j["shown_cells"]),
                             (["0.3", "1234567.89", "-1234568.19"], None))
            path = write_bytes(d, "u.xlsx", unsaved)
            out, err, code = run(["find", "--column", "amount", path])
            self.assertEqual((out, err, code), ("", f'{path}:3:2: column "amount": the cell holds a formula (=B2*1.19) '
                                                    "whose value was never saved: open and save it in your "
                                                    "spreadsheet\n", 2))
            out, err, code = run(["find", "--column", "invoice", "--target", "0", path])
            self.assertNotIn("formula", err, "a formula outside the value column is no fault")

    def test_ods_and_xls_workbooks_known_by_their_content(self):
        book = ods([("Notes", [["nothing here"]]),
                    ("Ledger", [["date", "invoice", "amount"],
                                [("d", "2024-03-01"), "INV-1", ("n", "733.3018", "733,30 \u20ac")],
                                [("d", "2024-03-02T12:30:00"), "INV-2", ("n", "266.70399", "266,70 \u20ac")],
                                [None, "INV-3", ("g", "0.30000000000000004")]]),
                    ("Draft", [["amount"], [("g", "5")], [("f", "[.A2]*2")]])])
        # ledger.xls: written by fixtures/workbooks/make_ledger_xls.py.
        old = fixture("ledger.xls")
        with tempfile.TemporaryDirectory() as d:
            for file_name, content in (("l.ods", book), ("export", book), ("l.xlsx", book)):
                with self.subTest(file_name):
                    path = write_bytes(d, file_name, content)
                    out, err, code = run(["find", "--json", "--sheet", "Ledger", "--column", "amount", "--label",
                                          "invoice,date", "--target", "1000", path])
                    self.assertEqual(err, "")
                    j = json.loads(out)
                    rows = j["subsets"][0]["rows"]
                    self.assertEqual([(r["labels"]["date"], r["text"]) for r in rows],
                                     [("2024-03-01", "733.30"), ("2024-03-02 12:30:00", "266.70")])
                    self.assertEqual(j["shown_cells"], {"count": 2, "first_line": 2})
            path = write_bytes(d, "l.ods", book)
            marked = os.path.join(d, "m.xlsx")
            out, err, code = run(["find", "--quiet", "--sheet", "Ledger", "--column", "amount", "--target", "1000",
                                  "--mark", marked, path])
            self.assertEqual((err, code), ("", 0))
            # What the cells store, in their kinds: the copy reads as they show only where its format says so.
            self.assertEqual(written_cells(marked), ("Ledger", {
                "A1": ("s", "date"), "B1": ("s", "invoice"), "C1": ("s", "amount"), "D1": ("s", "zeroset_match"),
                "A2": ("n", "45352", "yyyy-mm-dd"), "B2": ("s", "INV-1"), "C2": ("n", "733.3018", "#,##0.00"),
                "D2": ("s", "1"), "A3": ("n", "45353.52083333334", "yyyy-mm-dd hh:mm:ss"), "B3": ("s", "INV-2"),
                "C3": ("n", "266.70399", "#,##0.00"), "D3": ("s", "1"), "B4": ("s", "INV-3"), "C4": ("n", "0.3", None)}))
            out, err, code = run(["find", "--sheet", "Draft", path])
            self.assertEqual((out, err, code), ("", f'{path}:3:1: column "amount": the cell holds a formula '
                                                    "(=[.A2]*2) whose value was never saved: open and save it in your "
                                                    "spreadsheet\n", 2))
            # Its amounts are in a format of two decimals; line 6 stores 733.3018.
            for file_name, args, texts, shown in (
                    ("l.xls", [], ["1234.50", "-1234.80", "0.30"], {"count": 1, "first_line": 6}),
                    ("l.xlsx", [], ["1234.50", "-1234.80", "0.30"], {"count": 1, "first_line": 6}),
                    ("ledger", ["--stored-values"], ["1234.5", "-1234.8", "0.3"], None)):
                with self.subTest(file_name):
                    path = write_bytes(d, file_name, old)
                    out, err, code = run(["find", "--json", "--sheet", "Ledger", "--column", "amount", "--label",
                                          "invoice,date", *args, path])
                    self.assertEqual((err, code), ("", 0))
                    j = json.loads(out)
                    rows = j["subsets"][0]["rows"]
                    self.assertEqual([(r["labels"]["date"], r["labels"]["invoice"], r["text"]) for r in rows],
                                     list(zip(["2024-03-01", "2024-03-02", "2024-03-03"], ["INV-1", "INV-2", "INV-3"],
                                              texts)))
                    self.assertEqual(j["shown_cells"], shown)
            # The marked copy of an old .xls is an .xlsx of its sheet: each cell its kind, its stored value (to a
            # spreadsheet's 15 digits) and its format; 0.30 + 7.00 marked.
            path = write_bytes(d, "l.xls", old)
            marked = os.path.join(d, "old.xlsx")
            out, err, code = run(["find", "--quiet", "--sheet", "Ledger", "--column", "amount", "--target", "7.30",
                                  "--mark", marked, path])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(written_cells(marked), ("Ledger", {
                "A1": ("s", "date"), "B1": ("s", "invoice"), "C1": ("s", "amount"), "D1": ("s", "zeroset_match"),
                "A2": ("n", "45352", "yyyy-mm-dd"), "B2": ("s", "INV-1"), "C2": ("n", "1234.5", "#,##0.00"),
                "A3": ("n", "45353", "yyyy-mm-dd"), "B3": ("s", "INV-2"), "C3": ("n", "-1234.8", "#,##0.00"),
                "A4": ("n", "45354", "yyyy-mm-dd"), "B4": ("s", "INV-3"), "C4": ("n", "0.3", "#,##0.00"),
                "D4": ("s", "1"), "A5": ("n", "45355", "yyyy-mm-dd"), "B5": ("s", "INV-4"),
                "C5": ("n", "7", "#,##0.00"), "D5": ("s", "1"), "A6": ("n", "45356", "yyyy-mm-dd"),
                "B6": ("s", "INV-5"), "C6": ("n", "733.3018", "#,##0.00")}))
            # Named as the input's kind, it is refused before the search.
            out, err, code = run(["find", "--sheet", "Ledger", "--column", "amount", "--target", "7.30", "--mark",
                                  "old.xls", path])
            self.assertEqual((out, err, code), ("", "zeroset find: --mark old.xls: the marked copy of a workbook is "
                                                    "written as an .xlsx workbook, not as the name says (.xls); name "
                                                    "it old.xlsx\n", 2))
            encrypted = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504) + "EncryptionInfo".encode("utf-16-le")
            binary = io.BytesIO()
            with zipfile.ZipFile(binary, "w") as z:
                z.writestr("[Content_Types].xml", "<Types/>")
                z.writestr("xl/workbook.bin", b"\x83\x01\x00")
            refused = [("an unknown sheet", "l.ods", book, ["--sheet", "Sales"],
                        '{f}: --sheet: no sheet named "Sales" in the workbook ("Notes", "Ledger", "Draft")\n'),
                       ("an encrypted workbook", "l.xlsx", encrypted, [],
                        "{f}: a password-protected (encrypted) workbook: save it without a password\n"),
                       ("a binary workbook", "l.xlsb", binary.getvalue(), [],
                        "{f}: an .xlsb (binary) workbook, which this does not read: save it as .xlsx\n"),
                       ("HTML named as a workbook", "l.xls", b"<HTML><body><TABLE><tr><td>5</td></tr></TABLE>", [],
                        "{f}: an HTML page named as a workbook (as some web exports are), which this does not read: "
                        "open it in your spreadsheet and save it as .xlsx\n"),
                       ("a flat OpenDocument spreadsheet", "l.fods",
                        b'<?xml version="1.0"?><office:document office:mimetype="application/vnd.oasis.opendocument.'
                        b'spreadsheet"/>', [],
                        "{f}: a flat OpenDocument spreadsheet (.fods), which this does not read: save it as .ods\n"),
                       ("text named as a workbook", "l.xls", b"amount\n5\n", [],
                        "{f}: not a workbook: an .xlsx, .ods or .xls file is a zip archive or an OLE2 compound file, "
                        "and this is neither (if it is CSV text, name it .csv)\n")]
            for name, file_name, content, args, stderr in refused:
                with self.subTest(name):
                    path = write_bytes(d, file_name, content)
                    out, err, code = run(["find", *args, path])
                    self.assertEqual((out, err, code), ("", stderr.replace("{f}", path), 2))

    def test_no_file_on_a_terminal_says_how_to_give_one(self):
        master, slave = pty.openpty()
        try:
            for args, code in ((["find"], 2), (["find", "--target", "5"], 2)):
                p = subprocess.run([ZEROSET, *args], stdin=slave, capture_output=True, timeout=30)
                self.assertEqual((p.stdout, p.returncode), (b"", code))
                self.assertEqual(p.stderr.decode(), "zeroset find: no input: give a file of values (one per line, or a "
                                 "CSV, TSV or workbook ledger), or - to type them on standard input (see zeroset find "
                                 "--help)\n")
            with tempfile.TemporaryDirectory() as d:
                p = subprocess.run([ZEROSET, "find", write(d, "a.txt", "1\n-1\n")], stdin=slave, capture_output=True,
                                   timeout=30)
                self.assertEqual((p.stderr, p.returncode), (b"", 0), "a file given is read as ever")
        finally:
            os.close(slave)
            os.close(master)


LEDGERS = os.path.join(FIXTURES, "ledgers")


def answer_lines(out):
    """The lines of each subset of a JSON answer."""
    return [[r["line"] for r in s["rows"]] for s in json.loads(out)["subsets"]]


class LedgerMeaningTests(unittest.TestCase):
    """What a ledger's rows mean: currencies, totals, rows without an amount, signs kept beside the amounts."""

    def test_a_column_of_two_currencies(self):
        path = os.path.join(LEDGERS, "currencies.csv")
        out, err, code = run(["find", "--column", "amount", path])
        self.assertEqual((out, err, code), ("", f"{path}:3:18: column \"amount\": line 3 is in USD, line 2 in EUR: a "
                                                "column that mixes currencies is not summed (--currency EUR keeps the "
                                                "rows of one)\n", 2))
        out, err, code = run(["find", "--column", "amount", "--currency", "USD", path])
        self.assertEqual((err, code), ("", 0))
        self.assertEqual(out.split("\n")[0], 'Read with 2 decimals and a decimal comma, as column "amount" shows. '
                                             "Left out 2 rows in another currency than USD (lines 2 and 4).")
        out, err, code = run(["find", "--json", "--column", "amount", "--currency", "\u20ac", path])
        self.assertEqual((err, code), ("", 0))
        j = json.loads(out)
        self.assertEqual((j["currency"], j["left_out"]["other_currency"]), ("EUR", [3, 5, 6]))
        self.assertEqual(answer_lines(out), [[2, 4]])
        out, err, code = run(["find", "--column", "amount", "--currency", "EUR", "--target", "50 USD", path])
        self.assertEqual((out, err, code), ("", 'zeroset find: --target: "50 USD" is in USD, the values in EUR\n', 2))
        out, err, code = run(["find", "--column", "amount", "--currency", "euros", path])
        self.assertEqual((out, code), ("", 2))
        self.assertIn("--currency euros: expected a currency", err)

    def test_a_currency_column(self):
        path = os.path.join(LEDGERS, "currency-column.csv")
        out, err, code = run(["find", "--column", "Betrag", "--currency-column", "WKZ", path])
        self.assertEqual((out, code), ("", 2))
        self.assertIn(":3:17: column \"Betrag\": line 3 is in USD, line 2 in EUR", err)
        out, err, code = run(["find", "--json", "--column", "Betrag", "--currency-column", "WKZ", "--currency", "USD",
                              path])
        self.assertEqual((err, code), ("", 0))
        j = json.loads(out)
        self.assertEqual((j["currency"], j["left_out"]["other_currency"], j["left_out"]["totals"]),
                         ("USD", [2, 4], [6]))
        self.assertEqual(answer_lines(out), [[3, 5]])
        out, err, code = run(["find", "--currency-column", "2", os.path.join(LEDGERS, "..", "fdf347e", "values.txt")])
        self.assertEqual((out, err, code), ("", "zeroset find: --currency-column needs a ledger (--csv, a file name "
                                                "ending in .csv or .tsv, or a workbook)\n", 2))

    def test_a_total_line_is_no_open_item(self):
        path = os.path.join(LEDGERS, "total.csv")
        args = ["find", "--column", "Betrag", "--fewest", "--target", "4.000,00", path]
        out, err, code = run(args)
        self.assertEqual((err, code), ("", 0))
        self.assertEqual(out.split("\n")[0], 'Read with 2 decimals and a decimal comma, as column "Betrag" shows. '
                                             "Left out line 5 as a total (the sum of the rows above or of all the "
                                             "others; --keep-totals reads it as a row).")
        out, err, code = run([*args, "--json"])
        self.assertEqual(answer_lines(out), [[2, 3, 4]])
        self.assertEqual(json.loads(out)["left_out"]["totals"], [5])
        out, err, code = run([*args, "--json", "--keep-totals"])
        self.assertEqual((err, code), ("", 0))
        self.assertEqual(answer_lines(out), [[5]])
        self.assertEqual(json.loads(out)["left_out"]["totals"], [])

    def test_rows_with_no_amount(self):
        path = os.path.join(LEDGERS, "empty-cells.csv")
        out, err, code = run(["find", "--json", "--column", "Betrag", path])
        self.assertEqual((err, code), ("", 0))
        self.assertEqual(json.loads(out)["left_out"]["empty"], [3, 5])
        self.assertEqual(answer_lines(out), [[2, 4]])
        out, err, code = run(["find", "--column", "Betrag", "--strict", path])
        self.assertEqual((out, err, code),
                         ("", f"{path}:3:34: column \"Betrag\": no amount (--strict refuses a row without one)\n", 2))
        # The rows left out stay in a marked copy, with no match.
        with tempfile.TemporaryDirectory() as d:
            marked = os.path.join(d, "marked.csv")
            _, err, code = run(["find", "--quiet", "--column", "Betrag", "--mark", marked, path])
            self.assertEqual((err, code), ("", 0))
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            with open(marked, encoding="utf-8") as f:
                self.assertEqual(f.read().split("\n"),
                                 [lines[0] + ";zeroset_match", lines[1] + ";1", lines[2] + ";", lines[3] + ";1",
                                  lines[4] + ";", ""])

    def test_signs_beside_the_amounts(self):
        cases = [
            ("debit-credit.csv", ["--debit", "Soll", "--credit", "Haben"], "debit_credit", ["Soll", "Haben"]),
            ("markers.csv", ["--column", "amount"], "suffix", []),
            ("sign-column.csv", ["--column", "Betrag", "--sign-column", "S/H"], "marker_column", ["S/H"]),
        ]
        for name, args, signs, columns in cases:
            with self.subTest(name):
                out, err, code = run(["find", "--json", "--limit", "2", *args, os.path.join(LEDGERS, name)])
                self.assertEqual((err, code), ("", 0))
                j = json.loads(out)
                self.assertEqual((j["signs"], [c["name"] for c in j["sign_columns"]]), (signs, columns))
                # A debit of 1.500 met by credits of 1.000 and 500; the debit of 250 has no match.
                self.assertEqual(answer_lines(out), [[2, 3, 4]])
                self.assertEqual([r["value"] for r in j["subsets"][0]["rows"]], [150000, -100000, -50000])
        # A workbook's credits as numbers beside debits written with a decimal comma, and a total of both.
        book = xlsx([("Konto", [["ref", "Soll", "Haben"], ["R1", "1.500,50", None], ["Z1", None, ("n", "1000.25")],
                                ["Z2", None, ("n", "500.25")], ["R2", "7,00", None],
                                ["Summe", ("n", "1507.5"), ("n", "1500.5")]])])
        with tempfile.TemporaryDirectory() as d:
            path = write_bytes(d, "konto.xlsx", book)
            out, err, code = run(["find", "--json", "--debit", "Soll", "--credit", "Haben", path])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(answer_lines(out), [[2, 3, 4]])
            self.assertEqual(json.loads(out)["left_out"]["totals"], [6])
        out, err, code = run(["find", "--column", "Soll", "--debit", "Soll", "--credit", "Haben",
                              os.path.join(LEDGERS, "debit-credit.csv")])
        self.assertEqual((out, err, code),
                         ("", "zeroset find: --column and --debit/--credit each name the amounts; give one\n", 2))

    def test_merge_says_what_the_records_read(self):
        path = os.path.join(LEDGERS, "total.csv")
        with tempfile.TemporaryDirectory() as d:
            records = []
            for part in (1, 2):
                record = os.path.join(d, f"r{part}.json")
                _, err, code = run(["find", "--quiet", "--column", "Betrag", "--target", "4.000,00", "--shard",
                                    f"{part}/2", "--record", record, path])
                self.assertEqual(err, "")
                records.append(record)
            out, err, code = run(["merge", *records])
            self.assertEqual((err, code), ("", 0))
            self.assertTrue(out.startswith("Left out line 5 as a total"), out)
EXPORTS = os.path.join(FIXTURES, "exports")


def answer_json(test, args):
    out, err, code = run(["find", "--json", *args])
    test.assertEqual((err, code), ("", 0), args)
    return json.loads(out)


class ExportTests(unittest.TestCase):
    """Exports as reports and spreadsheet programs write them: title rows above the header, other encodings."""

    def test_title_rows_above_the_header_are_left_out_and_said(self):
        for name, args in (("titled.csv", ["--target", "4.090,30"]),
                           ("titled.xlsx", ["--target", "4090.30", "--decimals", "2"])):
            with self.subTest(name):
                path = os.path.join(EXPORTS, name)
                ask = ["--column", "Betrag", "--label", "Beleg", *args, path]
                out, err, code = run(["find", *ask])
                self.assertEqual((err, code), ("", 0))
                self.assertTrue(out.startswith("Read from the header on line 3"), out)
                j = answer_json(self, ask)
                self.assertEqual(j["header_line"], 3)
                self.assertIsNone(j["encoding"])
                rows = j["subsets"][0]["rows"]
                self.assertEqual([r["line"] for r in rows], [4, 5, 6, 7])
                self.assertEqual(list(rows[0]["fields"]), ["Datum", "Beleg", "Kunde", "Betrag"])
                self.assertEqual(answer_json(self, ["--header-row", "3", *ask])["subsets"], j["subsets"])
        # A header on the first line reads as it always has, and says nothing of it.
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", ROWS)
            out, _, _ = run(["find", "--column", "amount", path])
            self.assertTrue(out.startswith('Read with 2 decimals and a decimal comma, as column "amount" shows.\n'))
            self.assertIsNone(answer_json(self, ["--column", "amount", path])["header_line"])

    def test_header_row_settles_the_delimiter_below_a_title_that_holds_another(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "t.csv", "Stand: 31.03.2024, in EUR\nBeleg;Betrag\nRE-1;1.842,50\nGS-2;-1.842,50\n")
            j = answer_json(self, ["--header-row", "2", "--column", "Betrag", path])
            self.assertEqual((j["header_line"], [r["line"] for r in j["subsets"][0]["rows"]]), (2, [3, 4]))

    def test_header_row_names_a_line_of_the_table(self):
        path = os.path.join(EXPORTS, "titled.csv")
        for args, stderr in (
                (["--header-row", "4"], f'{path}:4:1: --column: no column named "Betrag" in the header ("01.03.2024", '
                                        '"RE-2024-0101", "Nordwind Logistik GmbH", "1.842,50 \u20ac")\n'),
                (["--header-row", "9"], f"{path}: --header-row 9: the last row is on line 8\n"),
                (["--header-row", "0"], 'zeroset find: --header-row: expected a line number from 1 on, not "0"\n'),
                (["--header-row", "3", "--no-header"],
                 "zeroset find: --header-row and --no-header contradict each other; give one\n")):
            with self.subTest(args):
                self.assertEqual(run(["find", "--column", "Betrag", *args, path]), ("", stderr, 2))

    def test_a_marked_copy_keeps_the_title_rows(self):
        with tempfile.TemporaryDirectory() as d:
            marked = os.path.join(d, "m.csv")
            path = os.path.join(EXPORTS, "titled.csv")
            _, err, code = run(["find", "--target", "4.090,30", "--column", "Betrag", "--mark", marked, path])
            self.assertEqual((err, code), ("", 0))
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            flags = ["", "", "zeroset_match", "1", "1", "1", "1", ""]
            expected = lines[:2] + [line + ";" + flag for line, flag in zip(lines[2:-1], flags[2:])] + [""]
            with open(marked, encoding="utf-8") as f:
                self.assertEqual(f.read(), "\n".join(expected))

    def test_unicode_text_is_read_and_marked_in_utf16(self):
        with open(os.path.join(EXPORTS, "unicode-text.txt"), "rb") as f:
            little = f.read()
        text = little.decode("utf-16")
        with tempfile.TemporaryDirectory() as d:
            for encoding, content in (("UTF-16LE", little), ("UTF-16BE", "\ufeff".encode("utf-16-be") +
                                                                 text.encode("utf-16-be"))):
                with self.subTest(encoding):
                    path = write_bytes(d, "u.txt", content)
                    marked = os.path.join(d, "m.txt")
                    ask = ["--csv", "--column", "Betrag", "--label", "Kunde", path]
                    out, err, code = run(["find", "--show-rows", "--mark", marked, *ask])
                    self.assertEqual((err, code), ("", 0))
                    self.assertTrue(out.startswith(f"Read as {encoding} text, with 2 decimals and a decimal comma, "
                                                   'as column "Betrag" shows.\n'), out)
                    self.assertIn("  02.03.2024\tRE-2024-0102\tCaf\u00e9 Lumi\u00e8re SARL\t1.294,30\n", out)
                    j = answer_json(self, ask)
                    self.assertEqual(j["encoding"], encoding)
                    self.assertEqual([(r["line"], r["label"]) for r in j["subsets"][0]["rows"]],
                                     [(3, "Caf\u00e9 Lumi\u00e8re SARL"), (4, "Caf\u00e9 Lumi\u00e8re SARL")])
                    # The copy in the input's own encoding, its mark first: the input with one more column.
                    lines = text.split("\r\n")
                    flags = ["zeroset_match", "", "1", "1", ""]
                    expected = "\r\n".join([line + "\t" + flag for line, flag in zip(lines, flags)] + [""])
                    with open(marked, "rb") as f:
                        copy = f.read()
                    self.assertEqual(copy, "\ufeff".encode(encoding.lower()) + expected.encode(encoding.lower()))

    def test_windows_1252_is_read_and_marked_in_windows_1252(self):
        path = os.path.join(EXPORTS, "windows-1252.csv")
        with tempfile.TemporaryDirectory() as d:
            marked = os.path.join(d, "m.csv")
            ask = ["--column", "Betrag", "--label", "Kunde", path]
            out, err, code = run(["find", "--mark", marked, *ask])
            self.assertEqual((err, code), ("", 0))
            self.assertTrue(out.startswith("Read as Windows-1252 text, with 2 decimals"), out)
            self.assertIn("Caf\u00e9 Lumi\u00e8re SARL  -1.294,30 \u20ac", out)
            j = answer_json(self, ask)
            self.assertEqual(j["encoding"], "Windows-1252")
            self.assertEqual(j["subsets"][0]["rows"][0]["fields"]["Betrag"], "1.294,30 \u20ac")
            with open(path, "rb") as f:
                lines = f.read().split(b"\r\n")
            flags = [b"zeroset_match", b"", b"1", b"1", b""]
            with open(marked, "rb") as f:
                self.assertEqual(f.read(), b"\r\n".join([line + b";" + flag for line, flag in zip(lines, flags)]
                                                         + [b""]))

    def test_latin1_header_names_stay_names(self):
        j = answer_json(self, ["--column", "Betrag", os.path.join(EXPORTS, "latin1.csv")])
        self.assertEqual(j["encoding"], "Windows-1252")
        self.assertEqual(list(j["subsets"][0]["rows"][0]["fields"]), ["Kunde", "Stra\u00dfe", "Betrag"])
        self.assertEqual(j["subsets"][0]["rows"][0]["fields"]["Stra\u00dfe"], "Rue de l'\u00c9glise 4")
        # Its column is the file's own: characters before it, not the bytes of their UTF-8.
        self.assertEqual(j["subsets"][0]["rows"][0]["column"], 37)
        # Given, it is said as given.
        j = answer_json(self, ["--encoding", "latin1", "--column", "Betrag", os.path.join(EXPORTS, "latin1.csv")])
        self.assertEqual(j["encoding"], "LATIN1")

    def test_encodings_refused(self):
        with tempfile.TemporaryDirectory() as d:
            bad = write_bytes(d, "b.csv", b"Kunde;Betrag\r\nM\xfcller;1,50\r\nX;\x81\r\n")
            odd = write_bytes(d, "o.csv", "\ufeffa;b\n1;2\n".encode("utf-16-le") + b"x")
            book = write_bytes(d, "b.xlsx", xlsx([("S", [["amount"], [("n", "1")]])]))
            for args, stderr in (
                    (["--encoding", "windows-1252", bad], f"{bad}:3:3: the byte \\x81 is no character of Windows-1252\n"),
                    ([odd], f"{odd}:3:1: the input ends inside a character of UTF-16LE (which the text was taken to be; "
                            "--encoding names the one it is in)\n"),
                    (["--encoding", "klingon", bad], 'zeroset find: --encoding klingon: not an encoding that this '
                                                     "system converts (such as utf-8, utf-16, windows-1252, latin1; "
                                                     "iconv -l lists them)\n"),
                    (["--encoding", "utf-16", book],
                     "zeroset find: --encoding is for text; a workbook's text is Unicode\n"),
                    # A fault in converted text says how it was read.
                    ([write_bytes(d, "f.csv", b"Kunde;Betrag\nM\xfcller;1,5x\n")],
                     f'{d}/f.csv:2:8: column "Betrag": "1,5x" is not an amount: unexpected \'x\' (the text read as '
                     "Windows-1252; --encoding names another)\n")):
                with self.subTest(args):
                    self.assertEqual(run(["find", "--column", "Betrag", *args]), ("", stderr, 2))

    def test_records_carry_the_reading_to_merge(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(EXPORTS, "titled.csv")
            records = []
            for part in (1, 2):
                record = os.path.join(d, f"r{part}.json")
                _, err, code = run(["find", "--quiet", "--target", "4.090,30", "--column", "Betrag", "--shard",
                                    f"{part}/2", "--record", record, path])
                self.assertEqual(err, "")
                records.append(record)
            out, err, code = run(["merge", "--json", *records])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual((json.loads(out)["header_line"], json.loads(out)["encoding"]), (3, None))
            out, err, code = run(["merge", *records])
            self.assertEqual((err, code), ("", 0))
            self.assertTrue(out.startswith("Read from the header on line 3.\n"), out)


class StoredTests(unittest.TestCase):
    """Records and checkpoints written by earlier versions (fixtures/<commit>) still read."""

    def test_records_of_fdf347e_merge(self):
        stored = os.path.join(FIXTURES, "fdf347e")
        out, err, code = run(["merge", "--json", "shard-1-of-2.json", "shard-2-of-2.json"], cwd=stored)
        self.assertEqual((err, code), ("", 0))
        j = json.loads(out)
        self.assertEqual([s["mask"] for s in j["subsets"]], ["5", "10"])
        self.assertEqual(j["input"], "ledger.csv")

    def test_checkpoint_of_fdf347e_continues(self):
        with tempfile.TemporaryDirectory() as d:
            stored = os.path.join(FIXTURES, "fdf347e")
            checkpoint = shutil.copy(os.path.join(stored, "values.ckpt"), d)
            out, err, code = run(["find", "--json", "--limit", "2", "--threads", "2", "--memory", "16M",
                                  "--checkpoint", checkpoint, os.path.join(stored, "values.txt")])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual([s["indices"] for s in json.loads(out)["subsets"]], [[1, 2], [3, 17, 41, 42]])
            with open(checkpoint) as f:
                self.assertTrue(json.load(f)["complete"])


class CheckpointHintTests(unittest.TestCase):
    def test_a_stopped_run_with_a_checkpoint_continues_by_running_again(self):
        with tempfile.TemporaryDirectory() as d:
            checkpoint = os.path.join(d, "c.ckpt")
            args = ["find", "--time-limit", "1", *ENDLESS, "--checkpoint", checkpoint, endless_search(d)]
            out, err, code = run(args)
            self.assertEqual((err, code), ("", 3))
            self.assertIn(f"To continue, run the same command again: {checkpoint} holds what is proven.\n", out)
            self.assertNotIn("--resume-from", out)
            with open(checkpoint) as f:
                first = int(json.load(f)["proven_below"])
            out, err, code = run(args)
            self.assertEqual((err, code), ("", 3), "the same command is taken")
            with open(checkpoint) as f:
                self.assertGreaterEqual(int(json.load(f)["proven_below"]), first)


def saved_state(path):
    """The checkpoint's content, or None while it is not there or is being replaced."""
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def wait_for(p, what, holds):
    """Polls until holds() is true while the process runs: a wait for an event, never a guess of its time."""
    deadline = time.monotonic() + 240
    while not holds():
        if p.poll() is not None:
            raise AssertionError(f"the search ended before {what}")
        if time.monotonic() > deadline:
            p.kill()
            p.wait()
            raise AssertionError(f"never saw {what}")
        time.sleep(0.02)


# Searches that no machine finishes within a test, each with its checkpoint
# kept a way of its own: the automatic plan's quarters engine on 70 values
# (1.4e11 sums, stopped here only on what its file reports), and the meet in
# the middle's ranges on 64 values in 1 MiB (2.8e14 sums).
UNFINISHED = (("auto", 70, "64M"), ("mitm", 64, "1M"))


class CheckpointFileTests(unittest.TestCase):
    """What a checkpoint keeps, when it cannot be written, and the end of the space of 64 values."""

    def test_the_quarters_engine_of_the_automatic_plan_keeps_its_residues(self):
        # 70 values have no masks; the automatic plan takes the quarters engine.
        # Each run is stopped once the file shows it has settled residues.
        with tempfile.TemporaryDirectory() as d:
            path = hard_search(d, 70)
            checkpoint = os.path.join(d, "q.ckpt")
            args = [ZEROSET, "find", "--threads", "2", "--memory", "64M", "--checkpoint", checkpoint,
                    "--checkpoint-every", "0.2", path]
            proven = lambda: ((saved_state(checkpoint) or {}).get("residues") or {}).get("proven") or 0
            p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            wait_for(p, "a residue was settled", lambda: proven() > 0)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
            self.assertEqual((err, p.returncode), ("", 3))
            first = saved_state(checkpoint)
            self.assertEqual(first["residues"]["ordered_below"], 1 << 44, "the masks searched first are done")
            stopped_at = first["residues"]["proven"]
            self.assertIn(f"Searched completely: the masks below 2^44, and residues 0 .. {stopped_at - 1} of the "
                          f"131072.\nTo continue, run the same command again: {checkpoint} holds what is proven.\n",
                          out)
            p = subprocess.Popen(args[:2] + ["--json"] + args[2:], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
            seen = []

            def further():
                seen.append(proven())
                return seen[-1] > stopped_at

            wait_for(p, "a residue beyond the first run's was settled", further)
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
            self.assertEqual((err, p.returncode), ("", 3))
            self.assertGreaterEqual(min(seen), stopped_at, "the second run goes on from where the first stopped")
            second = json.loads(out)
            self.assertEqual(second["residues"]["proven"], saved_state(checkpoint)["residues"]["proven"])
            self.assertGreater(second["residues"]["proven"], stopped_at)
            self.assertEqual(second["residues"]["searched_from"], 0, "the answer covers the earlier run's part too")
            kept = [s["indices"] for s in first["subsets"]]
            self.assertEqual([s["indices"] for s in second["subsets"]][:len(kept)], kept)

    def test_a_checkpoint_that_cannot_be_written_is_refused_before_the_search(self):
        with tempfile.TemporaryDirectory() as d:
            path = hard_search(d, 70)
            checkpoint = os.path.join(d, "c.ckpt")
            # A full disk, as the file size limit makes one: the first write fails, and nothing is searched.
            def small_files():
                resource.setrlimit(resource.RLIMIT_FSIZE, (64, 64))
            for engine, n, memory in UNFINISHED:
                with self.subTest(engine=engine):
                    p = subprocess.run([ZEROSET, "find", "--threads", "2", "--memory", memory, "--engine", engine,
                                        "--checkpoint", checkpoint, hard_search(d, n)],
                                       capture_output=True, text=True, timeout=120, preexec_fn=small_files)
                    self.assertEqual((p.stdout, p.stderr, p.returncode),
                                     ("", f"{checkpoint}: cannot write the checkpoint: File too large\n", 2))
                    self.assertFalse(os.path.exists(checkpoint))
            # A read-only checkpoint is kept as it is; a writable one keeps its mode.
            shutil.copy(os.path.join(FIXTURES, "fdf347e", "values.ckpt"), checkpoint)
            values = os.path.join(FIXTURES, "fdf347e", "values.txt")
            before = saved_state(checkpoint)
            os.chmod(checkpoint, 0o444)
            out, err, code = run(["find", "--limit", "2", "--checkpoint", checkpoint, values])
            self.assertEqual((out, code), ("", 2))
            self.assertTrue(err.startswith(f"{checkpoint}: cannot write the checkpoint: Permission denied"), err)
            self.assertEqual((saved_state(checkpoint), os.stat(checkpoint).st_mode & 0o777), (before, 0o444))
            os.chmod(checkpoint, 0o600)
            out, err, code = run(["find", "--limit", "2", "--checkpoint", checkpoint, values])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(os.stat(checkpoint).st_mode & 0o777, 0o600)

    def test_a_write_that_fails_mid_run_is_told_at_once(self):
        for engine, n, memory in UNFINISHED:
            with self.subTest(engine=engine), tempfile.TemporaryDirectory() as d:
                path = hard_search(d, n)
                place = os.path.join(d, "gone")
                os.mkdir(place)
                checkpoint = os.path.join(place, "c.ckpt")
                p = subprocess.Popen([ZEROSET, "find", "--engine", engine, "--threads", "2", "--memory", memory,
                                      "--checkpoint", checkpoint, "--checkpoint-every", "0.1", path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                wait_for(p, "the first checkpoint was written", lambda: saved_state(checkpoint) is not None)
                shutil.rmtree(place)
                line = bytearray()

                def told_a_line():
                    while not line.endswith(b"\n") and select.select([p.stderr], [], [], 0.05)[0]:
                        line.extend(os.read(p.stderr.fileno(), 1))
                    return line.endswith(b"\n")

                wait_for(p, "the failed write was told", told_a_line)
                running = p.poll() is None
                p.send_signal(signal.SIGINT)
                out, err = (part.decode() for part in p.communicate(timeout=60))
                told = line.decode()
                self.assertTrue(running, "told while the search runs")
                self.assertEqual(told, f"{checkpoint}: cannot write the checkpoint: No such file or directory; the "
                                       "search goes on, and the checkpoint is written again at its next turn\n")
                self.assertEqual(p.returncode, 2)
                self.assertIn("Stopped after", out)
                self.assertEqual(err, f"{checkpoint}: cannot write the checkpoint: No such file or directory\n",
                                 "and once more after the answer")

    def test_the_end_of_the_space_of_64_values_is_written_as_such(self):
        end = str(2**64)
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{2 * i + 2}\n" for i in range(64)))
            out, err, code = run(["find", "--json", "--target", "1", path])
            self.assertEqual((err, code), ("", 1))
            self.assertEqual(json.loads(out)["proven_below"], end)
            record = os.path.join(d, "r.json")
            run(["find", "--quiet", "--target", "1", "--shard", "1/1", "--record", record, path])
            with open(record) as f:
                self.assertEqual(json.load(f)["proven_below"], end)
            out, err, code = run(["merge", "--json", record])
            self.assertEqual((err, code, json.loads(out)["proven_below"]), ("", 1, end))
            # As version 4 wrote it: 0 for 2^64, and no checksum.
            with open(record) as f:
                old = json.load(f)
            old["zeroset"], old["proven_below"] = 4, "0"
            del old["checksum"]
            with open(record, "w") as f:
                json.dump(old, f)
            out, err, code = run(["merge", "--json", record])
            self.assertEqual((err, code, json.loads(out)["proven_below"]), ("", 1, end))
            checkpoint = os.path.join(d, "c.ckpt")
            for _ in range(2):
                out, err, code = run(["find", "--json", "--target", "1", "--checkpoint", checkpoint, path])
                self.assertEqual((err, code, json.loads(out)["proven_below"]), ("", 1, end))
                self.assertEqual((saved_state(checkpoint)["proven_below"], saved_state(checkpoint)["complete"]),
                                 (end, True))


def brute_fewest(values, target, limit, max_rows=None):
    """The first `limit` masks adding up to target, fewest values first, then numerically smallest."""
    masks = [m for m in brute_force(values, target, 1 << len(values))
             if max_rows is None or bin(m).count("1") <= max_rows]
    return sorted(masks, key=lambda m: (bin(m).count("1"), m))[:limit]


class FewestTests(unittest.TestCase):
    def test_random_ledgers_against_brute_force(self):
        r = random.Random(15)
        with tempfile.TemporaryDirectory() as d:
            for trial in range(30):
                n = r.randint(1, 15)
                values = [r.choice([r.randint(-40, 40), r.randint(1, 9) * 100]) for _ in range(n)]
                target = r.choice([0, sum(values[::3]), r.randint(-80, 80)])
                limit = r.choice([1, 2, 4])
                max_rows = r.choice([None, None, 2, 3])
                engine = ["auto", "mitm", "dp", "ksum"][trial % 4]
                path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
                args = ["find", "--json", "--fewest", "--engine", engine, "--limit", str(limit), "--target",
                        str(target), "--threads", "2", path]
                if max_rows:
                    args += ["--max-rows", str(max_rows)]
                with self.subTest(values=values, target=target, limit=limit, max_rows=max_rows, engine=engine):
                    expected = brute_fewest(values, target, limit, max_rows)
                    out, err, code = run(args)
                    self.assertEqual((err, code), ("", 0 if expected else 1))
                    j = json.loads(out)
                    self.assertEqual((j["order"], j["max_rows"]), ("fewest", max_rows))
                    self.assertEqual([int(s["mask"]) for s in j["subsets"]], expected)
                    # The next subset in the order, when the search looked for it.
                    following = brute_fewest(values, target, limit + 1, max_rows)
                    if j["another"]["checked"]:
                        self.assertEqual(j["another"]["exists"], len(following) > limit)
                    # A count: of the answer's size, the fewest, whatever the engine; dp keeps no
                    # sizes apart and refuses it.
                    out, err, code = run(args + ["--count"])
                    if engine == "dp":
                        self.assertEqual((out, code), ("", 2))
                        self.assertIn("the dp engine counts the subsets of every size together", err)
                        continue
                    self.assertEqual((err, code), ("", 0 if expected else 1))
                    j = json.loads(out)
                    every = brute_fewest(values, target, 1 << n, max_rows)
                    size = bin(every[0]).count("1") if every else None
                    counted = len([m for m in every if bin(m).count("1") == size])
                    most = min(n, max_rows or n)
                    self.assertEqual(j["count"], counted)
                    self.assertEqual(j["counted_sizes"],
                                     {"least": size, "most": size} if size else {"least": 1, "most": most})
                    if expected:
                        out, err, code = run([a for a in args if a != "--json"] + ["--count"])
                        unit = "value" if size == 1 else "values"
                        said = (f"{counted} subset{'s' if counted != 1 else ''} of {size} {unit}"
                                + f" add{'s' if counted == 1 else ''} up to {target}: the count is of {size} {unit},"
                                + " the fewest")
                        self.assertIn(said, out)
                        self.assertNotIn("in all", out)

    def ledger_with_a_payment(self, d):
        """The 2,000 open invoices and four more whose amounts make up 329431.58, no fewer rows doing it."""
        with open(os.path.join(EXAMPLES, "open-invoices.csv"), encoding="utf-8") as f:
            text = f.read()
        for i, amount in enumerate(("81234.56", "79876.54", "85012.34", "83308.14"), 1):
            text += f"PAY-{i},Payment,2026-12-31,{amount}\n"
        return write(d, "ledger.csv", text)

    def test_an_answer_proven_by_size_is_found_whatever_the_check_for_another_could_not_finish(self):
        # Sizes 1 to 5 fit the budget; 6 rows would take tens of gigabytes.
        with tempfile.TemporaryDirectory() as d:
            path = self.ledger_with_a_payment(d)
            common = ["find", "--fewest", "--column", "amount", "--threads", "2", "--memory", "256M", path]
            out, err, code = run(common + ["--target", "329431.58"])
            self.assertEqual((err, code), ("", 0), out)
            self.assertNotIn("Stopped", out)
            self.assertIn("Proven: no subset of fewer than 4 rows adds up to 329431.58; of the subsets of 4 rows, "
                          "this is the smallest.\n", out)
            self.assertIn("Whether another subset adds up was checked only in part: no other subset of 4 or 5 rows "
                          "adds up to 329431.58; subsets of 6 rows and more were not checked: their tables do not "
                          "fit the memory budget.\n", out)
            self.assertNotIn("--resume-from", out)
            j = json.loads(run(common + ["--target", "329431.58", "--json"])[0])
            self.assertEqual((j["status"], j["proven"]), ("found", True))
            self.assertEqual([r["line"] for r in j["subsets"][0]["rows"]], [2002, 2003, 2004, 2005])
            self.assertEqual(j["another"], {"checked": True, "exists": None, "cut_short": True, "subset": None,
                                            "said": "cut_short", "why_not": None})
            self.assertEqual(j["proven_size"], {"size": 6, "top": 0})
            # Within a bound that the budget reaches, the check is settled.
            out, err, code = run(common + ["--target", "329431.58", "--max-rows", "5"])
            self.assertEqual((err, code), ("", 0))
            self.assertIn("It is the only subset of up to 5 rows that adds up to 329431.58", out)
            # Beyond it, refused before searching; with nothing found, stopped, pointing nowhere that the
            # budget refuses.
            out, err, code = run(common + ["--target", "329431.58", "--max-rows", "6"])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("subsets of 6 values do not fit the memory budget", err)
            out, err, code = run(common + ["--target", "329431.59"])
            self.assertEqual((err, code), ("", 3))
            self.assertIn("Proven: no subset of fewer than 6 rows adds up to 329431.59.\n", out)
            self.assertNotIn("To continue, add", out)
            self.assertIn("Subsets of 6 rows and more were not searched: their tables do not fit the memory budget. "
                          "To go on, raise it (--memory) and add: --resume-from 6:0\n", out)

    def test_a_count_is_of_the_fewest_size_whatever_the_engine(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in (-3, -3, -2, -1, -3, 3, 5, 1, 3, -2, -2, -2)))
            for engine in ("auto", "mitm", "quarters", "ksum"):
                for bound in ([], ["--max-rows", "3"], ["--max-rows", "2"]):
                    with self.subTest(engine=engine, bound=bound):
                        args = ["find", "--fewest", "--count", "--engine", engine, *bound, path]
                        out, err, code = run(args)
                        self.assertEqual((err, code), ("", 0))
                        # Seven pairs of opposite values; one of them is no sign of the only one.
                        self.assertIn("7 subsets of 2 values add up to 0: the count is of 2 values, the fewest", out)
                        self.assertIn({(): "; larger subsets were not counted.\n",
                                       ("--max-rows", "3"): "; subsets of 3 values were not counted.\n",
                                       ("--max-rows", "2"): "the fewest.\n"}[tuple(bound)], out)
                        j = json.loads(run(args + ["--json"])[0])
                        self.assertEqual((j["count"], j["counted_sizes"]), (7, {"least": 2, "most": 2}))
            # One subset of the fewest size is counted as one, not said to be the only one.
            path = write(d, "one.txt", "".join(f"{v}\n" for v in (-3, -3, -2, -1, -3, 3, 0, 1, 3, -2, -2, -2)))
            out, err, code = run(["find", "--fewest", "--count", "--engine", "quarters", "--max-rows", "3", path])
            self.assertEqual((err, code), ("", 0))
            self.assertIn("1 subset of 1 value adds up to 0: the count is of 1 value, the fewest; subsets of 2 or "
                          "3 values were not counted.\n", out)
            self.assertNotIn("only", out)
            out, err, code = run(["find", "--fewest", "--count", "--engine", "dp", path])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("the dp engine counts the subsets of every size together", err)
            out, err, code = run(["find", "--count", "--json", path])
            self.assertEqual(json.loads(out)["counted_sizes"], {"least": 1, "most": 12})

    def test_the_proof_says_what_is_proven_at_each_size(self):
        with tempfile.TemporaryDirectory() as d:
            for size in (1, 2, 4):
                # Distinct powers of two, and one value that cancels `size - 1` of them.
                values = [1 << i for i in range(10)] + [-sum(1 << i for i in range(3, 3 + size - 1))]
                if size == 1:
                    values[-1] = 0
                path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
                out, err, code = run(["find", "--fewest", path])
                self.assertEqual((err, code), ("", 0))
                if size == 1:
                    self.assertIn("Proven: of the subsets of 1 value, this is the smallest.\n", out)
                else:
                    self.assertIn(f"Proven: no subset of fewer than {size} values adds up to 0; of the subsets of "
                                  f"{size} values, this is the smallest.\n", out)
                self.assertIn("It is the only subset that adds up to 0 (checked by searching for one more).\n", out)

    def test_at_most_k_rows_proves_none_of_up_to_k(self):
        with tempfile.TemporaryDirectory() as d:
            values = [1 << i for i in range(12)] + [-(1 + 2 + 4 + 8)]  # only an answer of five values
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            for engine in ("auto", "ksum", "mitm"):
                out, err, code = run(["find", "--fewest", "--max-rows", "4", "--engine", engine, path])
                self.assertEqual((err, code), ("", 1), engine)
                self.assertTrue(out.startswith("No subset of up to 4 values of the 13 values adds up to 0.\n"
                                               "Proven: every subset of up to 4 values of the 13 values was "
                                               "searched.\n"), out)
            out, err, code = run(["find", "--fewest", "--max-rows", "5", path])
            self.assertEqual(code, 0)
            self.assertIn("no subset of fewer than 5 values adds up to 0", out)

    def test_a_search_by_size_resumes_at_its_size_and_index(self):
        r = random.Random(4)
        values = [r.randint(-(1 << 40), 1 << 40) for _ in range(300)]
        values[250] = -(values[20] + values[100])  # the only answer of up to three values
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            base = ["find", "--json", "--fewest", "--max-rows", "3", "--engine", "ksum", path]
            for point, status in (("3:250", 0), ("3:251", 1), ("4:0", 1), ("1:0", 0)):
                out, err, code = run(base + ["--resume-from", point])
                self.assertEqual((err, code), ("", status), point)
                j = json.loads(out)
                self.assertEqual(j["proven_size"], {"size": 4, "top": 0})
                self.assertEqual([s["indices"] for s in j["subsets"]], [[20, 100, 250]] if status == 0 else [])

    def test_ambiguity_is_stated(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", "invoice,amount\nA,100\nB,250\nC,150\nD,400\n")
            out, err, code = run(["find", "--fewest", "--target", "400", "--column", "amount", path])
            self.assertEqual((err, code), ("", 0))
            self.assertIn("     5    400\n  sum 400", out)
            self.assertIn("Not the only one: another subset also adds up to 400 (lines 3 and 4; --limit 2 shows "
                          "it).\n", out)
            out, err, code = run(["find", "--fewest", "--target", "350", "--column", "amount", path])
            self.assertIn("It is the only subset that adds up to 350 (checked by searching for one more).\n", out)

    def test_the_plan_lists_each_size_it_would_search(self):
        r = random.Random(16)
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{r.randint(100, 500000)}\n" for _ in range(300)))
            out, err, code = run(["find", "--plan", "--json", "--fewest", "--max-rows", "4", "--target", "1234567",
                                  path])
            self.assertEqual((err, code), ("", 0))
            plan = json.loads(out)["plan"]
            self.assertEqual(plan["engine"], "ksum")
            self.assertEqual([c["size"] for c in plan["sizes"]], [1, 2, 3, 4])
            # 300 values: C(300, 2) pairs tabled for sizes 4, C(298, 2) of them looked up.
            self.assertEqual([c["table_entries"] for c in plan["sizes"]], [0, 300, 300, 44850])
            self.assertEqual(plan["sizes"][3]["lookups"], 298 * 297 // 2)
            out, err, code = run(["find", "--plan", "--fewest", "--max-rows", "4", "--target", "1234567", path])
            self.assertIn("  sizes      size  table       lookups     memory      estimate\n", out)

    def test_what_does_not_go_together_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "1\n-1\n")
            for args, says in ((["--max-rows", "3"], "--max-rows goes with --fewest"),
                               (["--engine", "ksum"], "--engine ksum searches by size"),
                               (["--fewest", "--checkpoint", os.path.join(d, "c")], "--fewest does not go with"),
                               (["--count", "--checkpoint", os.path.join(d, "c")], "--count does not go with")):
                out, err, code = run(["find", *args, path])
                self.assertEqual((out, code), ("", 2), args)
                self.assertTrue(err.startswith("zeroset find: " + says), err)

    def test_merged_shards_in_the_fewest_order(self):
        r = random.Random(8)
        values = [r.randint(-30, 30) for _ in range(16)]
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            extra = ["--fewest", "--limit", "3", "--count", "--threads", "1"]
            whole = json.loads(run(["find", "--json", *extra, path])[0])
            self.assertEqual([int(s["mask"]) for s in whole["subsets"]], brute_fewest(values, 0, 3))
            records = ShardsTests.shards(self, d, path, 4, extra)
            merged = json.loads(run(["merge", "--json", *records])[0])
            self.assertEqual(merged["subsets"], whole["subsets"])
            self.assertEqual((merged["status"], merged["order"], merged["count"]), ("found", "fewest", whole["count"]))
            self.assertEqual(merged["counted_sizes"], whole["counted_sizes"])
            # Each part counted its answer's size; a record that claims another is refused.
            with open(records[-1]) as f:
                j = json.load(f)
            size = len(j["subsets"][0]["indices"])
            self.assertEqual(j["counted_sizes"], {"least": size, "most": size})
            j["counted_sizes"] = {"least": size - 1, "most": size - 1}
            with open(records[-1], "w") as f:
                json.dump(j, f)
            out, err, code = run(["merge", *records])
            self.assertEqual((out, code), ("", 2))
            self.assertTrue(err.startswith(records[-1] + ": not a zeroset record"), err)




def planted(n, seed, answers, bits=40):
    """n values near +-2^bits with the given index sets made to add up to 0 by their last index."""
    r = random.Random(seed)
    values = [r.randint(-(2**bits), 2**bits) for _ in range(n)]
    for indices in answers:
        values[indices[-1]] = -sum(values[i] for i in indices[:-1])
    return values


QUARTERS = ["--engine", "quarters", "--threads", "1"]


class QuartersTests(unittest.TestCase):
    """The quarters engine's shards are parts of its residues; its checkpoints keep the residues settled."""

    def record_json(self, path):
        with open(path) as f:
            return json.load(f)

    def shards(self, d, path, parts, extra, prefix):
        records = []
        for k in range(1, parts + 1):
            record = os.path.join(d, f"{prefix}-{k}.json")
            out, err, code = run(["find", "--quiet", *QUARTERS, *extra, "--shard", f"{k}/{parts}", "--record", record,
                                  path])
            self.assertIn(code, (0, 1), err)
            records.append(record)
        return records

    def test_merged_parts_give_the_unsharded_answer(self):
        values = planted(36, 36, [[2, 9, 30], [4, 33], [1, 7, 20, 35], [0, 34]])
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            for parts, extra in ((2, ["--limit", "3"]), (5, ["--limit", "2", "--count"]), (3, ["--limit", "4", "--fewest"]),
                                 (7, ["--count"]), (3, ["--target", "1"])):
                with self.subTest(parts=parts, extra=extra):
                    whole_out, err, code = run(["find", "--json", *QUARTERS, *extra, path])
                    whole = json.loads(whole_out)
                    records = self.shards(d, path, parts, extra, f"p{parts}")
                    self.assertEqual(self.record_json(records[1])["residues"]["first"],
                                     (1 << whole["residues"]["bits"]) // parts + (1 if (1 << whole["residues"]["bits"]) % parts else 0))
                    for given in (records, records[::-1]):
                        out, err, merged_code = run(["merge", "--json", *given])
                        self.assertEqual((err, merged_code), ("", code))
                        merged = json.loads(out)
                        self.assertEqual([s["indices"] for s in merged["subsets"]],
                                         [s["indices"] for s in whole["subsets"]])
                        self.assertEqual((merged["status"], merged["proven"], merged["count"]),
                                         (whole["status"], True, whole["count"]))

    def test_merge_refuses_a_missing_part_another_engine_and_a_subset_outside_its_part(self):
        values = planted(36, 37, [[3, 11, 28], [5, 31], [2, 30, 35]])
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            records = self.shards(d, path, 3, ["--limit", "5"], "q")
            bits = self.record_json(records[0])["residues"]["bits"]
            out, err, code = run(["merge", records[0], records[2]])
            self.assertEqual((out, code), ("", 2))
            middle = self.record_json(records[1])["residues"]
            self.assertEqual(err, f"zeroset merge: the records of shard(s) 2 of 3 (residues {middle['first']} .. "
                                  f"{middle['last']} of {1 << bits}) are missing; every shard must be given\n")
            mitm = os.path.join(d, "mitm-2.json")
            run(["find", "--quiet", "--engine", "mitm", "--limit", "5", "--shard", "2/3", "--record", mitm, path])
            out, err, code = run(["merge", records[0], mitm, records[2]])
            self.assertEqual((out, code), ("", 2))
            self.assertTrue(err.startswith(f"{mitm}: another engine (mitm, not quarters)"), err)
            # A subset moved into a part that does not hold its residue.
            holder = next(r for r in records if self.record_json(r)["subsets"] and
                          not self.record_json(r)["residues"]["first"] == 0)
            other = records[2] if holder != records[2] else records[1]
            moved = self.record_json(other)
            moved["subsets"] = self.record_json(holder)["subsets"][:1]
            moved["status"], moved["proven"] = "found", True
            # Edited, it no longer matches its checksum; as version 4 wrote it,
            # without one, the residues of its rows are checked.
            forged = write(d, "forged.json", json.dumps(moved))
            out, err, code = run(["merge", records[0], forged if other == records[1] else records[1],
                                  forged if other == records[2] else records[2]])
            self.assertEqual((out, code), ("", 2))
            self.assertRegex(err, r"^.*forged\.json: not a zeroset record: its content does not match its checksum")
            moved["zeroset"] = 4
            del moved["checksum"]
            forged = write(d, "forged.json", json.dumps(moved))
            out, err, code = run(["merge", records[0], forged if other == records[1] else records[1],
                                  forged if other == records[2] else records[2]])
            self.assertEqual((out, code), ("", 2))
            self.assertRegex(err, r"^.*forged\.json: not a zeroset record: subsets\[0\] has residue \d+, outside the "
                                  r"searched residues \d+ \.\. \d+\n$")
            edited = self.record_json(records[1])
            edited["residues"]["bits"] = bits + 1
            edited["residues"]["count"] = 1 << (bits + 1)
            edited["zeroset"] = 4
            del edited["checksum"]
            forged = write(d, "bits.json", json.dumps(edited))
            out, err, code = run(["merge", records[0], forged, records[2]])
            self.assertEqual((out, code), ("", 2))
            self.assertIn('bits.json: not a zeroset record: "residues" must be', err)

    def test_shards_of_the_automatic_plan_cut_its_residues_with_a_checkpoint_or_without(self):
        # The automatic plan takes the quarters for these values whole, so
        # each shard cuts the residues, the one kept in a checkpoint alike.
        values = planted(36, 37, [[2, 9, 30], [4, 33], [1, 7, 20, 35]])
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            whole = json.loads(run(["find", "--json", "--limit", "3", "--threads", "2", path])[0])
            self.assertEqual(whole["engine"], "quarters")
            records = []
            following = 0  # the parts' residues follow one another
            for k in range(1, 5):
                record = os.path.join(d, f"auto-{k}.json")
                checkpoint = ["--checkpoint", os.path.join(d, "auto.ck")] if k == 2 else []
                out, err, code = run(["find", "--quiet", "--limit", "3", "--threads", "2", "--shard", f"{k}/4",
                                      "--record", record, *checkpoint, path])
                self.assertIn(code, (0, 1), err)
                kept = self.record_json(record)
                self.assertEqual(kept["engine"], "quarters", f"shard {k}")
                self.assertEqual(kept["residues"]["first"], following, f"shard {k}")
                following = kept["residues"]["last"] + 1
                records.append(record)
            out, err, code = run(["merge", "--json", *records])
            self.assertEqual(err, "")
            merged = json.loads(out)
            self.assertEqual([s["indices"] for s in merged["subsets"]], [s["indices"] for s in whole["subsets"]])
            self.assertEqual((merged["status"], merged["proven"]), (whole["status"], True))

    def test_plan_names_the_quarters_the_residues_and_the_ordered_pass(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in planted(40, 1, [])))
            out, err, code = run(["find", "--plan", *QUARTERS, path])
            self.assertEqual((err, code), ("", 0))
            self.assertRegex(out, r"  engine     quarters: the values in quarters of 10, 10, 10 and 10, .*\n"
                                  r"  residues   256 \(2\^8\), the sums of the lower half modulo 2\^8\n"
                                  r"  first      the masks below 2\^25 in mask order, by mitm: the low \d+ values tabled, "
                                  r"the high \d+ enumerated\n")
            out, err, code = run(["find", "--plan", *QUARTERS, "--shard", "2/3", path])
            self.assertIn("; this part: 86 .. 170\n", out)
            self.assertNotIn("  first ", out, "only the first part searches the masks below 2^25")
            out, err, code = run(["find", "--engine", "quarter", path])
            self.assertEqual(code, 2)
            self.assertIn("expected auto, mitm, dp, ksum, quarters or lattice", err)

    def test_stopped_and_resumed_by_checkpoint_or_residue_give_the_uninterrupted_answer(self):
        # Seconds unoptimised: 56 values, two answers beyond the masks searched first. Each stop comes on a
        # progress report past the ordered pass (the first 5% of the progress), while residues settle.
        values = planted(56, 56, [[2, 30, 52, 54], [5, 53, 55]], bits=55)
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in values))
            args = ["find", "--limit", "2", "--engine", "quarters", "--threads", "2", path]
            whole_out, err, code = run(args + ["--json"])
            self.assertEqual((err, code), ("", 0))
            whole = json.loads(whole_out)["subsets"]
            self.assertEqual([s["indices"] for s in whole], [[2, 30, 52, 54], [5, 53, 55]])
            checkpoint = os.path.join(d, "v.ckpt")
            again = args + ["--checkpoint", checkpoint, "--checkpoint-every", "0.1"]
            text, terminal, code, _ = on_terminal(again, stop_at=10)
            self.assertEqual(code, 3, text)
            saved = self.record_json(checkpoint)
            self.assertFalse(saved["complete"])
            settled = re.search(r"\nSearched completely: the masks below 2\^41, and (?:residues 0 \.\. (\d+) of the "
                                r"4096|no residue yet)\.\n", text)
            self.assertIsNotNone(settled, text)
            self.assertEqual(saved["residues"]["proven"] or 0, int(settled.group(1) or -1) + 1)
            self.assertLess(saved["residues"]["proven"] or 0, 4096)
            out, err, code = run(again + ["--json"])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(json.loads(out)["subsets"], whole)
            self.assertTrue(self.record_json(checkpoint)["complete"])
            text, terminal, code, _ = on_terminal(args, stop_at=10)
            self.assertEqual(code, 3, text)
            point = re.search(r"\nTo continue, add: --resume-from (residue:(\d+))\n", text)
            self.assertIsNotNone(point, text)
            self.assertRegex(text, r"\nSearched completely: the masks below 2\^41, and residues 0 \.\. \d+ of the 4096\.\n")
            out, err, code = run(args + ["--json", "--resume-from", point.group(1)])
            self.assertIn(code, (0, 1), err)
            resumed = json.loads(out)
            self.assertEqual(resumed["residues"]["searched_from"], int(point.group(2)))
            self.assertEqual(resumed["space"], None, "a resumed run covers residues, not a range of masks")
            # What the stopped run found and what the resumed one found make the uninterrupted answer.
            found = {int(m) for m in re.findall(r"\bmask (\d+) \(0x", text)} | {int(s["mask"]) for s in resumed["subsets"]}
            self.assertEqual(sorted(found)[:2], [int(s["mask"]) for s in whole])

NARROW = os.path.join(FIXTURES, "narrow.csv")


def found_lines(test, args, status=0):
    """The input lines of each subset of the JSON answer, and the answer."""
    out, err, code = run(["find", "--json", "--column", "amount", "--target", "400.00", *args, NARROW])
    test.assertEqual((err, code), ("", status), out)
    answer = json.loads(out)
    return [[row["line"] for row in s["rows"]] for s in answer["subsets"]], answer


class NarrowTests(unittest.TestCase):
    def test_where_and_dates_keep_rows_before_the_search(self):
        cases = [
            ("no narrowing", [], 0, [[3, 4]], None),
            ("one value", ["--where", "customer=K1"], 1, [], (3, ['column "customer" is "K1"'])),
            ("a list of values", ["--where", "customer=K1,K2"], 0, [[4, 5]],
             (4, ['column "customer" is "K1" or "K2"'])),
            ("a value holding a comma, given whole", ["--where", "customer=K1,K7"], 0, [[7]],
             (1, ['column "customer" is "K1,K7"'])),
            ("several must all hold", ["--where", "customer=K1,K2", "--where", "invoice=I3,I4,I7"], 0, [[4, 5]],
             (3, ['column "customer" is "K1" or "K2"', 'column "invoice" is "I3", "I4" or "I7"'])),
            ("a window from and to", ["--date-column", "date", "--from", "2026-02-01", "--to", "28.02.2026"], 0,
             [[4, 5]], (3, ['column "date" from 2026-02-01 to 2026-02-28'])),
            ("within days of the payment", ["--date-column", "date", "--within", "30", "--of", "2026-03-03"], 0,
             [[4, 5]], (5, ['column "date" from 2026-02-01 to 2026-03-03 (within 30 days of 2026-03-03)'])),
        ]
        for name, args, status, lines, kept in cases:
            with self.subTest(name):
                found, answer = found_lines(self, args, status)
                self.assertEqual(found, lines)
                self.assertEqual(answer["values"], kept[0] if kept else 7)
                self.assertEqual(answer["kept"],
                                 {"rows": kept[0], "of": 7, "conditions": kept[1]} if kept else None)

    def test_records_keep_the_rows_kept(self):
        with tempfile.TemporaryDirectory() as d:
            for part in ("1/2", "2/2"):
                _, err, code = run(["find", "--quiet", "--column", "amount", "--target", "400.00", "--where",
                                    "customer=K1,K2", "--shard", part, NARROW], cwd=d)
                self.assertEqual((err, code), ("", 0))
            out, err, code = run(["merge", "--json", "zeroset-shard-1-of-2.json", "zeroset-shard-2-of-2.json"], cwd=d)
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(json.loads(out)["kept"],
                             {"rows": 4, "of": 7, "conditions": ['column "customer" is "K1" or "K2"']})

    def test_text_says_rows_kept_of_rows_read(self):
        out, err, code = run(["find", "--column", "amount", "--target", "400.00", "--label", "invoice",
                              "--where", "customer=K1,K2", NARROW])
        self.assertEqual((err, code), ("", 0))
        self.assertEqual(normalise(out), """Read with 2 decimals and a decimal point, as column "amount" shows.
Searched only the 4 of the 7 rows where column "customer" is "K1" or "K2": every statement below is of these.
The smallest subset of the 4 rows kept that adds up to 400.00:
  line  label   value
     4  I3     150.00
     5  I4     250.00
  sum 400.00, mask 6 (0x6)
Proven: no smaller subset of the 4 rows kept adds up to 400.00.
Not the only one: another subset also adds up to 400.00 (lines 2, 5 and 8; --limit 2 shows it).
Searched by <how>
""")

    def test_mark_keeps_every_row_of_the_input(self):
        with tempfile.TemporaryDirectory() as d:
            marked = os.path.join(d, "m.csv")
            for args, flags in [
                (["--where", "customer=K1,K2"], ["", "", "1", "1", "", "", ""]),
                (["--group-by", "customer"], ["", "1", "", "", "1", "1", ""]),
            ]:
                with self.subTest(args[0]):
                    _, err, code = run(["find", "--column", "amount", "--target", "400.00", *args, "--mark", marked,
                                        NARROW])
                    self.assertEqual((err, code), ("", 0))
                    with open(marked, newline="") as f:
                        rows = list(csv.reader(f))
                    with open(NARROW, newline="") as f:
                        source = list(csv.reader(f))
                    self.assertEqual([r[:-1] for r in rows], source)
                    self.assertEqual([r[-1] for r in rows[1:]], flags)

    def test_groups_searched_apart_and_ranked(self):
        for order, groups in [([], ["K7", "K1,K7", "K1", "K2"]), (["--fewest"], ["K1,K7", "K7", "K1", "K2"])]:
            with self.subTest(order or "smallest"):
                out, err, code = run(["find", "--json", "--column", "amount", "--target", "400.00", "--group-by",
                                      "customer", *order, NARROW])
                self.assertEqual((err, code), ("", 0))
                answer = json.loads(out)
                self.assertEqual((answer["group_by"], answer["status"], answer["proven"]),
                                 ('column "customer"', "found", True))
                self.assertEqual([g["group"] for g in answer["groups"]], groups)
                by_group = {g["group"]: g["answer"] for g in answer["groups"]}
                self.assertEqual([[r["line"] for r in s["rows"]] for s in by_group["K7"]["subsets"]], [[3, 6]])
                self.assertEqual(by_group["K1"]["status"], "none")
                self.assertEqual(by_group["K1"]["kept"],
                                 {"rows": 3, "of": 7, "conditions": ['column "customer" is "K1"']})
        out, err, code = run(["find", "--column", "amount", "--target", "1.00", "--group-by", "customer", NARROW])
        self.assertEqual((err, code), ("", 1))
        self.assertIn('4 groups by column "customer", each searched apart (every statement of a group is of its '
                      'rows); 0 with an answer.\n\n== Group 1 of 4: "K1" ==\n', out)

    def test_a_time_limit_covers_every_group(self):
        # Group A cannot finish on any machine; the limit stops it, and B,
        # which would take no time, is never started.
        with tempfile.TemporaryDirectory() as d:
            rows = [f"A,{v}" for v in hard_values(64, 64)] + ["B,1", "B,-1"]
            path = write(d, "g.csv", "g,amount\n" + "\n".join(rows) + "\n")
            out, err, code = run(["find", "--json", "--column", "amount", "--group-by", "g", "--engine", "mitm",
                                  "--time-limit", "0.2", *ENDLESS, path])
            self.assertEqual((err, code), ("", 3))
            answer = json.loads(out)
            self.assertEqual((answer["status"], answer["proven"]), ("stopped", False))
            self.assertEqual([(g["group"], g["searched"]) for g in answer["groups"]], [("A", True), ("B", False)])
            self.assertEqual(answer["groups"][0]["answer"]["status"], "stopped")
            self.assertIsNone(answer["groups"][1]["answer"])
            out, _, code = run(["find", "--column", "amount", "--group-by", "g", "--engine", "mitm", "--time-limit",
                                "0.2", *ENDLESS, path])
            self.assertEqual(code, 3)
            self.assertIn('== Group 2 of 2: "B" ==\nNot searched: the run was stopped before this group\'s turn; '
                          "search it alone with --where.\n", out)

    def test_fewer_rows_said_in_the_smallest_order(self):
        for args, fewer in [([], 1), (["--fewest"], None), (["--where", "customer=K1,K2"], None)]:
            with self.subTest(args):
                _, answer = found_lines(self, args)
                self.assertEqual(answer["fewer_rows"], fewer)
        out, _, _ = run(["find", "--column", "amount", "--target", "400.00", NARROW])
        self.assertIn("1 row would do: --fewest gives the fewest first.\n", out)

    def test_dates_as_exported(self):
        with tempfile.TemporaryDirectory() as d:
            cases = [
                ("slashes settled by the column", "d,amount\n03/04/2026,1\n13/04/2026,2\n", ["--to", "05.04.2026"],
                 0, "1"),
                ("slashes ambiguous, said by the option", "d,amount\n03/04/2026,1\n05/04/2026,2\n",
                 ["--to", "2026-03-04", "--date-order", "mdy"], 0, "1"),
            ]
            for name, content, args, status, value in cases:
                with self.subTest(name):
                    path = write(d, "l.csv", content)
                    out, err, code = run(["find", "--json", "--column", "amount", "--target", value, "--date-column",
                                          "d", *args, path])
                    self.assertEqual((err, code), ("", status))
                    self.assertEqual(json.loads(out)["kept"]["rows"], 1)
            path = write(d, "l.csv", "d,amount\n03/04/2026,1\n13/04/2026,2\n")
            out, _, _ = run(["find", "--column", "amount", "--target", "1", "--date-column", "d", "--to",
                             "2026-04-05", path])
            self.assertIn('Dates read day first (31/12/2026), as column "d" shows.\n', out)
            out, _, _ = run(["find", "--column", "amount", "--target", "1", "--date-column", "d", "--to",
                             "2026-04-05", "--group-by", "d", path])
            self.assertTrue(out.startswith('Dates read day first (31/12/2026), as column "d" shows.\n1 group by '), out)
            workbook = os.path.join(d, "l.xlsx")
            with open(workbook, "wb") as f:
                f.write(xlsx([("S", [["d", "amount"], [("d", "46023"), ("n", "5")], [("d", "46053"), ("n", "7")]])]))
            out, err, code = run(["find", "--json", "--column", "amount", "--target", "7", "--date-column", "d",
                                  "--from", "2026-01-31", workbook])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual([[r["line"] for r in s["rows"]] for s in json.loads(out)["subsets"]], [[3]])

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as d:
            plain = write(d, "v.txt", "1\n-1\n")
            cases = [
                (["--where", "customer=K1", plain], "zeroset find: --where needs a ledger (--csv, a file name "
                 "ending in .csv or .tsv, or a workbook): plain text has no columns\n"),
                (["--from", "2026-01-01", plain], "zeroset find: --from needs a ledger (--csv, a file name "
                 "ending in .csv or .tsv, or a workbook): plain text has no columns\n"),
                (["--within", "3", "--of", "2026-01-01", plain], "zeroset find: --within needs a ledger (--csv, a file "
                 "name ending in .csv or .tsv, or a workbook): plain text has no columns\n"),
                (["--column", "amount", "--where", "customer", NARROW],
                 "zeroset find: --where customer: expected COLUMN=VALUE, or COLUMN=VALUE,VALUE,...\n"),
                (["--column", "amount", "--where", "client=K1", NARROW],
                 f'{NARROW}:1:1: --where: no column named "client" in the header ("date", "invoice", "customer", '
                 '"amount")\n'),
                (["--column", "amount", "--date-column", "date", "--within", "5", NARROW],
                 "zeroset find: --within DAYS needs --of DATE, the payment's date: the window is the DAYS days up "
                 "to it\n"),
                (["--column", "amount", "--from", "2026-01-01", NARROW],
                 "zeroset find: --from needs --date-column COLUMN, the column of the rows' dates\n"),
                (["--column", "amount", "--date-column", "date", "--from", "2026-03-01", "--to", "2026-02-01", NARROW],
                 "zeroset find: --from 2026-03-01 is after --to 2026-02-01: the window is empty\n"),
                (["--column", "amount", "--date-column", "invoice", "--from", "2026-03-01", NARROW],
                 f'{NARROW}:2:12: column "invoice": "I1" is not a date: expected a date such as 2026-12-31, '
                 "31.12.2026 or 12/31/2026\n"),
                (["--column", "amount", "--group-by", "customer", "--shard", "1/2", NARROW],
                 "zeroset find: --shard does not go with --group-by: each group is a search of its own; narrow to "
                 "one group with --where COLUMN=VALUE\n"),
            ]
            for args, message in cases:
                with self.subTest(args[1:3]):
                    self.assertEqual(run(["find", *args]), ("", message, 2))
            path = write(d, "l.csv", "d,amount\n03/04/2026,1\n05/04/2026,2\n")
            self.assertEqual(run(["find", "--column", "amount", "--date-column", "d", "--to", "2026-04-05", path]),
                             ("", f"{path}:2:1: column \"d\": day or month first? No date of the column has a day "
                                  "above 12 to settle it (03/04/2026); --date-order dmy or mdy says which\n", 2))


def brute_statement(ledger, payments, max_rows, candidate=lambda payment, invoice: True, band=(0, 0)):
    """Each payment's subsets (ledger indices) of up to max_rows of the invoices that share its key (and that
    candidate(payment, invoice) keeps) whose sum lies from band[0] below to band[1] above it, nearest first,
    then in the fewest order; the conflicts between only answers; and per key, the most payments that can be
    given an answer each, no invoice twice, the least sum of |difference| among those choices, and how many
    choices (up to 2) reach both."""
    answers = []
    for p, (amount, key) in enumerate(payments):
        rows = [i for i, (_, k) in enumerate(ledger) if k == key and candidate(p, i)]
        found = [c for size in range(1, max_rows + 1) for c in itertools.combinations(rows, size)
                 if -band[0] <= sum(ledger[i][0] for i in c) - amount <= band[1]]
        answers.append(sorted(found, key=lambda c: (abs(sum(ledger[i][0] for i in c) - amount), len(c),
                                                     sum(1 << i for i in c))))
    conflicts = [sorted(j for j in range(len(payments)) if j != k and len(answers[k]) == 1 and
                        len(answers[j]) == 1 and set(answers[k][0]) & set(answers[j][0]))
                 for k in range(len(payments))]
    best = {}
    for key in sorted({k for _, k in payments}):
        group = [k for k, (_, pk) in enumerate(payments) if pk == key]
        tops = []
        for choice in itertools.product(*[[None] + answers[k] for k in group]):
            used = [i for c in choice if c is not None for i in c]
            if len(used) == len(set(used)):
                far = sum(abs(sum(ledger[i][0] for i in c) - payments[k][0]) for k, c in zip(group, choice) if c)
                tops.append((sum(c is not None for c in choice), -far))
        top = max(tops)
        best[key] = (top[0], min(2, tops.count(top)), -top[1])
    return answers, conflicts, best


RECONCILE_COLUMNS = ["--payment-column", "paid", "--id", "ref", "--column", "amount", "--label", "invoice"]


class ReconcileTests(unittest.TestCase):
    def check_statement(self, ledger, payments, max_rows, answer, candidate=lambda payment, invoice: True,
                        band=None):
        answers, conflicts, best = brute_statement(ledger, payments, max_rows, candidate, band or (0, 0))
        difference = lambda k, c: sum(ledger[i][0] for i in c) - payments[k][0] if band else None
        statement = answer["statement"]
        self.assertEqual(len(statement), len(payments))
        for k, p in enumerate(statement):
            expected = "none" if not answers[k] else "only" if len(answers[k]) == 1 else "ambiguous"
            self.assertEqual(p["status"], expected, p)
            if p["answers"] is None:
                # Not listed: two are enough to say ambiguous where the assignment has no choice to make.
                self.assertEqual(p["answers_at_least"], 2)
                self.assertGreaterEqual(len(answers[k]), 2)
            else:
                self.assertEqual(p["answers"], len(answers[k]))
            if answers[k]:
                self.assertEqual(tuple(r["index"] for r in p["fewest"]), answers[k][0])
                self.assertEqual(p["difference"], difference(k, answers[k][0]))
            if len(answers[k]) > 1:
                another = tuple(r["index"] for r in p["another"])
                self.assertIn(another, answers[k][1:])
                self.assertEqual(p["another_difference"], difference(k, another))
            self.assertEqual(p["conflicts_with"], ["P%d" % j for j in conflicts[k]])
        groups = answer["assignment"]
        self.assertEqual(sorted(g["key"] for g in groups), sorted(best))
        for g in groups:
            self.assertEqual(g["state"], "exact")
            top, ways, far = best[g["key"]]
            self.assertEqual(g["matched"], top, g)
            self.assertEqual(g["unique"], ways == 1, g)
            self.assertEqual(len(g["assigned"]), top)
            used = []
            off = 0
            for a in g["assigned"]:
                k = int(a["id"][1:])
                chosen = tuple(r["index"] for r in a["invoices"])
                self.assertEqual(payments[k][1], g["key"])
                self.assertIn(chosen, answers[k])
                self.assertEqual(a["difference"], difference(k, chosen))
                off += abs(sum(ledger[i][0] for i in chosen) - payments[k][0])
                used += chosen
            self.assertEqual(len(used), len(set(used)), "an invoice used twice")
            # Of the choices that settle as many, one nearest in all.
            self.assertEqual(off, far, g)
        summary = answer["summary"]
        self.assertEqual(summary["none"], sum(not a for a in answers))
        self.assertEqual(summary["ambiguous"], sum(len(a) > 1 for a in answers))
        self.assertEqual(summary["conflicts"], sum(bool(c) for c in conflicts))
        self.assertEqual(summary["matched"], sum(len(a) == 1 and not c for a, c in zip(answers, conflicts)))

    def test_random_statements_against_brute_force(self):
        r = random.Random(27)
        seen = set()
        with tempfile.TemporaryDirectory() as d:
            for trial in range(40):
                keys = ["A", "B", "C"][:r.randint(1, 3)]
                ledger = [(r.randint(1, 9), r.choice(keys)) for _ in range(r.randint(1, 10))]
                payments = []
                for _ in range(r.randint(1, 5)):
                    key = r.choice(keys)
                    rows = [a for a, k in ledger if k == key]
                    amount = sum(r.sample(rows, min(len(rows), r.randint(1, 3)))) if rows and r.random() < 0.8 \
                        else r.randint(1, 20)
                    payments.append((amount, key))
                max_rows = r.randint(1, 4)
                write(d, "ledger.csv", "invoice,customer,amount\n" +
                      "".join("I%d,%s,%d\n" % (i, k, a) for i, (a, k) in enumerate(ledger)))
                write(d, "payments.csv", "ref,customer,paid\n" +
                      "".join("P%d,%s,%d\n" % (k, key, a) for k, (a, key) in enumerate(payments)))
                out, err, status = run(["reconcile", "--json", "--match-on", "customer", "--max-rows", str(max_rows)] +
                                       RECONCILE_COLUMNS + [os.path.join(d, "payments.csv"),
                                                            os.path.join(d, "ledger.csv")])
                self.assertEqual((err, status), ("", 0), (ledger, payments))
                answer = json.loads(out)
                self.check_statement(ledger, payments, max_rows, answer)
                for p in answer["statement"]:
                    seen.add(p["status"] + (" conflict" if p["conflicts_with"] else ""))
                seen.update("unique" if g["unique"] else "not unique" for g in answer["assignment"])
                if len(set(payments)) < len(payments):
                    seen.add("alike payments")  # searched once for all of them
        # The draws reach every kind of statement.
        self.assertEqual(seen, {"only", "only conflict", "ambiguous", "none", "unique", "not unique",
                                "alike payments"})

    def test_random_statements_with_a_tolerance_against_brute_force(self):
        r = random.Random(2701)
        seen = set()
        with tempfile.TemporaryDirectory() as d:
            for trial in range(40):
                keys = ["A", "B"][:r.randint(1, 2)]
                ledger = [(r.randint(1, 30) * 5, r.choice(keys)) for _ in range(r.randint(1, 9))]
                payments = []
                for _ in range(r.randint(1, 5)):
                    key = r.choice(keys)
                    rows = [a for a, k in ledger if k == key]
                    near = sum(r.sample(rows, min(len(rows), r.randint(1, 3)))) if rows else 50
                    payments.append((near + r.randint(-4, 4), key))
                max_rows = r.randint(1, 3)
                # Cents in both files, the band written as an amount of its own.
                below, above = r.choice([(3, 3), (0, 4), (2, 0), (1, 4)])
                option = ["--tolerance", "0.03"] if (below, above) == (3, 3) else \
                    (["--under", "0.%02d" % below] if below else []) + (["--over", "0.%02d" % above] if above else [])
                write(d, "ledger.csv", "invoice,customer,amount\n" +
                      "".join("I%d,%s,%d.%02d\n" % (i, k, a // 100, a % 100) for i, (a, k) in enumerate(ledger)))
                write(d, "payments.csv", "ref,customer,paid\n" +
                      "".join("P%d,%s,%d.%02d\n" % (k, key, a // 100, a % 100) for k, (a, key) in enumerate(payments)))
                out, err, status = run(["reconcile", "--json", "--match-on", "customer", "--max-rows", str(max_rows)] +
                                       option + RECONCILE_COLUMNS + [os.path.join(d, "payments.csv"),
                                                                     os.path.join(d, "ledger.csv")])
                self.assertEqual((err, status), ("", 0), (ledger, payments, option))
                answer = json.loads(out)
                self.assertEqual((answer["tolerance"]["below"], answer["tolerance"]["above"]), (below, above))
                self.check_statement(ledger, payments, max_rows, answer, band=(below, above))
                for p in answer["statement"]:
                    seen.add(p["status"])
                    if p["difference"]:
                        seen.add("below" if p["difference"] < 0 else "above")
                        self.assertEqual(p["difference_text"], "%s0.%02d" % ("-" if p["difference"] < 0 else "+",
                                                                              abs(p["difference"])))
                for g in answer["assignment"]:
                    seen.add("unique" if g["unique"] else "not unique")
                    if any(a["difference"] for a in g["assigned"]):
                        seen.add("assigned off the amount")
        self.assertEqual(seen, {"only", "ambiguous", "none", "below", "above", "unique", "not unique",
                                "assigned off the amount"})

    def test_tolerance_said_and_resumed_only_for_its_own_band(self):
        with tempfile.TemporaryDirectory() as d:
            # A payment 0.50 short of its invoice (a fee), one paid exactly, one near nothing.
            payments = write(d, "payments.csv", "ref,paid\nP1,99.50\nP2,20.00\nP3,5.00\n")
            ledger = write(d, "ledger.csv", "invoice,amount\nI1,100.00\nI2,20.00\nI3,19.75\n")
            args = ["reconcile"] + RECONCILE_COLUMNS
            out, err, status = run(args + ["--over", "0.50", payments, ledger])
            self.assertEqual((err, status), ("", 0))
            self.assertIn("up to 3 rows each, nearest first up to 0.50 above each payment:\n", out)
            self.assertIn("  P1  99.50  only: I1, difference +0.50\n", out)
            self.assertIn("  P2  20.00  only: I2, difference 0.00\n", out)
            self.assertIn("  P3  5.00  none of up to 3 rows\n", out)
            self.assertIn("    P1: I1, difference +0.50\n", out)
            self.assertIn("the whole ledger: 2 of 3 payments, nearest in all, the only assignment that settles as "
                          "many as near\n", out)
            # Both sides: 19.75 is 0.25 below 20.00, an answer beside the exact one.
            out, err, status = run(args + ["--json", "--tolerance", "0.50", payments, ledger])
            self.assertEqual((err, status), ("", 0))
            first = write(d, "first.json", out)
            p2 = json.loads(out)["statement"][1]
            self.assertEqual((p2["status"], p2["difference_text"], p2["another_difference_text"]),
                             ("ambiguous", "0.00", "-0.25"))
            out, err, status = run(args + ["--json", "--tolerance", "0.50", "--resume", first, payments, ledger])
            self.assertEqual((err, status), ("", 0))
            self.assertEqual(json.loads(out)["resumed"], {"file": first, "settled": 3})
            for other in (["--tolerance", "0.25"], ["--over", "0.50"], []):
                with self.subTest(other):
                    out, err, status = run(args + other + ["--resume", first, payments, ledger])
                    self.assertEqual((out, status), ("", 2))
                    self.assertIn("first.json: answers another statement", err)
            for other, message in [
                (["--tolerance", "1", "--over", "1"], "zeroset reconcile: --tolerance is both sides at once"),
                (["--under", "-1"], "zeroset reconcile: --under -1: expected an amount of 0 or more"),
                (["--over", "0.001"], 'zeroset reconcile: --over 0.001: "0.001" is not an amount'),
            ]:
                with self.subTest(other):
                    out, err, status = run(args + other + [payments, ledger])
                    self.assertEqual((out, status), ("", 2))
                    self.assertIn(message, err)

    def test_random_date_windows_against_brute_force(self):
        r = random.Random(2027)
        seen = set()
        start = datetime.date(2026, 1, 1)
        with tempfile.TemporaryDirectory() as d:
            for trial in range(40):
                keys = ["A", "B"][:r.randint(1, 2)]
                ledger = [(r.randint(1, 9), r.choice(keys), r.randint(0, 40)) for _ in range(r.randint(1, 10))]
                payments = []
                for _ in range(r.randint(1, 5)):
                    key = r.choice(keys)
                    rows = [a for a, k, _ in ledger if k == key]
                    amount = sum(r.sample(rows, min(len(rows), r.randint(1, 3)))) if rows and r.random() < 0.8 \
                        else r.randint(1, 20)
                    payments.append((amount, key, r.randint(0, 45)))
                max_rows = r.randint(1, 3)
                within = r.choice([None, 0, 3, 10, 30])
                lo = r.choice([None, r.randint(0, 20)])
                hi = r.choice([None, r.randint(20, 45)]) if within is not None or lo is not None else r.randint(20, 45)
                # Day first with dots in the ledger, ISO in the payments: each column read as it is written.
                day = lambda n, dots: (start + datetime.timedelta(days=n)).strftime("%d.%m.%Y" if dots else "%Y-%m-%d")
                write(d, "ledger.csv", "invoice,customer,booked,amount\n" +
                      "".join("I%d,%s,%s,%d\n" % (i, k, day(t, True), a) for i, (a, k, t) in enumerate(ledger)))
                write(d, "payments.csv", "ref,customer,paid,on\n" +
                      "".join("P%d,%s,%d,%s\n" % (k, key, a, day(t, False)) for k, (a, key, t) in enumerate(payments)))
                args = ["--date-column", "on=booked" if within is not None else "booked"]
                if within is not None:
                    args += ["--within", str(within)]
                if lo is not None:
                    args += ["--from", day(lo, False)]
                if hi is not None:
                    args += ["--to", day(hi, True)]
                out, err, status = run(["reconcile", "--json", "--match-on", "customer", "--max-rows", str(max_rows)] +
                                       args + RECONCILE_COLUMNS + [os.path.join(d, "payments.csv"),
                                                                   os.path.join(d, "ledger.csv")])
                self.assertEqual((err, status), ("", 0), (ledger, payments, args))
                answer = json.loads(out)
                # Indices count the invoices kept by --from/--to, as find's do.
                kept = [(a, k, t) for a, k, t in ledger if (lo is None or t >= lo) and (hi is None or t <= hi)]
                self.assertEqual(answer["invoices"], len(kept))
                inside = lambda p, i: within is None or payments[p][2] - within <= kept[i][2] <= payments[p][2]
                self.check_statement([(a, k) for a, k, _ in kept], [(a, k) for a, k, _ in payments], max_rows, answer,
                                     inside)
                for p, (_, key, t) in zip(answer["statement"], payments):
                    self.assertEqual(p["candidates"], sum(1 for i, (_, k, _) in enumerate(kept)
                                                          if k == key and inside(int(p["id"][1:]), i)))
                    if within is not None:
                        self.assertEqual(p["window"], {"from": day(t - within, False), "to": day(t, False)})
                    seen.add(p["status"])
                # Both ends of a window are in it: an invoice dated on the payment's day or DAYS before is a candidate.
                if within is not None:
                    for p, (_, key, t) in enumerate(payments):
                        if any(k == key and kt in (t, t - within) for _, k, kt in kept):
                            seen.add("an end")
        self.assertEqual(seen, {"only", "ambiguous", "none", "an end"})

    def test_date_window_refusals(self):
        ledger = os.path.join(FIXTURES, "reconcile", "ledger.csv")
        with tempfile.TemporaryDirectory() as d:
            dated = write(d, "dated.csv", "invoice,customer,date,amount\nI1,A,2026-01-05,10\nI2,A,05/01/2026,20\n")
            pay = write(d, "pay.csv", "ref,customer,paid,date\nP1,A,10,2026-02-01\nP2,A,10,yesterday\n")
            good = write(d, "good.csv", "ref,customer,paid,date\nP1,A,10,2026-02-01\n")
            clean = write(d, "clean.csv", "invoice,customer,date,amount\nI1,A,2026-01-05,10\n")
            for args, files, message in [
                (["--date-column", "date"], [pay, dated],
                 "zeroset reconcile: --date-column needs a window: --within DAYS"),
                (["--within", "3"], [pay, dated], "zeroset reconcile: --within needs --date-column COLUMN"),
                (["--from", "2026-01-01"], [pay, dated], "zeroset reconcile: --from needs --date-column COLUMN"),
                (["--date-order", "dmy"], [pay, dated], "zeroset reconcile: --date-order goes with --date-column"),
                (["--date-column", "=date", "--within", "3"], [pay, dated],
                 "zeroset reconcile: --date-column =date: expected COLUMN or PAYMENTS_COLUMN=LEDGER_COLUMN"),
                (["--date-column", "when", "--from", "2026-01-01"], [pay, dated],
                 'dated.csv:1:1: --date-column: no column named "when"'),
                # A date that cannot be read is refused at its place, as find refuses it.
                (["--date-column", "date", "--within", "3", "--date-order", "dmy"], [pay, dated],
                 'pay.csv:3:9: column "date": "yesterday" is not a date'),
                (["--date-column", "date", "--from", "2026-01-01"], [pay, dated],
                 'dated.csv:3:6: column "date": day or month first?'),
                (["--date-column", "date", "--from", "2026-02-01", "--to", "2026-01-01"], [good, clean],
                 "zeroset reconcile: --from 2026-02-01 is after --to 2026-01-01: the window is empty"),
                (["--date-column", "date", "--within", "3"], [good, ledger], 'ledger.csv:1:1: --date-column: no column'),
            ]:
                with self.subTest(args):
                    out, err, status = run(["reconcile", "--match-on", "customer"] + args + RECONCILE_COLUMNS + files)
                    self.assertEqual((out, status), ("", 2))
                    self.assertIn(message, err)
            # The text says what each payment's statement is of.
            out, err, status = run(["reconcile", "--match-on", "customer", "--date-column", "date", "--within", "3"] +
                                   RECONCILE_COLUMNS + [good, clean])
            self.assertEqual((err, status), ("", 0))
            self.assertIn("  P1  10  none of up to 3 rows  [0 of 1 dated 2026-01-29 to 2026-02-01]\n", out)
            # Days in decimal, as find reads them: 010 is ten.
            out, err, status = run(["reconcile", "--json", "--date-column", "date", "--within", "010"] +
                                   RECONCILE_COLUMNS + [good, clean])
            self.assertEqual((err, status), ("", 0))
            self.assertEqual(json.loads(out)["statement"][0]["window"], {"from": "2026-01-22", "to": "2026-02-01"})

    def test_fixture_text_mark_and_one_scale(self):
        with tempfile.TemporaryDirectory() as d:
            marked = os.path.join(d, "marked.csv")
            out, err, status = run(["reconcile", "--match-on", "customer", "--mark", marked] + RECONCILE_COLUMNS +
                                   [os.path.join(FIXTURES, "reconcile", "payments.csv"),
                                    os.path.join(FIXTURES, "reconcile", "ledger.csv")])
            self.assertEqual((err, status), ("", 0))
            # The payments are whole, the ledger has cents: both read at 2 decimals.
            ledger = os.path.join(FIXTURES, "reconcile", "ledger.csv")
            self.assertEqual(out, ledger + """: Read with 2 decimals and a decimal point, as column "amount" shows.
Reconciled 6 payments against 8 invoices, up to 3 rows each, matched on customer:
  1 matched, 2 ambiguous, 1 none, 2 in conflict
  P1  30.00  ambiguous: I3; another: I1 + I2 (2 in all)
  P2  20.00  only: I2
  P3  10.00  ambiguous: I6; another: I4 + I5 (at least 2)
  P4  10.00  conflict: I7 + I8 (also the only answer of P5)
  P5  7.00  conflict: I7 (also the only answer of P4)
  P6  1.00  none of up to 3 rows
Each invoice used once:
  customer "A": 2 of 2 payments, the only assignment that settles as many
    P1: I3
    P2: I2
  customer "B": 1 of 1 payments, another assignment settles as many
    P3: I6
  customer "C": 1 of 2 payments, another assignment settles as many
    P4: I7 + I8
  customer "D": 0 of 1 payments, the only assignment that settles as many
""")
            with open(marked, newline="") as f:
                self.assertEqual(f.read(), """invoice,customer,amount,zeroset_match
I1,A,10.00,
I2,A,20.00,P2
I3,A,30.00,P1
I4,B,5.5,
I5,B,4.50,
I6,B,10,P3
I7,C,7,P4
I8,C,3,P4
""")

    def test_stopped_payments_named_and_settled_ones_kept(self):
        r = random.Random(5)
        with tempfile.TemporaryDirectory() as d:
            # Sixty values near 2^55 searched up to 30 rows: work far beyond 2^45, never done.
            write(d, "ledger.csv", "invoice,customer,amount\nE1,E,3\nE2,E,4\n" +
                  "".join("H%d,H,%d\n" % (i, r.randint(-(2**55), 2**55)) for i in range(60)))
            write(d, "payments.csv", "ref,customer,paid\nPE,E,7\nPH,H,1\n")
            args = ["reconcile", "--json", "--match-on", "customer", "--max-rows", "30", "--threads", "1"] + \
                RECONCILE_COLUMNS + [os.path.join(d, "payments.csv"), os.path.join(d, "ledger.csv")]
            # Ctrl-C once the progress report says the easy payment is settled.
            p = subprocess.Popen([ZEROSET, args[0], "--progress"] + args[1:],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            told = p.stderr.readline()
            self.assertEqual(told, "zeroset reconcile: settled PE (1 of 2)\n")
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
            self.assertEqual((err, p.returncode), ("", 3))
            answer = json.loads(out)
            self.assertEqual((answer["proven"], answer["stopped_by"]), (False, "SIGINT"))
            easy, hard = answer["statement"]
            self.assertEqual((easy["status"], easy["proven"], [r["index"] for r in easy["fewest"]]),
                             ("only", True, [0, 1]))
            self.assertEqual((hard["status"], hard["proven"], hard["fewest"]), ("unsettled", False, None))
            self.assertEqual({g["key"]: g["state"] for g in answer["assignment"]},
                             {"E": "exact", "H": "not_settled"})
            # The time limit stops it as Ctrl-C does, and says so.
            out, err, status = run(args + ["--time-limit", "0.5"])
            self.assertEqual((err, status), ("", 3))
            answer = json.loads(out)
            self.assertEqual((answer["proven"], answer["stopped_by"]), (False, "the time limit"))
            self.assertEqual(answer["statement"][1]["status"], "unsettled")
            self.assertEqual(answer["summary"]["unsettled"], 1 if answer["statement"][0]["proven"] else 2)

    def test_resumed_statement_kept_checked_and_equal_to_the_whole(self):
        r = random.Random(77)
        with tempfile.TemporaryDirectory() as d:
            # Ten easy payments and one that never ends (sixty values near 2^55 up to 30 rows).
            write(d, "ledger.csv", "invoice,customer,amount\n" +
                  "".join("E%d,E,%d\n" % (i, r.randint(1, 30)) for i in range(12)) +
                  "".join("H%d,H,%d\n" % (i, r.randint(-(2**55), 2**55)) for i in range(60)))
            payments = write(d, "payments.csv", "ref,customer,paid\n" +
                             "".join("P%d,E,%d\n" % (k, r.randint(5, 60)) for k in range(10)) + "PH,H,1\n")
            ledger = os.path.join(d, "ledger.csv")
            args = ["reconcile", "--json", "--match-on", "customer", "--max-rows", "30", "--threads", "1"] + \
                RECONCILE_COLUMNS
            p = subprocess.Popen([ZEROSET, *args, "--progress", payments, ledger], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            for _ in range(10):
                self.assertIn("zeroset reconcile: settled P", p.stderr.readline())
            p.send_signal(signal.SIGINT)
            out, err = p.communicate(timeout=60)
            self.assertEqual((err, p.returncode), ("", 3))
            first = write(d, "first.json", out)
            stopped = json.loads(out)
            self.assertEqual(stopped["summary"]["unsettled"], 1)
            # Resumed: the ten kept and none of them searched again (the progress names none), the endless one
            # stopped again by the time limit.
            out, err, status = run([*args, "--progress", "--time-limit", "0.5", "--resume", first, payments, ledger])
            self.assertEqual((err, status), ("", 3))
            again = json.loads(out)
            self.assertEqual(again["resumed"], {"file": first, "settled": 10})
            for key in ("statement", "summary", "fingerprint"):
                self.assertEqual(again[key], stopped[key], key)
            # A whole answer read back answers as the whole run did.
            def content(path):
                with open(path) as f:
                    return f.read()

            del_h = lambda text: "".join(line for line in text.splitlines(True) if ",H," not in line)
            write(d, "easy.csv", del_h(content(payments)))
            write(d, "easy-ledger.csv", del_h(content(ledger)))
            easy = [os.path.join(d, "easy.csv"), os.path.join(d, "easy-ledger.csv")]
            out, err, status = run(args + easy)
            self.assertEqual((err, status), ("", 0))
            whole = write(d, "whole.json", out)
            out, err, status = run(args + ["--progress", "--resume", whole] + easy)
            self.assertEqual((err, status), ("", 0))
            a, b = json.loads(content(whole)), json.loads(out)
            self.assertEqual(b.pop("resumed"), {"file": whole, "settled": 10})
            a.pop("resumed"), a.pop("checksum"), b.pop("checksum")
            self.assertEqual(a, b)
            # What is read back is checked against the files it names and its own checksum.
            edited = write(d, "edited.json", content(whole).replace('"status": "none"', '"status": "only"', 1)
                           .replace('"status": "ambiguous"', '"status": "only"', 1))
            other = write(d, "other-ledger.csv", content(easy[1]).replace(",E,", ",E,1", 1))
            plain = write(d, "find.json", run(["find", "--json", "--target", "7", "--column", "amount", easy[1]])[0])
            fewer = [a if a != "30" else "29" for a in args]
            for command, extra, files, message in [
                (args, ["--resume", edited], easy, "edited.json: not a zeroset statement: its content does not match its "
                                             "checksum"),
                (args, ["--resume", whole], [easy[0], other], "whole.json: answers another statement: its fingerprint is "
                                                        "not that of these payments against this ledger"),
                (fewer, ["--resume", whole], easy, "whole.json: answers another statement"),
                (args, ["--resume", plain], easy, 'find.json: not a zeroset statement: "checksum" is missing'),
                (args, ["--resume", os.path.join(d, "none.json")], easy, "none.json: cannot read the statement"),
            ]:
                with self.subTest(extra):
                    out, err, status = run(command + extra + files)
                    self.assertEqual((out, status), ("", 2))
                    self.assertIn(message, err)

    def test_each_payment_as_find_answers_it(self):
        r = random.Random(270)
        with tempfile.TemporaryDirectory() as d:
            amounts = [r.randint(1, 400) * 25 for _ in range(120)]
            ledger = write(d, "ledger.csv", "invoice,amount\n" +
                           "".join("I%d,%d.%02d\n" % (i, a // 100, a % 100) for i, a in enumerate(amounts)))
            paid = [sum(r.sample(amounts, r.randint(1, 3))) for _ in range(12)] + [1, 3]
            payments = write(d, "payments.csv", "ref,paid\n" +
                             "".join("P%d,%d.%02d\n" % (k, a // 100, a % 100) for k, a in enumerate(paid)))
            out, err, status = run(["reconcile", "--json"] + RECONCILE_COLUMNS + [payments, ledger])
            self.assertEqual((err, status), ("", 0))
            statement = json.loads(out)["statement"]
            self.assertEqual({p["status"] for p in statement}, {"only", "ambiguous", "none"})
            for p, amount in zip(statement, paid):
                out, err, status = run(["find", "--json", "--fewest", "--max-rows", "3", "--limit", "2", "--target",
                                        "%d.%02d" % (amount // 100, amount % 100), "--column", "amount", ledger])
                found = json.loads(out)["subsets"]
                self.assertEqual(p["status"], "none" if not found else "only" if len(found) == 1 else "ambiguous")
                self.assertEqual([r["index"] for r in p["fewest"] or []], found[0]["indices"] if found else [])
                if len(found) == 2 and p["answers"] is not None and p["answers"] <= 64:
                    self.assertEqual([r["index"] for r in p["another"]], found[1]["indices"])

    def test_many_alike_invoices_assigned_exactly(self):
        with tempfile.TemporaryDirectory() as d:
            # Eight payments of 2 against eleven invoices of 1: 55 answers each, five payments at most.
            write(d, "ledger.csv", "invoice,customer,amount\n" + "".join("I%d,A,1\n" % i for i in range(11)))
            write(d, "payments.csv", "ref,customer,paid\n" + "".join("P%d,A,2\n" % k for k in range(8)))
            out, err, status = run(["reconcile", "--json", "--match-on", "customer", "--max-rows", "2"] +
                                   RECONCILE_COLUMNS + [os.path.join(d, "payments.csv"), os.path.join(d, "ledger.csv")])
            self.assertEqual((err, status), ("", 0))
            answer = json.loads(out)
            self.assertEqual([p["answers"] for p in answer["statement"]], [55] * 8)
            (group,) = answer["assignment"]
            self.assertEqual((group["state"], group["matched"], group["unique"]), ("exact", 5, False))
            used = [r["index"] for a in group["assigned"] for r in a["invoices"]]
            self.assertEqual(len(used), len(set(used)))
            self.assertEqual(len(used), 10)

    def test_marks_of_each_file_one_scale(self):
        with tempfile.TemporaryDirectory() as d:
            # A statement with a decimal comma and one decimal, a ledger with a point and two.
            write(d, "payments.csv", 'ref;paid\nP1;"1.234,5"\nP2;0,5\n')
            write(d, "ledger.csv", "invoice,amount\nI1,1000.25\nI2,234.25\nI3,0.50\n")
            out, err, status = run(["reconcile", "--json"] + RECONCILE_COLUMNS +
                                   [os.path.join(d, "payments.csv"), os.path.join(d, "ledger.csv")])
            self.assertEqual((err, status), ("", 0))
            answer = json.loads(out)
            self.assertEqual(answer["decimals"], 2)
            self.assertEqual(answer["decimal_mark"], {"payments": ",", "ledger": "."})
            self.assertEqual([(p["amount"], p["status"], [r["index"] for r in p["fewest"]])
                              for p in answer["statement"]], [(123450, "only", [0, 1]), (50, "only", [2])])
            # Rows as find's JSON has them: labels keyed by their columns' names.
            self.assertEqual(answer["statement"][1]["fewest"],
                             [{"index": 2, "line": 4, "labels": {"invoice": "I3"}, "text": "0.50", "value": 50}])

    def test_too_many_subsets_to_assign(self):
        with tempfile.TemporaryDirectory() as d:
            # Twelve invoices of 1: 220 subsets of 3 make up 3, more than are listed of one payment.
            write(d, "ledger.csv", "invoice,customer,amount\n" + "".join("I%d,A,1\n" % i for i in range(12)) +
                  "J1,B,5\n")
            write(d, "payments.csv", "ref,customer,paid\nP0,A,3\nP1,B,5\nP2,A,1\n")
            out, err, status = run(["reconcile", "--json", "--match-on", "customer"] + RECONCILE_COLUMNS +
                                   [os.path.join(d, "payments.csv"), os.path.join(d, "ledger.csv")])
            self.assertEqual((err, status), ("", 0))
            answer = json.loads(out)
            many, one, single = answer["statement"]
            self.assertEqual((single["status"], single["answers"]), ("ambiguous", 12))
            self.assertEqual((many["status"], many["answers"], many["answers_at_least"]), ("ambiguous", None, 65))
            self.assertEqual([r["index"] for r in many["fewest"]], [0, 1, 2])
            self.assertEqual((one["status"], one["answers"]), ("only", 1))
            groups = {g["key"]: g for g in answer["assignment"]}
            self.assertEqual((groups["A"]["state"], groups["A"]["matched"]), ("too_many", None))
            self.assertIn("more than 64 subsets of up to 3 rows", groups["A"]["why"])
            self.assertEqual((groups["B"]["state"], groups["B"]["matched"], groups["B"]["unique"]), ("exact", 1, True))

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as d:
            ledger = os.path.join(FIXTURES, "reconcile", "ledger.csv")
            payments = os.path.join(FIXTURES, "reconcile", "payments.csv")
            for args, message in [
                (["--match-on", "=customer"], "--match-on =customer: expected COLUMN or PAYMENTS_COLUMN=LEDGER_COLUMN"),
                (["--mark", os.path.join(d, "cents.csv")], "is the input itself"),
                (["--mark", os.path.join(d, "m.xlsx")], "not as a workbook"),
                (["--decimals", "1", "--match-on", "customer"], "cents.csv:3:"),
                (["--max-rows", "0"], "--max-rows"),
                # The reader's refusal of a column names the option of reconcile that gave it.
                (["--match-on", "customer=client"], 'cents.csv:1:1: --match-on: no column named "client"'),
                (["--match-on", "client"], 'payments.csv:1:1: --match-on: no column named "client"'),
                # A label missing from a header that lists the key is the label's fault, not the key's.
                (["--match-on", "customer", "--label", "client"], 'cents.csv:1:1: --label: no column named "client"'),
                (["--label", "9"], "cents.csv:1:1: --label 9: the header has 3 columns"),
            ]:
                cents = write(d, "cents.csv", "invoice,customer,amount\nI1,A,1.20\nI2,A,1.25\n")
                out, err, status = run(["reconcile"] + args + RECONCILE_COLUMNS + [payments, cents])
                self.assertEqual((out, status), ("", 2), args)
                self.assertIn(message, err, args)
            # A search that the library refuses is named by its payment's place.
            write(d, "wide.csv", "invoice,amount\n" + "".join("H%d,%d\n" % (i, v) for i, v in enumerate(hard_values(200, 7))))
            write(d, "two.csv", "ref,paid\nP1,1\nP2,2\n")
            for args, message in [
                (["--max-rows", "64"], "two.csv:2: payment P1: the tables of the search by size for subsets of "),
                (["--memory", "1x"], 'zeroset reconcile: --memory 1x: unknown unit "x"'),
                (["--max-rows", "5", "--memory", "500K"], "two.csv:2: payment P1: the tables of the search by size"),
            ]:
                out, err, status = run(["reconcile"] + args + RECONCILE_COLUMNS[:4] + ["--column", "amount"] +
                                       [os.path.join(d, "two.csv"), os.path.join(d, "wide.csv")])
                self.assertEqual((out, status), ("", 2), args)
                self.assertIn(message, err, args)
            # Tables of 773.5 KiB: beyond a quarter of 1M, each of four searches at once, but not beyond the
            # whole of it, which a search alone has.
            out, err, status = run(["reconcile", "--json", "--max-rows", "5", "--memory", "1M", "--threads", "4"] +
                                   RECONCILE_COLUMNS[:4] + ["--column", "amount"] +
                                   [os.path.join(d, "two.csv"), os.path.join(d, "wide.csv")])
            self.assertEqual((err, status), ("", 0))
            self.assertEqual([p["status"] for p in json.loads(out)["statement"]], ["none", "none"])
            # Plain payments, one amount a line, have no columns for an id or a key.
            plain = write(d, "payments.txt", "30\n20\n")
            for args, message in [
                (["--match-on", "customer"], "zeroset reconcile: --match-on needs a ledger"),
                (["--id", "ref"], "zeroset reconcile: --id needs a ledger"),
                (["--id", "ref", "--match-on", "customer"], "zeroset reconcile: --id and --match-on need a ledger"),
                (["--payment-column", "paid"], "zeroset reconcile: --payment-column needs a ledger"),
            ]:
                out, err, status = run(["reconcile", "--column", "amount"] + args + [plain, ledger])
                self.assertEqual((out, status), ("", 2), args)
                self.assertIn(message, err, args)


def brute_near(values, target, below, above, fewest=False):
    """Every mask whose sum lies from `below` under to `above` over the target: nearest first, then the order."""
    near = []
    for mask in range(1, 1 << len(values)):
        d = sum(v for i, v in enumerate(values) if mask >> i & 1) - target
        if -below <= d <= above:
            near.append((abs(d), bin(mask).count("1") if fewest else 0, mask, d))
    return [(mask, d) for _, _, mask, d in sorted(near)]


TOLERANCE_LEDGER = "invoice,amount\nA,40.00\nB,25.50\nC,19.75\nD,60.20\nE,14.30\n"


class ToleranceTests(unittest.TestCase):
    def test_text_says_the_band_and_each_difference(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", TOLERANCE_LEDGER)
            out, err, code = run(["find", "--target", "85.00", "--tolerance", "1.00", "--column", "amount",
                                  "--label", "invoice", path])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(normalise(out), """Read with 2 decimals and a decimal point, as column "amount" shows.
The nearest subset of the 5 rows whose sum lies within 1.00 of 85.00:
  line  label  value
     2  A      40.00
     3  B      25.50
     4  C      19.75
  sum 85.25, difference +0.25, mask 7 (0x7)
Proven: no subset of the 5 rows comes nearer to 85.00, and none as near comes before it (the smallest first).
Another subset's sum also lies within 1.00 of 85.00: lines 3 and 5, difference +0.70.
Searched by <how>
""")
            # Below the target only: the sums near it, 85.25 and 85.70, lie above it.
            out, err, code = run(["find", "--target", "85.00", "--under", "0.50", "--column", "amount", path])
            self.assertEqual((err, code), ("", 1))
            self.assertIn("No subset of the 5 rows has a sum up to 0.50 below 85.00.\n", out)
            out, err, code = run(["find", "--target", "85.80", "--under", "0.20", "--over", "0.05", "--limit", "2",
                                  "--column", "amount", path])
            self.assertEqual((err, code), ("", 0))
            self.assertIn("The only subset of the 5 rows whose sum lies from 0.20 below to 0.05 above 85.80 "
                          "(2 were asked for):\n", out)
            self.assertIn("sum 85,70".replace(",", "."), out)
            self.assertIn("difference -0.10", out)

    def test_random_ledgers_against_brute_force(self):
        r = random.Random(27)
        with tempfile.TemporaryDirectory() as d:
            for trial in range(24):
                n = r.randint(1, 12)
                values = [r.randint(-300, 300) for _ in range(n)]
                target = r.choice([0, sum(values[::2]) + r.randint(-3, 3), r.randint(-500, 500)])
                below, above = r.choice([(2, 2), (0, 5), (5, 0), (1, 3)])
                fewest = trial % 3 == 0
                limit = r.choice([1, 3, 8])
                engine = ["auto", "mitm", "dp", "quarters"][trial % 4]
                if engine == "quarters" and n < 8:
                    engine = "auto"
                path = write(d, "v.csv", "amount\n" + "".join(f"{v / 100:.2f}\n" for v in values))
                band = ["--tolerance", f"{below / 100:.2f}"] if below == above else \
                    ["--under", f"{below / 100:.2f}", "--over", f"{above / 100:.2f}"]
                args = ["find", "--json", "--engine", engine, "--limit", str(limit), "--target",
                        f"{target / 100:.2f}", "--decimals", "2", "--threads", "2"] + band + \
                    (["--fewest"] if fewest else []) + [path]
                with self.subTest(values=values, target=target, band=band, fewest=fewest, limit=limit):
                    expected = brute_near(values, target, below, above, fewest)
                    out, err, code = run(args)
                    self.assertEqual((err, code), ("", 0 if expected else 1))
                    j = json.loads(out)
                    self.assertEqual(j["tolerance"]["below"], below)
                    self.assertEqual(j["tolerance"]["above"], above)
                    self.assertEqual(j["tolerance"]["proven_first"], min(limit, len(expected)))
                    self.assertIsNone(j["proven_below"])
                    self.assertEqual([(int(s["mask"]), s["difference"]) for s in j["subsets"]], expected[:limit])
                    for s in j["subsets"]:
                        self.assertEqual(s["sum"] - s["difference"], target)
                    if j["another"]["checked"]:
                        self.assertEqual(j["another"]["exists"], len(expected) > limit)
                    if not fewest:
                        out, err, code = run(args + ["--count"])
                        self.assertEqual((err, code), ("", 0 if expected else 1))
                        self.assertEqual(json.loads(out)["count"], len(expected))
            # Without a tolerance every subset carries no difference.
            out, _, _ = run(["find", "--json", "--target", "0", path])
            self.assertIsNone(json.loads(out)["tolerance"])

    def test_another_is_not_sought_across_a_wide_band(self):
        # The answer lies at the target among the first masks; one more could lie at any of 40 001 differences,
        # each a search of 40 values: the answer says so rather than searching them all.
        r = random.Random(40)
        rows = ["1.00", "-1.00"] + [f"{r.randint(10000, 99999)}.{r.randint(0, 99):02d}" for _ in range(38)]
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", "amount\n" + "".join(f"{v}\n" for v in rows))
            out, err, code = run(["find", "--json", "--engine", "mitm", "--threads", "1", "--tolerance", "200.00",
                                  "--column", "amount", path])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertEqual([(int(s["mask"]), s["difference"]) for s in j["subsets"]], [(3, 0)])
            self.assertEqual((j["another"]["checked"], j["another"]["said"]), (False, "not_checked"))
            self.assertIn("--limit 2 or --count would check", j["another"]["why_not"])

    def test_a_stopped_search_proves_no_point(self):
        # A million sums on each side of 0, each a search of 62 values that no subset meets: work far beyond
        # 2^45, stopped by the time limit.
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{v}\n" for v in hard_values(62, 5)))
            args = ["find", "--tolerance", "1000000", "--time-limit", "0.3", "--memory", "64M", "--threads", "1",
                    path]
            out, err, code = run(args)
            self.assertEqual((err, code), ("", 3))
            self.assertIn("A search with a tolerance resumes nowhere", out)
            self.assertNotIn("--resume-from", out)
            out, err, code = run(["find", "--json"] + args[1:])
            self.assertEqual((err, code), ("", 3))
            j = json.loads(out)
            self.assertEqual((j["status"], j["proven"], j["proven_below"]), ("stopped", False, None))
            self.assertLessEqual(j["tolerance"]["proven_first"], len(j["subsets"]))
            self.assertEqual((j["tolerance"]["below"], j["tolerance"]["above"]), (1000000, 1000000))

    def test_refusals(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", TOLERANCE_LEDGER)
            base = ["find", "--target", "85.00", "--column", "amount"]
            for args, message in [
                (["--tolerance", "1.00", "--over", "1.00"], "zeroset find: --tolerance is both sides at once"),
                (["--tolerance", "1.00", "--shard", "1/2"], "zeroset find: --tolerance does not go with --shard"),
                (["--over", "1.00", "--resume-from", "5"], "zeroset find: --over does not go with --resume-from"),
                (["--under", "1.00", "--checkpoint", os.path.join(d, "c")],
                 "zeroset find: --under does not go with --checkpoint"),
                (["--tolerance", "1.00", "--group-by", "invoice"], "zeroset find: --tolerance does not go with "
                 "--group-by"),
                (["--tolerance", "1.00", "--count", "--fewest"], "zeroset find: --tolerance does not go with --count "
                 "with --fewest"),
                (["--over", "-1.00"], "zeroset find: --over -1.00: expected an amount of 0 or more"),
                (["--tolerance", "0.005"], "zeroset find: --tolerance 0.005:"),
                (["--tolerance", "1,00"], "zeroset find: --tolerance 1,00:"),
            ]:
                out, err, code = run(base + args + [path])
                self.assertEqual((out, code), ("", 2), args)
                self.assertIn(message, err, args)
                self.assertEqual(err.count("\n"), 1, err)


def brute_components(columns, targets, limit=1):
    """The `limit` smallest masks whose values add up to the target in every component."""
    n = len(columns[0])
    found = []
    for mask in range(1, 1 << n):
        if all(sum(c[i] for i in range(n) if mask >> i & 1) == t for c, t in zip(columns, targets)):
            found.append(mask)
            if len(found) == limit:
                break
    return found


def cents(v):
    return f"{v / 100:.2f}"


def system_text(rows, rhs, comment="# a system A x = b\n"):
    return comment + f"{len(rows)} {len(rows[0])}\n" + "".join(
        " ".join(str(a) for a in row) + f" {b}\n" for row, b in zip(rows, rhs))


NET_VAT = """invoice,net,vat
A,100.00,19.00
B,40.00,7.60
C,60.00,11.40
D,100.00,7.00
"""


class ComponentsTests(unittest.TestCase):
    def test_columns_against_brute_force(self):
        r = random.Random(29)
        with tempfile.TemporaryDirectory() as d:
            for trial in range(30):
                n = r.randint(1, 11)
                m = r.choice([2, 2, 3])
                columns = [[r.randint(-60, 60) for _ in range(n)] for _ in range(m)]
                picked = [i for i in range(n) if r.random() < 0.4]
                targets = [sum(c[i] for i in picked) + (r.randint(-2, 2) if trial % 5 == 4 else 0) for c in columns]
                names = ["net", "vat", "fx"][:m]
                path = write(d, "l.csv", "id," + ",".join(names) + "\n" + "".join(
                    f"r{i}," + ",".join(cents(c[i]) for c in columns) + "\n" for i in range(n)))
                limit = r.choice([1, 2, 5])
                engine = ["auto", "mitm", "dp", "quarters"][trial % 4]
                if engine == "quarters" and n < 8:
                    engine = "auto"
                fewest = trial % 3 == 1
                given = (["--target", ",".join(cents(t) for t in targets)] if trial % 2 == 0 else
                         [a for t in targets for a in ("--target", cents(t))])
                args = ["find", "--json", "--engine", engine, "--limit", str(limit), "--threads", "2"] + \
                    (["--fewest"] if fewest else []) + [a for c in names for a in ("--column", c)] + given + [path]
                expected = brute_components(columns, targets, 1 << n)
                if fewest:
                    expected.sort(key=lambda mask: (bin(mask).count("1"), mask))
                with self.subTest(columns=columns, targets=targets, engine=engine, limit=limit, fewest=fewest):
                    out, err, code = run(args)
                    self.assertEqual((err, code), ("", 0 if expected else 1))
                    j = json.loads(out)
                    self.assertEqual(j["columns"], names)
                    self.assertEqual(j["targets"], targets)
                    self.assertEqual(j["targets_text"], [cents(t) for t in targets])
                    self.assertEqual([int(s["mask"]) for s in j["subsets"]], expected[:limit])
                    for s in j["subsets"]:
                        self.assertEqual(s["sums"], targets)
                        self.assertEqual(s["sum"], targets[0])
                        for row in s["rows"]:
                            self.assertEqual(row["values"], [c[row["index"]] for c in columns])
                    if j["another"]["checked"] and expected:
                        self.assertEqual(j["another"]["exists"], len(expected) > limit)
                    if not fewest:
                        out, err, code = run(args + ["--count"])
                        self.assertEqual(json.loads(out)["count"], len(expected))
            # One column is the search of one component, its JSON as it was.
            out, err, code = run(["find", "--json", "--column", "net", "--target", cents(columns[0][0]), path])
            self.assertEqual(err, "")
            j = json.loads(out)
            self.assertFalse({"columns", "targets", "targets_text", "system"} & set(j))
            self.assertFalse({"sums", "sums_text"} & set(j["subsets"][0]))
            self.assertNotIn("values", j["subsets"][0]["rows"][0])

    def test_text_names_each_column(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", NET_VAT)
            args = ["find", "--column", "net", "--column", "vat", "--label", "invoice", path]
            out, err, code = run(args[:1] + ["--target", "100.00,19.00"] + args[1:])
            self.assertEqual((err, code), ("", 0))
            # D has the net amount alone; B and C make both.
            self.assertEqual(normalise(out), """Read with 2 decimals and a decimal point, as column "net" shows.
The smallest subset of the 4 rows that adds up to net 100.00, vat 19.00:
  line  label     net    vat
     2  A      100.00  19.00
  sums net 100.00, vat 19.00, mask 1 (0x1)
Proven: no smaller subset of the 4 rows adds up to net 100.00, vat 19.00.
Not the only one: another subset also adds up to net 100.00, vat 19.00 (lines 3 and 4; --limit 2 shows it).
Searched by <how>
""")
            repeated, err, code = run(args[:1] + ["--target", "100.00", "--target", "19.00"] + args[1:])
            self.assertEqual(normalise(repeated), normalise(out))
            out, err, code = run(args[:1] + ["--target", "100.00,7.00"] + args[1:])
            self.assertEqual((err, code), ("", 0))
            self.assertIn("     5  D      100.00  7.00\n", out)
            # A column of other decimals says so beside the first's.
            write(d, "l.csv", "invoice,net,vat\nA,100.00,19.0\nB,40.00,7.6\n")
            out, err, code = run(args[:1] + ["--target", "140.00,26.6"] + args[1:])
            self.assertEqual((err, code), ("", 0))
            self.assertTrue(out.startswith('Read with 2 decimals and a decimal point, as column "net" shows. Column '
                                           '"vat" with 1 decimal and a decimal point.\n'), out)
            self.assertIn("  sums net 140.00, vat 26.6, mask 3 (0x3)\n", out)
            path = write(d, "l.csv", NET_VAT)
            # The rows of each subset marked in a copy, as with one column.
            marked = os.path.join(d, "marked.csv")
            out, err, code = run(args[:1] + ["--target", "100.00,19.00", "--limit", "2", "--mark", marked] + args[1:])
            self.assertEqual((err, code), ("", 0))
            with open(marked, newline="") as f:
                self.assertEqual([row["zeroset_match"] for row in csv.DictReader(f)], ["1", "2", "2", ""])

    def test_decimal_commas_take_a_target_for_each_column(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", NET_VAT.replace(",", ";").replace(".", ","))
            base = ["find", "--json", "--column", "net", "--column", "vat", path]
            out, err, code = run(base + ["--target", "100,00", "--target", "7,00"])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertEqual(([int(s["mask"]) for s in j["subsets"]], j["targets"]), ([8], [10000, 700]))
            self.assertEqual(j["subsets"][0]["sums_text"], ["100.00", "7.00"])
            for target, message in [
                # Parted at its commas it would be 100 and 19: the columns' commas are marks.
                ("100,19", "zeroset find: --target 100,19: the amounts are read with a decimal comma, so "
                           "commas cannot part the target's amounts: give --target once for each column\n"),
                ("100,00,7,00", "zeroset find: --target 100,00,7,00: 2 amount columns need 2 amounts, one for "
                                "each (--target 100.00,19.00, or --target given once for each); it lists 4\n"),
            ]:
                out, err, code = run(base + ["--target", target])
                self.assertEqual((out, err, code), ("", message, 2))
            out, err, code = run(base + ["--decimal-comma", "--target", "100,7"])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("with --decimal-comma and 2 amount columns, give --target once for each column", err)

    def test_plain_text_of_several_numbers_a_line(self):
        r = random.Random(7)
        with tempfile.TemporaryDirectory() as d:
            for trial in range(10):
                n = r.randint(2, 10)
                columns = [[r.randint(-9, 9) for _ in range(n)] for _ in range(3)]
                targets = [sum(c[: n // 2]) for c in columns]
                path = write(d, "v.txt", "# x y z\n" + "".join(
                    f"{columns[0][i]}\t{columns[1][i]}  {columns[2][i]}  # row {i}\n" for i in range(n)))
                out, err, code = run(["find", "--json", "--target", ",".join(map(str, targets)), path])
                with self.subTest(columns=columns):
                    self.assertEqual((err, code), ("", 0))
                    j = json.loads(out)
                    self.assertEqual([int(s["mask"]) for s in j["subsets"]], brute_components(columns, targets))
                    self.assertEqual(j["columns"], [None, None, None])
            out, err, code = run(["find", "--target", ",".join(map(str, targets)), path])
            self.assertRegex(out, r"\n  line +1 +2 +3\n")
            self.assertIn("  sums (" + ", ".join(map(str, targets)) + "), mask ", out)
            for content, message in [
                ("1 2\n3 4\n5\n", "v.txt:3:2: 1 number on this line; line 1 has 2, and every line as many\n"),
                ("1 2\n3 4 5\n", "v.txt:2:5: 3 numbers on this line; line 1 has 2, and every line as many\n"),
                # One a line stays the list it always was.
                ("1\n3 4\n", "v.txt:2:3: one value per line: unexpected text after the value\n"),
                ("1 2\n3 x\n", "re:v.txt:2:3: .*"),
            ]:
                write(d, "v.txt", content)
                out, err, code = run(["find", "v.txt"], cwd=d)
                self.assertEqual((out, code), ("", 2), content)
                if message.startswith("re:"):
                    self.assertRegex(err, message[3:])
                else:
                    self.assertEqual(err, message)

    def test_systems_of_the_dat_format(self):
        r = random.Random(3)
        with tempfile.TemporaryDirectory() as d:
            for trial in range(12):
                m, n = r.randint(1, 4), r.randint(1, 13)
                rows = [[r.randint(0, 40) for _ in range(n)] for _ in range(m)]
                x = [r.randint(0, 1) for _ in range(n)]
                rhs = [sum(a * b for a, b in zip(row, x)) for row in rows]
                # A comment after the rows, as instances note their solution.
                path = write(d, "s.dat", system_text(rows, rhs) + "# Solution: " + " ".join(map(str, x)) + "\n")
                expected = brute_components(rows, rhs, 2)
                out, err, code = run(["find", "--json", "--format", "dat", "--limit", "2", path])
                with self.subTest(rows=rows, rhs=rhs):
                    self.assertEqual((err, code), ("", 0 if expected else 1))
                    j = json.loads(out)
                    self.assertEqual([int(s["mask"]) for s in j["subsets"]], expected)
                    for s in j["subsets"]:
                        chosen = set(s["indices"])
                        self.assertEqual([sum(a for i, a in enumerate(row) if i in chosen) for row in rows], rhs)
                    if m > 1:
                        self.assertEqual((j["targets"], j["system"]), (rhs, True))
            # The shipped instance of the market-split benchmark: its answer holds A x = b in every row.
            with open(os.path.join(EXAMPLES, "ms_04_050_001.dat")) as f:
                lines = [line.split() for line in f if line.strip() and not line.startswith("#")]
            rows, rhs = [[int(a) for a in line[:-1]] for line in lines[1:]], [int(line[-1]) for line in lines[1:]]
            out, err, code = run(["find", "--json", "--format", "dat", os.path.join(EXAMPLES, "ms_04_050_001.dat")])
            self.assertEqual((err, code), ("", 0))
            j = json.loads(out)
            self.assertEqual((len(rows), len(rows[0]), j["targets"]), (4, 30, rhs))
            chosen = set(j["subsets"][0]["indices"])
            self.assertEqual([sum(a for i, a in enumerate(row) if i in chosen) for row in rows], rhs)
            rows = [[3, 5, 2, 7], [1, 0, 4, 2]]
            path = write(d, "s.dat", system_text(rows, [5, 5]))
            out, err, code = run(["find", "--format", "dat", path])
            self.assertEqual((err, code), ("", 0))
            self.assertIn("""The smallest subset of the 4 values that adds up to (5, 5):
  x  1  2
  1  3  1
  3  2  4
  sums (5, 5), mask 5 (0x5)
""", out)
            out, err, code = run(["find", "--format", "dat", "--target", "5,5", path])
            self.assertEqual((out, code), ("", 2))
            self.assertEqual(err, "zeroset find: --target: a system A x = b gives its own targets, the right-hand "
                                  "sides b; leave it out\n")
            for content, message in [
                ("# none\n", "s.dat: no system: expected a line \"m n\" (rows and unknowns), then the rows\n"),
                ("2\n", "s.dat:1:1: expected the system's size \"m n\" (rows and unknowns), two whole numbers; "
                        "this line holds 1 field\n"),
                ("2 x\n", "s.dat:1:3: n, the unknowns: expected an integer of at most 64 bits, not \"x\"\n"),
                ("0 2\n", "s.dat:1:1: m, the rows: expected 1 or more\n"),
                ("1 2\n3 4\n", "s.dat:2:3: 2 numbers on this row of the system; line 1 announces 2 coefficients "
                                "and the right-hand side\n"),
                ("1 2\n3 4 5 6\n", "s.dat:2:7: 4 numbers on this row of the system; line 1 announces 2 "
                                    "coefficients and the right-hand side\n"),
                ("1 2\n3 4.5 5\n", "s.dat:2:3: coefficient 2: expected an integer of at most 64 bits, not "
                                    "\"4.5\"\n"),
                ("1 1\n1 9223372036854775808\n", "s.dat:2:3: the right-hand side: expected an integer of at most "
                                                  "64 bits, not \"9223372036854775808\"\n"),
                ("2 1\n1 1\n", "s.dat:2: the system ends after 1 row; line 1 announces 2\n"),
                ("1 1\n1 1\n\n2 2\n", "s.dat:4:1: more than the 1 row that line 1 announces\n"),
            ]:
                write(d, "s.dat", content)
                out, err, code = run(["find", "--format", "dat", "s.dat"], cwd=d)
                self.assertEqual((out, err, code), ("", message, 2), content)

    def test_options_of_one_column_are_refused(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", NET_VAT)
            dat = write(d, "s.dat", system_text([[1, 2], [3, 4]], [1, 3]))
            two = ["--column", "net", "--column", "vat", path]
            for args, message in [
                (two + ["--target", "1.00"], "--target 1.00: 2 amount columns need 2 amounts, one for each"),
                (two + ["--target", "1", "--target", "2", "--target", "3"],
                 "--target is given 3 times for 2 amount columns: give one for each, in the columns' order"),
                (two + ["--tolerance", "1.00"], "--tolerance takes one amount column, not 2: sums near the target"),
                (two + ["--over", "1.00"], "--over takes one amount column, not 2"),
                (two + ["--group-by", "invoice"], "--group-by takes one amount column, not 2"),
                (two + ["--sign-column", "invoice"], "--sign-column takes one amount column, not 2"),
                (["--column", "net", "--column", "net", path], "--column names column \"net\" twice"),
                (["--column", "net", "--column", "tax", path], "tax"),
                (["--format", "dat", "--column", "1", dat], "--column is for ledgers; --format dat reads a system"),
                (["--format", "dat", "--decimals", "2", dat], "--decimals is for ledgers"),
                (["--format", "dat", "--tolerance", "1", dat], "--tolerance takes one amount column, not 2"),
                (["--format", "csv", dat], "--format: expected dat (a 0-1 system A x = b), not \"csv\""),
            ]:
                out, err, code = run(["find"] + args)
                self.assertEqual((out, code), ("", 2), args)
                self.assertIn(message, err, args)
                self.assertEqual(err.count("\n"), 1, err)
            # A missing amount in a further column is refused at its place, not left out.
            path = write(d, "l.csv", NET_VAT.replace("40.00,7.60", "40.00,"))
            out, err, code = run(["find", "--column", "net", "--column", "vat", path])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("l.csv:3:", err)
            self.assertIn('column "vat": no amount; with several amount columns every row kept needs one in each', err)

    def test_checkpoint_after_sigint_continues_to_the_uninterrupted_answer(self):
        # Two numbers a line whose sums pass 2^62 together: their mixture is
        # searched, by ranges of masks, and its only answer holds the last row.
        first, second = one_late_answer(45), one_late_answer(46)
        second[1], second[2] = 7, -7  # mask 6 adds up in the second column alone
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "v.txt", "".join(f"{a} {b}\n" for a, b in zip(first, second)))
            checkpoint = os.path.join(d, "v.ckpt")
            args = ["find", "--limit", "2", "--threads", "2", "--engine", "mitm", path]
            whole_out, err, code = run(args + ["--json", "--memory", "16M"])
            self.assertEqual((err, code), ("", 0))
            whole = json.loads(whole_out)
            self.assertEqual([s["indices"] for s in whole["subsets"]], [[3, 17, 40, 42]])
            with_file = args + ["--checkpoint", checkpoint, "--checkpoint-every", "0.2"]
            out, terminal, code, _ = on_terminal(with_file + ["--memory", "256K"], stop_at=0)
            self.assertEqual(code, 3, out)
            with open(checkpoint) as f:
                saved = json.load(f)
            self.assertFalse(saved["complete"])
            self.assertEqual(saved["subsets"], [])
            self.assertLess(int(saved["proven_below"]), int(whole["subsets"][0]["mask"]))
            # Another target of the second column is another question.
            out, err, code = run(with_file + ["--target", "0,1"])
            self.assertEqual((out, code), ("", 2))
            self.assertIn("v.ckpt: a checkpoint of another input or target (fingerprint", err)
            out, err, code = run(with_file + ["--json", "--memory", "16M"])
            self.assertEqual((err, code), ("", 0))
            resumed = json.loads(out)
            self.assertEqual(resumed["subsets"], whole["subsets"])
            self.assertEqual(resumed["subsets"][0]["sums"], [0, 0])
            with open(checkpoint) as f:
                self.assertTrue(json.load(f)["complete"])
            # A complete checkpoint answers again without a search, with the sums.
            out, err, code = run(with_file + ["--json"])
            self.assertEqual((err, code), ("", 0))
            self.assertEqual(json.loads(out)["subsets"], whole["subsets"])

    def test_checkpoint_of_the_quarters_engine(self):
        r = random.Random(31)
        columns = [[r.randint(1, 999) for _ in range(16)] for _ in range(2)]
        targets = [c[2] + c[9] + c[15] for c in columns]
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "l.csv", "net,vat\n" + "".join(f"{cents(a)},{cents(b)}\n" for a, b in zip(*columns)))
            checkpoint = os.path.join(d, "l.ckpt")
            args = ["find", "--json", "--engine", "quarters", "--limit", "3", "--column", "net", "--column", "vat",
                    "--target", ",".join(cents(t) for t in targets), path]
            whole, err, code = run(args)
            self.assertEqual((err, code), ("", 0))
            expected = brute_components(columns, targets, 3)
            self.assertEqual([int(s["mask"]) for s in json.loads(whole)["subsets"]], expected)
            for again in (False, True):
                out, err, code = run(args + ["--checkpoint", checkpoint])
                self.assertEqual((err, code), ("", 0), again)
                self.assertEqual(json.loads(out)["subsets"], json.loads(whole)["subsets"], again)
                with open(checkpoint) as f:
                    saved = json.load(f)
                self.assertTrue(saved["complete"])
                self.assertEqual([mask for mask in expected], [int(s["mask"]) for s in saved["subsets"]])

    def test_merged_shards_give_the_unsharded_answer(self):
        r = random.Random(41)
        with tempfile.TemporaryDirectory() as d:
            for trial, engine in enumerate(["mitm", "quarters", "auto"]):
                n = 16
                columns = [[r.randint(-60, 60) for _ in range(n)] for _ in range(2)]
                targets = [sum(c[i] for i in (1, 7, 15)) for c in columns]
                path = write(d, f"l{trial}.csv", "net,vat\n" + "".join(
                    f"{cents(a)},{cents(b)}\n" for a, b in zip(*columns)))
                args = ["find", "--engine", engine, "--limit", "3", "--column", "net", "--column", "vat",
                        "--target", ",".join(cents(t) for t in targets), path]
                expected = brute_components(columns, targets, 3)
                whole, err, code = run(args + ["--json"])
                with self.subTest(engine=engine, columns=columns):
                    self.assertEqual((err, code), ("", 0))
                    records = []
                    for k in (1, 2, 3):
                        record = os.path.join(d, f"t{trial}-{k}.json")
                        out, err, shard_code = run(args + ["--quiet", "--shard", f"{k}/3", "--record", record])
                        self.assertEqual(err, "")
                        records.append(record)
                    out, err, merged_code = run(["merge", "--json", *reversed(records)])
                    self.assertEqual((err, merged_code), ("", 0))
                    merged = json.loads(out)
                    self.assertEqual([int(s["mask"]) for s in merged["subsets"]], expected)
                    self.assertEqual(merged["subsets"], json.loads(whole)["subsets"])
                    self.assertEqual((merged["columns"], merged["targets"]), (["net", "vat"], targets))
                    out, err, code = run(["merge", *records])
                    self.assertIn("sums net " + cents(targets[0]) + ", vat " + cents(targets[1]), out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
