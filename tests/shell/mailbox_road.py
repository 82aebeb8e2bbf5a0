#!/usr/bin/env python3
"""Window test of the mail view's main road in the real brindlex window (WebKitWebDriver, Xvfb):
a first start without an account, setting one up against the test Dovecot, the folder tree and the
inbox rows, then a second start that shows the cached rows before the server's. The IMAP connection
goes through a local relay that this test can slow down, so the cached stage is there to be seen."""
import argparse
import asyncio
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_smoke import WAIT_S, start_session, stop_driver, wait_for  # noqa: E402

SKIP = 77
JAPANESE = "日本語フォルダ"


def mutf7(name):
    out, run = [], []

    def flush():
        if run:
            b64 = base64.b64encode("".join(run).encode("utf-16-be")).decode().rstrip("=").replace("/", ",")
            out.append(f"&{b64}-")
            run.clear()

    for ch in name:
        if 0x20 <= ord(ch) <= 0x7E:
            flush()
            out.append("&-" if ch == "&" else ch)
        else:
            run.append(ch)
    flush()
    return "".join(out)


class Relay:
    """Forwards 127.0.0.1:port to the IMAP server; while `delay` is set, new connections wait first."""

    def __init__(self, upstream_port):
        self.upstream = upstream_port
        self.delay = 0.0
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()
        self.ready.wait(10)

    def _run(self):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(asyncio.start_server(self._serve, "127.0.0.1", 0))
        self.port = server.sockets[0].getsockname()[1]
        self.ready.set()
        self.loop.run_forever()

    async def _serve(self, reader, writer):
        if self.delay:
            await asyncio.sleep(self.delay)
        try:
            up_r, up_w = await asyncio.open_connection("127.0.0.1", self.upstream)
        except OSError:
            writer.close()
            return

        async def pipe(r, w):
            try:
                while data := await r.read(65536):
                    w.write(data)
                    await w.drain()
            except (ConnectionError, asyncio.CancelledError):
                pass
            finally:
                w.close()

        await asyncio.gather(pipe(reader, up_w), pipe(up_r, writer))


def seed(user, folder, files, seen=False):
    subprocess.run([os.environ["BRINDLEX_TEST_MAILDIR_ADD"], user, folder,
                    *[f"{f}:S" if seen else f for f in files]], check=True)


def write_messages(tmp, first, count, subject):
    files = []
    for i in range(first, first + count):
        path = os.path.join(tmp, f"m{i}.eml")
        day = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(1767254400 + i * 3600))
        with open(path, "w", newline="") as f:
            f.write(f"From: Sender {i} <s{i}@example.org>\r\nTo: me@example.org\r\nSubject: {subject} {i:02d}\r\n"
                    f"Date: {day}\r\nMessage-ID: <road{i}@example.org>\r\n\r\nBody {i}\r\n")
        files.append(path)
    return files


def find(d, css):
    found = d.s("POST", "/element", {"using": "css selector", "value": css})
    return next(iter(found.values()))


def js(d, script):
    return d.s("POST", "/execute/sync", {"script": script, "args": []})


def type_into(d, css, text):
    el = find(d, css)
    d.s("POST", f"/element/{el}/clear", {})
    d.s("POST", f"/element/{el}/value", {"text": text})


ROWS = "return Array.from(document.querySelectorAll('.message-list .msg-subject-text')).map((e) => e.textContent);"
LIST_STATE = "return document.querySelector('.message-list')?.dataset.state ?? null;"
TREE = ("return Array.from(document.querySelectorAll('.account-block .tree-row')).map((r) => "
        "r.style.paddingLeft + ' ' + (r.querySelector('.folder-name, .folder-group-row')?.textContent ?? ''));")


