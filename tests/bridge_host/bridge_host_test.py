#!/usr/bin/env python3
"""The headless bridge host answers as the window's bridge does: values, error texts, events in order."""
import json
import os
import shutil
import socket
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import uuid

import host_fixture

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
with open(os.path.join(FIXTURES, "bridge_cases.json"), encoding="utf-8") as f:
    BRIDGE_CASES = json.load(f)


def envelope_text(answer):
    """The compact text the bridge answers, key order as written."""
    return json.dumps(answer, separators=(",", ":"), ensure_ascii=False)


class BridgeHost(host_fixture.HostTest):
    def post(self, message, raw_bytes=None):
        """Posts one call as the page would and gives the envelope's text, unparsed."""
        if raw_bytes is None:
            return self.request("POST", "/invoke", data=json.dumps(message).encode(), raw=True).decode()
        return self.request("POST", "/invoke?cmd=" + urllib.parse.quote(message["cmd"]), data=bytes(raw_bytes),
                            kind="application/octet-stream", raw=True).decode()

    def test_shared_bridge_cases(self):
        # The same table runs against the real window (tests/window/window_smoke.py): both must answer
        # byte for byte alike. Cases with a raw byte payload run here only (WebKit posts plain values).
        for case in BRIDGE_CASES:
            with self.subTest(message=case["message"], bytes=case.get("bytes")):
                self.assertEqual(self.post(case["message"], case.get("bytes")), envelope_text(case["answer"]))

    def test_value_and_error_answers_have_one_head_and_keep_the_connection(self):
        # A value is sent inside its envelope as it lies, an error as one text: both answers carry the
        # same header fields, and calls go on over the same connection after either.
        value = next(c for c in BRIDGE_CASES if c["answer"].get("ok") and "bytes" not in c)
        error = next(c for c in BRIDGE_CASES if not c["answer"].get("ok"))
        requests = b""
        for i, case in enumerate([value, error, value]):
            body = json.dumps(case["message"]).encode()
            close = "Connection: close\r\n" if i == 2 else ""
            requests += (f"POST /invoke HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                         f"Authorization: Bearer {self.token}\r\n{close}"
                         f"Content-Length: {len(body)}\r\n\r\n").encode() + body
        s = raw_exchange(self.base, requests)
        with s:
            got = b""
            while piece := s.recv(65536):
                got += piece
        answers = []
        while got:
            head, _, rest = got.partition(b"\r\n\r\n")
            fields = head.decode().split("\r\n")
            length = int(next(f for f in fields if f.lower().startswith("content-length:")).split(":")[1])
            answers.append(([f for f in fields if not f.lower().startswith("content-length:")], rest[:length]))
            got = rest[length:]
        expected = [envelope_text(value["answer"]), envelope_text(error["answer"]), envelope_text(value["answer"])]
        self.assertEqual([a[1].decode() for a in answers], expected)
        self.assertEqual(answers[0][0], answers[1][0])
        self.assertIn("Connection: close", answers[2][0])

    def test_body_that_is_not_json(self):
        self.assertEqual(self.request("POST", "/invoke", data=b"{cmd", kind=None),
                         {"ok": False, "error": "invalid bridge message"})

    def test_command_names_are_the_dispatchers_table(self):
        names = self.request("GET", "/commands")
        self.assertEqual(len(names), 37)
        self.assertEqual(len(set(names)), 37)
        for name in ["mcp_status", "cached_messages", "send_email", "approve_action", "oauth_authorize"]:
            self.assertIn(name, names)
        with self.assertRaises(urllib.error.HTTPError) as ctx:
            self.request("GET", "/commands", token=False, kind=None)
        self.assertEqual(ctx.exception.code, 401)

    @unittest.skipUnless(os.environ.get("BRINDLEX_TEST_KEYRING"), "needs the harness's Secret Service")
    def test_account_secret_round_trip_through_the_keyring(self):
        account = "bridge-host-" + uuid.uuid4().hex
        steps = [
            ("has_account_secret", {"accountId": account}, False),
            ("set_account_secret", {"accountId": account, "password": "pässwörd 秘密"}, None),
            ("has_account_secret", {"accountId": account}, True),
            ("delete_account_secret", {"accountId": account}, None),
            ("has_account_secret", {"accountId": account}, False),
        ]
        for cmd, args, value in steps:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.invoke(cmd, args), {"ok": True, "value": value})

    def test_wrong_token_is_refused(self):
        for token in ["wrong", self.token + "x", self.token[:-1]]:
            with self.subTest(token=token):
                with self.assertRaises(urllib.error.HTTPError) as ctx:
                    self.invoke("mcp_status", token=token)
                self.assertEqual(ctx.exception.code, 401)

    def test_reject_pushes_pending_changed_in_order_to_its_listeners(self):
        listen = {"event": "mcp:pending-changed", "target": {"kind": "Any"}, "handler": 41}
        listened = self.invoke("plugin:event|listen", listen)
        self.assertTrue(listened["ok"], listened)

        def reject():
            for i in range(3):
                self.assertEqual(self.invoke("reject_action", {"id": "id-%d" % i}), {"ok": True, "value": None})
        self.assertEqual(self.events_while(3, reject),
                         [{"event": "mcp:pending-changed", "payload": None, "handlers": [41]}] * 3)
        self.assertEqual(self.invoke("plugin:event|unlisten", {"event": "mcp:pending-changed",
                                                               "eventId": listened["value"]}),
                         {"ok": True, "value": None})


