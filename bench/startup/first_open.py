#!/usr/bin/env python3
"""The first opening of each overlay that a start does not show (composer, filter rules, assistant
panel) in the real window: from the click on its button to the first frame painted with it, and how
many frames were painted in between without it. Each opening is the first of its page: one start per
opening. Two moments: once the page has settled after its start ("settled"), and at once when the
main view shows ("at once", before anything fetched after the first frame can have arrived).
    first_open.py --app NAME=PROGRAM [--app NAME=PROGRAM...] [--rounds N]
      (run under xvfb-run; programs alternate within each round; medians in ms)"""
import argparse
import contextlib
import json
import os
import shutil
import statistics
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "window"))
from window_driver import private_home, start_session, stop_driver, wait_for  # noqa: E402

VIEWS = [("composer", ".compose-btn", ".modal-frame.compose"),
         ("filters", ".theme-toggle[title='Filters']", ".filters-dialog"),
         ("assistant", ".mcp-nav-btn", ".mcp-panel")]

# An account whose server refuses at once: the main view shows, its folder list fails.
ACCOUNT = {"id": "6f1c9a52-3d0e-4b7a-9c61-2f5e8d4a7b10", "email": "bench@example.org", "username": "bench",
           "password": "", "display_name": None, "imap_host": "127.0.0.1", "imap_port": 9,
           "smtp_host": "127.0.0.1", "smtp_port": 9, "auth_type": "password", "oauth_client_id": None,
           "signature": None}

# Waits (frame by frame) for the main view; when settled, then for a quiet spell: no resource
# fetched for 20 frames. Then clicks and counts the frames painted until one holds the overlay.
OPEN = """
const done = arguments[arguments.length - 1];
const [button, overlay, settled] = [arguments[0], arguments[1], arguments[2]];
const resources = () => performance.getEntriesByType('resource').length;
let quiet = 0, seen = -1;
const ready = () => {
  if (!document.querySelector(".app[data-view='main'] " + button)) return requestAnimationFrame(ready);
  if (settled) {
    const n = resources();
    quiet = n === seen ? quiet + 1 : 0;
    seen = n;
    if (quiet < 20) return requestAnimationFrame(ready);
  }
  const t0 = performance.now();
  let empty = 0;
  document.querySelector(button).click();
  const frame = () => {
    if (!document.querySelector(overlay)) {
      empty++;
      return requestAnimationFrame(frame);
    }
    // This frame paints the overlay; the next frame callback comes once it is up.
    requestAnimationFrame(() => done({ ms: performance.now() - t0, empty }));
  };
  requestAnimationFrame(frame);
};
ready();
"""


def start(app, env, log):
    with contextlib.redirect_stdout(log):  # the driver's own line about the page
        return start_session(app, env, log)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", action="append", required=True, help="NAME=PROGRAM")
    ap.add_argument("--rounds", type=int, default=5)
    opts = ap.parse_args()
    programs = [tuple(a.split("=", 1)) for a in opts.app]
    home = tempfile.mkdtemp(prefix="bx-bench-first-open-")
    env = private_home(home, NO_AT_BRIDGE="1")
    log = open(os.devnull, "w")
    results = {(p, v, m): [] for p, _ in programs for v, _, _ in VIEWS for m in ("settled", "at once")}
    proc = None
    try:
        proc, d = start(programs[0][1], env, log)
        d.js(f"localStorage.setItem('brindlex.accounts', {json.dumps(json.dumps([ACCOUNT]))}); return true;")
        stop_driver(proc)
        for _ in range(opts.rounds):
            for mode in ("settled", "at once"):
                for view, button, overlay in VIEWS:
                    for name, app in programs:
                        proc, d = start(app, env, log)
                        got = wait_for(f"{view} in {name}",
                                       lambda: d.run_async(OPEN, button, overlay, mode == "settled"))
                        results[(name, view, mode)].append(got)
                        stop_driver(proc)
                        proc = None
    finally:
        stop_driver(proc)
        shutil.rmtree(home, ignore_errors=True)

    print(f"first opening of each overlay in the real window, {opts.rounds} starts each "
          "(median ms from the click to the first frame holding it; frames painted without it)")
    for mode in ("settled", "at once"):
        print(f"  {mode}:")
        for view, _, _ in VIEWS:
            cells = []
            for name, _ in programs:
                r = results[(name, view, mode)]
                cells.append(f"{name} {statistics.median(x['ms'] for x in r):6.1f} ms, "
                             f"{statistics.median(x['empty'] for x in r):.0f} empty (max {max(x['empty'] for x in r)})")
            print(f"    {view:10s} " + "   ".join(cells))


if __name__ == "__main__":
    sys.exit(main())
