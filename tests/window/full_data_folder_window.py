#!/usr/bin/env python3
"""Window test of a scheduled send while the program's data folder cannot be written: the folder is a
small tmpfs that the test mounts in a mount namespace of its own (so it needs root) and fills while the
window runs. When the entry falls due, the banner says that the folder cannot be written and nothing is
sent; started again with the disk freed, it goes out, and the server has it once in all (before, the
removal of the entry was kept only in memory and a restart sent it again). Started on a full disk, the
banner shows at once."""
import json
import os
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from slow_smtp import SlowSmtp  # noqa: E402
from window_driver import SKIP, run_window_test, set_up_account, wait_for, window_gone  # noqa: E402

BANNER = "The program's data folder cannot be written: scheduled messages wait and settings are not kept."
# Long enough for a restart and the fill; the first check after it comes within 15 s.
DUE_IN_S = 40
IN_NAMESPACE = "BRINDLEX_TEST_OWN_MOUNTS"


def main_view(d):
    wait_for("the main view", lambda: d.js("return document.querySelector('.app')?.dataset.view === 'main' || null"))


def banner(d):
    return d.js("return document.querySelector('.global-error')?.textContent || null")


def fill(path):
    """Writes a file until the file system is full."""
    block = b"f" * 65536
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(block)
        except OSError:
            pass
        try:
            while True:
                f.write(b"f")
        except OSError:
            pass


def full_disk(t):
    data = t.env["XDG_DATA_HOME"]
    os.makedirs(data, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", data], check=True)
    t.cleanups.append(lambda: subprocess.run(["umount", "-l", data], check=False))
    filler = os.path.join(data, "filler")
    server = SlowSmtp()
    t.cleanups.append(server.stop)
    run = uuid.uuid4().hex[:8]
    subject = f"Scheduled once {run}"

    # The account and an entry due in a while, kept on the disk by a normal close.
    d = t.start()
    wait_for("the account setup", lambda: d.find(".setup"))
    set_up_account(d, f"scheduler-{run}@example.test", os.environ["BRINDLEX_TEST_IMAP_PORT"], server.port)
    main_view(d)
    account_id = d.js("return JSON.parse(localStorage.getItem('brindlex.accounts'))[0].id")
    due_at = time.time() + DUE_IN_S
    entry = {"id": str(uuid.uuid4()), "accountId": account_id, "at": int(due_at * 1000),
             "draft": {"to": "someone@example.test", "subject": subject, "body": "sent once"}}
    d.js(f"localStorage.setItem('brindlex.scheduled', {json.dumps(json.dumps([entry]))})")
    d.close_window(settle_ms=100)
    t.stop()

    # The disk fills while the window runs, before the entry falls due: the check that finds it due
    # says so in the banner and sends nothing.
    d = t.start()
    main_view(d)
    fill(filler)
    if time.time() >= due_at - 1:
        t.fail(f"the disk was filled only {time.time() - due_at:.0f} s after the entry fell due: nothing tested")
        return
    time.sleep(max(0.0, due_at - time.time()))
    shown = wait_for("the banner of the scheduled check", lambda: banner(d))
    t.expect("the banner of the check", shown, "⚠️ " + BANNER)
    t.expect("messages sent while the disk is full", len(server.messages), 0)
    t.shot(d, "full")
    d.close_window(settle_ms=100)
    wait_for("the window to close", lambda: window_gone(d))
    t.stop()

    # The disk freed: the entry goes out at the next start, once.
    os.remove(filler)
    d = t.start()
    main_view(d)
    wait_for("the scheduled message at the server", lambda: server.taken(subject) or None)
    wait_for("the entry to leave the store",
             lambda: subject not in (d.js("return localStorage.getItem('brindlex.scheduled')") or "") or None)
    t.expect("the banner with the disk free", banner(d), None)
    d.close_window(settle_ms=100)
    t.stop()
    # And not again after another restart.
    d = t.start()
    main_view(d)
    stored = d.js("return localStorage.getItem('brindlex.scheduled')")
    if subject in (stored or ""):
        t.fail(f"the sent entry is stored again after the restart: {stored!r}")
    t.expect("times the scheduled message reached the server", server.taken(subject), 1)
    d.close_window(settle_ms=100)
    t.stop()

    # Started on a full disk (where nothing stored can be kept), the banner says so at once.
    fill(filler)
    d = t.start()
    shown = wait_for("the banner at start", lambda: banner(d))
    t.expect("the banner at start", shown, "⚠️ " + BANNER)


if __name__ == "__main__":
    if os.environ.get(IN_NAMESPACE) != "1":
        # The data folder's tmpfs is mounted in a mount namespace of this test's own.
        if os.geteuid() != 0:
            print("skipped: mounting the data folder's tmpfs needs root")
            sys.exit(SKIP)
        os.environ[IN_NAMESPACE] = "1"
        os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv])
    sys.exit(run_window_test("full data folder window", full_disk, prefix="full-data-folder", needs_servers=True))
