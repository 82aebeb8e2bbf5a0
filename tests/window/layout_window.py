#!/usr/bin/env python3
"""Window test of where things stand in the real brindlex window (WebKitWebDriver, Xvfb, openbox)
against the test Dovecot, by positions read from the window: ticking rows moves no row under the
pointer, so a second click lands where the user aimed; the error banner covers no button of the
account form or the composer; a file just attached in a reply is in view at 940x600 and 1200x800.
Pictures of each at both sizes."""
import json
import os
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import free_port, run_window_test, seed, test_account, wait_for, write_message, write_messages  # noqa: E402

SIZES = ((1200, 800), (940, 600))
ROWS_READY = "return document.querySelectorAll('.message-list[data-state=\"idle\"] .msg-row').length"
# The tops of the first rows and the tick box of each, in window pixels.
ROWS = ("return [...document.querySelectorAll('.msg-row-wrap')].slice(0, 3).map((w) => {"
        " const b = w.querySelector('.msg-check').getBoundingClientRect();"
        " return { top: Math.round(w.getBoundingClientRect().top), x: Math.round(b.left + b.width / 2),"
        " y: Math.round(b.top + b.height / 2), checked: w.querySelector('.msg-check').checked }; })")
# Each button of the open dialog that an element of class `over` covers in part or whole.
COVERED = ("const over = document.querySelector(arguments[1]); if (!over) return null;"
           " const o = over.getBoundingClientRect();"
           " const buttons = [...document.querySelectorAll(arguments[0])].filter((b) => b.getClientRects().length);"
           " return { buttons: buttons.length, covered: buttons.filter((b) => { const r = b.getBoundingClientRect();"
           " return r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom; })"
           ".map((b) => b.textContent.trim()) };")
# Whether each chip is wholly inside the composer's box and the window.
CHIPS = ("const f = document.querySelector('.compose').getBoundingClientRect();"
         " return [...document.querySelectorAll('.compose-att-chip')].map((c) => { const r = c.getBoundingClientRect();"
         " return { name: c.textContent.replace('✕', '').replace('📎', '').trim(),"
         " shown: r.height > 0 && r.top >= f.top && r.bottom <= f.bottom && r.bottom <= innerHeight }; })")


def run(cmd, env):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=30)


def click_at(d, x, y):
    """A real pointer click at a point of the window, wherever the page has put things meanwhile."""
    d.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                          "actions": [{"type": "pointerMove", "origin": "viewport", "x": x, "y": y},
                                                      {"type": "pointerDown", "button": 0},
                                                      {"type": "pointerUp", "button": 0}]}]})
    d.s("DELETE", "/actions")


def resize(d, width, height):
    d.s("POST", "/window/rect", {"width": width, "height": height})
    wait_for(f"the window at {width}x{height}",
             lambda: d.js("return innerWidth === arguments[0] && innerHeight === arguments[1] || null", width, height))
    time.sleep(0.5)  # the X screen lags the page's paint after a resize


def letter(tmp, user):
    return write_message(os.path.join(tmp, "letter.eml"), "Alice <alice@example.test>", f"{user}@example.test",
                         "Plans for May", "Tue, 15 Dec 2026 10:00:00 +0900", f"<{uuid.uuid4()}@example.test>",
                         "A line of the letter.\r\n" * 120)


def ticking(t, d):
    """Ticking the first row, then the second where it was: both ticked, and no row moved either way."""
    resize(d, 1200, 800)
    before = d.js(ROWS)
    click_at(d, before[0]["x"], before[0]["y"])
    wait_for("the bulk bar", lambda: d.find(".bulk-bar"))
    t.expect("the rows' tops with the bulk bar", [r["top"] for r in d.js(ROWS)], [r["top"] for r in before])
    click_at(d, before[1]["x"], before[1]["y"])
    t.expect("the rows ticked by two clicks where the boxes were", [r["checked"] for r in d.js(ROWS)], [True, True, False])
    t.expect("the bulk count", d.js("return document.querySelector('.bulk-count')?.textContent"), "2 selected")
    for width, height in SIZES:
        resize(d, width, height)
        t.shot(d, f"ticked-{width}")
    resize(d, 1200, 800)
    for row in before[:2]:
        click_at(d, row["x"], row["y"])
    wait_for("the bulk bar gone", lambda: d.js("return document.querySelector('.bulk-bar') === null || null"))
    t.expect("the rows' tops without the bulk bar", [r["top"] for r in d.js(ROWS)], [r["top"] for r in before])
    t.expect("the rows unticked where they were", [r["checked"] for r in d.js(ROWS)], [False, False, False])


