#!/usr/bin/env python3
"""Window test of what the composer keeps in the real brindlex window (WebKitWebDriver, Xvfb) against
the test Dovecot and SMTP server: a reply whose quote has empty lines reads back from the editor as it
went in, comes back unchanged after each Undo, and arrives with exactly that text, an id of its own
and the letter's id in In-Reply-To and References, each a msg-id as Python's email package reads it;
an empty schedule field reads as empty; pictures of the composer at both window sizes."""
import email
import email.errors
import email.policy
from email import _header_value_parser as header_parser
import imaplib
import os
import ssl
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, seed, store_account, test_account, wait_for, write_message  # noqa: E402

SIGNATURE = "Ann Example\n\nACME Ltd"
LETTER_TEXT = "First line\n\nThird line, after an empty one\n\n\nLast line"
EDITOR_TEXT = "return document.querySelector('.compose-editor')?.innerText ?? null"


def letter(tmp, user, subject, msg_id):
    return write_message(os.path.join(tmp, "letter.eml"), "Alice Example <alice@example.test>", f"{user}@example.test",
                         subject, "Tue, 15 Dec 2026 10:00:00 +0900", msg_id, LETTER_TEXT.replace("\n", "\r\n") + "\r\n")


def one_msg_id(value):
    """The one msg-id (RFC 5322 3.6.4) a header value holds as Python's email package reads it; None
    when the value is not exactly one."""
    try:
        token = header_parser.parse_message_id(str(value or ""))
    except (IndexError, email.errors.HeaderParseError):
        return None
    if token.all_defects or [part.token_type for part in token] != ["msg-id"]:
        return None
    return str(token).strip()


def arrived(user, subject, wait_s=20):
    ctx = ssl.create_default_context(cafile=os.environ["BRINDLEX_TEST_CA"])
    end = time.time() + wait_s
    while time.time() < end:
        with imaplib.IMAP4_SSL("127.0.0.1", int(os.environ["BRINDLEX_TEST_IMAP_PORT"]), ssl_context=ctx) as m:
            m.login(user, os.environ["BRINDLEX_TEST_IMAP_PASS"])
            m.select("INBOX", readonly=True)
            _, found = m.search(None, "SUBJECT", f'"{subject}"')
            nums = found[0].split()
            if nums:
                _, data = m.fetch(nums[-1], "(RFC822)")
                return email.message_from_bytes(data[0][1], policy=email.policy.default)
        time.sleep(0.3)
    return None


def keeping(t):
    run = uuid.uuid4().hex[:8]
    user = f"look-{run}"
    subject = f"Round trip {run}"
    letter_id = f"<{uuid.uuid4()}@example.test>"
    seed(user, "INBOX", [letter(t.temp_dir("bx-look-mail-"), user, subject, letter_id)])
    # Stored as the form stores it, with a signature that has an empty line of its own.
    account = test_account(f"{user}@example.test", user, smtp_port=int(os.environ["BRINDLEX_TEST_SMTP_PORT"]),
                           display_name="Ann Example", signature=SIGNATURE)
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    store_account(d, account)
    wait_for("the letter", lambda: d.js("return [...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0]))?.dataset.uid ?? null", subject))
    d.js("[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0])).click()", subject)
    wait_for("the open letter", lambda: d.js("return document.querySelector('.mv-subject')?.textContent === arguments[0] || null", subject))
    t.shot(d, "reading")
    d.click(".mv-actions .mv-action")  # Reply
    body = wait_for("the reply's body", lambda: d.js(EDITOR_TEXT))
    # The core gives the text with the message's own line ends; the quote keeps them.
    quote = "\n".join(f"> {line}" for line in (LETTER_TEXT + "\n").split("\n"))
    flat = body.replace("\r\n", "\n")
    if not (flat.startswith(f"\n\n{SIGNATURE}\n\n----- On ") and flat.endswith(" wrote: -----\n" + quote)):
        t.fail(f"the reply's body as the editor gives it back: {body!r}")
    d.type_into("#compose-to", f"{user}@example.test")

    # The empty schedule field shows no date or time of its own.
    shown = d.js("const i = document.querySelector('.schedule-input');"
                 "return { value: i.value, empty: i.matches('[data-empty]'), send: document.querySelector('.send-btn').textContent }")
    t.expect("the empty schedule field", shown, {"value": "", "empty": True, "send": "Send"})
    t.shot(d, "compose")

    for _ in range(3):
        d.click(".send-btn")
        wait_for("the undo toast", lambda: d.find(".undo-toast"))
        d.click(".undo-toast button")
        wait_for("the composer again", lambda: d.find(".compose"))
        t.expect("the body after Undo", d.js(EDITOR_TEXT), body)
    d.click(".send-btn")
    got = arrived(user, f"Re: {subject}")
    if got is None:
        t.fail("the reply did not arrive")
    else:
        text = got.get_body(("plain",)).get_content().replace("\r\n", "\n")
        t.expect("the text that arrived", text.rstrip("\n"), flat.rstrip("\n"))
        # Threaded by other programs: an id of its own on the sender's domain, the letter's id as the parent.
        own = one_msg_id(got["Message-ID"])
        if own is None or not own.endswith("@example.test>") or own == letter_id:
            t.fail(f"the reply's Message-ID {got['Message-ID']!r}")
        for name in ("In-Reply-To", "References"):
            t.expect(f"the reply's {name} as a msg-id", one_msg_id(got[name]), letter_id)

    # The composer at the smallest window: Send and Save draft within the box.
    d.s("POST", "/window/rect", {"width": 940, "height": 600})
    d.click(".compose-btn")
    wait_for("the composer", lambda: d.find(".compose"))
    d.click(".cc-toggle")
    d.click(".cc-toggle")
    wait_for("the Cc and Bcc rows", lambda: d.js("return document.querySelector('#compose-cc') && document.querySelector('#compose-bcc') ? true : null"))
    reach = d.js("const f = document.querySelector('.compose').getBoundingClientRect();"
                 "return [...document.querySelectorAll('.compose .send-btn, .compose .attach-btn')]"
                 ".every((b) => { const r = b.getBoundingClientRect(); return r.top >= f.top && r.bottom <= f.bottom && r.bottom <= innerHeight; })")
    t.expect("Send and Save draft in the box at 940x600", reach, True)
    time.sleep(0.5)  # the X screen lags the page's paint after a resize
    t.shot(d, "compose-940")


if __name__ == "__main__":
    sys.exit(run_window_test("look window", keeping, prefix="look-window", needs_servers=True))
