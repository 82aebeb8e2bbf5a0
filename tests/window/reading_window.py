#!/usr/bin/env python3
"""Window test of a hostile HTML message in the real brindlex window (WebKitWebDriver, Xvfb): until
"Show images" nothing reaches the remote host and no script of the mail runs; then only the images
load. The frame shares nothing with the page. A link clicked in the message never loads inside the
frame; it goes to the system's handler, which here is a stand-in that writes down the address; a
link to an anchor of the message scrolls the message to it."""
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, seed, store_account, test_account, wait_for, write_message  # noqa: E402

PNG = bytes.fromhex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005"
                    "0001ff56c72f0d0000000049454e44ae426082")


class Remote:
    """The remote host: records every path it is asked for."""

    def __init__(self):
        seen = self.seen = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                seen.append(self.path)
                image = self.path.startswith("/img/")
                body = PNG if image else b"<h1>REMOTE PAGE</h1>"
                self.send_response(200)
                self.send_header("content-type", "image/png" if image else "text/html")
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET  # noqa: N815

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def hostile_message(tmp, r):
    html = (f'<html><head><meta http-equiv="refresh" content="1;url={r}/refresh">'
            f'<link rel="stylesheet" href="{r}/css/link.css"><style>@import url("{r}/css/import.css");</style>'
            f'<script>fetch("{r}/script"); new Image().src = "{r}/script-image";</script></head>'
            f'<body onload="fetch(\'{r}/onload\')"><h1 id="title">Spring offers</h1>'
            f'<img src="{r}/img/hero.png" width="200" height="60" alt="hero">'
            f'<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" onerror="fetch(\'{r}/handler\')">'
            f'<p><a id="more" href="{r}/clicked">Read more</a> <a id="jump" href="#terms">Terms</a>'
            f' <a id="blank" href="{r}/clicked-blank" target="_blank">In a new window</a>'
            f' <a id="page" href="brindlex://localhost/index.html#terms">The page</a>'
            f' <a id="middle" href="{r}/clicked-middle">Middle</a> <a id="ctrl" href="{r}/clicked-ctrl">Ctrl</a></p>'
            f'<img src="{r}/img/pixel.gif" width="1" height="1">'
            f'<div style="height:3000px"></div><h2 id="terms">Terms</h2></body></html>')
    return write_message(os.path.join(tmp, "hostile.eml"), "Shop <news@shop.example>", "me@example.org",
                         "Spring offers", "Mon, 02 Mar 2026 09:00:00 +0000", "<hostile@shop.example>", f"{html}\r\n",
                         "text/html; charset=utf-8")


def fake_browser(env, home):
    """Makes a script the system's handler for http addresses; it appends each address to a file."""
    opened = os.path.join(home, "opened.txt")
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps)
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(apps, "bx-fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake browser\n"
                f"Exec=/bin/sh -c 'echo \"$1\" >> {opened}' sh %u\nMimeType=x-scheme-handler/http;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=bx-fake-browser.desktop\n")
    return opened


