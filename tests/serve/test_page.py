#!/usr/bin/env python3
"""The page of zeroset serve in headless Chromium, driven by Selenium.

$ZEROSET is the executable, $ZEROSET_ARTIFACTS the directory (in the build
tree) where the screenshot of the answer is kept. Where no browser can run,
the tests are skipped and say why.
"""

import os
import shutil
import tempfile
import time
import unittest

from serve_helpers import EXAMPLES, Server, hard_values

ARTIFACTS = os.environ.get("ZEROSET_ARTIFACTS", tempfile.gettempdir())

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support import expected_conditions
    from selenium.webdriver.support.ui import WebDriverWait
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

    def element(self, element_id):
        return self.browser.find_element(By.ID, element_id)

    def test_the_ledger_marked_summed_and_downloaded(self):
        self.browser.get(self.server.url)
        self.element("file").send_keys(os.path.abspath(os.path.join(EXAMPLES, "ledger.csv")))
        self.wait.until(lambda _: self.element("column").get_attribute("value") == "amount")
        self.assertEqual(self.element("decimals").get_attribute("value"), "2")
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
        self.assertIn("Proven: no smaller subset of the 16 rows adds up to 1250.00.", self.element("proof").text)
        self.browser.save_screenshot(os.path.join(ARTIFACTS, "serve-ledger.png"))
        self.element("download").click()
        path = os.path.join(self.downloads, "ledger-marked.csv")
        deadline = time.monotonic() + 10
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(path, newline="") as f:
            lines = f.read().splitlines()
        with open(os.path.join(EXAMPLES, "ledger.csv"), newline="") as f:
            original = f.read().splitlines()
        self.assertEqual(lines[0], original[0] + ",match")
        # The input unchanged, each row with its mark: 1 for the rows of the answer.
        self.assertEqual([line[:len(o)] for line, o in zip(lines, original)], original)
        self.assertEqual([k for k, line in enumerate(lines) if line.endswith(",1")], [8, 10, 11, 14])

    def test_a_long_search_shows_progress_and_stops(self):
        self.browser.get(self.server.url)
        # By size, over hundreds of values that no few of add up: long, in little memory.
        self.browser.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                                    self.element("paste"), "\n".join(str(v) for v in hard_values(400, 5)))
        self.browser.find_element(By.CSS_SELECTOR, 'input[value="fewest"]').click()
        self.element("find").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "running")))
        self.wait.until(lambda _: self.element("time-left").text != "")
        self.element("stop").click()
        self.wait.until(expected_conditions.visibility_of_element_located((By.ID, "result")))
        self.assertIn("a stop was asked", self.element("verdict").text)
        self.assertIn("Proven: no subset of fewer than ", self.element("proof").text)

    def test_a_stopped_search_says_of_another_subset_what_its_text_says(self):
        # One pair adds up; the most subsets the library lists are looked for
        # by size over hundreds of values, which no machine finishes: stopped
        # with the pair found, and no subset more looked for.
        values = hard_values(400, 6)
        values[1] = -values[0]
        self.browser.get(self.server.url)
        self.browser.execute_script("arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event('input'))",
                                    self.element("paste"), "\n".join(str(v) for v in values))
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

    def test_an_error_stands_beside_its_field(self):
        self.browser.get(self.server.url)
        self.element("paste").send_keys("date,amount\n2024-01-01,12.55\n")
        self.element("decimals").clear()
        self.element("decimals").send_keys("1")
        self.element("find").click()
        self.wait.until(lambda _: self.element("csv-error").text != "")
        self.assertIn("csv:2:12:", self.element("csv-error").text)
        self.assertEqual(self.element("paste").get_attribute("aria-invalid"), "true")


if __name__ == "__main__":
    unittest.main()
