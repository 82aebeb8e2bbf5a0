#!/usr/bin/env python3
"""Window test of writing mail in the real brindlex window (WebKitWebDriver, Xvfb) against the test
Dovecot and SMTP server: the editable body with formatting (sent as HTML with its plain text), one send
undone within five seconds, and a close of the window while a send waits out its delay, which sends
it before the window goes."""
import argparse
import email
import email.policy
import imaplib
import os
import shutil
import ssl
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mailbox_road import SKIP, find, js, screenshot, type_into  # noqa: E402
from window_smoke import start_session, stop_driver, wait_for  # noqa: E402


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


def click(d, css):
    d.s("POST", f"/element/{find(d, css)}/click", {})


def keys(d, css, text):
    d.s("POST", f"/element/{find(d, css)}/value", {"text": text})


def compose(d, to, subject):
    click(d, ".compose-btn")
    wait_for("the composer", lambda: find(d, ".compose"))
    type_into(d, "#compose-to", to)
    type_into(d, "#compose-subject", subject)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    if os.environ.get("BRINDLEX_TEST_SERVERS") != "1" or not shutil.which("WebKitWebDriver"):
        print("skipped: needs the test servers (scripts/test) and WebKitWebDriver")
        return SKIP
    os.makedirs(opts.artifacts, exist_ok=True)
    run = uuid.uuid4().hex[:8]
    writer, reader = f"wwriter-{run}", f"wreader-{run}"

    home = tempfile.mkdtemp(prefix="bx-compose-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = open(os.path.join(opts.artifacts, "compose-window.log"), "w")
    failures = []
    driver_proc = None
    try:
        driver_proc, d = start_session(opts.app, env, log)
        wait_for("the account setup", lambda: find(d, ".setup"))
        type_into(d, 'input[name="email"]', f"{writer}@example.test")
        click(d, ".advanced-toggle")
        type_into(d, 'input[name="imap_host"]', "127.0.0.1")
        type_into(d, 'input[name="imap_port"]', os.environ["BRINDLEX_TEST_IMAP_PORT"])
        type_into(d, 'input[name="smtp_host"]', "127.0.0.1")
        type_into(d, 'input[name="smtp_port"]', os.environ["BRINDLEX_TEST_SMTP_PORT"])
        type_into(d, 'input[name="password"]', os.environ["BRINDLEX_TEST_IMAP_PASS"])
        click(d, ".save-btn")
        wait_for("the main view", lambda: js(d, "return document.querySelector('.app')?.dataset.view === 'main' || null"))

        # Formatting in the editable body: plain text and markup both go out.
        formatted = f"Formatted {run}"
        compose(d, f"{reader}@example.test", formatted)
        keys(d, ".compose-editor", "Plain line")
        click(d, ".tool-bold")
        keys(d, ".compose-editor", " strong")
        markup = js(d, "return document.querySelector('.compose-editor').innerHTML")
        if "<b>" not in markup:
            failures.append(f"bold made no <b>: {markup!r}")
        screenshot(d, env, os.path.join(opts.artifacts, "compose-window.png"))
        click(d, ".send-btn")
        wait_for("the undo toast", lambda: find(d, ".undo-toast"))
        got = arrived(reader, formatted)
        if len(got) != 1:
            failures.append(f"the formatted message arrived {len(got)} times")
        else:
            msg = got[0]
            plain = msg.get_body(("plain",))
            html = msg.get_body(("html",))
            if plain is None or plain.get_content().strip() != "Plain line strong":
                failures.append(f"text part {plain and plain.get_content()!r}")
            if html is None or "<b>" not in html.get_content():
                failures.append(f"html part {html and html.get_content()!r}")

        # Undo within the delay: nothing goes out, the composer comes back.
        undone = f"Undone {run}"
        compose(d, f"{reader}@example.test", undone)
        keys(d, ".compose-editor", "never sent")
        click(d, ".send-btn")
        click(d, ".undo-toast button")
        back = wait_for("the composer again", lambda: js(d, "return document.querySelector('#compose-subject')?.value || null"))
        if back != undone:
            failures.append(f"the reopened subject {back!r}")
        click(d, ".compose .icon-btn")
        time.sleep(7)
        if inbox(reader, undone):
            failures.append("the undone message was sent")

        # Closing the window while a send waits: it goes out at once, then the window closes.
        closing = f"Closing {run}"
        compose(d, f"{reader}@example.test", closing)
        keys(d, ".compose-editor", "sent on close")
        click(d, ".send-btn")
        wait_for("the undo toast", lambda: find(d, ".undo-toast"))
        time.sleep(0.5)  # the page asks the shell to hold a close
        try:
            d.run_async("const done = arguments[arguments.length - 1];"
                        "window.webkit.messageHandlers.brindlex.postMessage("
                        "{ cmd: 'plugin:window|close', args: {} }); setTimeout(() => done(true), 100);")
        except RuntimeError:
            pass
        got = arrived(reader, closing, wait_s=15)
        if len(got) != 1:
            failures.append(f"the message waiting at close arrived {len(got)} times")

        def window_gone():
            try:
                d.s("GET", "/url")
                return None
            except RuntimeError:
                return True
        wait_for("the window to close", window_gone)
    except AssertionError as e:
        failures.append(str(e))
    finally:
        stop_driver(driver_proc)
        log.close()
        shutil.rmtree(home, ignore_errors=True)

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("compose window:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