def reading(t):
    remote = Remote()
    t.cleanups.append(remote.server.shutdown)
    user = f"hostile-{int(time.time() * 1000):x}@example.org"
    seed(user, "INBOX", [hostile_message(t.temp_dir("bx-reading-mail-"), remote.base)])
    opened = fake_browser(t.env, t.home)
    account = test_account(user)
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    store_account(d, account)
    wait_for("the hostile row", lambda: d.find(".msg-row"))
    d.click(".msg-row")
    wait_for("the message frame", lambda: d.find(".mv-iframe"))
    wait_for("the notice", lambda: d.find(".mv-remote-banner"))
    time.sleep(2.5)
    if remote.seen:
        t.fail(f"before Show images the remote host got {remote.seen!r}")
    t.shot(d, "blocked")

    # The frame shares nothing with the page: an empty sandbox, a document of its own origin.
    if d.js("return document.querySelector('.mv-iframe').getAttribute('sandbox')") != "":
        t.fail("the message frame is not fully sandboxed")
    if d.js("try { return document.querySelector('.mv-iframe').contentDocument === null } catch (e) { return true }") is not True:
        t.fail("the page reaches the message's document")
    # The empty frame kept beside the message's is as strictly sandboxed and holds no message.
    kept = d.js("const f = document.querySelector('.mv-iframe-kept');"
                "return f && [f.getAttribute('sandbox'), f.getAttribute('srcdoc'), f.contentDocument === null]")
    if kept != ["", "", True]:
        t.fail(f"the kept frame is {kept!r}")
    # The frame loads the message from the shell, which streams it in pieces.
    src = d.js("return document.querySelector('.mv-iframe').getAttribute('src')") or ""
    if not src.startswith("brindlex://localhost/frame-documents/"):
        t.fail(f"the message frame's address is {src!r}")

    # Links in the message: the frame stays on the message, web addresses go to the handler, also
    # from a link with a target of its own; a link to the page's own address goes nowhere.
    handed = lambda: open(opened).read().split() if os.path.exists(opened) else []  # noqa: E731
    want = sorted(f"{remote.base}/{p}" for p in ("clicked", "clicked-blank", "clicked-middle", "clicked-ctrl"))
    d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
    # Pointer actions rather than the driver's element click, which waits for the navigation a click
    # starts and fails when the shell refuses it (seen on a loaded machine).
    press = lambda link, button, keys: d.s("POST", "/actions", {"actions": [  # noqa: E731
        {"type": "key", "id": "kb", "actions": [{"type": "keyDown", "value": k} for k in keys] +
         [{"type": "pause"}] * 3 + [{"type": "keyUp", "value": k} for k in keys]},
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": d.element(link), "x": 0, "y": 0},
            {"type": "pointerDown", "button": button}, {"type": "pointerUp", "button": button}]}]})
    for link in ("#more", "#blank", "#page"):
        press(link, 0, [])
    # A middle click and a Ctrl click ask for a window of their own: the address still goes to the handler.
    press("#middle", 1, [])
    press("#ctrl", 0, ["\uE009"])
    d.s("DELETE", "/actions")
    d.s("POST", "/frame/parent", {})
    try:
        wait_for("the handed addresses", lambda: len(handed()) >= 4)
    except AssertionError as e:
        t.fail(str(e))
    time.sleep(1.5)
    if sorted(handed()) != want:
        t.fail(f"the handler got {handed()!r}")
    d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
    if not d.element("#title"):
        t.fail("the frame left the message after the clicks")
    d.s("POST", "/frame/parent", {})
    if any(p.startswith("/clicked") for p in remote.seen):
        t.fail("a link loaded inside the window")
    if len(d.s("GET", "/window/handles")) != 1:
        t.fail("a link opened a window")

    # An anchor of the message: the message scrolls to it and stays.
    frame_scroll = "return document.scrollingElement.scrollTop"
    d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
    d.click("#jump")
    try:
        wait_for("the scroll to the anchor", lambda: d.js(frame_scroll) > 1000)
    except AssertionError as e:
        t.fail(str(e))
    if not d.element("#title"):
        t.fail("the frame left the message after the anchor")
    d.s("POST", "/frame/parent", {})
    if sorted(handed()) != want:
        t.fail("the anchor went to the system's handler")

    d.click(".mv-remote-banner button")
    wait_for("the images", lambda: "/img/hero.png" in remote.seen and "/img/pixel.gif" in remote.seen)
    time.sleep(1.5)
    other = [p for p in remote.seen if not p.startswith("/img/")]
    if other:
        t.fail(f"after Show images more than images loaded: {other!r}")
    t.shot(d, "shown")


if __name__ == "__main__":
    sys.exit(run_window_test("reading window", reading, prefix="reading-window", needs_servers=True))
