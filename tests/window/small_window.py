#!/usr/bin/env python3
"""Window test of the views that a small window squeezes, in the real brindlex window (WebKitWebDriver,
Xvfb, openbox) against the test Dovecot and SMTP server, by positions read from the window at 1200x800
and 940x600, light in English and dark in Japanese: an open message with attachments and blocked images
keeps its body's top in the upper 45 % with every action there and reachable, with its attachments or
its notice of blocked images; an assistant's draft
opens the composer over the assistant panel; ticking a row leaves the list header in place above the
search and the bulk bar, and moves no row; the composer's error stands between its chips and its
footer, all in view; a search's title does not move the search field; a decided approval card keeps
its place, so a second click where the first went sends nothing more. Pictures of each."""
import json
import os
import sys
import time
import urllib.request
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout_window import click_at, resize, run  # noqa: E402
from window_driver import run_window_test, seed, test_account, wait_for, write_messages  # noqa: E402

SIZES = ((1200, 800), (940, 600))
LOOKS = (("light", "en"), ("dark", "ja"))
ROWS_READY = "return document.querySelectorAll('.message-list[data-state=\"idle\"] .msg-row').length"
ACTION_ICONS = ["↩", "↩↩", "→", "🗄", "🖨", "💾", "📁", "⚠️", "😴", "🗑"]
ACTIONS_EN = ["↩ Reply", "↩↩ Reply all", "→ Forward", "🗄 Archive", "🖨 Print", "💾 .eml", "📁 Move…", "⚠️ Spam",
              "😴 Snooze…", "🗑 Delete"]
# A letter with two attachments, and a newsletter whose remote image is blocked.
LETTERS = {"Quarterly figures and the venue for the spring meeting": "attachments",
           "What is new in the garden this week, and the spring sale": "image"}

# Whether the pointer reaches an element: the topmost element at its centre is it or inside it.
HIT = ("const hit = (el) => { const r = el.getBoundingClientRect(); if (!r.width || !r.height) return false;"
       " const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
       " return at !== null && (at === el || el.contains(at)); };")
# The element that holds the focus: which action it is, and whether it lies inside the pane where the
# pointer reaches it.
FOCUSED = HIT + (
    "const pane = document.querySelector('.message-view').getBoundingClientRect(); const a = document.activeElement;"
    " const r = a.getBoundingClientRect();"
    " return { index: [...document.querySelectorAll('.mv-actions > *')].indexOf(a),"
    "  reached: r.left >= pane.left - 0.5 && r.right <= pane.right + 0.5 && hit(a) };")
# The open message: where its body starts, the actions' texts, and whether each chip is reached.
READING = HIT + (
    "const pane = document.querySelector('.message-view').getBoundingClientRect();"
    " const actions = [...document.querySelectorAll('.mv-actions > *')];"
    " const chips = [...document.querySelectorAll('.attachment-chip')].map((c) => {"
    "   c.scrollIntoView({ block: 'nearest', inline: 'nearest' }); const r = c.getBoundingClientRect();"
    "   return r.left >= pane.left - 0.5 && r.right <= pane.right + 0.5 && hit(c); });"
    " return { bodyTop: Math.round(document.querySelector('.mv-body').getBoundingClientRect().top), height: innerHeight,"
    "   banner: document.querySelector('.mv-remote-banner button') ? hit(document.querySelector('.mv-remote-banner button')) : null,"
    "   chips,"
    "   texts: actions.map((a) => (a.tagName === 'SELECT' ? a.options[0].textContent : a.textContent)) };")
# The list's parts from top to bottom and whether the header's controls are reachable.
LIST = HIT + (
    "const box = (s) => { const e = document.querySelector(s); if (!e) return null;"
    "  const r = e.getBoundingClientRect(); return { top: Math.round(r.top), bottom: Math.round(r.bottom) }; };"
    " return { header: box('.list-header'), search: box('.search-bar'), bulk: box('.bulk-bar'),"
    "   row: box('.msg-row-wrap'), controls: [...document.querySelectorAll('.list-header button, .list-header select')].map(hit),"
    "   rows: [...document.querySelectorAll('.msg-row-wrap')].slice(0, 3).map((w) => Math.round(w.getBoundingClientRect().top)) };")
