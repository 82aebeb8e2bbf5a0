#!/usr/bin/env python3
"""Window test of the themes in the real brindlex window (WebKitWebDriver, Xvfb): an account set up
against the test Dovecot, the light theme, the switch to dark and compact, both kept by the next
start; the tick boxes and menus in the colours of each theme; a screenshot of each theme."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, seed, set_up_account, wait_for, write_messages  # noqa: E402

LOOK = ("return [document.documentElement.getAttribute('data-theme'), document.querySelector('.app')?.className,"
        " getComputedStyle(document.body).backgroundColor,"
        " getComputedStyle(document.querySelector('.message-list')).backgroundColor,"
        " getComputedStyle(document.querySelector('.msg-row')).paddingTop];")
# The controls' own colours, beside the list's background: a tick box (one row ticked, one not) and a menu.
CONTROLS = ("const list = getComputedStyle(document.querySelector('.message-list')).backgroundColor;"
            " const boxes = [...document.querySelectorAll('.msg-check')];"
            " const look = (el) => { const s = getComputedStyle(el); return [s.backgroundColor, s.borderTopColor]; };"
            " return { list, unticked: look(boxes.find((b) => !b.checked)), ticked: look(boxes.find((b) => b.checked)),"
            " menu: getComputedStyle(document.querySelector('.sort-select')).backgroundColor };")
ROWS_READY = "return document.querySelectorAll('.message-list[data-state=\"idle\"] .msg-row').length;"


def small_shot(t, d, suffix):
    """A picture at the smallest window, which then goes back to 1200x800."""
    for width, height in ((940, 600), (1200, 800)):
        d.s("POST", "/window/rect", {"width": width, "height": height})
        wait_for(f"the window at {width}x{height}",
                 lambda: d.js("return innerWidth === arguments[0] && innerHeight === arguments[1] || null", width, height))
        if width == 940:
            time.sleep(0.5)  # the X screen lags the page's paint after a resize
            t.shot(d, suffix)


def controls(t, d, theme, want):
    """The controls' colours once their short transitions have ended."""
    try:
        wait_for(f"the {theme} controls", lambda: d.js(CONTROLS), until=lambda v: v == want)
    except AssertionError as e:
        t.fail(str(e))


def themes(t):
    user = f"theme-{int(time.time() * 1000):x}@example.org"
    seed(user, "INBOX", write_messages(t.temp_dir("bx-theme-mail-"), 1, 8, "Theme message"))
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    set_up_account(d, user, os.environ["BRINDLEX_TEST_IMAP_PORT"], 2525)
    wait_for("the inbox rows", lambda: d.js(ROWS_READY) == 8 or None)
    d.click(".msg-row")
    wait_for("the open message", lambda: d.js("return document.querySelector('.mv-header') !== null;") or None)

    look = d.js(LOOK)
    if look != ["light", "app comfortable", "rgb(246, 248, 252)", "rgb(255, 255, 255)", "12px"]:
        t.fail(f"light look {look!r}")
    # One row ticked, so the pictures show both kinds of tick box.
    d.js("document.querySelectorAll('.msg-check')[1].click()")
    wait_for("the bulk bar", lambda: d.find(".bulk-bar"))
    controls(t, d, "light", {
        "list": "rgb(255, 255, 255)", "unticked": ["rgb(255, 255, 255)", "rgb(107, 114, 128)"],
        "ticked": ["rgb(37, 99, 235)", "rgb(37, 99, 235)"], "menu": "rgb(255, 255, 255)"})
    t.shot(d, "light")
    small_shot(t, d, "light-940")

    toggles = "Array.from(document.querySelectorAll('.theme-toggle'))"
    d.js(f"{toggles}.find((b) => b.textContent.includes('Dark mode')).click(); return true;")
    d.js(f"{toggles}.find((b) => b.textContent.includes('Compact view')).click(); return true;")
    want_dark = ["dark", "app compact", "rgb(15, 20, 28)", "rgb(26, 33, 43)", "6px"]
    wait_for("the dark look", lambda: d.js(LOOK), until=lambda v: v == want_dark)
    # The tick boxes and the menus follow the theme: none is a bright square on the dark list.
    controls(t, d, "dark", {
        "list": "rgb(26, 33, 43)", "unticked": ["rgb(26, 33, 43)", "rgb(148, 163, 184)"],
        "ticked": ["rgb(59, 130, 246)", "rgb(59, 130, 246)"], "menu": "rgb(26, 33, 43)"})
    t.shot(d, "dark")
    small_shot(t, d, "dark-940")

    # The next start keeps both.
    d = t.restart(d)
    wait_for("the inbox rows after the restart", lambda: d.js(ROWS_READY) == 8 or None)
    look = d.js(LOOK)
    if look != want_dark:
        t.fail(f"after the restart {look!r}")
    t.shot(d, "dark-restarted")


if __name__ == "__main__":
    sys.exit(run_window_test("theme window", themes, prefix="theme-window", needs_servers=True))
