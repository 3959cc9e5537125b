#!/usr/bin/env python3
"""The page of zeroset serve in headless Chromium, driven by Selenium.

$ZEROSET is the executable, $ZEROSET_ARTIFACTS the directory (in the build
tree) where the screenshot of the answer is kept. Where no browser can run,
the tests are skipped and say why.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from serve_helpers import EXAMPLES, ZEROSET, Server, hard_values

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli", "fixtures")

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from test_zeroset import write_bytes, xlsx  # noqa: E402  the workbooks of the command's tests

ARTIFACTS = os.environ.get("ZEROSET_ARTIFACTS", tempfile.gettempdir())

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import Select, WebDriverWait
    WHY_NOT = None
except ImportError as e:
    WHY_NOT = f"python3-selenium is not installed ({e})"
if WHY_NOT is None and not (shutil.which("chromium") and shutil.which("chromedriver")):
    WHY_NOT = "chromium and chromium-driver are not installed"


def start_browser(downloads, profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
                 "--window-size=1200,2100"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    service = Service(executable_path=shutil.which("chromedriver"))
    return webdriver.Chrome(options=options, service=service)


def command(*args):
    """What zeroset find prints (text), and its JSON, for the arguments."""
    text = subprocess.run([ZEROSET, "find", *args], capture_output=True, text=True, timeout=120)
    assert text.returncode in (0, 1), text.stderr
    answer = subprocess.run([ZEROSET, "find", "--json", *args], capture_output=True, text=True, timeout=120)
    return text.stdout, json.loads(answer.stdout)


def marked_lines(answer):
    """The lines of the rows of an answer's first subset."""
    return [row["line"] for row in answer["subsets"][0]["rows"]] if answer["subsets"] else []


