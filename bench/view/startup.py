#!/usr/bin/env python3
"""Times the mail view's start and a folder switch in the real window; see bench/view/run."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from window_driver import start_session, stop_driver, wait_for  # noqa: E402

COUNT = 10_000

PROBE = """
const rows = document.querySelectorAll('.message-list .msg-subject-text');
return { at: performance.timeOrigin + performance.now(), rows: rows.length,
         first: rows.length ? rows[0].textContent : null,
         state: document.querySelector('.message-list')?.dataset.state ?? null,
         fcp: (performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
               || performance.getEntriesByType('paint')[0] || null)?.startTime ?? null,
         origin: performance.timeOrigin };
"""

LIST_CALL = """
const done = arguments[arguments.length - 1];
const account = JSON.parse(localStorage.getItem('brindlex.accounts'))[0];
const t0 = performance.now();
window.webkit.messageHandlers.brindlex.postMessage({ cmd: 'list_messages', args: { account, folder: 'INBOX', limit: 50 } })
  .then(() => done(performance.now() - t0));
"""

SWITCH = """
const done = arguments[arguments.length - 1];
const [title, prefix] = [arguments[0], arguments[1]];
const t0 = performance.now();
document.querySelector(`.folder-item[title="${title}"]`).click();
const check = () => {
  const first = document.querySelector('.message-list .msg-subject-text');
  if (first && first.textContent.startsWith(prefix)) requestAnimationFrame(() => done(performance.now() - t0));
  else requestAnimationFrame(check);
};
check();
"""


def make_folder(tmp, user, folder, prefix):
    # One message through the harness makes the folder (and its owner); the rest go straight into
    # its Maildir, which is far faster than one copy per message.
    first = os.path.join(tmp, f"{prefix}-first.eml")
    with open(first, "w", newline="") as f:
        f.write(f"From: S <s@example.org>\r\nSubject: {prefix} first\r\nDate: Thu, 01 Jan 2026 00:00:00 +0000\r\n\r\nx\r\n")
    subprocess.run([os.environ["BRINDLEX_TEST_MAILDIR_ADD"], user, folder, f"{first}:S"], check=True)
    home = os.path.join(os.environ["BRINDLEX_TEST_IMAP_MAIL_ROOT"], user, "Maildir")
    cur = os.path.join(home if folder == "INBOX" else os.path.join(home, "." + folder), "cur")
    owner = os.stat(cur)
    for i in range(COUNT - 1):
        path = os.path.join(cur, f"1767225600.B{prefix}{i}.bench:2,S")
        with open(path, "w", newline="") as f:
            f.write(f"From: S{i} <s{i}@example.org>\r\nTo: me@example.org\r\nSubject: {prefix} {i:05d}\r\n"
                    f"Date: Thu, 01 Jan 2026 00:00:00 +0000\r\nMessage-ID: <{prefix}{i}@bench>\r\n\r\nx\r\n")
        os.chown(path, owner.st_uid, owner.st_gid)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--runs", type=int, default=5)
    opts = ap.parse_args()
    user = f"bench-view-{int(time.time())}@example.org"
    tmp = tempfile.mkdtemp(prefix="bx-bench-mail-")
    make_folder(tmp, user, "INBOX", "Inbox")
    make_folder(tmp, user, "Other", "Other")
    home = tempfile.mkdtemp(prefix="bx-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    log = open(os.devnull, "w")
    account = {"id": "0b0e7c1e-5a3b-4c5d-8e9f-0a1b2c3d4e5f", "email": user, "username": user, "password": "",
               "display_name": None, "imap_host": "127.0.0.1", "imap_port": int(os.environ["BRINDLEX_TEST_IMAP_PORT"]),
               "smtp_host": "127.0.0.1", "smtp_port": 2525, "auth_type": "password", "oauth_client_id": None,
               "signature": None}
    proc = None
    results = {"paint": [], "cached": [], "server": [], "list": [], "switch": []}
    try:
        proc, d = start_session(opts.app, env, log)
        d.run_async("const done = arguments[arguments.length - 1];"
                    f"localStorage.setItem('brindlex.accounts', {json.dumps(json.dumps([account]))});"
                    "window.webkit.messageHandlers.brindlex.postMessage({ cmd: 'set_account_secret', args: "
                    f"{{ accountId: '{account['id']}', password: '{os.environ['BRINDLEX_TEST_IMAP_PASS']}' }} }})"
                    ".then(() => done(true));")
        d.s("POST", "/execute/sync", {"script": "location.reload(); return true;", "args": []})
        wait_for("the first server rows", lambda: (lambda p: p["rows"] == 50 and p["state"] == "idle")(
            d.s("POST", "/execute/sync", {"script": PROBE, "args": []})))
        stop_driver(proc)
        for _ in range(opts.runs):
            t_exec = time.time() * 1000
            proc, d = start_session(opts.app, env, log)
            cached = server = None
            while server is None:
                p = d.s("POST", "/execute/sync", {"script": PROBE, "args": []})
                if p["rows"] and cached is None:
                    cached = p["at"] - t_exec
                if p["rows"] == 50 and p["state"] == "idle":
                    server = p["at"] - t_exec
                    results["paint"].append(p["origin"] + (p["fcp"] or 0) - t_exec)
                time.sleep(0.005)
            results["cached"].append(cached)
            results["server"].append(server)
            results["list"].append(d.run_async(LIST_CALL))
            for title, prefix in [("Other", "Other"), ("Inbox", "Inbox")] * 2:
                results["switch"].append(d.s("POST", "/execute/async", {"script": SWITCH, "args": [title, prefix]}))
            stop_driver(proc)
            proc = None
    finally:
        stop_driver(proc)
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)

    med = {k: statistics.median(v) for k, v in results.items()}
    print(f"mail view in the real window, INBOX of {COUNT} messages, {opts.runs} starts (median ms)")
    print(f"  exec to first paint:             {med['paint']:.0f}")
    print(f"  exec to cached rows:             {med['cached']:.0f}   ({med['cached'] / med['paint']:.2f} x first paint)")
    print(f"  exec to server rows:             {med['server']:.0f}")
    print(f"  one list_messages call:          {med['list']:.0f}")
    print(f"  server rows - first paint:       {med['server'] - med['paint']:.0f}"
          f"   ({(med['server'] - med['paint']) / med['list']:.2f} x list_messages)")
    print(f"  folder switch, click to new rows: {med['switch']:.0f}  ({len(results['switch'])} switches)")


if __name__ == "__main__":
    sys.exit(main())
