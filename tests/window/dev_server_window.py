#!/usr/bin/env python3
"""Window test of a development build (run under xvfb-run): with `npm run dev` serving the page at
http://localhost:1420/, the window shows it from there, with live reloading, and the page reaches the
core and the shell as the embedded page does. The released program beside it still shows the embedded
page while the development server runs."""
import os
import signal
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import SKIP, run_window_test, wait_for  # noqa: E402

UI = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui")
DEV_URL = "http://localhost:1420/"


def port_taken():
    """Whether something listens on localhost:1420 (Node may bind "localhost" to ::1 only)."""
    for family, addr in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        with socket.socket(family) as s:
            if s.connect_ex((addr, 1420)) == 0:
                return True
    return False


def stop_group(pgid):
    try:
        os.killpg(pgid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def dev_server(t):
    env, expect = t.env, t.expect
    # npm starts vite as a child of its own: the whole group is stopped, or vite keeps the port.
    npm = t.spawn(["npm", "run", "--silent", "dev", "--", "--logLevel", "warn"], cwd=UI, stdout=t.log, stderr=t.log,
                  start_new_session=True)
    t.cleanups.append(lambda: stop_group(npm.pid))
    wait_for("the development server", port_taken)

    d = t.start(page=DEV_URL)
    expect("page address", d.s("GET", "/url"), DEV_URL)
    wait_for("the title bar", lambda: d.element("#root .titlebar"))
    # The development server's page counts as the application's own page.
    expect("a core command", d.post({"cmd": "get_activity_log", "args": {}}), {"ok": True, "value": []})
    expect("a shell operation", d.post({"cmd": "plugin:window|title", "args": {}}), {"ok": True, "value": "Brindlex"})
    # Live reloading: a new module from the server reaches the open page without a restart.
    expect("the server's live-reload client", d.js("return !!document.querySelector('script[src=\"/@vite/client\"]');"),
           True)
    t.shot(d, "page")

    # The released build never looks at the development server.
    t.opts.app = t.opts.released
    d = t.start()
    expect("released build's page", d.s("GET", "/url"), "brindlex://localhost/index.html")


if __name__ == "__main__":
    if port_taken():
        print("skipped: port 1420 is taken (another development server runs)")
        sys.exit(SKIP)
    sys.exit(run_window_test("development build window", dev_server, prefix="dev-server-window",
                             options=("--released",)))
