#!/usr/bin/env python3
"""Window test: the assistant endpoint that the real window starts holds against a peer without the
token whose chunked request carries a trailer field longer than the parser can store: the request is
refused, and the window and the endpoint go on answering."""
import os
import socket
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, wait_for  # noqa: E402

PING = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'


def hostile_answer(port):
    """Sends the request and gives the status line of the answer ("" when the connection was dropped)."""
    request = (b"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
               + b"%x\r\n" % len(PING) + PING + b"\r\n0\r\nX-T: " + b"a" * 65535 + b"\r\n\r\n")
    with socket.create_connection(("127.0.0.1", port), timeout=20) as s:
        s.sendall(request)
        got = b""
        while b"\r\n" not in got:
            piece = s.recv(4096)
            if not piece:
                break
            got += piece
    return got.split(b"\r\n")[0].decode()


def ping(port, token):
    req = urllib.request.Request(f"http://127.0.0.1:{port}/mcp", data=PING, method="POST")
    req.add_header("authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=20) as res:
        return res.read()


def hostile_trailer(t):
    d = t.start()
    wait_for("the title bar", lambda: d.find("#root .titlebar-title"))
    started = d.post({"cmd": "mcp_start", "args": {}})
    status = started.get("value") or {}
    if not (started.get("ok") and status.get("running")):
        t.fail(f"mcp_start: answered {started!r}")
        return
    port, token = status["port"], status["token"]

    t.expect("the hostile request's answer", hostile_answer(port), "HTTP/1.1 400 Bad Request")
    t.expect("a ping afterwards", ping(port, token), b'{"id":1,"jsonrpc":"2.0","result":{}}')
    after = d.post({"cmd": "mcp_status", "args": {}})
    t.expect("the window's status afterwards", (after.get("ok"), (after.get("value") or {}).get("port")), (True, port))


if __name__ == "__main__":
    sys.exit(run_window_test("mcp endpoint window", hostile_trailer, prefix="mcp-endpoint-window"))