TICK = ("const b = document.querySelectorAll('.msg-row-wrap .msg-check')[arguments[0]].getBoundingClientRect();"
        " return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];")
# The composer's chips, its error line and its footer, top to bottom, and whether each is in view.
COMPOSER = ("const f = document.querySelector('.compose').getBoundingClientRect();"
            " const box = (e) => { const r = e.getBoundingClientRect();"
            "  return { top: Math.round(r.top), bottom: Math.round(r.bottom),"
            "   shown: r.height > 0 && r.top >= f.top - 0.5 && r.bottom <= f.bottom + 0.5 && r.bottom <= innerHeight }; };"
            " return { chips: [...document.querySelectorAll('.compose-att-chip')].map(box),"
            "  error: [...document.querySelectorAll('.compose-error')].map(box),"
            "  footer: box(document.querySelector('.compose-footer')) };")
# The cards' subjects and tops, which one is marked decided, and the element that holds the focus.
CARDS = ("return { cards: [...document.querySelectorAll('.mcp-panel .pending-item')].map((c) => ({"
         "  subject: c.querySelector('.pending-subject').textContent, top: Math.round(c.getBoundingClientRect().top),"
         "  decided: c.classList.contains('decided') })),"
         " focus: document.activeElement?.closest('.pending-item')?.querySelector('.pending-subject')?.textContent ?? null };")


def letters(tmp, user):
    """The two tallest heads the view draws: a letter with two attachments, a newsletter with an image."""
    paths = []
    for n, (subject, kind) in enumerate(LETTERS.items()):
        paths.append(os.path.join(tmp, f"squeezed-{n}.eml"))
        html = ("<p>The figures are attached.</p>" if kind == "attachments"
                else "<p>This week:</p><img src=\"https://images.example.test/garden.png\">") + "<p>A line of it.</p>" * 60
        with open(paths[-1], "w", newline="") as f:
            f.write(f"From: Alice Example <alice@example.test>\r\nTo: {user}@example.test\r\nSubject: {subject}\r\n"
                    f"Date: Tue, 15 Dec 2026 10:0{n}:00 +0900\r\nMessage-ID: <{uuid.uuid4()}@example.test>\r\n"
                    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n"
                    f"--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n{html}\r\n")
            for name in (("figures-2026-q4.pdf", "venue-plan.png") if kind == "attachments" else ()):
                f.write(f"--b1\r\nContent-Type: application/octet-stream; name=\"{name}\"\r\n"
                        f"Content-Disposition: attachment; filename=\"{name}\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                        "QXR0YWNobWVudCBib2R5Cg==\r\n")
            f.write("--b1--\r\n")
    return paths


def mcp_call(status, tool, arguments):
    """One tool call on the assistant endpoint the window runs, as an assistant makes it."""
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                       "params": {"name": tool, "arguments": arguments}}).encode()
    req = urllib.request.Request(status["url"], data=body, method="POST",
                                 headers={"authorization": "Bearer " + status["token"], "content-type": "application/json",
                                          "accept": "application/json, text/event-stream"})
    with urllib.request.urlopen(req, timeout=20) as res:
        answer = json.loads(res.read())
    if answer.get("result", {}).get("isError"):
        raise AssertionError(f"{tool}: {answer}")


def value(d, cmd, args=None):
    answer = d.post({"cmd": cmd, "args": args or {}})
    if not answer.get("ok"):
        raise AssertionError(f"{cmd}: {answer}")
    return answer["value"]


def press(d, key):
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keys", "actions": [{"type": "keyDown", "value": key},
                                                                                  {"type": "keyUp", "value": key}]}]})
    d.s("DELETE", "/actions")


