#!/usr/bin/env python3
"""Window test of writing mail in the real brindlex window (WebKitWebDriver, Xvfb) against the test
Dovecot and SMTP server: the editable body with formatting (sent as HTML with its plain text), one send
undone within five seconds, and a close of the window while a send waits out its delay, which sends
it before the window goes."""
import email
import email.policy
import imaplib
import os
import ssl
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, set_up_account, wait_for  # noqa: E402


def inbox(user, subject):
    """The messages of a subject in the user's INBOX, as parsed e-mail messages."""
    ctx = ssl.create_default_context(cafile=os.environ["BRINDLEX_TEST_CA"])
    with imaplib.IMAP4_SSL("127.0.0.1", int(os.environ["BRINDLEX_TEST_IMAP_PORT"]), ssl_context=ctx) as m:
        m.login(user, os.environ["BRINDLEX_TEST_IMAP_PASS"])
        m.select("INBOX", readonly=True)
        _, found = m.search(None, "SUBJECT", f'"{subject}"')
        out = []
        for num in found[0].split():
            _, data = m.fetch(num, "(RFC822)")
            out.append(email.message_from_bytes(data[0][1], policy=email.policy.default))
        return out


def arrived(user, subject, wait_s=20):
    end = time.time() + wait_s
    while time.time() < end:
        got = inbox(user, subject)
        if got:
            return got
        time.sleep(0.3)
    return []


def compose(d, to, subject):
    d.click(".compose-btn")
    wait_for("the composer", lambda: d.find(".compose"))
    d.type_into("#compose-to", to)
    d.type_into("#compose-subject", subject)


def writing(t):
    run = uuid.uuid4().hex[:8]
    writer, reader = f"wwriter-{run}", f"wreader-{run}"
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    set_up_account(d, f"{writer}@example.test", os.environ["BRINDLEX_TEST_IMAP_PORT"],
                   os.environ["BRINDLEX_TEST_SMTP_PORT"])
    wait_for("the main view", lambda: d.js("return document.querySelector('.app')?.dataset.view === 'main' || null"))

    # Formatting in the editable body: plain text and markup both go out.
    formatted = f"Formatted {run}"
    compose(d, f"{reader}@example.test", formatted)
    d.keys(".compose-editor", "Plain line")
    d.click(".tool-bold")
    d.keys(".compose-editor", " strong")
    markup = d.js("return document.querySelector('.compose-editor').innerHTML")
    if "<b>" not in markup:
        t.fail(f"bold made no <b>: {markup!r}")
    t.shot(d)
    d.click(".send-btn")
    wait_for("the undo toast", lambda: d.find(".undo-toast"))
    got = arrived(reader, formatted)
    if len(got) != 1:
        t.fail(f"the formatted message arrived {len(got)} times")
    else:
        msg = got[0]
        plain = msg.get_body(("plain",))
        html = msg.get_body(("html",))
        if plain is None or plain.get_content().strip() != "Plain line strong":
            t.fail(f"text part {plain and plain.get_content()!r}")
        if html is None or "<b>" not in html.get_content():
            t.fail(f"html part {html and html.get_content()!r}")

    # Undo within the delay: nothing goes out, the composer comes back.
    undone = f"Undone {run}"
    compose(d, f"{reader}@example.test", undone)
    d.keys(".compose-editor", "never sent")
    d.click(".send-btn")
    d.click(".undo-toast button")
    back = wait_for("the composer again", lambda: d.js("return document.querySelector('#compose-subject')?.value || null"))
    if back != undone:
        t.fail(f"the reopened subject {back!r}")
    d.click(".compose .icon-btn")
    time.sleep(7)
    if inbox(reader, undone):
        t.fail("the undone message was sent")

    # Closing the window while a send waits: it goes out at once, then the window closes.
    closing = f"Closing {run}"
    compose(d, f"{reader}@example.test", closing)
    d.keys(".compose-editor", "sent on close")
    d.click(".send-btn")
    wait_for("the undo toast", lambda: d.find(".undo-toast"))
    time.sleep(0.5)  # the page asks the shell to hold a close
    d.close_window(settle_ms=100)
    got = arrived(reader, closing, wait_s=15)
    if len(got) != 1:
        t.fail(f"the message waiting at close arrived {len(got)} times")

    def window_gone():
        try:
            d.s("GET", "/url")
            return None
        except RuntimeError:
            return True
    wait_for("the window to close", window_gone)


if __name__ == "__main__":
    sys.exit(run_window_test("compose window", writing, prefix="compose-window", needs_servers=True))
