#!/usr/bin/env python3
"""Window test of a newsletter of 20,000 remote images in the real brindlex window (WebKitWebDriver,
Xvfb), served by a local image host: after "Show images" the image host is asked for a bounded number
of them (the top of the message), not for all; a plain message opened next shows within the usual
wait, and the image host gets no request of the newsletter once it was left. Pictures at 1200x800 and
940x600."""
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, seed, store_account, test_account, wait_for  # noqa: E402

IMAGES = 20_000
# The most images a message loads (ui/src/reader/shownImages.ts).
SHOWN_MAX = 300
PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005"
                    "0001ff8a0f6a8f0000000049454e44ae426082")
IMG_PATH = re.compile(r"^/img/(\d+)\.png$")
OPEN_ROW = "[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0])).click()"


class ImageHost:
    """Serves a 1x1 PNG for every /img/N.png and records each path with the time it was asked for."""

    def __init__(self):
        seen = self.seen = []
        lock = threading.Lock()

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802
                with lock:
                    seen.append((time.monotonic(), self.path))
                self.send_response(200)
                self.send_header("content-type", "image/png")
                self.send_header("content-length", str(len(PNG)))
                self.end_headers()
                self.wfile.write(PNG)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def images(self, since=0.0):
        return [int(m.group(1)) for at, p in list(self.seen) if at >= since and (m := IMG_PATH.match(p))]

    def settled(self, quiet_s=1.5):
        """Waits until no request came for quiet_s; returns the number of images asked for so far."""
        def quiet():
            last = self.seen[-1][0] if self.seen else 0.0
            return time.monotonic() - last >= quiet_s and len(self.seen) > 0
        wait_for("the image requests to settle", quiet)
        return len(self.images())


def frame_text(d):
    """The text of the message frame's document ("" while there is none)."""
    if d.js("return document.querySelector('.mv-subject')?.textContent") != "Lunch on Friday":
        return ""
    d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
    try:
        return d.js("return document.body?.textContent ?? ''") or ""
    finally:
        d.s("POST", "/frame/parent", {})


def newsletter(tmp, base):
    cells = "".join(f'<img src="{base}/img/{i}.png" width="96" height="32" alt="">' for i in range(IMAGES))
    html = (f'<html><body><h1 id="top">Weekly picks</h1><p>{IMAGES} offers this week.</p>'
            f'<div style="line-height:0">{cells}</div><p id="end">The end</p></body></html>')
    path = os.path.join(tmp, "newsletter.eml")
    with open(path, "w", newline="") as f:
        f.write("From: Shop <news@shop.example>\r\nTo: me@example.org\r\nSubject: Weekly picks\r\n"
                "Date: Mon, 02 Mar 2026 09:00:00 +0000\r\nMessage-ID: <weekly@shop.example>\r\nMIME-Version: 1.0\r\n"
                f"Content-Type: text/html; charset=utf-8\r\n\r\n{html}\r\n")
    plain = os.path.join(tmp, "plain.eml")
    with open(plain, "w", newline="") as f:
        f.write("From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: Lunch on Friday\r\n"
                "Date: Mon, 02 Mar 2026 10:00:00 +0000\r\nMessage-ID: <lunch@example.org>\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\nShall we meet at noon?\r\n")
    return [path, plain]


def images(t):
    host = ImageHost()
    t.cleanups.append(host.server.shutdown)
    user = f"images-{int(time.time() * 1000):x}@example.org"
    seed(user, "INBOX", newsletter(t.temp_dir("bx-images-mail-"), host.base))
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    store_account(d, test_account(user))
    wait_for("both rows", lambda: d.js("return document.querySelectorAll('.msg-row').length") == 2 or None)

    d.js(OPEN_ROW, "Weekly picks")
    wait_for("the notice", lambda: d.find(".mv-remote-banner"))
    d.click(".mv-remote-banner button")
    wait_for("the first images", lambda: host.images())
    near = host.settled()
    print(f"images asked for after Show images: {near}")
    if near > SHOWN_MAX:
        t.fail(f"{near} of {IMAGES} images were asked for")
    t.shot(d, "shown-1200")

    # Further down, the message goes on without asking for more.
    d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
    d.js("document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight / 2")
    d.s("POST", "/frame/parent", {})
    scrolled = host.settled()
    if scrolled > SHOWN_MAX:
        t.fail(f"after scrolling {scrolled} of {IMAGES} images were asked for")

    d.s("POST", "/window/rect", {"width": 940, "height": 600})
    wait_for("the window at 940x600", lambda: d.js("return innerWidth === 940 && innerHeight === 600 || null"))
    host.settled()
    time.sleep(0.5)  # the X screen lags the page's paint after a resize
    t.shot(d, "shown-940")

    # Leaving the newsletter: the plain message shows within the usual wait, and from then on the
    # image host hears nothing more of the newsletter.
    left = time.monotonic()
    d.js(OPEN_ROW, "Lunch on Friday")
    wait_for("the plain message", lambda: "Shall we meet" in frame_text(d) or None)
    print(f"the plain message showed {time.monotonic() - left:.2f} s after the click")
    shown = time.monotonic()
    time.sleep(3)
    late = host.images(since=shown)
    if late:
        t.fail(f"{len(late)} images of the newsletter were asked for after it was left")
    t.shot(d, "left-940")


if __name__ == "__main__":
    sys.exit(run_window_test("images window", images, prefix="images-window", needs_servers=True))