def raw_exchange(base, data, *, receive_buffer=None):
    """Sends `data` on a new connection and gives the status line of the answer and the socket."""
    host, port = base.removeprefix("http://").split(":")
    s = socket.socket()
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(20)
    s.connect((host, int(port)))
    s.sendall(data)
    return s


def answer_of(s):
    """The whole answer up to the server's close: status code and body."""
    got = b""
    while True:
        try:
            piece = s.recv(65536)
        except ConnectionResetError:
            break
        if not piece:
            break
        got += piece
    head, _, body = got.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else None
    return status, body


def resident_mib(pid):
    with open(f"/proc/{pid}/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


class HostilePeers(host_fixture.HostTest):
    """A peer on the shared machine: files outside the served folder, a token hidden in another
    parameter, readers that never read, bodies beyond the limit."""
    static_dir = tempfile.mkdtemp(prefix="bridge-host-static-")
    serve_args = ("--static", static_dir)

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(cls.static_dir, "index.html"), "w", encoding="utf-8") as f:
            f.write("<html><head></head><body>page</body></html>")
        with open(os.path.join(cls.static_dir, "app.js"), "w", encoding="utf-8") as f:
            f.write("console.log('page');")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.static_dir, ignore_errors=True)

    def get(self, target):
        s = raw_exchange(self.base, f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        with s:
            return answer_of(s)

    def test_files_are_served_only_from_inside_the_folder(self):
        self.assertEqual(self.get("/app.js"), (200, b"console.log('page');"))
        for target in ("//etc/passwd", "///etc/passwd", "//etc/hostname", "/../etc/passwd", "/a/../../etc/passwd"):
            status, body = self.get(target)
            self.assertNotIn(b"root:", body, target)
            self.assertEqual(status, 404, target)

    def test_the_token_counts_only_as_its_own_query_parameter(self):
        self.assertEqual(self.get("/commands?token=" + self.token)[0], 200)
        self.assertEqual(self.get("/commands?a=1&token=" + self.token)[0], 200)
        for query in ("?x=token=" + self.token, "?xtoken=" + self.token, "?token=" + self.token + "x",
                      "?x=1&y=token=" + self.token):
            self.assertEqual(self.get("/commands" + query)[0], 401, query)
            self.assertEqual(self.get("/events" + query)[0], 401, query)

    def test_a_body_over_64_mib_is_answered_413(self):
        head = ("POST /frame-documents HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + self.token +
                "\r\nContent-Length: " + str((64 << 20) + 1) + "\r\n\r\n").encode()
        s = raw_exchange(self.base, head)
        with s:
            try:
                s.sendall(b"x" * (1 << 20))
            except OSError:
                pass
            status, _ = answer_of(s)
        self.assertEqual(status, 413)
        # Chunked, the limit is met part way.
        head = ("POST /frame-documents HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + self.token +
                "\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
        s = raw_exchange(self.base, head)
        with s:
            chunk = b"100000\r\n" + b"x" * (1 << 20) + b"\r\n"
            try:
                for _ in range(66):
                    s.sendall(chunk)
            except OSError:
                pass
            status, _ = answer_of(s)
        self.assertEqual(status, 413)

    def put_document(self, size):
        return self.request("POST", "/frame-documents", data=b"x" * size, kind="text/html", raw=True).decode()

    def test_documents_held_only_by_readers_that_never_read_stay_bounded(self):
        readers = []
        peak = 0
        for _ in range(12):
            address = self.put_document(40 << 20)
            reader = raw_exchange(self.base, f"GET {address} HTTP/1.1\r\nHost: x\r\n\r\n".encode(),
                                  receive_buffer=4096)
            self.assertTrue(reader.recv(1, socket.MSG_PEEK), "the document did not start")
            readers.append(reader)
            # Newer documents push this one out of the store; only its reader holds it now.
            for _ in range(8):
                self.put_document(16)
            peak = max(peak, resident_mib(self.proc.pid))
        closed = 0
        for reader in readers:
            # A closed reader still has what the kernels hold in flight before its end: read it for a
            # moment; one that is still being sent to keeps receiving until then.
            reader.settimeout(0.2)
            until = time.monotonic() + 1
            try:
                while time.monotonic() < until:
                    if not reader.recv(1 << 20):
                        closed += 1
                        break
            except socket.timeout:
                pass
            except ConnectionResetError:
                closed += 1
            reader.close()
        print(f"12 readers of 40 MiB documents that never read: peak RSS {peak} MiB, {closed} closed", flush=True)
        self.assertLess(peak, 256 + 40 + 96)
        self.assertGreaterEqual(closed, 5)


if __name__ == "__main__":
    host_fixture.main()
