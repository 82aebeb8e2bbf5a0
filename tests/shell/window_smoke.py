#!/usr/bin/env python3
"""Window test: starts the real brindlex window through WebKitWebDriver (run under xvfb-run) and
checks that the page rendered, that commands and events cross the real bridge, and the window's
size; saves a screenshot of the X screen."""
import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

WAIT_S = 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"content-type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=WAIT_S) as res:
                return json.loads(res.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None
        except (urllib.error.URLError, ConnectionError) as e:
            raise RuntimeError(f"{method} {path}: {e}") from None

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def run_async(self, script):
        return self.s("POST", "/execute/async", {"script": script, "args": []})


def wait_for(what, probe):
    deadline = time.monotonic() + WAIT_S
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except RuntimeError as e:
            last = e
        time.sleep(0.2)
    raise AssertionError(f"waiting for {what}: last answer {last!r}")


# The bridge cases shared with the bridge host's test: the window must answer each byte for byte alike.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "bridge_cases.json"),
          encoding="utf-8") as f:
    BRIDGE_CASES = json.load(f)

# Posts one case's message as the page would and hands back the envelope's text unparsed. Cases with a
# raw byte payload run against the bridge host only: WebKit hands a posted typed array to the shell as
# a plain object (see the round trip below).
POST_CASE = ("const done = arguments[arguments.length - 1];"
             "window.webkit.messageHandlers.brindlex.postMessage(%s)"
             ".then((r) => done(r), (e) => done({ thrown: String(e) }));")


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
TYPED_ARRAY = ("const done = arguments[arguments.length - 1];"
               "window.webkit.messageHandlers.brindlex.postMessage({ cmd: 'reject_action', args: new Uint8Array([1]) })"
               ".then((r) => done(JSON.parse(r)), (e) => done({ thrown: String(e) }));")

# What the page relies on from its origin: a secure context with local storage.
PAGE_FACTS = """
localStorage.setItem('brindlex.smoke', 'kept');
return { secure: window.isSecureContext, uuid: typeof crypto.randomUUID === 'function',
         storage: localStorage.getItem('brindlex.smoke'), origin: location.origin };
"""

# alert returns at once; confirm hands back a promise (its dialog stays open).
DIALOGS = """
const a = window.alert('Hello from the page');
const c = window.confirm('Continue?');
return { alert: a === undefined, confirm: typeof c.then === 'function' };
"""

POST = ("const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.brindlex.postMessage(%s)"
        ".then((r) => done(JSON.parse(r)), (e) => done({ thrown: String(e) }));")

# reject_action answers null and emits "mcp:pending-changed": the event must reach the page too.
EVENT_ROUND_TRIP = """
const done = arguments[arguments.length - 1];
const seen = [];
let answer;
const finish = () => { if (answer !== undefined && seen.length) done({ answer, seen }); };
window.__brindlex_event = (event, payload) => { seen.push([event, payload]); finish(); };
window.webkit.messageHandlers.brindlex.postMessage({ cmd: 'reject_action', args: { id: 'nope' } })
  .then((r) => { answer = JSON.parse(r); finish(); });
"""


def start_session(app, env, log):
    port = free_port()
    proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                            env=env, stdout=log, stderr=subprocess.STDOUT)
    d = Driver(port)
    wait_for("the driver", lambda: d.call("GET", "/status"))
    caps = {"capabilities": {"alwaysMatch": {
        # The driver starts the program with these arguments; --automation lets it be driven.
        "webkitgtk:browserOptions": {"binary": os.path.abspath(app), "args": ["--automation"]}}}}
    d.session = d.call("POST", "/session", caps)["sessionId"]
    url = wait_for("the page", lambda: (lambda u: u if u.startswith("brindlex://") else None)(d.s("GET", "/url")))
    print("page:", url)
    return proc, d


