#!/usr/bin/env python3
"""The HTTP API of zeroset serve over real HTTP on loopback.

The executable comes from $ZEROSET; run one group: test_api.py AnswerTests.
Expected answers are what `zeroset find --json` prints for the same input.
"""

import concurrent.futures
import http.client
import json
import os
import socket
import threading
import time
import unittest

from serve_helpers import EXAMPLES, Server, command_json, hard_values, steady, temporary_directory, write_lines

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
    ]
    VALUE_CASES = [
        ({"values": [-7, 3, 4], "target": 0, "limit": 1}, [-7, 3, 4], []),
        ({"values": ["-12.30", "4.10", "8.20", "1"], "decimals": 2}, ["-12.30", "4.10", "8.20", "1"],
         ["--decimals", "2"]),
        ({"values": [5, 9, 11], "target": 3}, [5, 9, 11], ["--target", "3"]),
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

    def test_value_answers_are_the_commands(self):
        for k, (body, lines, args) in enumerate(self.VALUE_CASES):
            with self.subTest(body=body):
                status, _, answer = self.server.request("POST", "/api/find", body)
                self.assertEqual(status, 200, answer)
                path = write_lines(self.directory.name, f"values-{k}.txt", lines)
                self.assertEqual(steady(answer), steady(command_json([path, *args])))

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
            ("max_rows alone", "POST", "/api/find", {"values": [1], "max_rows": 2}, {}, 400, "max_rows",
             "goes with --fewest"),
            ("flag not a boolean", "POST", "/api/find", {"values": [1], "fewest": "yes"}, {}, 400, "fewest",
             "true or false"),
            ("a slip of a name", "POST", "/api/find", {"values": [1], "fewset": True}, {}, 400, "fewset",
             'did you mean "fewest"'),
            ("an option for files", "POST", "/api/find", {"values": [1], "shard": "1/2"}, {}, 400, "shard",
             "does not take"),
            ("a fraction in JSON", "POST", "/api/find", {"values": [1, 2.5]}, {}, 400, "values",
             "values[1]: a number with a fraction"),
            ("a value that is not an amount", "POST", "/api/find", {"values": ["1e3"]}, {}, 400, "values",
             "values[0]"),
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
                self.assertEqual(got, status, answer)
                self.assertEqual(answer["field"], field)
                self.assertIn(words, answer["error"])
                check_security_headers(self, response)
        self.assertEqual(self.server.request("GET", "/api/limits")[0], 200)

    def test_own_origins_are_taken(self):
        for origin in [f"http://127.0.0.1:{self.server.port}", f"http://localhost:{self.server.port}"]:
            with self.subTest(origin):
                status, _, answer = self.server.request("POST", "/api/find", {"values": [-1, 1]},
                                                        {"Origin": origin, "Host": origin[7:]})
                self.assertEqual(status, 200, answer)


class LoadTests(unittest.TestCase):
    """50 clients at once: at most --searches run, the rest hear 429 and come back, every answer is right."""

    CLIENTS = 50
    SEARCHES = 3

    def test_fifty_clients(self):
        inputs = [hard_values(30, seed) for seed in range(5)]
        with temporary_directory() as directory:
            expected = [steady(command_json([write_lines(directory, f"v{k}.txt", v), "--threads", "1"]))
                        for k, v in enumerate(inputs)]
        with Server("--searches", str(self.SEARCHES)) as server:
            refused = 0
            most_running = 0
            done = threading.Event()
            lock = threading.Lock()

            def watch():
                nonlocal most_running
                while not done.is_set():
                    running = server.request("GET", "/api/limits")[2]["running"]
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
            self.assertGreater(refused, 0)
            print(f"{self.CLIENTS} clients: {seconds:.2f} s, at most {most_running} searches running at once, "
                  f"{refused} refusals with 429")
            status, _, limits = server.request("GET", "/api/limits", timeout=5)
            self.assertEqual((status, limits["running"]), (200, 0))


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
