#!/usr/bin/env python3
"""The real window (WebKitGTK under Xvfb) against the test Dovecot: a click on a row to the first
picture of the message frame that is not blank, for a 2 KB text message and a 1 MB and a 5 MB HTML
newsletter, and to the frame's whole body (its load event); and how long a script of the page waits
for its answer while the frame loads. Pictures of the frame are taken one after another through
WebKitWebDriver, so the first paint is known to within one picture's time (printed beside it; a
picture waits while the web process is busy). Beside each, the core's own get_message of the same
message in the same round, asked by the page through the shell's handler; for the short message
also the click to the first paint of the page after the frame's load (the frame paints with the
page: one web process).
Each round also opens the message once more without the pictures, whose taking holds up the web
process: that open tells where its time went (get_message asked, its answer reaching the page, the
frame given its document, its load, the page's next frame callback and that frame painted) and gives
the paint after the load.
Run by bench/reading/window; prints one line per message with the medians of RUNS opens."""
import base64
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "window"))
from window_driver import run_window_test, seed, store_account, test_account, wait_for  # noqa: E402

RUNS = int(os.environ.get("RUNS", "5"))
# MESSAGES="Text 2 KB,Newsletter 1 MB": only those are measured (all are there to open in between).
ONLY = os.environ.get("MESSAGES")
ITEM = ('<table width="600"><tr><td><img src="https://cdn.example/{0}.png" width="120" height="80"></td>'
        '<td><h3>Item {0}</h3><p style="color:#333">Text of the item with <a href="https://shop.example/{0}">'
        'a link</a>.</p></td></tr></table>\r\n')


def newsletter(tmp, megabytes):
    items, i, size = [], 0, 0
    while size < megabytes * 1_048_576:
        items.append(ITEM.format(i))
        size += len(items[-1])
        i += 1
    subject = f"Newsletter {megabytes} MB"
    path = os.path.join(tmp, f"news-{megabytes}.eml")
    with open(path, "w", newline="") as f:
        f.write(f"From: News <news@example.org>\r\nTo: me@example.org\r\nSubject: {subject}\r\n"
                "Date: Mon, 02 Mar 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/html; charset=utf-8\r\n\r\n"
                f"<html><body><h1>Newsletter</h1>{''.join(items)}</body></html>\r\n")
    return path, subject


