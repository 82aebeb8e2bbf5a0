#!/usr/bin/env python3
"""Window test of what a message's content can make the real brindlex window (WebKitWebDriver, Xvfb)
send, against a recording host on loopback that writes down every connection and every request with
its headers, and with each name the program's processes look up written down by a preloaded library:

- Resource hints and every other <link>, in the head and the body, in the short (srcdoc) and the long
  (served) form of a message: before "Show images" no connection and no look-up of their names.
- Every form of remote image (unquoted src, srcset, <picture>, image inputs, posters, CSS in style
  attributes and <style>, background attributes, SVG images), the first one setting a cookie: nothing
  before "Show images"; then each one is asked for by the shell's fetcher (its headers tell), none by
  the web view, no cookie ever comes back, and leaving the message stops them all.
- A script run inside a message frame gets no command answered; the page's own calls still are."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from image_host import ImageHost  # noqa: E402
from window_driver import in_frame, run_window_test, seed, start_with_test_account, wait_for, write_message  # noqa: E402

HINTS = ("preconnect", "dns-prefetch", "prefetch", "preload", "modulepreload", "prerender", "stylesheet", "icon",
         "next", "manifest")
# Names under this domain exist nowhere: a look-up of one is the web view (or the shell) asking.
DOMAIN = "bx-lookup.test"
# What the shell's fetcher asks with (src/shell/assets/image_fetch.h): the web view's own, so that
# only the headers a browser adds of its own (Sec-Fetch-*, Accept-Language) tell the two apart.
FETCHER_ACCEPT = "image/webp,image/avif,video/*;q=0.8,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5"
SLOW_IMAGES = 400
OPEN_ROW = "[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0])).click()"


class Recorder:
    """The remote host: records each connection accepted and each request (time, path, headers);
    serves a PNG for /img/… (with a cookie for /img/first.png) and, slowly, for /slow/…."""

    def __init__(self):
        self.connections = []
        self.requests = []

        def asked(path, headers):
            self.requests.append((time.monotonic(), path, headers))
            if path.startswith("/slow/"):
                time.sleep(0.5)
            cookie = {"set-cookie": "track=one-message; Path=/; Max-Age=3600"} if path == "/img/first.png" else {}
            return 200 if path.startswith(("/img/", "/slow/")) else 404, cookie

        self.host = ImageHost(asked, connected=lambda: self.connections.append(time.monotonic()))
        self.port = self.host.port
        self.base = self.host.base

    def paths(self, since=0.0):
        return [p for at, p, _ in self.requests if at >= since]


def hints_html(r, long):
    links = "".join(f'<link rel="{rel}" href="{r}/hint/{rel}"><link rel="{rel}" href="https://{rel}.{DOMAIN}/">'
                    for rel in HINTS)
    odd = (f'<LINK REL=preconnect HREF=https://upper.{DOMAIN}/><link\nrel=dns-prefetch href=//bare.{DOMAIN}>'
           f'<svg><link href="https://svg.{DOMAIN}/"/></svg><meta http-equiv="x-dns-prefetch-control" content="on">')
    # A long message is served to its frame in pieces; the hints sit at its end too.
    filler = "<p>" + "A line of the newsletter that makes it long. " * 40 + "</p>"
    body = filler * (30 if long else 0)
    return (f'<html><head>{links}<title>hints</title></head><body>{links}<h1 id="top">Hints</h1>'
            f'<a href="https://anchor.{DOMAIN}/">a link</a>{odd}{body}{links}</body></html>')


def images_html(r):
    forms = (f'<img src="{r}/img/first.png" width=8 height=8>'
             f'<img src={r}/img/unquoted.png width=8 height=8>'
             f'<img srcset="{r}/img/srcset-1x.png 1x, {r}/img/srcset-2x.png 2x" width=8 height=8>'
             f'<picture><source srcset="{r}/img/picture-source.png" type="image/png">'
             f'<img src="data:image/gif;base64,R0lGODlhAQABAAAAACw=" width=8 height=8></picture>'
             f'<input type=image src="{r}/img/input.png" width=8 height=8>'
             f'<video poster="{r}/img/poster.png" width=8 height=8></video>'
             f'<div style="width:8px;height:8px;background-image:url({r}/img/style-attr.png)"></div>'
             f'<div class="styled" style="width:8px;height:8px"></div>'
             f'<table background="{r}/img/background.png" width=8 height=8><tr><td>t</td></tr></table>'
             f'<svg width=8 height=8><image href="{r}/img/svg-image.png" width=8 height=8 /></svg>'
             f'<img src="http://named.{DOMAIN}:{r.rsplit(":", 1)[1]}/img/named.png" width=8 height=8>')
    # On a name of their own: they hold only their host's places, so the forms above are not kept waiting.
    slow_host = r.replace("127.0.0.1", "localhost")
    slow = "".join(f'<img src={slow_host}/slow/{i}.png width=8 height=8>' for i in range(SLOW_IMAGES))
    return (f'<html><head><style>.styled{{background:url("{r}/img/style-element.png")}}</style></head>'
            f'<body><h1 id="top">Every image</h1>{forms}{slow}</body></html>')


FORMS = ("first", "unquoted", "picture-source", "input", "poster", "style-attr", "style-element", "background",
         "svg-image")


def messages(tmp, r):
    out = []
    for subject, html in (("Hints short", hints_html(r, False)), ("Hints long", hints_html(r, True)),
                          ("Every image", images_html(r))):
        out.append(write_message(os.path.join(tmp, f"{subject.replace(' ', '-')}.eml"), "Shop <news@shop.example>",
                                 "me@example.org", subject, "Mon, 02 Mar 2026 09:00:00 +0000",
                                 f"<{subject.replace(' ', '.')}@shop.example>", f"{html}\r\n",
                                 "text/html; charset=utf-8"))
    out.append(write_message(os.path.join(tmp, "plain.eml"), "Ann <ann@example.org>", "me@example.org",
                             "Lunch on Friday", "Mon, 02 Mar 2026 10:00:00 +0000", "<lunch@example.org>",
                             "Shall we meet at noon?\r\n"))
    return out


def frame_has(d, css):
    d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
    try:
        return d.js(f"return !!document.querySelector({css!r})")
    finally:
        d.s("POST", "/frame/parent", {})


def remote_content(t):
    remote = Recorder()
    t.cleanups.append(remote.host.close)
    lookups = os.path.join(t.home, "lookups.txt")
    t.env["LD_PRELOAD"] = os.path.abspath(t.opts.lookup_log)
    t.env["BRINDLEX_LOOKUP_LOG"] = lookups
    looked_up = lambda: [n for n in (open(lookups).read().split() if os.path.exists(lookups) else []) if DOMAIN in n]  # noqa: E731
    user = f"remote-{int(time.time() * 1000):x}@example.org"
    seed(user, "INBOX", messages(t.temp_dir("bx-remote-mail-"), remote.base))
    d = t.start()
    start_with_test_account(d, user, 4)

    # Row by row, nothing reaches a host while images are blocked.
    for subject in ("Hints short", "Hints long", "Every image"):
        d.js(OPEN_ROW, subject)
        wait_for(f"{subject} in its frame", lambda: frame_has(d, "#top") or None)
        src = d.js("return document.querySelector('.mv-iframe').getAttribute('src') || 'srcdoc'")
        print(f"{subject}: {src[:40]}")
        time.sleep(2.5)
        if remote.connections or looked_up():
            t.fail(f"opening {subject!r} reached out: {len(remote.connections)} connections {remote.paths()!r}, "
                   f"look-ups {sorted(set(looked_up()))!r}")

    # A script in the message frame reaches no command; the page's own call still is answered.
    answers = []
    for message in ({"cmd": "mcp_status", "args": {}}, {"cmd": "plugin:window|minimize", "args": {}}):
        answers.append(in_frame(d, "const done = arguments[arguments.length - 1];"
                                   "try { window.webkit.messageHandlers.brindlex.postMessage(arguments[0])"
                                   ".then((r) => done(String(r)), (e) => done('thrown: ' + e)); }"
                                   "catch (e) { done('thrown: ' + e); }", message))
    print("from the frame:", answers)
    for answer in answers:
        if "not allowed from a frame of the page" not in answer:
            t.fail(f"a call from the message frame was answered: {answer!r}")
    top = d.post({"cmd": "mcp_status", "args": {}})
    if not top.get("ok"):
        t.fail(f"the page's own call was refused: {top!r}")
    t.log.flush()
    with open(t.artifact("remote-content.log")) as f:
        if "refused mcp_status from a frame of the page" not in f.read():
            t.fail("the refused call is not in the log")

    # Show images: every form comes through the shell's fetcher, none from the web view itself.
    d.click(".mv-remote-banner button")
    want = {f"/img/{form}.png" for form in FORMS} | {"/img/srcset-1x.png"}
    try:
        wait_for("every image form", lambda: want <= set(remote.paths()) or None)
    except AssertionError:
        t.fail(f"not asked for: {sorted(want - set(remote.paths()))!r}")
    wait_for("the slow images to start", lambda: any(p.startswith("/slow/") for p in remote.paths()) or None)
    # The name of an image the shell fetches (it exists nowhere, so nothing comes) is looked up by the
    # shell: the log sees the program's look-ups.
    try:
        wait_for("the shell's look-up", lambda: any(n.startswith("named.") for n in looked_up()) or None)
    except AssertionError:
        t.fail("the look-up log saw not even the shell's own look-up: the test sees nothing")
    agent = d.js("return navigator.userAgent")
    for at, path, headers in list(remote.requests):
        browser_only = sorted(k for k in headers if k.startswith("sec-fetch") or k in ("accept-language", "referer"))
        if browser_only or headers.get("accept") != FETCHER_ACCEPT or headers.get("user-agent") != agent:
            t.fail(f"{path} was not asked for by the shell: {headers!r}")
        if "cookie" in headers:
            t.fail(f"a cookie came back with {path}: {headers['cookie']!r}")

    # Leaving the message ends its loads: nothing more of it is asked for.
    d.js(OPEN_ROW, "Lunch on Friday")
    wait_for("the plain message", lambda: d.js("return document.querySelector('.mv-subject')?.textContent") ==
             "Lunch on Friday" or None)
    left = time.monotonic() + 0.5
    time.sleep(3)
    late = remote.paths(since=left)
    slow = [p for p in remote.paths() if p.startswith("/slow/")]
    print(f"slow images asked for: {len(slow)} of {SLOW_IMAGES}; after leaving: {late!r}")
    if late:
        t.fail(f"{len(late)} images were asked for after the message was left")
    if len(slow) >= SLOW_IMAGES:
        t.fail("the message's images had all loaded before it was left: the test shows nothing of leaving")


if __name__ == "__main__":
    sys.exit(run_window_test("remote content window", remote_content, prefix="remote-content", needs_servers=True,
                             options=("--lookup-log",)))