def screenshot(d, env, path):
    # After a painted frame, so the picture shows what the page holds.
    d.run_async("const done = arguments[arguments.length - 1];"
                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
    subprocess.run(["import", "-window", "root", path], check=True, env=env)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    if os.environ.get("BRINDLEX_TEST_SERVERS") != "1" or not shutil.which("WebKitWebDriver"):
        print("skipped: needs the test servers (scripts/test) and WebKitWebDriver")
        return SKIP
    os.makedirs(opts.artifacts, exist_ok=True)

    user = f"road-{int(time.time() * 1000):x}@example.org"
    tmp = tempfile.mkdtemp(prefix="bx-road-mail-")
    seed(user, "INBOX", write_messages(tmp, 1, 30, "Road message"), seen=True)
    seed(user, "Work", write_messages(tmp, 40, 1, "Work item"))
    seed(user, "Work.2024", write_messages(tmp, 41, 1, "Old item"), seen=True)
    seed(user, mutf7(JAPANESE), write_messages(tmp, 42, 1, "日本語"))
    relay = Relay(int(os.environ["BRINDLEX_TEST_IMAP_PORT"]))

    home = tempfile.mkdtemp(prefix="bx-road-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = open(os.path.join(opts.artifacts, "mailbox-road.log"), "w")
    failures = []
    driver_proc = None
    try:
        driver_proc, d = start_session(opts.app, env, log)
        wait_for("the account setup", lambda: find(d, ".setup"))
        if js(d, "return document.querySelectorAll('.setup-header .icon-btn').length") != 0:
            failures.append("the first setup offers a cancel")
        type_into(d, 'input[name="email"]', user)
        d.s("POST", f"/element/{find(d, '.advanced-toggle')}/click", {})
        type_into(d, 'input[name="imap_host"]', "127.0.0.1")
        type_into(d, 'input[name="imap_port"]', str(relay.port))
        type_into(d, 'input[name="smtp_host"]', "127.0.0.1")
        type_into(d, 'input[name="smtp_port"]', "2525")
        type_into(d, 'input[name="password"]', os.environ["BRINDLEX_TEST_IMAP_PASS"])
        d.s("POST", f"/element/{find(d, '.save-btn')}/click", {})

        rows = wait_for("the inbox rows", lambda: (lambda r: r if len(r) == 30 and js(d, LIST_STATE) == "idle" else None)(
            js(d, ROWS)))
        if rows[0] != "Road message 30":
            failures.append(f"first row {rows[0]!r}")
        tree = wait_for("the folder tree", lambda: js(d, TREE))
        for want in ["10px Inbox", "10px Work", "24px 2024", f"10px {JAPANESE}"]:
            if want not in tree:
                failures.append(f"{want!r} missing from the tree {tree!r}")
        stored = js(d, "return JSON.parse(localStorage.getItem('brindlex.accounts'));")
        if len(stored) != 1 or stored[0]["password"] != "":
            failures.append(f"stored accounts {stored!r}")
        screenshot(d, env, os.path.join(opts.artifacts, "mailbox-road-first.png"))

        # New mail while the program is closed; the next start reaches the server slowly.
        try:
            d.run_async("const done = arguments[arguments.length - 1];"
                        "window.webkit.messageHandlers.brindlex.postMessage("
                        "{ cmd: 'plugin:window|close', args: {} }); setTimeout(() => done(true), 200);")
        except RuntimeError:
            pass
        stop_driver(driver_proc)
        seed(user, "INBOX", write_messages(tmp, 60, 1, "Arrived later"))
        relay.delay = 4.0
        driver_proc, d = start_session(opts.app, env, log)
        cached = wait_for("the cached rows", lambda: (lambda r: r if r else None)(js(d, ROWS)))
        state = js(d, LIST_STATE)
        if state != "loading" or cached[0] != "Road message 30" or len(cached) != 30:
            failures.append(f"before the server answered: state {state!r}, rows {cached[:2]!r}… ({len(cached)})")
        screenshot(d, env, os.path.join(opts.artifacts, "mailbox-road-cached.png"))
        relay.delay = 0.0
        served = wait_for("the server's rows", lambda: (lambda r: r if r and r[0] == "Arrived later 60" else None)(
            js(d, ROWS)))
        if len(served) != 31:
            failures.append(f"server rows {len(served)}")
    except AssertionError as e:
        failures.append(str(e))
    finally:
        stop_driver(driver_proc)
        log.close()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("mailbox road:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
