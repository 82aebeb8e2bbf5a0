#!/usr/bin/env python3
"""The bridge host taking a 5.5 MB frame document: a POST to /frame-documents from a plain socket
client on loopback, from its first byte sent to the answer's last byte, beside a bare Python server
that only reads the bytes and answers (the loopback's floor), interleaved, N rounds (15 by default).
bench/reading/host_post.py BRIDGE_HOST_BINARY"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

unit = '<table width="600"><tr><td><h3>Item</h3><p style="color:#333">Text of the item with <a href="https://shop.example/1">a link</a>.</p></td></tr></table>\r\n'.encode()
BODY = unit * (int(5.5 * 1_048_576) // len(unit) + 1)
N = int(os.environ.get("N", "15"))


def post(port, token):
    """One POST of BODY; milliseconds to the answer's last byte."""
    s = socket.create_connection(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    head = (f"POST /frame-documents HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n"
            f"Content-Type: text/plain;charset=UTF-8\r\nContent-Length: {len(BODY)}\r\nConnection: close\r\n\r\n").encode()
    t0 = time.perf_counter()
    s.sendall(head + BODY)
    out = b""
    while chunk := s.recv(65536):
        out += chunk
    took = (time.perf_counter() - t0) * 1000
    s.close()
    assert b" 200 " in out.split(b"\r\n")[0], out[:200]
    return took


class Bare(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):  # noqa: N802
        n, got = int(self.headers["content-length"]), 0
        while got < n:
            got += len(self.rfile.read(min(65536, n - got)))
        body = b"/frame-documents/0"
        self.send_response(200)
        self.send_header("content-length", str(len(body)))
        self.send_header("connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main(host_bin):
    home = tempfile.mkdtemp(prefix="bx-hostpost-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CONFIG_HOME=home + "/config", XDG_CACHE_HOME=home + "/cache")
    p = subprocess.Popen([host_bin, "serve", "--port", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, text=True)
    line = p.stdout.readline()
    m = re.search(r"127\.0\.0\.1:(\d+) token=(\S+)", line)
    port, token = int(m.group(1)), m.group(2)
    bare = ThreadingHTTPServer(("127.0.0.1", 0), Bare)
    threading.Thread(target=bare.serve_forever, daemon=True).start()
    host, floor = [], []
    for i in range(N + 1):
        h, f = post(port, token), post(bare.server_address[1], "x")
        if i:  # the first round warms up
            host.append(h)
            floor.append(f)
    p.terminate()
    p.wait()
    shutil.rmtree(home, ignore_errors=True)
    print(f"{len(BODY) / 1_048_576:.2f} MB POST /frame-documents, send → answer's last byte, {N} each, interleaved:")
    print(f"  bridge host: median {statistics.median(host):.1f} ms, min {min(host):.1f}, max {max(host):.1f} (goal ≤ 50 ms)")
    print(f"  bare Python reader: median {statistics.median(floor):.1f} ms, min {min(floor):.1f}, max {max(floor):.1f}")



if __name__ == "__main__":
    main(sys.argv[1])
