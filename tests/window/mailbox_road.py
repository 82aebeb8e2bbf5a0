#!/usr/bin/env python3
"""Window test of the mail view's main road in the real brindlex window (WebKitWebDriver, Xvfb):
a first start without an account, setting one up against the test Dovecot, the folder tree and the
inbox rows, then a second start that shows the cached rows before the server's. The IMAP connection
goes through a local relay that this test can slow down, so the cached stage is there to be seen."""
import asyncio
import base64
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, seed, set_up_account, wait_for, write_messages  # noqa: E402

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


ROWS = "return Array.from(document.querySelectorAll('.message-list .msg-subject-text')).map((e) => e.textContent);"
LIST_STATE = "return document.querySelector('.message-list')?.dataset.state ?? null;"
TREE = ("return Array.from(document.querySelectorAll('.account-block .tree-row')).map((r) => "
        "r.style.paddingLeft + ' ' + (r.querySelector('.folder-name, .folder-group-row')?.textContent ?? ''));")


def road(t):
    user = f"road-{int(time.time() * 1000):x}@example.org"
    tmp = t.temp_dir("bx-road-mail-")
    seed(user, "INBOX", write_messages(tmp, 1, 30, "Road message"), seen=True)
    seed(user, "Work", write_messages(tmp, 40, 1, "Work item"))
    seed(user, "Work.2024", write_messages(tmp, 41, 1, "Old item"), seen=True)
    seed(user, mutf7(JAPANESE), write_messages(tmp, 42, 1, "日本語"))
    relay = Relay(int(os.environ["BRINDLEX_TEST_IMAP_PORT"]))

    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    if d.js("return document.querySelectorAll('.setup-header .icon-btn').length") != 0:
        t.fail("the first setup offers a cancel")
    set_up_account(d, user, relay.port, 2525)

    rows = wait_for("the inbox rows", lambda: d.js(ROWS),
                    until=lambda r: len(r) == 30 and d.js(LIST_STATE) == "idle")
    if rows[0] != "Road message 30":
        t.fail(f"first row {rows[0]!r}")
    tree = wait_for("the folder tree", lambda: d.js(TREE))
    for want in ["10px Inbox", "10px Work", "24px 2024", f"10px {JAPANESE}"]:
        if want not in tree:
            t.fail(f"{want!r} missing from the tree {tree!r}")
    stored = d.js("return JSON.parse(localStorage.getItem('brindlex.accounts'));")
    if len(stored) != 1 or stored[0]["password"] != "":
        t.fail(f"stored accounts {stored!r}")
    t.shot(d, "first")

    # New mail while the program is closed; the next start reaches the server slowly.
    d.close_window()
    t.stop()
    seed(user, "INBOX", write_messages(tmp, 60, 1, "Arrived later"))
    relay.delay = 4.0
    d = t.start()
    cached = wait_for("the cached rows", lambda: d.js(ROWS))
    state = d.js(LIST_STATE)
    if state != "loading" or cached[0] != "Road message 30" or len(cached) != 30:
        t.fail(f"before the server answered: state {state!r}, rows {cached[:2]!r}… ({len(cached)})")
    t.shot(d, "cached")
    relay.delay = 0.0
    served = wait_for("the server's rows", lambda: d.js(ROWS), until=lambda r: r and r[0] == "Arrived later 60")
    if len(served) != 31:
        t.fail(f"server rows {len(served)}")


if __name__ == "__main__":
    sys.exit(run_window_test("mailbox road", road, prefix="mailbox-road", needs_servers=True))