def tabbing(d):
    """From the first action, Tab after Tab: which action each press reached, and whether it was in view."""
    d.js("document.querySelector('.mv-actions > *').focus()")
    seen = [d.js(FOCUSED)]
    for _ in ACTION_ICONS[1:]:
        press(d, "\ue004")
        seen.append(d.js(FOCUSED))
    d.js("document.activeElement.blur()")
    return [s["index"] for s in seen], [s["reached"] for s in seen]


def reading(t, d, look):
    for subject, kind in LETTERS.items():
        wait_for(f"the row of the {kind} letter", lambda: d.js(
            "const row = [...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0]));"
            " return row ? (row.click(), true) : [...document.querySelectorAll('.msg-subject-text')].map((r) => r.textContent);",
            subject), until=lambda got: got is True)
        wait_for(f"the {kind} letter", lambda: d.js("return document.querySelector('.mv-subject')?.textContent === arguments[0]"
                                                    " && document.querySelector('.mv-body iframe.mv-iframe') !== null || null", subject))
        for width, height in SIZES:
            resize(d, width, height)
            got = d.js(READING)
            where = f"{look} {width}x{height} with {kind}"
            print(f"reading {where}: the body's top at y={got['bodyTop']} of {got['height']}")
            if got["bodyTop"] > 0.45 * got["height"]:
                t.fail(f"{where}: the body's top at y={got['bodyTop']}, below 45 % of {got['height']}")
            t.expect(f"{where}: the blocked-images notice's button under the pointer", got["banner"],
                     True if kind == "image" else None)
            t.expect(f"{where}: the actions' icons in order", [x.split(" ")[0] for x in got["texts"]], ACTION_ICONS)
            if look.endswith("en"):
                t.expect(f"{where}: the actions' texts", got["texts"], ACTIONS_EN)
            order, reached = tabbing(d)
            t.expect(f"{where}: the actions reached by Tab", order, list(range(10)))
            t.expect(f"{where}: each action in view and under the pointer once the keyboard is on it", reached, [True] * 10)
            t.expect(f"{where}: each attachment reached", got["chips"], [True, True] if kind == "attachments" else [])
            d.js("document.querySelectorAll('.mv-actions, .mv-attachments').forEach((r) => (r.scrollLeft = 0))")
            t.shot(d, f"reading-{kind}-{look}-{width}")


def ticking(t, d, look):
    for width, height in SIZES:
        resize(d, width, height)
        before = d.js(LIST)
        x, y = d.js(TICK, 0)
        click_at(d, x, y)
        wait_for("the bulk bar", lambda: d.find(".bulk-bar"))
        got = d.js(LIST)
        where = f"{look} {width}x{height}"
        t.expect(f"{where}: the header's controls reachable while a row is ticked", got["controls"], [True] * len(got["controls"]))
        t.expect(f"{where}: the header where it was", got["header"], before["header"])
        order = [got["header"]["bottom"] <= got["search"]["top"], got["search"]["bottom"] <= got["bulk"]["top"],
                 got["bulk"]["bottom"] <= got["row"]["top"]]
        t.expect(f"{where}: header, search bar, bulk bar and rows from the top", order, [True, True, True])
        t.expect(f"{where}: the rows' tops with the bulk bar", got["rows"], before["rows"])
        t.shot(d, f"ticked-{look}-{width}")
        click_at(d, x, y)
        wait_for("the bulk bar gone", lambda: d.js("return document.querySelector('.bulk-bar') === null || null"))
        t.expect(f"{where}: the rows' tops without it", d.js(LIST)["rows"], before["rows"])


