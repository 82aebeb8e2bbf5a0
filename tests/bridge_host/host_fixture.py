"""The bridge host as the tests of this folder start it: one `brindlex-bridge-host serve` per test
class, its address and token read from the line it prints, requests with or without the token, and
the event stream."""
import json
import os
import subprocess
import sys
import threading
import unittest
import urllib.request

# The host program: the first command-line argument (see main) or $BRIDGE_HOST.
BINARY = os.environ.get("BRIDGE_HOST", "")


class HostTest(unittest.TestCase):
    # More arguments of `serve`, per class.
    serve_args = ()

    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.Popen([BINARY, "serve", *cls.serve_args], stdout=subprocess.PIPE, text=True)
        line = cls.proc.stdout.readline().strip()
        # listening http://127.0.0.1:PORT token=TOKEN
        parts = line.split()
        assert len(parts) == 3 and parts[0] == "listening" and parts[1].startswith("http://127.0.0.1:"), line
        cls.base = parts[1]
        cls.token = parts[2].removeprefix("token=")

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)

    def request(self, method, path, body=None, *, token=True, data=None, kind="application/json", raw=False):
        """One request: `body` sent as JSON, or `data` as it is. token: True for the host's own, False for
        none, or a text to send instead. kind None sends no content type of its own. Answers the parsed
        JSON, or the bytes with `raw`; an error status raises urllib.error.HTTPError."""
        if data is None and body is not None:
            data = json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        if token:
            req.add_header("authorization", "Bearer " + (self.token if token is True else token))
        if kind:
            req.add_header("content-type", kind)
        with urllib.request.urlopen(req, timeout=20) as res:
            answer = res.read()
        return answer if raw else json.loads(answer)

    def invoke(self, cmd, args=None, token=True):
        return self.request("POST", "/invoke", {"cmd": cmd, "args": {} if args is None else args}, token=token)

    def events_while(self, count, send):
        """Opens the event stream, calls send() once it is open, and gives the first `count` events."""
        req = urllib.request.Request(self.base + "/events")
        req.add_header("authorization", "Bearer " + self.token)
        stream = urllib.request.urlopen(req, timeout=20)
        events, opened = [], threading.Event()

        def read():
            for raw in stream:
                line = raw.decode().strip()
                if line.startswith(": open"):
                    opened.set()
                if line.startswith("data: "):
                    events.append(json.loads(line[6:]))
                    if len(events) == count:
                        return

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        try:
            self.assertTrue(opened.wait(10), "the event stream did not open")
            send()
            reader.join(10)
        finally:
            stream.close()
        return events


def main():
    """Runs the calling script's tests: `SCRIPT HOST_BINARY [unittest arguments]`."""
    global BINARY
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        BINARY = sys.argv.pop(1)
    unittest.main(module="__main__", verbosity=2)
