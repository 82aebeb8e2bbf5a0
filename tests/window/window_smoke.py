#!/usr/bin/env python3
"""Window test: starts the real brindlex window through WebKitWebDriver (run under xvfb-run) and
checks that the page rendered, that commands and events cross the real bridge, and the window's
size; saves a screenshot of the X screen."""
import base64
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import POST, run_window_test, wait_for  # noqa: E402


# The bridge cases shared with the bridge host's test: the window must answer each byte for byte alike.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "bridge_cases.json"),
          encoding="utf-8") as f:
    BRIDGE_CASES = json.load(f)


# Each case's message is posted as the page would and the envelope's text compared unparsed. Cases
# with a raw byte payload run against the bridge host only: WebKit hands a posted typed array to the
# shell as a plain object (see the round trip below).
def envelope_text(answer):
    return json.dumps(answer, separators=(",", ":"), ensure_ascii=False)


# The window's own operations, which the bridge host does not have.
ROUND_TRIPS = [
    ({"cmd": "plugin:window|set_title", "args": {"title": "x"}},
     {"ok": False, "error": "window|set_title not allowed on window main"}),
    ({"cmd": "plugin:opener|open_url", "args": {"url": "file:///etc/passwd"}},
     {"ok": False, "error": "the address is not allowed to be opened"}),
    ({"cmd": "plugin:window|is_maximized", "args": {}}, {"ok": True, "value": False}),
    ({"cmd": "plugin:window|is_maximized"}, {"ok": True, "value": False}),
    ({"cmd": "plugin:nope"}, {"ok": False, "error": "Command plugin:nope not found"}),
]

# A typed array crosses as a plain object: its keys are not the command's keys.
TYPED_ARRAY = POST % "{ cmd: 'reject_action', args: new Uint8Array([1]) }"

# What the page relies on from its origin: a secure context with local storage.
PAGE_FACTS = """
localStorage.setItem('brindlex.smoke', 'kept');
return { secure: window.isSecureContext, uuid: typeof crypto.randomUUID === 'function',
         storage: localStorage.getItem('brindlex.smoke'), origin: location.origin };
"""

# alert returns at once (its message dialog stays open).
DIALOGS = """
const a = window.alert('Hello from the page');
return { alert: a === undefined };
"""

# reject_action answers null and emits "mcp:pending-changed": the event reaches the page for each
# handler registered through the shell's listen (the page's own and this one's), with their ids.
EVENT_ROUND_TRIP = """
const done = arguments[arguments.length - 1];
const post = (cmd, args) => window.webkit.messageHandlers.brindlex.postMessage({ cmd, args }).then((r) => JSON.parse(r));
const seen = [];
let answer;
const finish = () => { if (answer !== undefined && seen.length) done({ answer, seen }); };
const page = window.__brindlex_event;
window.__brindlex_event = (event, payload, ids) => {
  if (ids.includes(900001)) { seen.push([event, payload]); finish(); }
  if (page) page(event, payload, ids);
};
post('plugin:event|listen', { event: 'mcp:pending-changed', target: { kind: 'Any' }, handler: 900001 })
  .then((listened) => {
    if (!listened.ok) return done({ listened });
    post('reject_action', { id: 'nope' }).then((r) => { answer = r; finish(); });
  });
"""


def smoke(t):
    d = t.start()
    title = d.s("GET", f"/element/{wait_for('the title bar', lambda: d.find('#root .titlebar-title'))}/text")
    if title != "Brindlex":
        t.fail(f"title bar shows {title!r}")
    if d.s("GET", "/title") != "Brindlex":
        t.fail(f"document title {d.s('GET', '/title')!r}")

    # Without a stored account the page opens the account setup.
    wait_for("the account setup", lambda: d.element("#root .setup"))

    for case in (c for c in BRIDGE_CASES if "bytes" not in c):
        got = d.post_text(case["message"])
        if got != envelope_text(case["answer"]):
            t.fail(f"bridge case {case['message']!r} {case.get('bytes')!r}: answered {got!r}, "
                   f"expected {envelope_text(case['answer'])!r}")

    got = d.run_async(TYPED_ARRAY)
    if got != {"ok": False, "error": "invalid args `id` for command `reject_action`: "
                                     "command reject_action missing required key id"}:
        t.fail(f"typed array arguments: answered {got!r}")

    for message, expected in ROUND_TRIPS:
        got = d.post(message)
        if got != expected:
            t.fail(f"{message['cmd']}: answered {got!r}, expected {expected!r}")

    started = d.post({"cmd": "mcp_start", "args": {}})
    value = started.get("value") or {}
    if not (started.get("ok") and value.get("running") and isinstance(value.get("port"), int)
            and value.get("url") == f"http://127.0.0.1:{value.get('port')}/mcp"):
        t.fail(f"mcp_start: answered {started!r}")

    facts = d.js(PAGE_FACTS)
    if facts != {"secure": True, "uuid": True, "storage": "kept", "origin": "brindlex://localhost"}:
        t.fail(f"page origin: {facts!r}")

    got = d.run_async(EVENT_ROUND_TRIP)
    if got != {"answer": {"ok": True, "value": None}, "seen": [["mcp:pending-changed", None]]}:
        t.fail(f"event round trip: {got!r}")

    rect = d.s("GET", "/window/rect")
    if (rect.get("width"), rect.get("height")) != (1200, 800):
        t.fail(f"window rect {rect!r}")

    # The page's own picture first (it waits for a painted frame), then the whole X screen with
    # the frameless window on it.
    d.painted()
    with open(t.artifact("window-smoke-page.png"), "wb") as f:
        f.write(base64.b64decode(d.s("GET", "/screenshot")))
    print("screenshot:", t.screen())

    dialogs = d.js(DIALOGS)
    if dialogs != {"alert": True}:
        t.fail(f"dialogs: {dialogs!r}")
    t.screen("dialogs")

    # Closing the window from the page ends the program; a second start finds the page's
    # local storage again.
    d = t.restart(d)
    kept = d.js("return localStorage.getItem('brindlex.smoke');")
    if kept != "kept":
        t.fail(f"local storage after a restart: {kept!r}")


if __name__ == "__main__":
    sys.exit(run_window_test("window smoke", smoke, prefix="window-smoke"))
