#!/usr/bin/env python3
"""How long "Show images" takes in the real window for a newsletter of 300 remote images served at once
by a local host: from the click to every image of the frame loaded (polled in the frame through the
driver, every 50 ms), and to the host's last answer. Run by bench/reading/shown-images."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from image_host import ImageHost  # noqa: E402
from window_driver import run_window_test, seed, store_account, test_account, wait_for, write_message  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
IMAGES = 300
OPEN_ROW = "[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0])).click()"
ALL_LOADED = ("const imgs = [...document.images]; return imgs.length >= arguments[0] && "
              "imgs.every((i) => i.complete && i.naturalWidth > 0)")


class Host:
    """The newsletters' image host, with the time of its last answer."""

    def __init__(self):
        self.last = 0.0
        self.host = ImageHost(answered=lambda: setattr(self, "last", time.monotonic()))
        self.base = self.host.base


def bench(t):
    host = Host()
    t.cleanups.append(host.host.close)
    tmp = t.temp_dir("bx-shown-")
    files = []
    for run in range(RUNS):
        cells = "".join(f'<img src="{host.base}/r{run}/{i}.png" width="96" height="32" alt="">' for i in range(IMAGES))
        html = f'<html><body><h1>Picks {run}</h1><div style="line-height:0">{cells}</div></body></html>'
        files.append(write_message(os.path.join(tmp, f"n{run}.eml"), "Shop <news@shop.example>", "me@example.org",
                                   f"Picks {run}", f"Mon, 02 Mar 2026 0{run}:00:00 +0000", f"<p{run}@shop.example>",
                                   f"{html}\r\n", "text/html; charset=utf-8"))
    user = f"shown-{int(time.time() * 1000):x}@example.org"
    seed(user, "INBOX", files)
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    store_account(d, test_account(user))
    wait_for("the rows", lambda: d.js("return document.querySelectorAll('.msg-row').length") == RUNS or None)
    loaded, served = [], []
    for run in range(RUNS):
        d.js(OPEN_ROW, f"Picks {run}")
        wait_for("the notice", lambda: d.find(".mv-remote-banner"))
        time.sleep(1)
        start = time.monotonic()
        d.click(".mv-remote-banner button")
        d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
        while not d.js(ALL_LOADED, IMAGES):
            if time.monotonic() - start > 60:
                raise AssertionError("the images did not all load")
            time.sleep(0.05)
        loaded.append(time.monotonic() - start)
        d.s("POST", "/frame/parent", {})
        served.append(host.last - start)
        print(f"run {run}: all {IMAGES} loaded in the frame {loaded[-1]:.2f} s, last answer {served[-1]:.2f} s")
    print(f"shown images, {IMAGES}: median loaded {statistics.median(loaded):.2f} s, "
          f"median last answer {statistics.median(served):.2f} s")


if __name__ == "__main__":
    sys.exit(run_window_test("shown images bench", bench, prefix="shown-images", needs_servers=True))