def searching(t, d, look):
    for width, height in SIZES:
        resize(d, width, height)
        field = ("const r = document.querySelector('.search-input').getBoundingClientRect();"
                 " const h = document.querySelector('.list-header').getBoundingClientRect();"
                 " const title = document.querySelector('.list-title');"
                 " return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), header: Math.round(h.height),"
                 "  cut: title.scrollWidth > title.clientWidth, ellipsis: getComputedStyle(title).textOverflow };")
        before = d.js(field)
        d.type_into(".search-input", "Layout message\ue007")
        wait_for("the search's title", lambda: d.find(".list-header.searching"))
        wait_for("the search's rows", lambda: d.js(ROWS_READY) or None)
        d.js("document.activeElement.blur()")
        got = d.js(field)
        where = f"{look} {width}x{height}"
        # The clear button comes into the bar and narrows the field; it keeps its line.
        t.expect(f"{where}: the search field's line and the header's height after a search", (got["y"], got["header"]),
                 (before["y"], before["header"]))
        t.expect(f"{where}: the long title cut with an ellipsis", (got["cut"], got["ellipsis"]), (True, "ellipsis"))
        click_at(d, before["x"], before["y"])
        t.expect(f"{where}: a click where the field was lands in it",
                 d.js("return document.activeElement?.classList.contains('search-input')"), True)
        t.shot(d, f"search-{look}-{width}")
        d.click(".search-bar .search-clear")
        wait_for("the folder again", lambda: d.js("return document.querySelector('.list-header.searching') === null || null"))


def composing(t, d, look, files):
    # The file dialog answers with the two files at once (the layout test goes through the real one).
    d.js("const h = window.webkit.messageHandlers.brindlex; const post = h.postMessage.bind(h);"
         " h.postMessage = (m) => m && String(m.cmd).endsWith('dialog|open')"
         "  ? Promise.resolve(JSON.stringify({ ok: true, value: arguments[0] })) : post(m);", files)
    d.click(".compose-btn")
    wait_for("the composer", lambda: d.find(".compose"))
    d.click(".compose .attach-btn")
    wait_for("the chips", lambda: d.js("return document.querySelectorAll('.compose-att-chip').length === 2 || null"))
    d.click(".compose .send-btn")
    wait_for("the error line", lambda: d.find(".compose-error"))
    for width, height in SIZES:
        resize(d, width, height)
        got = d.js(COMPOSER)
        where = f"{look} {width}x{height}"
        parts = got["chips"] + got["error"] + [got["footer"]]
        t.expect(f"{where}: chips, error and footer in view", [p["shown"] for p in parts], [True] * 4)
        t.expect(f"{where}: the chips above the error line, the error line above the footer",
                 [max(c["bottom"] for c in got["chips"]) <= got["error"][0]["top"], got["error"][0]["bottom"] <= got["footer"]["top"]],
                 [True, True])
        t.shot(d, f"compose-error-{look}-{width}")
    d.js("document.querySelector('.compose .modal-header .icon-btn').click()")
    wait_for("the composer closed", lambda: d.js("return document.querySelector('.compose') === null || null"))


def drafting(t, d, look, status, user):
    d.click(".mcp-nav-btn")
    wait_for("the assistant panel", lambda: d.find(".mcp-panel"))
    mcp_call(status, "create_draft", {"to": f"{user}@example.test", "subject": "From the assistant", "body": "A draft."})
    wait_for("the assistant's draft", lambda: d.find(".compose"))
    for width, height in SIZES:
        resize(d, width, height)
        top = d.js(HIT + "return [...document.querySelectorAll('.compose .modal-header .icon-btn, .compose #compose-to,"
                   " .compose .send-btn')].map(hit).concat([document.querySelector('.mcp-panel') !== null])")
        t.expect(f"{look} {width}x{height}: the composer's close, To and Send on top, the panel open beneath", top,
                 [True, True, True, True])
        t.shot(d, f"draft-over-panel-{look}-{width}")
    d.js("document.querySelector('.compose .modal-header .icon-btn').click()")
    wait_for("the composer closed", lambda: d.js("return document.querySelector('.compose') === null || null"))