def stop_driver(proc):
    # Stopping the driver ends its session and the program it started.
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    if not shutil.which("WebKitWebDriver"):
        print("WebKitWebDriver is missing (package webkit2gtk-driver)", file=sys.stderr)
        return 1

    home = tempfile.mkdtemp(prefix="bx-window-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = open(os.path.join(opts.artifacts, "window-smoke.log"), "w")
    failures = []
    driver_proc = None
    try:
        driver_proc, d = start_session(opts.app, env, log)
        title_el = wait_for("the title bar", lambda: d.s(
            "POST", "/element", {"using": "css selector", "value": "#root .titlebar-title"}))
        el = next(iter(title_el.values()))
        title = d.s("GET", f"/element/{el}/text")
        if title != "Brindlex":
            failures.append(f"title bar shows {title!r}")
        if d.s("GET", "/title") != "Brindlex":
            failures.append(f"document title {d.s('GET', '/title')!r}")

        # Without a stored account the page opens the account setup.
        wait_for("the account setup", lambda: d.s(
            "POST", "/element", {"using": "css selector", "value": "#root .setup"}))

        for case in (c for c in BRIDGE_CASES if "bytes" not in c):
            got = d.run_async(POST_CASE % json.dumps(case["message"]))
            if got != envelope_text(case["answer"]):
                failures.append(f"bridge case {case['message']!r} {case.get('bytes')!r}: answered {got!r}, "
                                f"expected {envelope_text(case['answer'])!r}")

        got = d.run_async(TYPED_ARRAY)
        if got != {"ok": False, "error": "invalid args `id` for command `reject_action`: "
                                         "command reject_action missing required key id"}:
            failures.append(f"typed array arguments: answered {got!r}")

        for message, expected in ROUND_TRIPS:
            got = d.run_async(POST % json.dumps(message))
            if got != expected:
                failures.append(f"{message['cmd']}: answered {got!r}, expected {expected!r}")

        started = d.run_async(POST % json.dumps({"cmd": "mcp_start", "args": {}}))
        value = started.get("value") or {}
        if not (started.get("ok") and value.get("running") and isinstance(value.get("port"), int)
                and value.get("url") == f"http://127.0.0.1:{value.get('port')}/mcp"):
            failures.append(f"mcp_start: answered {started!r}")

        facts = d.s("POST", "/execute/sync", {"script": PAGE_FACTS, "args": []})
        if facts != {"secure": True, "uuid": True, "storage": "kept", "origin": "brindlex://localhost"}:
            failures.append(f"page origin: {facts!r}")

        got = d.run_async(EVENT_ROUND_TRIP)
        if got != {"answer": {"ok": True, "value": None}, "seen": [["mcp:pending-changed", None]]}:
            failures.append(f"event round trip: {got!r}")

        rect = d.s("GET", "/window/rect")
        if (rect.get("width"), rect.get("height")) != (1200, 800):
            failures.append(f"window rect {rect!r}")

        # The page's own picture first (it waits for a painted frame), then the whole X screen with
        # the frameless window on it.
        d.run_async("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        with open(os.path.join(opts.artifacts, "window-smoke-page.png"), "wb") as f:
            f.write(base64.b64decode(d.s("GET", "/screenshot")))
        shot = os.path.join(opts.artifacts, "window-smoke.png")
        subprocess.run(["import", "-window", "root", shot], check=True, env=env)
        print("screenshot:", shot)

        dialogs = d.s("POST", "/execute/sync", {"script": DIALOGS, "args": []})
        if dialogs != {"alert": True, "confirm": True}:
            failures.append(f"dialogs: {dialogs!r}")
        subprocess.run(["import", "-window", "root", os.path.join(opts.artifacts, "window-smoke-dialogs.png")],
                       check=True, env=env)

        # Closing the window from the page ends the program; a second start finds the page's
        # local storage again.
        try:
            d.run_async("const done = arguments[arguments.length - 1];"
                        "window.webkit.messageHandlers.brindlex.postMessage("
                        "{ cmd: 'plugin:window|close', args: {} }); setTimeout(() => done(true), 200);")
        except RuntimeError:
            pass  # the window may be gone before the script reports back
        stop_driver(driver_proc)
        driver_proc, d = start_session(opts.app, env, log)
        kept = d.s("POST", "/execute/sync", {"script": "return localStorage.getItem('brindlex.smoke');", "args": []})
        if kept != "kept":
            failures.append(f"local storage after a restart: {kept!r}")
    finally:
        stop_driver(driver_proc)
        log.close()
        shutil.rmtree(home, ignore_errors=True)

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("window smoke:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
