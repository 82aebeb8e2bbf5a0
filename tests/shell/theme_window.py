#!/usr/bin/env python3
"""Window test of the themes in the real brindlex window (WebKitWebDriver, Xvfb): an account set up
against the test Dovecot, the light theme, the switch to dark and compact, both kept by the next
start; a screenshot of each theme."""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_smoke import start_session, stop_driver, wait_for  # noqa: E402
from mailbox_road import SKIP, find, js, screenshot, seed, type_into, write_messages  # noqa: E402

LOOK = ("return [document.documentElement.getAttribute('data-theme'), document.querySelector('.app')?.className,"
        " getComputedStyle(document.body).backgroundColor,"
        " getComputedStyle(document.querySelector('.message-list')).backgroundColor,"
        " getComputedStyle(document.querySelector('.msg-row')).paddingTop];")
ROWS_READY = "return document.querySelectorAll('.message-list[data-state=\"idle\"] .msg-row').length;"


def click(d, css):
    d.s("POST", f"/element/{find(d, css)}/click", {})


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    if os.environ.get("BRINDLEX_TEST_SERVERS") != "1" or not shutil.which("WebKitWebDriver"):
        print("skipped: needs the test servers (scripts/test) and WebKitWebDriver")
        return SKIP
    os.makedirs(opts.artifacts, exist_ok=True)

    user = f"theme-{int(time.time() * 1000):x}@example.org"
    tmp = tempfile.mkdtemp(prefix="bx-theme-mail-")
    seed(user, "INBOX", write_messages(tmp, 1, 8, "Theme message"))
    home = tempfile.mkdtemp(prefix="bx-theme-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = open(os.path.join(opts.artifacts, "theme-window.log"), "w")
    failures = []
    driver_proc = None
    try:
        driver_proc, d = start_session(opts.app, env, log)
        wait_for("the account setup", lambda: find(d, ".setup"))
        type_into(d, 'input[name="email"]', user)
        click(d, ".advanced-toggle")
        type_into(d, 'input[name="imap_host"]', "127.0.0.1")
        type_into(d, 'input[name="imap_port"]', os.environ["BRINDLEX_TEST_IMAP_PORT"])
        type_into(d, 'input[name="smtp_host"]', "127.0.0.1")
        type_into(d, 'input[name="smtp_port"]', "2525")
        type_into(d, 'input[name="password"]', os.environ["BRINDLEX_TEST_IMAP_PASS"])
        click(d, ".save-btn")
        wait_for("the inbox rows", lambda: js(d, ROWS_READY) == 8 or None)
        click(d, ".msg-row")
        wait_for("the open message", lambda: js(d, "return document.querySelector('.mv-header') !== null;") or None)

        look = js(d, LOOK)
        if look != ["light", "app comfortable", "rgb(246, 248, 252)", "rgb(255, 255, 255)", "12px"]:
            failures.append(f"light look {look!r}")
        screenshot(d, env, os.path.join(opts.artifacts, "theme-window-light.png"))

        toggles = "Array.from(document.querySelectorAll('.theme-toggle'))"
        js(d, f"{toggles}.find((b) => b.textContent.includes('Dark mode')).click(); return true;")
        js(d, f"{toggles}.find((b) => b.textContent.includes('Compact view')).click(); return true;")
        want_dark = ["dark", "app compact", "rgb(15, 20, 28)", "rgb(26, 33, 43)", "6px"]
        look = wait_for("the dark look", lambda: (lambda v: v if v == want_dark else None)(js(d, LOOK)))
        screenshot(d, env, os.path.join(opts.artifacts, "theme-window-dark.png"))

        # The next start keeps both.
        try:
            d.run_async("const done = arguments[arguments.length - 1];"
                        "window.webkit.messageHandlers.brindlex.postMessage("
                        "{ cmd: 'plugin:window|close', args: {} }); setTimeout(() => done(true), 200);")
        except RuntimeError:
            pass
        stop_driver(driver_proc)
        driver_proc, d = start_session(opts.app, env, log)
        wait_for("the inbox rows after the restart", lambda: js(d, ROWS_READY) == 8 or None)
        look = js(d, LOOK)
        if look != want_dark:
            failures.append(f"after the restart {look!r}")
        screenshot(d, env, os.path.join(opts.artifacts, "theme-window-dark-restarted.png"))
    except AssertionError as e:
        failures.append(str(e))
    finally:
        stop_driver(driver_proc)
        log.close()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("theme window:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
