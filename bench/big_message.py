#!/usr/bin/python3
"""A 28.7 MB message for bench/run-big-message: puts it into a folder, or times a plain imaplib fetch of
it (UID FETCH RFC822, as get_message does) and prints "name value" lines."""
import base64
import os
import random
import statistics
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


def fill(folder):
    conn = connect()
    conn.create(quote(folder))
    typ, data = conn.select(quote(folder))
    have = int(data[0])
    conn.logout()
    if have:
        return
    msg = big_message()
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.eml")
        with open(path, "wb") as f:
            f.write(msg)
        subprocess.run([os.environ["BRINDLEX_TEST_MAILDIR_ADD"], os.environ["BRINDLEX_TEST_IMAP_USER"], folder, path],
                       check=True)
    print(f"message_bytes {len(msg)}")
    print(f"attachment_bytes {ATTACHMENT_BYTES}")


def fetch_once(folder):
    conn = connect()
    conn.select(quote(folder))
    typ, data = conn.uid("FETCH", "1:*", "(UID RFC822)")
    size = len(data[0][1])
    conn.logout()
    return size


def bench(folder, iterations):
    fetch_once(folder)
    times = []
    for _ in range(iterations):
        t0 = time.perf_counter()
        size = fetch_once(folder)
        times.append((time.perf_counter() - t0) * 1000)
    print(f"imaplib_median_ms {statistics.median(times):.3f}")
    print(f"imaplib_bytes {size}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "fill":
        fill(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "bench":
        bench(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit("usage: big_message.py fill FOLDER | bench FOLDER ITERATIONS")
