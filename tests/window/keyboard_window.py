#!/usr/bin/env python3
"""Window test of the keyboard alone in the real brindlex window (WebKitWebDriver, Xvfb) against the
test Dovecot: a long plain-text letter and an HTML one are each one Tab stop after the message's
actions, End scrolls the letter and Shift+Tab leaves it; the assistant panel and the filter
rules take the focus, hold Tab inside and give the focus back to the control that opened them."""
import os
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, seed, set_up_account, wait_for, write_message  # noqa: E402

# WebDriver's key codes.
TAB, SHIFT, ENTER, END = "\ue004", "\ue008", "\ue007", "\ue010"

FOCUS = ("const a = document.activeElement;"
         "return a && a !== document.body ? {cls: String(a.className), tag: a.tagName,"
         " label: a.getAttribute('aria-label'), text: (a.textContent || '').slice(0, 40),"
         " dialog: !!a.closest('[role=dialog]')} : null;")
MATCHES = "const a = document.activeElement; return !!a && a.matches(arguments[0]) && (a.textContent || '').includes(arguments[1]);"


def press(d, key, shift=False):
    keys = ([{"type": "keyDown", "value": SHIFT}] if shift else []) + [
        {"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}] + (
        [{"type": "keyUp", "value": SHIFT}] if shift else [])
    d.s("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    d.s("DELETE", "/actions")


def tab_to(t, d, css, text="", back=False, most=120):
    for _ in range(most):
        if d.js(MATCHES, css, text):
            return True
        press(d, TAB, shift=back)
    t.fail(f"{css} {text} not reached with Tab; the focus is on {d.js(FOCUS)}")
    return False


def open_letter(t, d, subject):
    if tab_to(t, d, ".msg-row", subject):
        press(d, ENTER)
        wait_for(f"the letter {subject}",
                 lambda: d.js("return document.querySelector('.mv-subject')?.textContent === arguments[0] || null", subject))


def keyboard(t):
    run = uuid.uuid4().hex[:8]
    user = f"wkeys-{run}"
    tmp = tempfile.mkdtemp(prefix="bx-keys-")
    long_text = "\r\n".join(f"Line {i + 1} of the long letter" for i in range(200))
    date = "Tue, 15 Dec 2026 10:00:00 +0000"
    seed(user, "INBOX", [
        write_message(os.path.join(tmp, "long.eml"), "Alice <alice@example.test>", f"{user}@example.test",
                      "Long letter", date, f"<long-{run}@example.test>", long_text),
        write_message(os.path.join(tmp, "html.eml"), "Alice <alice@example.test>", f"{user}@example.test",
                      "HTML note", date, f"<html-{run}@example.test>", "<p>A note without a link.</p>",
                      content_type="text/html; charset=utf-8"),
    ])
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    set_up_account(d, user, os.environ["BRINDLEX_TEST_IMAP_PORT"], os.environ["BRINDLEX_TEST_SMTP_PORT"])
    wait_for("the rows", lambda: d.js("return document.querySelectorAll('.msg-row').length >= 2 || null"))
    # The form is gone: the focus is in the message list.
    wait_for("the focus in the list", lambda: d.js("return document.activeElement?.closest('.message-list') ? true : null"))

    # Both letters are frames of an empty sandbox: the page cannot look inside, the picture shows
    # whether the keys scrolled it.
    for subject in ("Long letter", "HTML note"):
        open_letter(t, d, subject)
        wait_for("the message frame", lambda: d.find("iframe.mv-iframe"))
        d.painted()
        tab_to(t, d, ".mv-action-danger")
        press(d, TAB)
        t.expect(f"{subject}: the frame is the stop after Delete", d.js(MATCHES, "iframe.mv-iframe", ""), True)
        if subject == "Long letter":
            frame = d.find("iframe.mv-iframe")
            top = d.s("GET", f"/element/{frame}/screenshot")
            press(d, END)
            time.sleep(0.3)
            d.painted()
            end = d.s("GET", f"/element/{frame}/screenshot")
            if top == end:
                t.fail("End did not scroll the letter")
            t.shot(d, "-letter")
        press(d, TAB, shift=True)
        t.expect(f"{subject}: Shift+Tab out of the frame", d.js(MATCHES, ".mv-action-danger", ""), True)

    for opener, text, box in ((".mcp-nav-btn", "", ".mcp-panel"), (".theme-toggle", "Filters", ".filters-dialog")):
        if not tab_to(t, d, opener, text, back=True):
            continue
        press(d, ENTER)
        wait_for(f"{box} with the focus", lambda: d.js(f"return document.activeElement?.closest('{box}') ? true : null"))
        for i in range(40):
            press(d, TAB, shift=i >= 30)
            f = d.js(FOCUS)
            if not (f and f["dialog"]):
                t.fail(f"{box}: Tab {i + 1} left the dialog for {f}")
                break
        t.shot(d, f"-{box[1:]}")
        tab_to(t, d, f"{box} [aria-label=Close]")
        press(d, ENTER)
        wait_for(f"{box} closed", lambda: d.js(f"return document.querySelector('{box}') ? null : true"))
        time.sleep(0.2)
        t.expect(f"{box}: the focus back on its opener", d.js(MATCHES, opener, text), True)


sys.exit(run_window_test("keyboard_window", keyboard, prefix="keyboard", needs_servers=True))
