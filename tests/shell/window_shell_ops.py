#!/usr/bin/env python3
"""Window test of the shell's own operations in the real brindlex window (run under xvfb-run):
grants and refusals, window control under a real window manager, the resize event, the
non-blocking alert and WebKit's own confirm and prompt, links handed to the system's handler (a
desktop entry of the test's own), desktop notifications reaching a stand-in notification service on
a private session bus, the theme following the desktop's colour scheme, and the open-file dialog."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_smoke import POST, start_session, stop_driver, wait_for  # noqa: E402

STANDINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop_standins.py")

# Calls the page may make and what the shell answers: granted ones work, others are refused.
OPERATIONS = [
    ({"cmd": "plugin:window|title", "args": {}}, {"ok": True, "value": "Brindlex"}),
    ({"cmd": "plugin:window|set_title", "args": {"title": "Changed"}},
     {"ok": False, "error": "window|set_title not allowed on window main"}),
    ({"cmd": "plugin:window|title", "args": {}}, {"ok": True, "value": "Brindlex"}),
    ({"cmd": "plugin:window|set_size", "args": {"width": 100, "height": 100}},
     {"ok": False, "error": "window|set_size not allowed on window main"}),
    ({"cmd": "plugin:app|hide", "args": {}}, {"ok": False, "error": "app|hide not allowed on window main"}),
    ({"cmd": "plugin:fs|read_file", "args": {"path": "/etc/passwd"}},
     {"ok": False, "error": "fs|read_file not allowed on window main"}),
    ({"cmd": "plugin:app|version", "args": {}}, {"ok": True, "value": "1.0.1"}),
    ({"cmd": "plugin:app|identifier", "args": {}}, {"ok": True, "value": "com.brindlex.app"}),
    ({"cmd": "plugin:tray|new", "args": {}},
     {"ok": False, "error": "tray|new is not available in this version of Brindlex"}),
    ({"cmd": "plugin:window|is_decorated", "args": {}}, {"ok": True, "value": False}),
    ({"cmd": "plugin:opener|open_url", "args": {"url": "ftp://example.com/file"}},
     {"ok": False, "error": "the address is not allowed to be opened"}),
    ({"cmd": "plugin:opener|open_url", "args": {"url": "file:///etc/passwd"}},
     {"ok": False, "error": "the address is not allowed to be opened"}),
    ({"cmd": "plugin:notification|is_permission_granted", "args": {}}, {"ok": True, "value": True}),
    # The core's own commands need no grant.
    ({"cmd": "get_activity_log", "args": {}}, {"ok": True, "value": []}),
]

# Every page event from here on is kept in window.__bx_seen as well as delivered.
RECORD_EVENTS = """
if (!window.__bx_seen) {
  window.__bx_seen = [];
  const deliver = window.__brindlex_event;
  window.__brindlex_event = (e, p) => { window.__bx_seen.push([e, p]); if (deliver) deliver(e, p); };
}
return true;
"""

# Links: (id, attributes, how the click is made, whether it must reach the opener).
LINKS = [
    ("blank-https", {"href": "https://example.com/a?b=1", "target": "_blank"}, {}, True),
    ("ctrl-mailto", {"href": "mailto:someone@example.com"}, {"ctrlKey": True}, True),
    ("shift-tel", {"href": "tel:+81312345678"}, {"shiftKey": True}, True),
    ("middle-button", {"href": "https://example.com/middle", "target": "_blank"}, {"button": 1}, False),
    ("alt-held", {"href": "https://example.com/alt", "target": "_blank"}, {"altKey": True}, False),
    ("ftp", {"href": "ftp://example.com/x", "target": "_blank"}, {}, False),
    ("plain", {"href": "https://example.com/plain"}, {}, False),
]

# Creates the links; a later listener keeps the page in place for the clicks left to the web view.
MAKE_LINKS = """
const links = arguments[0];
for (const [id, attrs] of links) {
  const a = document.createElement('a');
  a.id = id; a.textContent = id;
  for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
  document.body.appendChild(a);
}
window.__bx_left = [];
window.addEventListener('click', (e) => {
  const a = e.target.closest && e.target.closest('a');
  if (a && !e.defaultPrevented) { window.__bx_left.push(a.id); e.preventDefault(); }
});
return true;
"""

CLICK = """
const [id, init] = arguments;
const ev = new MouseEvent('click', Object.assign({ bubbles: true, cancelable: true, composed: true, button: 0 }, init));
document.getElementById(id).dispatchEvent(ev);
return ev.defaultPrevented;
"""

NOTIFY = """
const done = arguments[arguments.length - 1];
const before = Notification.permission;
Notification.requestPermission().then((answer) => {
  const options = { body: '2 new message(s) in a@example.com' };
  new Notification('📬 New mail', options);
  Notification.permission = 'denied';  // read-only for the page
  done({ before, answer, after: Notification.permission, frozen: Object.isFrozen(options), title: options.title });
}, (e) => done({ thrown: String(e) }));
"""

# Starts an open-file dialog and keeps its answer in window.__bx_open; returns at once.
OPEN_DIALOG = """
window.__bx_open = undefined;
window.webkit.messageHandlers.brindlex.postMessage({ cmd: 'plugin:dialog|open', args: arguments[0] })
  .then((r) => { window.__bx_open = JSON.parse(r); });
