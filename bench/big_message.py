#!/usr/bin/python3
"""The two big messages of bench/run-big-message, a 28.7 MB one with an attachment and a 5.2 MB HTML
newsletter: puts one into a folder of its own, or times a plain imaplib fetch of it (UID FETCH RFC822,
as get_message does) or get_message through the bridge host's /invoke and prints "name value" lines,
or writes one to a file (for bench_mime_stages)."""
import base64
import http.client
import json
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plain_imap import connect, quote  # noqa: E402

ATTACHMENT_BYTES = 20 * 1024 * 1024  # base64 with CRLF every 76 characters: 28.7 MB on the wire


def big_message():
    rng = random.Random(7)
    data = rng.randbytes(ATTACHMENT_BYTES)
    b64 = base64.encodebytes(data).replace(b"\n", b"\r\n")
    head = (
        "From: Sender <sender@example.org>\r\nTo: bench@example.org\r\nSubject: big attachment\r\n"
        "Date: Wed, 16 Dec 2026 09:00:00 +0900\r\nMessage-ID: <big@example.org>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
        "The figures are attached.\r\n--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
    ).encode()
    return head + b64 + b"--b--\r\n"


def newsletter():
    # The reading benchmark's 1 MB newsletter five times over: tables, images, links, one line each.
    item = ('<table width="600"><tr><td><img src="https://cdn.example/{0}.png" width="120" height="80"></td>'
            '<td><h3>Item {0}</h3><p style="color:#333">Text of the item with <a href="https://shop.example/{0}">'
            'a link</a>.</p></td></tr></table>\r\n')
    one, i = [], 0
    size = len("<h1>Newsletter</h1>")
    while size < 1_048_576:
        one.append(item.format(i))
        size += len(one[-1])
        i += 1
    body = "<html><body>" + ("<h1>Newsletter</h1>" + "".join(one)) * 5 + "</body></html>"
    head = ("From: News <news@example.org>\r\nTo: bench@example.org\r\nSubject: newsletter\r\n"
            "Date: Wed, 16 Dec 2026 09:00:00 +0900\r\nMessage-ID: <news@example.org>\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n")
    return (head + body + "\r\n").encode()


MESSAGES = {"attachment": big_message, "html": newsletter}


def fill(folder, kind):
    conn = connect()
    conn.create(quote(folder))
    typ, data = conn.select(quote(folder))
    have = int(data[0])
    conn.logout()
    if have:
        return
    msg = MESSAGES[kind]()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.eml")
        with open(path, "wb") as f:
            f.write(msg)
        subprocess.run([os.environ["BRINDLEX_TEST_MAILDIR_ADD"], os.environ["BRINDLEX_TEST_IMAP_USER"], folder, path],
                       check=True)
    print(f"message_bytes {len(msg)}")


def fetch_once(folder):
    conn = connect()
    conn.select(quote(folder))
    typ, data = conn.uid("FETCH", "1:*", "(UID RFC822)")
    size = len(data[0][1])
    conn.logout()
    return size


def bench(folder, iterations):
    fetch_once(folder)
    for _ in range(iterations):
        t0 = time.perf_counter()
        size = fetch_once(folder)
        print(f"imaplib_ms {(time.perf_counter() - t0) * 1000:.3f}")
    print(f"imaplib_bytes {size}")


def invoke(conn, token, cmd, args):
    """One call through the bridge host's /invoke; the answer's bytes, read to the last."""
    body = json.dumps({"cmd": cmd, "args": args}).encode()
    conn.request("POST", "/invoke", body, {"content-type": "application/json", "authorization": f"Bearer {token}"})
    answer = conn.getresponse().read()
    return answer


def bench_invoke(url, token, folder, iterations, cache):
    """get_message through the host's /invoke, from the request to the answer's last byte, each as a
    first open (the cached body dropped before it), beside imaplib in the same run."""
    host, port = url.removeprefix("http://").split(":")
    conn = http.client.HTTPConnection(host, int(port))
    account = {"id": "bench-account", "email": os.environ["BRINDLEX_TEST_IMAP_USER"],
               "imap_host": os.environ.get("BRINDLEX_TEST_IMAP_HOST", "localhost"),
               "imap_port": int(os.environ["BRINDLEX_TEST_IMAP_PORT"]), "smtp_host": "localhost", "smtp_port": 465,
               "username": os.environ["BRINDLEX_TEST_IMAP_USER"], "password": os.environ["BRINDLEX_TEST_IMAP_PASS"]}
    listed = json.loads(invoke(conn, token, "list_messages", {"account": account, "folder": folder, "limit": 1}))
    args = {"account": account, "folder": folder, "uid": listed["value"][0]["uid"]}
    for i in range(iterations + 1):  # the first warms up
        if os.path.exists(cache):
            db = sqlite3.connect(cache)
            db.execute("DELETE FROM bodies")
            db.commit()
            db.close()
        t0 = time.perf_counter()
        answer = invoke(conn, token, "get_message", args)
        ms = (time.perf_counter() - t0) * 1000
        if not answer.startswith(b'{"ok":true'):
            sys.exit(f"get_message through /invoke failed: {answer[:200]!r}")
        if i > 0:
            print(f"invoke_first_ms {ms:.3f}")
    print(f"invoke_answer_bytes {len(answer)}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "fill" and sys.argv[3] in MESSAGES:
        fill(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "bench":
        bench(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 7 and sys.argv[1] == "invoke":
        bench_invoke(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6])
    elif len(sys.argv) == 4 and sys.argv[1] == "write" and sys.argv[2] in MESSAGES:
        with open(sys.argv[3], "wb") as f:
            f.write(MESSAGES[sys.argv[2]]())
    else:
        sys.exit("usage: big_message.py fill FOLDER attachment|html | bench FOLDER ITERATIONS | write attachment|html FILE"
                 " | invoke URL TOKEN FOLDER ITERATIONS CACHE_FILE")
