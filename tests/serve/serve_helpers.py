"""Starting zeroset serve on a free loopback port, and talking to it over HTTP."""

import http.client
import json
import os
import random
import signal
import subprocess
import tempfile
import urllib.parse

ZEROSET = os.environ.get("ZEROSET", "zeroset")
EXAMPLES = os.environ.get("ZEROSET_EXAMPLES", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
# Fields that differ between two runs of the same search, and the name of the input.
VARYING = ("input", "seconds", "work_done", "peak_table_bytes")


class Server:
    """zeroset serve --port 0 and the given options, stopped by SIGTERM on exit."""

    def __init__(self, *options):
        self.process = subprocess.Popen([ZEROSET, "serve", "--port", "0", *options], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.first_line = self.process.stdout.readline()
        url = self.first_line.split(" open ", 1)[1].split(" ", 1)[0]
        self.url = url
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.send_signal(signal.SIGTERM)
        self.process.communicate(timeout=30)

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, headers, parsed JSON body) of one request on a connection of its own."""
        connection = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            all_headers = {}
            if isinstance(body, (dict, list)):
                body = json.dumps(body).encode()
                all_headers["Content-Type"] = "application/json"
            all_headers.update(headers or {})
            connection.request(method, path, body=body, headers=all_headers)
            response = connection.getresponse()
            data = response.read()
            parsed = json.loads(data) if response.getheader("Content-Type", "").startswith("application/json") else data
            return response.status, response, parsed
        finally:
            connection.close()


def command_json(args, stdin_text=None):
    """What zeroset find --json prints for the arguments (the input in a file)."""
    p = subprocess.run([ZEROSET, "find", "--json", *args], capture_output=True, text=True, timeout=120)
    assert p.returncode in (0, 1, 3), p.stderr
    return json.loads(p.stdout)


def steady(answer):
    """The answer without what varies between runs."""
    answer = dict(answer)
    for field in VARYING:
        answer.pop(field, None)
    plan = dict(answer.get("plan") or {})
    for field in ("estimated_seconds", "sizes"):
        plan.pop(field, None)
    answer["plan"] = plan
    return answer


def hard_values(n, seed):
    """Values around +-2^55: no subset adds up to 0 by chance, so a search covers everything."""
    r = random.Random(seed)
    return [r.randint(-(2**55), 2**55) for _ in range(n)]


def write_lines(directory, name, values):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("".join(f"{v}\n" for v in values))
    return path


def temporary_directory():
    return tempfile.TemporaryDirectory(prefix="zeroset-serve-")