def approving(t, d, look, status, user):
    """A click on Approve, then a second one where the first went as soon as the send has answered."""
    for width, height in SIZES:
        resize(d, width, height)
        tag = f"{look}-{width}-{uuid.uuid4().hex[:6]}"
        for n in (1, 2):
            mcp_call(status, "request_send", {"to": f"reader-{user}@example.test", "subject": f"Card {n} {tag}", "body": "Hello."})
        wait_for("the two cards", lambda: d.js(f"return document.body.textContent.includes('Card 2 {tag}') || null"))
        d.js("document.querySelector('.mcp-panel .pending-item').scrollIntoView({ block: 'center' })")
        d.painted()
        before = d.js(CARDS)
        first, second = before["cards"][0], before["cards"][1]
        x, y = d.js("const r = document.querySelector('.mcp-panel .pending-item .approve').getBoundingClientRect();"
                    " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
        sends = len([a for a in value(d, "get_activity_log") if a["tool"] == "approve_send"])
        click_at(d, x, y)
        # As soon as the send has answered: the card marked decided, or (as before) gone.
        d.run_async("const done = arguments[arguments.length - 1]; const first = arguments[0];"
                    " const answered = () => { const c = document.querySelector('.mcp-panel .pending-item');"
                    "  return !c || c.classList.contains('decided') || c.querySelector('.pending-subject').textContent !== first; };"
                    " const wait = () => (answered() ? done(true) : setTimeout(wait, 10)); wait();", first["subject"])
        held = d.js(CARDS)
        click_at(d, x, y)
        where = f"{look} {width}x{height}"
        t.expect(f"{where}: the decided card where it was", [(c["subject"], c["top"], c["decided"]) for c in held["cards"][:2]],
                 [(first["subject"], first["top"], True), (second["subject"], second["top"], False)])
        t.shot(d, f"decided-{look}-{width}")
        wait_for("the card gone", lambda: d.js(CARDS)["cards"][0]["subject"] != first["subject"] or None)
        after = d.js(CARDS)
        t.expect(f"{where}: the list closed up, the focus on the card below",
                 (after["cards"][0]["subject"], after["cards"][0]["top"] < second["top"], after["focus"]),
                 (second["subject"], True, second["subject"]))
        time.sleep(0.5)
        log = value(d, "get_activity_log")
        t.expect(f"{where}: approvals sent", len([a for a in log if a["tool"] == "approve_send"]) - sends, 1)
        queued = [p["draft"]["subject"] for p in value(d, "list_pending_actions")]
        t.expect(f"{where}: the first card's send gone, the second's still queued",
                 (first["subject"] in queued, second["subject"] in queued), (False, True))
    d.click(".mcp-panel .mcp-header .icon-btn")


def small(t):
    env = t.env
    t.spawn(["openbox", "--sm-disable"], stdout=t.log, stderr=t.log)
    wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env).stdout)
    user = f"small-{uuid.uuid4().hex[:8]}"
    tmp = t.temp_dir("bx-small-mail-")
    seed(user, "INBOX", write_messages(tmp, 1, 8, "Layout message with a subject long enough to be cut") + letters(tmp, user))
    files = []
    for name in ("agenda-for-the-spring-meeting.pdf", "budget-2027-draft.xlsx"):
        files.append(os.path.join(tmp, name))
        with open(files[-1], "w") as f:
            f.write(name)
    account = test_account(f"{user}@example.test", user, smtp_port=int(os.environ["BRINDLEX_TEST_SMTP_PORT"]))
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    value(d, "set_account_secret", {"accountId": account["id"], "password": os.environ["BRINDLEX_TEST_IMAP_PASS"]})
    status = value(d, "mcp_start", {})
    for look in LOOKS:
        theme, locale = look
        d.js("localStorage.setItem('brindlex.accounts', arguments[0]); localStorage.setItem('brindlex.theme', arguments[1]);"
             " localStorage.setItem('brindlex-locale', arguments[2]); location.reload();", json.dumps([account]), theme, locale)
        wait_for("the inbox rows", lambda: d.js(ROWS_READY) >= 6 or None)
        name = f"{theme}-{locale}"
        reading(t, d, name)
        ticking(t, d, name)
        searching(t, d, name)
        composing(t, d, name, files)
        drafting(t, d, name, status, user)
        approving(t, d, name, status, user)


if __name__ == "__main__":
    sys.exit(run_window_test("small window", small, prefix="small-window", needs_servers=True,
                             tools=("WebKitWebDriver", "openbox", "xdotool", "xprop"), env={"GTK_USE_PORTAL": "0"}))
