#!/usr/bin/env python3
"""Window test of a newsletter of 20,000 remote images (quoted, unquoted and srcset) in the real brindlex window (WebKitWebDriver,
Xvfb), served by a local image host: after "Show images" the images load a few at a time, the top of
the message first, on past the first few hundred, and show in the frame; at the message's end, the
images there come before those above that still wait; a plain message opened next
shows within the usual wait, and the image host gets no request of the newsletter once it was left.
Pictures at 1200x800 and 940x600."""
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from image_host import ImageHost  # noqa: E402
from window_driver import run_window_test, seed, start_with_test_account, wait_for, write_message  # noqa: E402

IMAGES = 20_000
# The most the shell fetches at once from one host (src/shell/page/frame_images.h).
MAX_LOADING = 6
# Past the first few hundred that the page once loaded at most.
WELL_PAST = 1_000
# Each image takes the host this long, so that the newsletter is still loading when it is left.
IMAGE_DELAY_S = 0.01


def red_share(path):
    """The share of the picture's pixels that are the images' red."""
    out = subprocess.run(["convert", path, "-fill", "black", "+opaque", "rgb(255,0,0)", "-fill", "white", "-opaque",
                          "rgb(255,0,0)", "-format", "%[fx:mean]", "info:"], check=True, capture_output=True, text=True)
    return float(out.stdout)


IMG_PATH = re.compile(r"^/img/(\d+)\.png$")
OPEN_ROW = "[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0])).click()"


class Newsletters:
    """The image host of the newsletters: records each path asked for with the time it was asked, and
    the most requests it was answering at once."""

    def __init__(self):
        seen = self.seen = []
        lock = threading.Lock()
        self.busy = self.most_busy = 0

        def asked(path, _headers):
            with lock:
                seen.append((time.monotonic(), path))
                self.busy += 1
                self.most_busy = max(self.most_busy, self.busy)
            time.sleep(IMAGE_DELAY_S)
            with lock:
                self.busy -= 1

        self.host = ImageHost(asked)
        self.base = self.host.base

    def images(self, since=0.0):
        return [int(m.group(1)) for at, p in list(self.seen) if at >= since and (m := IMG_PATH.match(p))]

    def settled(self, quiet_s=1.5):
        """Waits until no request came for quiet_s; returns the number of images asked for so far."""
        def quiet():
            last = self.seen[-1][0] if self.seen else 0.0
            return time.monotonic() - last >= quiet_s and len(self.seen) > 0
        wait_for("the image requests to settle", quiet)
        return len(self.images())


def xdotool(env, *args):
    subprocess.run(["xdotool", *args], env=env, check=True, capture_output=True)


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
    # Written the ways newsletters write images: quoted, unquoted, as a srcset; all go through the shell.
    forms = ('<img src="{0}" width="96" height="32" alt="">', '<img src={0} width=96 height=32 alt="">',
             '<img srcset="{0} 1x" width="96" height="32" alt="">')
    cells = "".join(forms[i % len(forms)].format(f"{base}/img/{i}.png") for i in range(IMAGES))
    html = (f'<html><body><h1 id="top">Weekly picks</h1><p>{IMAGES} offers this week.</p>'
            f'<div style="line-height:0">{cells}</div><p id="end">The end</p></body></html>')
    path = write_message(os.path.join(tmp, "newsletter.eml"), "Shop <news@shop.example>", "me@example.org",
                         "Weekly picks", "Mon, 02 Mar 2026 09:00:00 +0000", "<weekly@shop.example>", f"{html}\r\n",
                         "text/html; charset=utf-8")
    plain = write_message(os.path.join(tmp, "plain.eml"), "Ann <ann@example.org>", "me@example.org", "Lunch on Friday",
                          "Mon, 02 Mar 2026 10:00:00 +0000", "<lunch@example.org>", "Shall we meet at noon?\r\n")
    return [path, plain]


def images(t):
    host = Newsletters()
    t.cleanups.append(host.host.close)
    user = f"images-{int(time.time() * 1000):x}@example.org"
    seed(user, "INBOX", newsletter(t.temp_dir("bx-images-mail-"), host.base))
    d = t.start()
    start_with_test_account(d, user, 2)

    d.js(OPEN_ROW, "Weekly picks")
    wait_for("the notice", lambda: d.find(".mv-remote-banner"))
    d.click(".mv-remote-banner button")
    wait_for("the first images", lambda: host.images())
    wait_for(f"{WELL_PAST} images", lambda: len(host.images()) >= WELL_PAST or None)
    asked = host.images()
    print(f"images asked for: {len(asked)}, at most {host.most_busy} at once")
    if host.most_busy > MAX_LOADING:
        t.fail(f"{host.most_busy} images were asked for at once")
    # In the order the frame asks, give or take the few under way at once.
    if max(asked[:100]) >= 100 + 2 * MAX_LOADING:
        t.fail(f"the first images asked for are not the top of the message: {asked[:100]}")
    # The frame's document is still loading, which the driver waits out: the picture tells.
    shown = red_share(t.shot(d, "shown-1200"))
    print(f"share of the window's red images: {shown:.3f}")
    if shown < 0.05:
        t.fail(f"the images do not show in the frame ({shown:.3f} of the screen is red)")

    # The reader jumps to the end (a click on the heading, then End, as a person would): the last
    # images come next, long before their turn in the message's order.
    left, top = d.js("const r = document.querySelector('.mv-iframe').getBoundingClientRect(); return [r.left, r.top]")
    xdotool(t.env, "mousemove", str(int(left) + 40), str(int(top) + 30), "click", "1")
    xdotool(t.env, "key", "End")
    end = wait_for("the images at the end", lambda: [n for n in host.images() if n >= IMAGES - 200] or None)
    before = len(host.images())
    print(f"the end's first image ({min(end)}) came after {before} images")
    if before >= IMAGES // 2:
        t.fail(f"the images at the end came only after {before} of {IMAGES} images")
    wait_for("the images at the end to show", lambda: red_share(t.screen("end-1200")) >= 0.05 or None)

    d.s("POST", "/window/rect", {"width": 940, "height": 600})
    wait_for("the window at 940x600", lambda: d.js("return innerWidth === 940 && innerHeight === 600 || null"))
    time.sleep(0.5)  # the X screen lags the page's paint after a resize
    t.shot(d, "shown-940")
    if len(host.images()) >= IMAGES:
        t.fail("the newsletter had loaded whole before it was left: the test shows nothing of leaving")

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
    sys.exit(run_window_test("images window", images, prefix="images-window", needs_servers=True,
                             tools=("WebKitWebDriver", "xdotool")))