def attaching(t, d, env, tmp, visible):
    """A reply with two files attached at each size: both chips in view at once."""
    d.js("[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes('Plans for May')).click()")
    wait_for("the letter", lambda: d.js("return document.querySelector('.mv-subject')?.textContent === 'Plans for May' || null"))
    files = []
    for name in ("agenda.pdf", "budget.xlsx"):
        files.append(os.path.join(tmp, name))
        with open(files[-1], "w") as f:
            f.write(name)
    for width, height in SIZES:
        resize(d, width, height)
        d.click(".mv-actions .mv-action")  # Reply
        wait_for("the reply", lambda: d.find(".compose"))
        for path in files:
            d.click(".compose .attach-btn")
            wait_for("the file dialog", lambda: visible("^Open File$"))
            wait_for("the file dialog active", lambda: run(["xdotool", "getactivewindow", "getwindowname"], env).stdout.strip() == "Open File" or None)
            time.sleep(0.8)  # the dialog takes the keys once its folder view has filled
            run(["xdotool", "key", "ctrl+l"], env)
            run(["xdotool", "type", "--delay", "20", path], env)
            time.sleep(0.5)  # the location field's completion settles first
            run(["xdotool", "key", "Return"], env)
            try:
                wait_for("the file dialog closed", lambda: not visible("^Open File$"))
            except AssertionError:
                run(["xdotool", "key", "Return"], env)
            try:
                wait_for(f"the chip of {path}", lambda: d.js("return [...document.querySelectorAll('.compose-att-chip')].some((c) => c.title === arguments[0]) || null", path))
            except AssertionError:
                t.screen(f"no-chip-{width}")
                print(d.js("return [...document.querySelectorAll('.compose-att-chip')].map((c) => c.title)"))
                raise
        time.sleep(0.3)
        t.expect(f"the chips in view at {width}x{height}", d.js(CHIPS),
                 [{"name": "agenda.pdf", "shown": True}, {"name": "budget.xlsx", "shown": True}])
        t.shot(d, f"attached-{width}")
        d.js("document.querySelector('.compose .modal-header .icon-btn').click()")
        wait_for("the composer closed", lambda: d.js("return document.querySelector('.compose') === null || null"))


def banner(t, d, broken):
    """An error banner, then the broken account's form with its server fields open, and the composer."""
    d.js("document.querySelector(`.account-block[data-account=\"${arguments[0]}\"] .account-head-main`).click()", broken["email"])
    wait_for("the error banner", lambda: d.find(".global-error"))
    d.js("document.querySelector(`.account-block[data-account=\"${arguments[0]}\"] .account-gear[title=\"Account settings\"]`).click()", broken["email"])
    wait_for("the account form", lambda: d.find(".setup .setup-footer"))
    d.click(".setup .advanced-toggle")
    for width, height in SIZES:
        resize(d, width, height)
        got = d.js(COVERED, ".setup .setup-footer button, .setup-header button", ".global-error")
        if got is None:
            t.fail(f"no error banner at {width}x{height}")
            continue
        if got["buttons"] < 2 or got["covered"]:
            t.fail(f"at {width}x{height} the banner covers {got['covered']!r} of {got['buttons']} buttons")
        t.shot(d, f"form-banner-{width}")
    d.click(".setup-header .icon-btn")  # back to the mail
    wait_for("the main view", lambda: d.find(".app[data-view=\"main\"]"))
    if not d.js("return document.querySelector('.global-error') !== null"):
        d.js("document.querySelector(`.account-block[data-account=\"${arguments[0]}\"] .account-head-main`).click()", broken["email"])
        wait_for("the error banner again", lambda: d.find(".global-error"))
    d.click(".compose-btn")
    wait_for("the composer", lambda: d.find(".compose"))
    for width, height in SIZES:
        resize(d, width, height)
        got = d.js(COVERED, ".compose-footer button, .compose-footer input, .compose .modal-header button", ".global-error")
        if got is None or got["covered"]:
            t.fail(f"at {width}x{height} the banner over the composer: {got!r}")
        t.shot(d, f"compose-banner-{width}")


def layout(t):
    env = t.env
    t.spawn(["openbox", "--sm-disable"], stdout=t.log, stderr=t.log)
    wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env).stdout)

    def visible(name):
        return run(["xdotool", "search", "--onlyvisible", "--name", name], env).stdout.split()

    run_id = uuid.uuid4().hex[:8]
    user = f"layout-{run_id}"
    tmp = t.temp_dir("bx-layout-mail-")
    seed(user, "INBOX", write_messages(tmp, 1, 12, "Layout message") + [letter(tmp, user)])
    account = test_account(f"{user}@example.test", user, smtp_port=int(os.environ["BRINDLEX_TEST_SMTP_PORT"]))
    # A second account whose server is gone: opening it fills the error banner.
    broken = test_account(f"gone-{run_id}@example.test", imap_port=free_port())
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    for a in (account, broken):
        answer = d.post({"cmd": "set_account_secret",
                         "args": {"accountId": a["id"], "password": os.environ["BRINDLEX_TEST_IMAP_PASS"]}})
        if not answer.get("ok"):
            raise AssertionError(f"set_account_secret: {answer}")
    d.js(f"localStorage.setItem('brindlex.accounts', {json.dumps(json.dumps([account, broken]))}); location.reload();")
    wait_for("the inbox rows", lambda: d.js(ROWS_READY) == 13 or None)

    ticking(t, d)
    attaching(t, d, env, tmp, visible)
    banner(t, d, broken)


if __name__ == "__main__":
    sys.exit(run_window_test("layout window", layout, prefix="layout-window", needs_servers=True,
                             tools=("WebKitWebDriver", "openbox", "xdotool", "xprop"), env={"GTK_USE_PORTAL": "0"}))