@unittest.skipIf(WHY_NOT, WHY_NOT)
class PageTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.work = tempfile.TemporaryDirectory(prefix="zeroset-page-")
        cls.downloads = os.path.join(cls.work.name, "downloads")
        os.mkdir(cls.downloads)
        try:
            cls.browser = start_browser(cls.downloads, os.path.join(cls.work.name, "profile"))
        except Exception as e:  # the driver's own reason, for the skip
            cls.server.__exit__()
            cls.work.cleanup()
            raise unittest.SkipTest(f"headless Chromium does not start here: {e}")
        cls.wait = WebDriverWait(cls.browser, 20)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.__exit__()
        cls.work.cleanup()

    def paste(self, text):
        """Pastes the rows at once; returns once the server's table of them is shown."""
        self.browser.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                                    self.element("paste"), text)
        self.wait.until(lambda _: self.element("table-section").is_displayed())

    def element(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def column_chosen(self):
        return self.browser.execute_script(
            "const s = document.getElementById('column'); return s.selectedIndex < 0 ? null : s.options[s.selectedIndex].text")

    def load(self, path):
        """Opens the page and chooses the file; returns once the server's table is shown."""
        self.browser.get(self.server.url)
        self.element("file").send_keys(os.path.abspath(path))
        self.wait.until(lambda _: self.element("table-section").is_displayed() or self.element("file-error").text)

    def reading_changed(self, from_text):
        """Waits for the server's reading of the file with the controls as they now stand."""
        self.wait.until(lambda _: self.element("reading").text != from_text)

    def set_reading(self, control_id, text=None):
        """Types text into a control of how the file is read, or ticks it; returns once the file is read anew."""
        before = self.element("reading").text
        if not self.element("reading-options").get_attribute("open"):
            self.browser.find_element(By.CSS_SELECTOR, "#reading-options summary").click()
        if text is None:
            self.element(control_id).click()
        else:
            self.element(control_id).send_keys(text, Keys.TAB)
        self.reading_changed(before)

    def header(self):
        return [th.text for th in self.browser.find_elements(By.CSS_SELECTOR, "#table thead th")]

    def marked(self):
        """The lines marked in the whole table, and those of the rows shown first, in the answer's order."""
        whole = [int(row.find_elements(By.TAG_NAME, "td")[0].text)
                 for row in self.browser.find_elements(By.CSS_SELECTOR, "#table tr.match")]
        first = [int(row.find_elements(By.TAG_NAME, "td")[1].text)
                 for row in self.browser.find_elements(By.CSS_SELECTOR, "#matched tbody tr")]
        return whole, first

    def ask(self, target, limit=None):
        self.element("target").clear()
        self.element("target").send_keys(target)
        if limit is not None:
            self.element("limit").clear()
            self.element("limit").send_keys(str(limit))
        self.element("find").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "result")))

    def assert_no_command_line(self):
        """The page says what to do on the page: no option of the command in what it shows."""
        shown = self.browser.find_element(By.TAG_NAME, "main").text
        self.assertNotRegex(shown, r"--[a-z]")

    def assert_read_as_the_command_reads(self, path, header, column, target, *args):
        """The page shows the file's table and the command's first line, and marks the command's answer first."""
        text, answer = command(path, "--column", column, "--target", target, *args)
        self.wait.until(lambda _: self.column_chosen() == column)
        self.assertEqual(self.header(), ["line", "match", *header])
        # Read before a target is given: as the command reads the file for the target 0.
        self.assertEqual(self.element("reading").text, command(path, "--column", column)[0].splitlines()[0])
        self.ask(target)
        whole, first = self.marked()
        self.assertEqual(first, marked_lines(answer))
        self.assertEqual(whole, sorted(marked_lines(answer)))
        # The rows of the answer come before the whole table.
        self.assertLess(self.element("matched").location["y"], self.element("table").location["y"])
        self.assertEqual(self.element("proof").text.splitlines()[0], text.splitlines()[0])
        return text, answer

    def test_the_ledger_marked_summed_and_downloaded(self):
        self.load(os.path.join(EXAMPLES, "ledger.csv"))
        self.wait.until(lambda _: self.column_chosen() == "amount")
        self.assertEqual(self.element("reading").text, 'Read with 2 decimals and a decimal point, as column "amount" shows.')
        self.element("target").clear()
        self.element("target").send_keys("1250.00")
        self.element("label").send_keys("invoice")
        self.element("find").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "result")))
        marked = [row.find_elements(By.TAG_NAME, "td")[2].text
                  for row in self.browser.find_elements(By.CSS_SELECTOR, "#table tr.match")]
        self.assertEqual(marked, ["2024-03-12", "2024-03-15", "2024-03-18", "2024-03-22"])
        self.assertIn("1250.00", self.element("sum").text)
        self.assertIn("only one", self.element("another").text)
        # Fewest rows first is the page's order unless another is chosen.
        self.assertIn("Proven: no subset of fewer than 4 rows adds up to 1250.00", self.element("proof").text)
        self.browser.save_screenshot(os.path.join(ARTIFACTS, "serve-ledger.png"))
        self.element("download").click()
        path = os.path.join(self.downloads, "ledger-marked.csv")
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(path, "rb") as f:
            downloaded = f.read()
        # The command's marked copy of the same file and question.
        mark = os.path.join(self.work.name, "ledger-marked.csv")
        subprocess.run([ZEROSET, "find", os.path.join(EXAMPLES, "ledger.csv"), "--column", "amount", "--label",
                        "invoice", "--target", "1250.00", "--mark", mark], check=True, capture_output=True)
        with open(mark, "rb") as f:
            self.assertEqual(downloaded, f.read())
        lines = downloaded.decode().splitlines()
        self.assertEqual([k for k, line in enumerate(lines) if line.endswith(",1")], [8, 10, 11, 14])

    def test_a_semicolon_export_with_decimal_commas(self):
        path = os.path.join(EXAMPLES, "ledger-export.csv")
        self.load(path)
        # Another subset adds up: the page says how to see it on the page.
        text, answer = self.assert_read_as_the_command_reads(path, ["date", "invoice", "customer", "amount"], "amount",
                                                             "2.232,40")
        self.assertIn("--limit 2 shows it", text)
        self.assertEqual(answer["another"]["said"], "another")
        self.assertEqual(self.element("another").text, "Another subset also adds up (lines 2, 3, 19, 31). To see it, set "
                         "\u201cHow many answers\u201d to 2 and press Find.")
        self.assertEqual(self.element("sum").text, "Sum of the marked rows: 2232,40 (target 2232,40), 2 row(s).")
        self.assert_no_command_line()
        # A new search clears the marks of the last while it runs.
        self.element("target").clear()
        self.element("target").send_keys("99999999,99")
        # The search is held back until the marks are looked at.
        self.browser.execute_script("""
            const send = window.fetch, held = [];
            window.release = () => held.forEach((go) => go());
            window.fetch = (...a) => a[0] === "/api/searches" ? new Promise((go) => held.push(go)).then(() => send(...a))
              : send(...a);""")
        self.element("find").click()
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, "#table tr.match"), [])
        self.assertFalse(self.element("result").is_displayed())
        self.browser.execute_script("window.release()")
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "result")))
        self.assertEqual(self.marked(), ([], []))
        self.assertIn("No subset", self.element("verdict").text)

    def test_a_workbook(self):
        book = write_bytes(self.work.name, "ledger.xlsx", xlsx([("Ledger", [
            ["date", "customer", "amount"],
            [("d", "45352"), "Nordwind", ("n", "120.5")],
            [("d", "45353"), "Hoffmann", ("n", "-20.25")],
            [("d", "45354"), "Chen", ("n", "99")],
            [("d", "45355"), "Dubois", ("n", "0.75")]])]))
        self.load(book)
        self.assert_read_as_the_command_reads(book, ["date", "customer", "amount"], "amount", "100.25")
        rows = [[td.text for td in row.find_elements(By.TAG_NAME, "td")[2:]]
                for row in self.browser.find_elements(By.CSS_SELECTOR, "#table tbody tr")]
        self.assertEqual(rows[0], ["2024-03-01", "Nordwind", "120.5"])

    # Title rows above the header are found by the reader's header detection.
    def test_a_file_with_title_rows(self):
        path = write_bytes(self.work.name, "statement.csv", (
            "Kontoauszug Nordwind Logistik GmbH\nStand: 31.03.2024\n"
            "date;invoice;amount\n01.03.2024;RE-1;1.842,50\n02.03.2024;RE-2;389,90\n03.03.2024;RE-3;960,00\n"
        ).encode())
        self.load(path)
        self.assertEqual(self.element("file-error").text, "")
        self.assert_read_as_the_command_reads(path, ["date", "invoice", "amount"], "amount", "1.349,90")
        self.assertTrue(self.element("reading").text.startswith("Read from the header on line 3,"))

    # The reader's hints name the page's controls, and a control changes the answer.
    def test_a_total_line_left_out_and_kept_by_its_control(self):
        path = os.path.join(FIXTURES, "ledgers", "total.csv")
        self.load(path)
        self.wait.until(lambda _: self.column_chosen() == "Betrag")
        said = command(path, "--column", "Betrag")[0].splitlines()[0]
        self.assertIn("--keep-totals reads it as a row", said)
        self.assertEqual(self.element("reading").text,
                         said.replace("--keep-totals", "\u201cKeep totals\u201d"))
        self.assertTrue(self.element("reading-options").get_attribute("open"), "the control named is shown")
        self.ask("4.000,00")
        self.assertEqual(self.marked()[1], marked_lines(command(path, "--column", "Betrag", "--target", "4.000,00",
                                                                "--fewest")[1]))
        self.assert_no_command_line()
        # Kept as a row, the total alone is the fewest rows that make it.
        self.set_reading("keep-totals")
        self.assertEqual(self.element("reading").text, command(path, "--column", "Betrag", "--keep-totals")[0]
                         .splitlines()[0])
        self.ask("4.000,00")
        _, kept = command(path, "--column", "Betrag", "--target", "4.000,00", "--fewest", "--keep-totals")
        self.assertEqual(self.marked()[1], marked_lines(kept))
        self.assertEqual(marked_lines(kept), [5])

    def test_a_workbook_cell_read_as_shown_and_as_stored(self):
        path = os.path.join(FIXTURES, "workbooks", "ledger.xls")
        self.browser.get(self.server.url)
        self.element("file").send_keys(os.path.abspath(path))
        # Its first sheet holds no amounts: the sheet is chosen on the page.
        self.wait.until(lambda _: self.browser.find_elements(By.CSS_SELECTOR, "#column option"))
        self.set_reading("sheet", "Ledger")
        self.wait.until(lambda _: self.column_chosen() == "amount")
        said = command(path, "--sheet", "Ledger", "--column", "amount")[0].splitlines()[0]
        self.assertIn("(--stored-values reads that)", said)
        self.assertEqual(self.element("reading").text,
                         said.replace("--stored-values", "\u201cStored values\u201d"))
        # As shown, the cell is 733.30: a target of its stored value is refused beside the target.
        self.element("target").clear()
        self.element("target").send_keys("733.3018")
        self.element("find").click()
        self.wait.until(lambda _: self.element("target-error").text)
        self.assertIn("the values at most 2, so no subset adds up to it (\u201cDecimals\u201d set to 4 searches all "
                      "the same)", self.element("target-error").text)
        self.assert_no_command_line()
        self.set_reading("stored-values")
        self.assertEqual(self.element("reading").text,
                         command(path, "--sheet", "Ledger", "--column", "amount", "--stored-values")[0].splitlines()[0])
        self.ask("733.3018")
        self.assertEqual(self.marked(), ([6], [6]))

    def test_a_refusal_names_the_control_that_reads_the_file(self):
        path = os.path.join(FIXTURES, "ledgers", "currencies.csv")
        self.load(path)
        self.wait.until(lambda _: self.element("file-error").text)
        self.assertIn("a column that mixes currencies is not summed (\u201cCurrency\u201d set to EUR keeps the rows "
                      "of one)", self.element("file-error").text)
        self.assert_no_command_line()
        self.set_reading("currency", "EUR")
        self.assertEqual(self.element("file-error").text, "")
        self.assertEqual(self.element("reading").text,
                         command(path, "--column", "amount", "--currency", "EUR")[0].splitlines()[0])
        self.ask("0")
        self.assertEqual(self.marked()[1], marked_lines(command(path, "--column", "amount", "--currency", "EUR",
                                                                "--target", "0", "--fewest")[1]))

    def test_at_most_n_rows_and_a_count(self):
        path = os.path.join(EXAMPLES, "ledger-export.csv")
        self.load(path)
        self.wait.until(lambda _: self.column_chosen() == "amount")
        # The bound goes with fewest rows first, the page's order, and with
        # no other.
        self.assertTrue(self.element("max-rows").is_enabled())
        self.browser.find_element(By.CSS_SELECTOR, 'input[value="smallest"]').click()
        self.assertFalse(self.element("max-rows").is_enabled())
        self.browser.find_element(By.CSS_SELECTOR, 'input[value="fewest"]').click()
        self.element("max-rows").send_keys("3")
        self.element("count").click()
        self.ask("2.232,40")
        text, answer = command(path, "--column", "amount", "--target", "2.232,40", "--fewest", "--max-rows", "3",
                               "--count")
        self.assertEqual((answer["max_rows"], answer["order"]), (3, "fewest"))
        self.assertEqual(self.marked()[1], marked_lines(answer))
        self.assertIn(f"{answer['count']} subset", self.element("counted").text)
        self.assertIn(next(line for line in text.splitlines() if "the count is of" in line), self.element("proof").text)

    def test_a_second_amount_column(self):
        # Net and VAT: rows A and D make 100.00 net alone, but only B and C
        # make 19.00 VAT with it.
        path = os.path.join(self.work.name, "net_vat.csv")
        with open(path, "w") as f:
            f.write("invoice,net,vat\nA,60.00,9.00\nB,40.00,7.60\nC,60.00,11.40\nD,40.00,3.00\n")
        self.load(path)
        self.wait.until(lambda _: self.column_chosen() == "vat")
        before = self.element("reading").text
        Select(self.element("column")).select_by_visible_text("net")
        self.reading_changed(before)
        Select(self.element("second-column")).select_by_visible_text("vat")
        self.ask("100.00,19.00")
        text, answer = command(path, "--column", "net", "--column", "vat", "--target", "100.00,19.00")
        self.assertEqual(marked_lines(answer), [3, 4])
        self.assertEqual(self.marked()[1], marked_lines(answer))
        self.assertIn("Sums of the marked rows: 100.00 and 19.00 (targets 100.00 and 19.00)", self.element("sum").text)
        self.assertEqual(self.element("proof").text.splitlines()[0], text.splitlines()[0])
        # Back to one column: the net amounts alone, rows A and D first.
        Select(self.element("second-column")).select_by_visible_text("(none)")
        self.ask("100.00")
        self.assertEqual(self.marked()[1], marked_lines(command(path, "--column", "net", "--target", "100.00")[1]))

    def test_a_long_search_shows_progress_and_stops(self):
        self.browser.get(self.server.url)
        # By size, over hundreds of values that no few of add up: long, in little memory.
        self.paste("\n".join(str(v) for v in hard_values(400, 5)))
        self.browser.find_element(By.CSS_SELECTOR, 'input[value="fewest"]').click()
        self.element("find").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "running")))
        self.wait.until(lambda _: self.element("time-left").text != "")
        self.element("stop").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "result")))
        self.assertIn("a stop was asked", self.element("verdict").text)
        self.assertIn("Proven: no subset of fewer than ", self.element("proof").text)
        self.assertIn("press Find again", self.element("advice").text)
        self.assert_no_command_line()

    def test_a_stopped_search_says_of_another_subset_what_its_text_says(self):
        # One pair adds up; the most subsets the library lists are looked for
        # by size over hundreds of values, which no machine finishes: stopped
        # with the pair found, and no subset more looked for.
        values = hard_values(400, 6)
        values[1] = -values[0]
        self.browser.get(self.server.url)
        self.paste("\n".join(str(v) for v in values))
        self.browser.find_element(By.CSS_SELECTOR, 'input[value="fewest"]').click()
        self.element("limit").clear()
        self.element("limit").send_keys("1000000")
        self.element("find").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "running")))
        self.wait.until(lambda _: self.element("time-left").text != "")
        self.element("stop").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "result")))
        self.assertIn("Stopped: these rows add up", self.element("verdict").text)
        proof = self.element("proof").text
        self.assertIn("Found so far", proof)
        self.assertNotIn("another subset", proof.lower())
        self.assertEqual(self.element("another").text, "", "the text says nothing of another subset")

    def test_payments_reconciled_against_the_ledger(self):
        fixtures = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "cli", "fixtures", "reconcile"))
        self.load(os.path.join(fixtures, "ledger.csv"))
        self.wait.until(lambda _: self.column_chosen() == "amount")
        selected = lambda element_id: Select(self.element(element_id)).first_selected_option.text  # noqa: E731
        # Before the payments, a window of days and no column of the dates stands beside the dates.
        self.element("payments-file").send_keys(os.path.join(fixtures, "payments.csv"))
        self.wait.until(lambda _: selected("payment-column") == "paid")
        self.assertEqual((selected("payment-id"), selected("label")), ("ref", "invoice"))
        self.element("within").send_keys("30")
        self.element("reconcile-button").click()
        self.wait.until(lambda _: self.element("date-error").text != "")
        self.assertIn("needs", self.element("date-error").text)
        self.element("within").clear()
        Select(self.element("match-payments")).select_by_visible_text("customer")
        Select(self.element("match-ledger")).select_by_visible_text("customer")
        self.element("reconcile-button").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "reconcile-result")))
        p = subprocess.run([ZEROSET, "reconcile", "--json", "--payment-column", "3", "--id", "1", "--column", "3",
                            "--label", "1", "--match-on", "2", os.path.join(fixtures, "payments.csv"),
                            os.path.join(fixtures, "ledger.csv")], capture_output=True, text=True, timeout=60)
        answer = json.loads(p.stdout)
        names = lambda rows: " + ".join(r["labels"]["invoice"] for r in rows or [])  # noqa: E731
        rows = [[td.text for td in row.find_elements(By.TAG_NAME, "td")]
                for row in self.browser.find_elements(By.CSS_SELECTOR, "#statement tbody tr")]
        self.assertEqual([(r[0], r[1], r[3], r[4], r[5], r[6]) for r in rows],
                         [(q["id"], q["amount_text"], names(q["fewest"]), names(q["another"]),
                           ", ".join(q["conflicts_with"]), q["key"]) for q in answer["statement"]])
        # The standing of each, as the command's text words it.
        self.assertEqual([r[2] for r in rows], ["ambiguous (2 in all)", "only answer", "ambiguous (at least 2)",
                                                "conflict", "conflict", "none of up to 3 rows"])
        assigned = [[td.text for td in row.find_elements(By.TAG_NAME, "td")]
                    for row in self.browser.find_elements(By.CSS_SELECTOR, "#assignment tbody tr")]
        self.assertEqual([(r[0], r[2]) for r in assigned],
                         [(g["key"], "; ".join(f"{x['id']}: {names(x['invoices'])}" for x in g["assigned"]))
                          for g in answer["assignment"]])
        self.assertEqual(assigned[0][1], "2 of 2, the only assignment that settles as many")
        self.assertEqual(self.element("reconcile-summary").text, "6 payments against 8 invoices, up to 3 rows each, "
                         "matched on customer: 1 matched, 2 ambiguous, 1 none, 2 in conflict.")
        self.browser.save_screenshot(os.path.join(ARTIFACTS, "serve-reconcile.png"))
        # The ledger marked as the command's --mark writes it.
        self.element("download-statement").click()
        path = os.path.join(self.downloads, "ledger-reconciled.csv")
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.1)
        mark = os.path.join(self.work.name, "ledger-reconciled.csv")
        subprocess.run([ZEROSET, "reconcile", "--payment-column", "3", "--id", "1", "--column", "3", "--label", "1",
                        "--match-on", "2", "--mark", mark, os.path.join(fixtures, "payments.csv"),
                        os.path.join(fixtures, "ledger.csv")], check=True, capture_output=True, timeout=60)
        with open(path, "rb") as f, open(mark, "rb") as g:
            self.assertEqual(f.read(), g.read())

    def test_an_error_stands_beside_its_field(self):
        self.browser.get(self.server.url)
        self.paste("date,amount\n2024-01-01,12.55\n")
        self.element("decimals").clear()
        self.element("decimals").send_keys("1")
        self.element("find").click()
        self.wait.until(lambda _: self.element("file-error").text != "")
        self.assertIn("pasted.csv:2:12:", self.element("file-error").text)
        self.assertEqual(self.element("paste").get_attribute("aria-invalid"), "true")


if __name__ == "__main__":
    unittest.main()