return true;
"""


def run(cmd, env, **kw):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, **kw)


def xdotool(env, *args):
    return run(["xdotool", *args], env).stdout.split()


def call(d, message):
    return d.run_async(POST % json.dumps(message))


def value(d, cmd, args=None):
    return call(d, {"cmd": cmd, "args": args or {}}).get("value")


def write_opener_entry(home, record):
    """A desktop entry of the test's own as the default handler of the four schemes."""
    recorder = os.path.join(home, "record-open")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(recorder, 0o755)
    apps = os.path.join(home, "data", "applications")
    os.makedirs(apps, exist_ok=True)
    schemes = ["https", "http", "mailto", "tel"]
    with open(os.path.join(apps, "bx-test-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test opener\n"
                f"Exec={recorder} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=bx-test-opener.desktop\n"
                                                     for s in schemes))


def read_lines(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.rstrip("\n") for line in f if line.strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--artifacts", required=True)
    opts = ap.parse_args()
    os.makedirs(opts.artifacts, exist_ok=True)
    for tool in ["WebKitWebDriver", "dbus-daemon", "openbox", "xdotool"]:
        if not shutil.which(tool):
            print(f"{tool} is missing (./scripts/install-deps)", file=sys.stderr)
            return 1

    home = tempfile.mkdtemp(prefix="bx-shell-ops-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run", GTK_USE_PORTAL="0")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    opened = os.path.join(home, "opened.txt")
    notified = os.path.join(home, "notified.jsonl")
    write_opener_entry(home, opened)
    log = open(os.path.join(opts.artifacts, "window-shell-ops.log"), "w")
    procs = []
    failures = []
    driver_proc = None

    def shot(name):
        subprocess.run(["import", "-window", "root", os.path.join(opts.artifacts, name)], env=env, check=False)

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, expected {want!r}")

    try:
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                               stdout=subprocess.PIPE, text=True)
        procs.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        standins = subprocess.Popen(["/usr/bin/python3", STANDINS, notified, "1"], env=env,
                                    stdout=subprocess.PIPE, stderr=log, text=True)
        procs.append(standins)
        if standins.stdout.readline().strip() != "ready":
            raise AssertionError("the desktop stand-ins did not start")
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log, stderr=log)
        procs.append(wm)
        wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env).stdout)

        driver_proc, d = start_session(opts.app, env, log)
        wait_for("the title bar", lambda: d.s("POST", "/element", {"using": "css selector", "value": ".titlebar"}))
        d.s("POST", "/execute/sync", {"script": RECORD_EVENTS, "args": []})

        for message, want in OPERATIONS:
            expect(f"{message['cmd']} {message['args']}", call(d, message), want)
        expect("no window took the refused title", xdotool(env, "search", "--name", "^Changed$"), [])

        # The theme follows the desktop's colour scheme (the stand-in portal says dark).
        expect("window theme", wait_for("the theme", lambda: (lambda t: t if t == "dark" else None)(
            value(d, "plugin:window|theme"))), "dark")
        expect("page colour scheme", d.s("POST", "/execute/sync", {
            "script": "return matchMedia('(prefers-color-scheme: dark)').matches;", "args": []}), True)

        # Window control through the window manager, and the resize event the page receives.
        call(d, {"cmd": "plugin:window|toggle_maximize", "args": {}})
        wait_for("maximized", lambda: value(d, "plugin:window|is_maximized") is True)
        seen = wait_for("the resize event", lambda: [p for e, p in d.s("POST", "/execute/sync", {
            "script": "return window.__bx_seen;", "args": []}) if e == "window:resized"])
        if not any(p.get("width", 0) > 1200 for p in seen):
            failures.append(f"resize events after maximize: {seen!r}")
        shot("window-shell-ops-maximized.png")
        call(d, {"cmd": "plugin:window|toggle_maximize", "args": {}})
        wait_for("restored", lambda: value(d, "plugin:window|is_maximized") is False)

        main_ids = xdotool(env, "search", "--onlyvisible", "--name", "^Brindlex$")
        call(d, {"cmd": "plugin:window|minimize", "args": {}})
        wait_for("minimized", lambda: value(d, "plugin:window|is_minimized") is True)
        for wid in main_ids:
            run(["xdotool", "windowactivate", wid], env)
        wait_for("shown again", lambda: value(d, "plugin:window|is_minimized") is False)

        # The title bar is a drag region: pressing and moving there moves the window (the window
        # manager does the move), a double press toggles maximize.
        def position():
            out = run(["xdotool", "getwindowgeometry", main_ids[0]], env).stdout
            x, y = out.split("Position:")[1].split()[0].split(",")
            return int(x), int(y)

        d.run_async("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        x0, y0 = position()
        bar = d.s("POST", "/execute/sync", {"script": "const r = document.querySelector('.titlebar')"
                                                      ".getBoundingClientRect(); return [r.width, r.height];",
                                            "args": []})
        px, py = x0 + int(bar[0] * 0.55), y0 + int(bar[1] / 2)
        for step in (["mousemove", str(px), str(py)], ["mousedown", "1"], ["mousemove", str(px - 10), str(py - 10)],
                     ["mousemove", str(px - 30), str(py - 30)], ["mouseup", "1"]):
            run(["xdotool", *step], env)
            time.sleep(0.15)
        moved = wait_for("the window moved", lambda: (lambda p: p if p != (x0, y0) else None)(position()))
        expect("window moved by the drag", (moved[0] - x0, moved[1] - y0), (-30, -30))
        run(["xdotool", "mousemove", str(px - 30), str(py - 30), "click", "--repeat", "2", "--delay", "60", "1"], env)
        wait_for("maximized by a double press", lambda: value(d, "plugin:window|is_maximized") is True)
        call(d, {"cmd": "plugin:window|unmaximize", "args": {}})
        wait_for("restored", lambda: value(d, "plugin:window|is_maximized") is False)

        d.run_async("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        # alert goes on at once and leaves no script dialog behind; its message dialog is open.
        went_on = d.s("POST", "/execute/sync", {"script": "alert('Hello from the page'); return 'went on';",
                                                 "args": []})
        expect("alert returns at once", went_on, "went on")
        try:
            pending = d.s("GET", "/alert/text")
            failures.append(f"alert left a script dialog: {pending!r}")
        except RuntimeError as e:
            if "no such alert" not in str(e):
                failures.append(f"alert: {e}")
        wait_for("the message dialog", lambda: len(xdotool(env, "search", "--onlyvisible", "--name",
                                                           "^Brindlex$")) >= 2)
        shot("window-shell-ops-alert.png")
        run(["xdotool", "key", "Return"], env)
        wait_for("the message dialog closed", lambda: len(xdotool(env, "search", "--onlyvisible", "--name",
                                                                  "^Brindlex$")) == 1)

        # confirm and prompt are WebKit's own script dialogs, answered through the driver.
        for script, answer, want in [
            ("window.__bx_dialog = confirm('Delete this folder?');", None, True),
            ("window.__bx_dialog = prompt('Folder name', 'New');", "Projects", "Projects"),
        ]:
            d.run_async("const done = arguments[arguments.length - 1];"
                        f"setTimeout(() => {{ {script} }}, 0); done(true);")
            text = wait_for("the script dialog", lambda: d.s("GET", "/alert/text"))
            expect("script dialog text", text, "Delete this folder?" if answer is None else "Folder name")
            if answer is not None:
                d.s("POST", "/alert/text", {"text": answer})
            d.s("POST", "/alert/accept", {})
            expect("script dialog answer",
                   d.s("POST", "/execute/sync", {"script": "return window.__bx_dialog;", "args": []}), want)

        # Links leaving the app go to the system's handler; the page stays where it is.
        url_before = d.s("GET", "/url")
        d.s("POST", "/execute/sync", {"script": MAKE_LINKS, "args": [[[i, a] for i, a, _, _ in LINKS]]})
        # One trusted click through the driver, the rest as synthetic events with their modifiers.
        el = next(iter(d.s("POST", "/element", {"using": "css selector", "value": "#blank-https"}).values()))
        d.s("POST", f"/element/{el}/click", {})
        for link_id, _, init, _ in LINKS[1:]:
            d.s("POST", "/execute/sync", {"script": CLICK, "args": [link_id, init]})
        want_opened = [a["href"] for _, a, _, to_opener in LINKS if to_opener]
        got_opened = wait_for("the opener's launches", lambda: (lambda l: l if len(l) >= len(want_opened) else None)(
            read_lines(opened)))
        time.sleep(0.5)  # a launch that should not happen would land by now
        expect("addresses handed to the system's handler", sorted(read_lines(opened)), sorted(want_opened))
        expect("clicks left to the web view", d.s("POST", "/execute/sync", {
            "script": "return window.__bx_left;", "args": []}), [i for i, _, _, o in LINKS if not o])
        expect("page address after the clicks", d.s("GET", "/url"), url_before)
        del got_opened

        # A local file never loads in place of the page (a file dropped on the window asks for that).
        dropped = os.path.join(home, "dropped.eml")
        with open(dropped, "w") as f:
            f.write("Subject: x\n\nx\n")
        d.s("POST", "/timeouts", {"pageLoad": 2000})
        try:
            d.s("POST", "/url", {"url": "file://" + dropped})  # a load from outside the page, as a drop is
        except RuntimeError:
            pass  # the driver reports the load that never came as timed out
        expect("file-drop event", wait_for("the file-drop event", lambda: [p for e, p in d.s(
            "POST", "/execute/sync", {"script": "return window.__bx_seen;", "args": []}) if e == "window:file-drop"]),
            [{"paths": [dropped]}])
        expect("page address after a file load", d.s("GET", "/url"), url_before)

        # Notifications reach the desktop's notification service.
        got = d.run_async(NOTIFY)
        expect("notification permission", got, {"before": "default", "answer": "granted", "after": "granted",
                                                 "frozen": True, "title": "📬 New mail"})
        received = wait_for("the notification", lambda: read_lines(notified))
        expect("notification received", [json.loads(line) for line in received],
               [{"app_name": "Brindlex", "app_icon": "brindlex", "summary": "📬 New mail",
                 "body": "2 new message(s) in a@example.com", "expire_timeout": -1}])

        # The open-file dialog: the page goes on while it is open; the chosen files come back.
        picks = os.path.join(home, "picks")
        os.makedirs(picks)
        for name in ["a.txt", "b.pdf"]:
            with open(os.path.join(picks, name), "w") as f:
                f.write(name)
        d.s("POST", "/execute/sync", {"script": OPEN_DIALOG, "args": [{"multiple": True, "defaultPath": picks}]})
        wait_for("the file dialog", lambda: xdotool(env, "search", "--onlyvisible", "--name", "^Open File$"))
        expect("a call while the dialog is open", value(d, "plugin:window|is_maximized"), False)
        time.sleep(0.5)  # the list of the folder fills in
        shot("window-shell-ops-open-dialog.png")
        run(["xdotool", "key", "ctrl+a", "Return"], env)
        chosen = wait_for("the dialog's answer", lambda: d.s("POST", "/execute/sync", {
            "script": "return window.__bx_open === undefined ? null : [window.__bx_open];", "args": []}))
        expect("open-file answer, several files", chosen,
               [{"ok": True, "value": [os.path.join(picks, "a.txt"), os.path.join(picks, "b.pdf")]}])
        d.s("POST", "/execute/sync", {"script": OPEN_DIALOG, "args": [{"defaultPath": picks}]})
        wait_for("the file dialog", lambda: xdotool(env, "search", "--onlyvisible", "--name", "^Open File$"))
        run(["xdotool", "key", "ctrl+l"], env)
        run(["xdotool", "type", "--delay", "20", os.path.join(picks, "b.pdf")], env)
        run(["xdotool", "key", "Return"], env)
        chosen = wait_for("the dialog's answer", lambda: d.s("POST", "/execute/sync", {
            "script": "return window.__bx_open === undefined ? null : [window.__bx_open];", "args": []}))
        expect("open-file answer, one file", chosen, [{"ok": True, "value": os.path.join(picks, "b.pdf")}])
        d.s("POST", "/execute/sync", {"script": OPEN_DIALOG, "args": [{}]})
        wait_for("the file dialog", lambda: xdotool(env, "search", "--onlyvisible", "--name", "^Open File$"))
        run(["xdotool", "key", "Escape"], env)
        chosen = wait_for("the cancelled dialog's answer", lambda: d.s("POST", "/execute/sync", {
            "script": "return window.__bx_open === undefined ? null : [window.__bx_open];", "args": []}))
        expect("cancelled open-file answer", chosen, [{"ok": True, "value": None}])

        # Without the notification service the permission is denied.
        standins.terminate()
        standins.wait(10)
        expect("permission without the service",
               wait_for("denied", lambda: (lambda v: v if v == "denied" else None)(
                   value(d, "plugin:notification|request_permission"))), "denied")
        shot("window-shell-ops.png")
    except (AssertionError, RuntimeError) as e:
        failures.append(str(e))
    finally:
        stop_driver(driver_proc)
        for p in reversed(procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        log.close()
        shutil.rmtree(home, ignore_errors=True)

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print("window shell operations:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
