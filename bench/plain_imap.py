#!/usr/bin/python3
"""A plain scripted IMAP client over TLS for bench/run: fills a folder, or times the same listing
that list_messages does (LOGIN, SELECT, FETCH of the newest 50 headers, LOGOUT) and prints
"name value" lines."""
import email.header
import email.parser
import email.utils
import imaplib
import os
import re
import socket
import subprocess
import tempfile
import ssl
import statistics
import sys
import time


def connect():
    ctx = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE"))
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    host = os.environ.get("BRINDLEX_TEST_IMAP_HOST", "localhost")
    conn = imaplib.IMAP4_SSL(host, int(os.environ["BRINDLEX_TEST_IMAP_PORT"]), ssl_context=ctx)
    conn.login(os.environ["BRINDLEX_TEST_IMAP_USER"], os.environ["BRINDLEX_TEST_IMAP_PASS"])
    return conn


def quote(name):
    return '"' + name.replace("\\", "\\\\").replace('"', '\\"') + '"'


def bench_message(i):
    return (
        f"From: Sender {i} <sender{i}@example.org>\r\n"
        f"To: bench@example.org\r\n"
        f"Subject: =?UTF-8?B?5ris5a6a?= message {i}\r\n"
        f"Date: Wed, 16 Dec 2026 09:{i % 60:02d}:00 +0900\r\n"
        f"Message-ID: <bench-{i}@example.org>\r\n"
        f"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n"
        f"body {i}\r\n"
    ).encode()


def fill(folder, count, batch=500):
    if os.environ.get("BRINDLEX_TEST_MAILDIR_ADD"):
        return fill_maildir(folder, count)
    conn = connect()
    conn.create(quote(folder))
    typ, data = conn.select(quote(folder))
    have = int(data[0])
    conn.logout()
    # One MULTIAPPEND (RFC 3502) with non-synchronising literals (RFC 7888) per batch: one
    # transaction per batch instead of one per message.
    ctx = ssl.create_default_context(cafile=os.environ.get("SSL_CERT_FILE"))
    host = os.environ.get("BRINDLEX_TEST_IMAP_HOST", "localhost")
    raw = ctx.wrap_socket(socket.create_connection((host, int(os.environ["BRINDLEX_TEST_IMAP_PORT"]))),
                          server_hostname=host)
    stream = raw.makefile("rb")

    def command(tag, payload):
        raw.sendall(payload)
        while True:
            line = stream.readline()
            if not line:
                sys.exit("connection closed during fill")
            if line.startswith(tag.encode() + b" "):
                if not line.startswith(tag.encode() + b" OK"):
                    sys.exit(f"fill failed: {line!r}")
                return

    stream.readline()  # greeting
    command("f0", f"f0 LOGIN {quote(os.environ['BRINDLEX_TEST_IMAP_USER'])} "
                  f"{quote(os.environ['BRINDLEX_TEST_IMAP_PASS'])}\r\n".encode())
    n = 0
    for start in range(have, count, batch):
        n += 1
        tag = f"f{n}"
        parts = [f"{tag} APPEND {quote(folder)}".encode()]
        for i in range(start, min(count, start + batch)):
            msg = bench_message(i)
            parts.append(f" {{{len(msg)}+}}\r\n".encode() + msg)
        command(tag, b"".join(parts) + b"\r\n")
    command("fz", b"fz LOGOUT\r\n")
    raw.close()
    print(f"filled {folder} with {count} messages ({count - have} new)")


def fill_maildir(folder, count):
    """The harness's maildir-add writes the files straight into the user's Maildir (fast)."""
    conn = connect()
    conn.create(quote(folder))
    typ, data = conn.select(quote(folder))
    have = int(data[0])
    conn.logout()
    if have >= count:
        print(f"{folder} already holds {have} messages")
        return
    with tempfile.TemporaryDirectory() as tmp:
        files = []
        for i in range(have, count):
            path = os.path.join(tmp, f"{i}.eml")
            with open(path, "wb") as f:
                f.write(bench_message(i))
            files.append(path)
        subprocess.run([os.environ["BRINDLEX_TEST_MAILDIR_ADD"], os.environ["BRINDLEX_TEST_IMAP_USER"], folder,
                        *files], check=True)
    print(f"filled {folder} with {count} messages ({count - have} new)")


def decode(value):
    if value is None:
        return ""
    return str(email.header.make_header(email.header.decode_header(value)))


def list_once(folder, limit=50):
    conn = connect()
    typ, data = conn.select(quote(folder), readonly=False)
    n = int(data[0])
    rows = []
    if n:
        s = max(1, n - limit + 1)
        typ, items = conn.fetch(f"{s}:{n}", "(UID FLAGS BODY.PEEK[HEADER])")
        parser = email.parser.BytesHeaderParser()
        for item in items:
            if not isinstance(item, tuple):
                continue
            head, raw = item
            uid = int(re.search(rb"UID (\d+)", head).group(1))
            flags = re.search(rb"FLAGS \(([^)]*)\)", head)
            flags = flags.group(1).split() if flags else []
            msg = parser.parsebytes(raw)
            name, addr = email.utils.parseaddr(decode(msg.get("From")))
            date = msg.get("Date")
            rows.append({
                "uid": uid,
                "subject": decode(msg.get("Subject")),
                "from_name": name,
                "from_addr": addr,
                "date": email.utils.parsedate_to_datetime(date).isoformat() if date else "",
                "seen": b"\\Seen" in flags,
                "flagged": b"\\Flagged" in flags,
            })
    conn.logout()
    rows.sort(key=lambda r: r["uid"], reverse=True)
    return rows


def bench(folder, iterations):
    rows = list_once(folder)
    if len(rows) != 50:
        sys.exit(f"expected 50 rows, got {len(rows)}")
    times = []
    for _ in range(iterations):
        t0 = time.perf_counter()
        list_once(folder)
        times.append((time.perf_counter() - t0) * 1000)
    times.sort()
    print(f"plain_median_ms {statistics.median(times):.3f}")
    print(f"plain_min_ms {times[0]:.3f}")
    print(f"plain_max_ms {times[-1]:.3f}")
    print(f"plain_top_uid {rows[0]['uid']}")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "fill":
        fill(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "bench":
        bench(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("usage: plain_imap.py fill FOLDER COUNT | bench FOLDER ITERATIONS")
