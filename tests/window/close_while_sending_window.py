#!/usr/bin/env python3
"""Window test of closing the real brindlex window while a send is under way, against the test Dovecot
and a submission server of the test's own that holds its greeting back: a composer send past its undo
delay and a scheduled send each reach the server once and the window goes only after the server's
answer; a server that refuses the message leaves the window open with the draft back and the error;
a close with nothing under way closes at once."""
import json
import os
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slow_smtp import SlowSmtp  # noqa: E402
from window_driver import run_window_test, set_up_account, wait_for, window_gone  # noqa: E402

GREETING_DELAY_S = 6
CLOSE_INTO_WAIT_S = 2


def compose_and_send(d, to, subject):
    d.click(".compose-btn")
    wait_for("the composer", lambda: d.find(".compose"))
    d.type_into("#compose-to", to)
    d.type_into("#compose-subject", subject)
    d.keys(".compose-editor", f"body of {subject}")
    d.click(".send-btn")
    wait_for("the undo toast", lambda: d.find(".undo-toast"))


def close_during_greeting(t, d, server, connections_before, what):
    """Closes the window 2 s into the server's held greeting; the window must stay, showing that it is
    sending, until the server has answered the final dot."""
    wait_for(f"the {what} to connect", lambda: len(server.connected_at) > connections_before or None)
    time.sleep(max(0.0, server.connected_at[-1] + CLOSE_INTO_WAIT_S - time.monotonic()))
    d.close_window(settle_ms=100)
    time.sleep(1)
    if window_gone(d):
        t.fail(f"{what}: the window went before the server answered")
        return
    if not d.js("return document.querySelector('.closing-toast')?.textContent || null"):
        t.fail(f"{what}: the closing window does not show that it is sending")
    t.shot(d, what.replace(" ", "-"))
    wait_for(f"the window to close after the {what}", lambda: window_gone(d))
    gone_at = time.monotonic()
    if not server.answered_at or server.answered_at[-1] > gone_at:
        t.fail(f"{what}: the window went before the server's answer")


def closing(t):
    server = SlowSmtp(greeting_delay_s=GREETING_DELAY_S)
    t.cleanups.append(server.stop)
    run = uuid.uuid4().hex[:8]
    user = f"closer-{run}@example.test"
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    set_up_account(d, user, os.environ["BRINDLEX_TEST_IMAP_PORT"], server.port)
    wait_for("the main view", lambda: d.js("return document.querySelector('.app')?.dataset.view === 'main' || null"))

    # A close with nothing under way closes at once.
    started = time.monotonic()
    d.close_window(settle_ms=100)
    wait_for("the idle window to close", lambda: window_gone(d))
    if time.monotonic() - started > 5:
        t.fail(f"the idle window took {time.monotonic() - started:.1f} s to close")

    # A composer send past its undo delay, still waiting for the server's greeting.
    d = t.start()
    wait_for("the main view", lambda: d.js("return document.querySelector('.app')?.dataset.view === 'main' || null"))
    composed = f"Composed {run}"
    before = len(server.connected_at)
    compose_and_send(d, "someone@example.test", composed)
    close_during_greeting(t, d, server, before, "composer send")
    t.expect("the composer send taken by the server", server.taken(composed), 1)

    # A scheduled send that fell due.
    d = t.start()
    wait_for("the main view", lambda: d.js("return document.querySelector('.app')?.dataset.view === 'main' || null"))
    scheduled = f"Scheduled {run}"
    account_id = d.js("return JSON.parse(localStorage.getItem('brindlex.accounts'))[0].id")
    entry = {"id": str(uuid.uuid4()), "accountId": account_id, "at": int(time.time() * 1000) - 1000,
             "draft": {"to": "someone@example.test", "subject": scheduled, "body": f"body of {scheduled}"}}
    d.js(f"localStorage.setItem('brindlex.scheduled', {json.dumps(json.dumps([entry]))})")
    before = len(server.connected_at)
    close_during_greeting(t, d, server, before, "scheduled send")
    t.expect("the scheduled send taken by the server", server.taken(scheduled), 1)

    # A server that refuses the message: the window stays open with the draft back and the error.
    d = t.start()
    wait_for("the main view", lambda: d.js("return document.querySelector('.app')?.dataset.view === 'main' || null"))
    server.refuse = True
    refused = f"Refused {run}"
    before = len(server.connected_at)
    compose_and_send(d, "someone@example.test", refused)
    wait_for("the refused send to connect", lambda: len(server.connected_at) > before or None)
    d.close_window(settle_ms=100)
    back = wait_for("the draft back in the composer",
                    lambda: d.js("return document.querySelector('#compose-subject')?.value || null"))
    t.expect("the subject given back", back, refused)
    error = d.js("return document.querySelector('.global-error')?.textContent || null")
    if not error or "451" not in error:
        t.fail(f"the banner after the refusal: {error!r}")
    time.sleep(1)
    if window_gone(d):
        t.fail("the window closed although the send failed")
    t.shot(d, "refused")


if __name__ == "__main__":
    sys.exit(run_window_test("close while sending window", closing, prefix="close-while-sending",
                             needs_servers=True))