def text_message(tmp):
    """A 2 KB text message, as bench/reading/open.mjs has."""
    text = ("A line of an ordinary text message, long enough to wrap in the view.\r\n" * 30)[:2048]
    subject = "Text 2 KB"
    path = os.path.join(tmp, "text.eml")
    with open(path, "w", newline="") as f:
        f.write(f"From: Bench <bench@example.org>\r\nTo: me@example.org\r\nSubject: {subject}\r\n"
                "Date: Mon, 02 Mar 2026 09:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                f"Content-Type: text/plain; charset=utf-8\r\n\r\n{text}\r\n")
    return path, subject


# The core's answer to get_message of the row with that subject, in milliseconds on the page's clock.
CORE_TIME = ("const done = arguments[arguments.length - 1];"
             "const row = [...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0]));"
             "const t0 = performance.now();"
             "window.webkit.messageHandlers.brindlex.postMessage({ cmd: 'get_message',"
             " args: { account: arguments[1], folder: 'INBOX', uid: Number(row.dataset.uid) } })"
             ".then(() => done(performance.now() - t0), (e) => done(String(e)));")


def blank(png):
    """Whether a picture is blank: one colour throughout compresses to almost nothing, any text of a
    message does not (a blank frame of this size is about 1 KB, its top with text some 30 KB)."""
    return len(png) < 6000


def window_paint(t):
    tmp = t.temp_dir("bx-window-paint-")
    user = f"paint-{int(time.time() * 1000):x}@example.org"
    messages = [text_message(tmp), newsletter(tmp, 1), newsletter(tmp, 5)]
    seed(user, "INBOX", [path for path, _ in messages])
    account = test_account(user)
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    store_account(d, account)
    wait_for("the rows", lambda: len(d.s("POST", "/elements", {"using": "css selector", "value": ".msg-row"})) >= len(messages))
    results = {subject: {"paint": [], "step": [], "whole": [], "answer": [], "core": [], "loaded": [],
                         "asked": [], "answered": [], "given": [], "frame": [], "handed": [], "handover": []}
               for _, subject in messages}
    measured = [(p, s) for p, s in messages if not ONLY or s in ONLY.split(",")]
    for run in range(RUNS + 1):  # the first round warms up
        for _, subject in measured:
            # Another message first, so each open starts from a frame showing something else.
            other = next(s for _, s in messages if s != subject)
            open_row(d, other)
            wait_whole(d)
            time.sleep(0.5)  # the open's set_seen goes first
            core = d.run_async(CORE_TIME, subject, account)
            time.sleep(0.5)
            shown = frame_id(d)
            t0 = open_row(d, subject)
            # The frame of this open, not the one still showing the other message.
            el = wait_for("the frame", lambda: frame_id(d), until=lambda e: e not in (None, shown))
            # Whether the page still answers while the frame loads: a script of the page's own.
            asked = time.monotonic()
            try:
                d.js("return document.title")
            except TimeoutError:
                pass  # no answer within the driver's wait: counted as that wait
            answered = time.monotonic() - asked
            paint, step = None, None
            while paint is None and time.monotonic() - t0 < 60:
                before = time.monotonic()
                png = base64.b64decode(d.s("GET", f"/element/{el}/screenshot"))
                if not blank(png):
                    paint, step = before - t0, time.monotonic() - before
            wait_whole(d)
            # The pictures and the driver's questions hold up the web process, which draws the page and
            # its frames: where the time goes is taken in an open of its own, with nothing asked of the
            # page until it is over.
            open_row(d, other)
            wait_whole(d)
            time.sleep(1.0)
            open_row(d, subject)
            time.sleep(1.5)
            whole = wait_whole(d)
            loaded = wait_for("the paint after the load", lambda: d.js("return window.__bxPainted && window.__bxPainted - window.__bxClick"))
            asked, answer, given, frame, handed, kept = stages(d)
            if run > 0:
                results[subject]["asked"].append(asked)
                results[subject]["frame"].append(frame)
                results[subject]["answered"].append(answer)
                results[subject]["given"].append(given)
                results[subject]["handed"].append(handed)
                results[subject]["handover"].append(kept - handed if kept and handed else None)
                results[subject]["core"].append(core)
                results[subject]["loaded"].append(loaded)
                results[subject]["paint"].append(paint * 1000)
                results[subject]["step"].append(step * 1000)
                results[subject]["whole"].append(whole)
                results[subject]["answer"].append(answered * 1000)
    t.shot(d, "5mb")
    for _, subject in measured:
        r = {k: statistics.median(v) if None not in v else None for k, v in results[subject].items()}
        whole = "not seen" if r["whole"] is None else f"{r['whole']:.0f} ms"
        print(f"{subject}: click→first picture of the frame not blank {r['paint']:.0f} ms (a picture takes "
              f"{r['step']:.0f} ms), click→whole body {whole}; a script of the page waited "
              f"{r['answer']:.0f} ms for an answer just after the frame appeared; median of {RUNS}")
        goal = r["core"] * 1.2 + 16.7
        print(f"  get_message median {r['core']:.1f} ms; click→the page's first paint after the frame's load "
              f"{r['loaded']:.1f} ms, ratio {r['loaded'] / r['core']:.2f}; first picture not blank ratio "
              f"{r['paint'] / r['core']:.2f} (goal ≤ 1.2 + one frame of 16.7 ms: {goal:.1f} ms)")
        ms = lambda v: "not seen" if v is None else f"{v:.1f} ms"  # noqa: E731
        print(f"  of it: click→get_message asked {ms(r['asked'])}, →answer in the page {ms(r['answered'])}, →the frame given its document {ms(r['given'])}, "
              f"→its load {ms(r['whole'])}, →the page's next frame {ms(r['frame'])}, →that frame painted {ms(r['loaded'])}")
        if r["handed"] is not None and r["handover"] is not None:
            print(f"  the frame document handed to the shell at click+{r['handed']:.1f} ms, its answer {r['handover']:.1f} ms "
                  f"later; get_message's answer in the page → handed {r['handed'] - r['answered']:.1f} ms")
        if r["given"] is not None:
            print(f"  click→the frame given its document {r['given']:.1f} ms beside get_message {r['core']:.1f} ms: "
                  f"{r['given'] - r['core']:+.1f} ms (goal ≤ get_message + 150 ms: {r['core'] + 150:.1f} ms)")


def frame_id(d):
    try:
        return next(iter(d.element(".mv-iframe").values()))
    except RuntimeError:
        return None


# Where the time of an open goes, on the page's clock: the core's answer to get_message reaching the
# page (the shell's handler is wrapped once), and the new message frame given its document (srcdoc or
# the address it loads).
STAGES = ("const h = window.webkit.messageHandlers.brindlex;"
          "if (!h.__bxWrapped) { const post = h.postMessage.bind(h); h.__bxWrapped = true;"
          " h.postMessage = (m) => { const p = post(m);"
          "  if (m && m.cmd === 'get_message') { window.__bxAsked ||= performance.now();"
          "   p.then(() => { window.__bxAnswered ||= performance.now(); }, () => {}); }"
          # The frame document's hand-over: its first piece posted, the answer to its last.
          "  if (m && m.cmd === 'plugin:frame_document|keep') { window.__bxHanded ||= performance.now();"
          "   if (m.args.piece === m.args.pieces - 1) p.then(() => { window.__bxKept ||= performance.now(); }, () => {}); }"
          "  return p; }; }"
          # Before the shell took it through its handler, the page posted it to the shell's scheme.
          "if (!window.__bxFetchWrapped) { const f = window.fetch.bind(window); window.__bxFetchWrapped = true;"
          " window.fetch = (input, init) => { const r = f(input, init);"
          "  if (String(input).endsWith('/frame-documents') && init && init.method === 'POST') {"
          "   window.__bxHanded ||= performance.now(); r.then(() => { window.__bxKept ||= performance.now(); }, () => {}); }"
          "  return r; }; }"
          "window.__bxAsked = 0; window.__bxAnswered = 0; window.__bxSet = 0; window.__bxHanded = 0; window.__bxKept = 0;"
          "if (!window.__bxSetWatch) { window.__bxSetWatch = new MutationObserver(() => {"
          " const f = document.querySelector('.mv-iframe');"
          " if (f && f !== window.__bxShownFrame && (f.hasAttribute('srcdoc') || f.hasAttribute('src'))) {"
          "  window.__bxShownFrame = f; window.__bxSet ||= performance.now(); } });"
          " window.__bxSetWatch.observe(document.querySelector('.message-view'),"
          "  { subtree: true, childList: true, attributes: true, attributeFilter: ['class', 'srcdoc', 'src'] }); }")


def stages(d):
    """Milliseconds from the last click to get_message's request, to its answer's arrival, to the frame
    given its document and to the page's first frame callback after the frame's load, which starts the
    rendering whose paint follows, and to the frame document handed to the shell and the shell's answer
    (None where not seen: a short document goes as srcdoc). The frame itself has no paint timing in this
    engine: it paints with the page, whose first paint after the frame's load stands for it."""
    click, *at = d.js("return [window.__bxClick, window.__bxAsked, window.__bxAnswered, window.__bxSet, window.__bxFrame,"
                      " window.__bxHanded, window.__bxKept]")
    return tuple(t - click if t else None for t in at)


def open_row(d, subject):
    """Clicks the row of that subject and watches for the load of the frame this open makes; the time
    of the click."""
    t0 = time.monotonic()
    d.js(STAGES +
         "const old = document.querySelector('.mv-iframe');"
         "window.__bxLoaded = 0; window.__bxFrame = 0; window.__bxPainted = 0; window.__bxClick = performance.now();"
         "const painted = () => requestAnimationFrame(() => { window.__bxFrame ||= performance.now(); setTimeout(() => { window.__bxPainted ||= performance.now(); }); });"
         # Caught on the way down to the frame, before the page's own listeners of that load: the
         # paint after it is taken before whatever the page does next.
         "const onLoad = (e) => { const f = document.querySelector('.mv-iframe');"
         " if (!f || f === old || e.target !== f) return;"
         " document.removeEventListener('load', onLoad, true); window.__bxLoaded ||= performance.now(); painted(); };"
         "document.addEventListener('load', onLoad, true);"
         "const watch = () => { const f = document.querySelector('.mv-iframe');"
         " if (!f || f === old) return setTimeout(watch, 2);"
         # A page that writes the frame's document itself gets no load event: its document's
         # state then tells when the last of it was written.
         " let writing = false;"
         " const poll = () => { if (window.__bxLoaded) return; let state;"
         "  try { state = f.contentDocument && f.contentDocument.readyState; } catch (e) { return; }"
         "  if (state === undefined || state === null) return;"
         "  if (state === 'loading') writing = true;"
         "  if (writing && state === 'complete') { window.__bxLoaded = performance.now(); painted(); } else setTimeout(poll, 5); };"
         " poll(); };"
         "watch();"
         "[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0])).click();",
         subject)
    return t0


def wait_whole(d):
    """Waits for the load of the frame of the last open; the milliseconds from its click, or None
    when it was not seen (a page that writes the frame itself may give no sign of it)."""
    try:
        return wait_for("the whole body", lambda: d.js("return window.__bxLoaded && window.__bxLoaded - window.__bxClick"))
    except AssertionError:
        return None


if __name__ == "__main__":
    sys.exit(run_window_test("window paint", window_paint, prefix="window-paint", needs_servers=True))
