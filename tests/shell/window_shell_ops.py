#!/usr/bin/env python3
"""Window test of the shell's own operations in the real brindlex window (run under xvfb-run):
grants and refusals, window control under a real window manager, the resize event, the
non-blocking alert and WebKit's own confirm and prompt, links handed to the system's handler (a
desktop entry of the test's own), desktop notifications reaching a stand-in notification service on
a private session bus, the theme following the desktop's colour scheme, and the open-file dialog."""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import run_window_test, wait_for  # noqa: E402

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

# Every page event from here on is kept in window.__bx_seen as well as delivered. The page sets its
# receiver when it first listens, which may come after this: that receiver is kept behind the recorder.
RECORD_EVENTS = """
if (!window.__bx_seen) {
  window.__bx_seen = [];
  let deliver = window.__brindlex_event;
  const record = (e, p) => { window.__bx_seen.push([e, p]); if (deliver) deliver(e, p); };
  Object.defineProperty(window, '__brindlex_event', { configurable: true, get: () => record, set: (f) => { deliver = f; } });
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


def value(d, cmd, args=None):
    return d.post({"cmd": cmd, "args": args or {}}).get("value")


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


# What the open-file dialog answered, once it has.
OPEN_ANSWER = "return window.__bx_open === undefined ? null : [window.__bx_open];"


def shell_operations(t):
    env, home, expect = t.env, t.home, t.expect
    opened = os.path.join(home, "opened.txt")
    notified = os.path.join(home, "notified.jsonl")
    write_opener_entry(home, opened)

    def visible(name):
        return xdotool(env, "search", "--onlyvisible", "--name", name)

    bus = t.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    standins = t.spawn(["/usr/bin/python3", STANDINS, notified, "1"], stdout=subprocess.PIPE, stderr=t.log, text=True)
    if standins.stdout.readline().strip() != "ready":
        raise AssertionError("the desktop stand-ins did not start")
    t.spawn(["openbox", "--sm-disable"], stdout=t.log, stderr=t.log)
    wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env).stdout)

    d = t.start()
    wait_for("the title bar", lambda: d.element(".titlebar"))
    d.js(RECORD_EVENTS)

    for message, want in OPERATIONS:
        expect(f"{message['cmd']} {message['args']}", d.post(message), want)
    expect("no window took the refused title", xdotool(env, "search", "--name", "^Changed$"), [])

    # The theme follows the desktop's colour scheme (the stand-in portal says dark).
    expect("window theme", wait_for("the theme", lambda: value(d, "plugin:window|theme"),
                                    until=lambda v: v == "dark"), "dark")
    expect("page colour scheme", d.js("return matchMedia('(prefers-color-scheme: dark)').matches;"), True)

    # Window control through the window manager, and the resize event the page receives.
    d.post({"cmd": "plugin:window|toggle_maximize", "args": {}})
    wait_for("maximized", lambda: value(d, "plugin:window|is_maximized") is True)
    seen = wait_for("the resize event", lambda: [p for e, p in d.js("return window.__bx_seen;")
                                                 if e == "window:resized"])
    if not any(p.get("width", 0) > 1200 for p in seen):
        t.fail(f"resize events after maximize: {seen!r}")
    t.screen("maximized")
    d.post({"cmd": "plugin:window|toggle_maximize", "args": {}})
    wait_for("restored", lambda: value(d, "plugin:window|is_maximized") is False)

    main_ids = visible("^Brindlex$")
    d.post({"cmd": "plugin:window|minimize", "args": {}})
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

    d.painted()
    x0, y0 = position()
    bar = d.js("const r = document.querySelector('.titlebar').getBoundingClientRect(); return [r.width, r.height];")
    px, py = x0 + int(bar[0] * 0.55), y0 + int(bar[1] / 2)
    for step in (["mousemove", str(px), str(py)], ["mousedown", "1"], ["mousemove", str(px - 10), str(py - 10)],
                 ["mousemove", str(px - 30), str(py - 30)], ["mouseup", "1"]):
        run(["xdotool", *step], env)
        time.sleep(0.15)
    moved = wait_for("the window moved", position, until=lambda p: p != (x0, y0))
    expect("window moved by the drag", (moved[0] - x0, moved[1] - y0), (-30, -30))
    run(["xdotool", "mousemove", str(px - 30), str(py - 30), "click", "--repeat", "2", "--delay", "60", "1"], env)
    wait_for("maximized by a double press", lambda: value(d, "plugin:window|is_maximized") is True)
    d.post({"cmd": "plugin:window|unmaximize", "args": {}})
    wait_for("restored", lambda: value(d, "plugin:window|is_maximized") is False)

    d.painted()
    # alert goes on at once and leaves no script dialog behind; its message dialog is open.
    expect("alert returns at once", d.js("alert('Hello from the page'); return 'went on';"), "went on")
    try:
        pending = d.s("GET", "/alert/text")
        t.fail(f"alert left a script dialog: {pending!r}")
    except RuntimeError as e:
        if "no such alert" not in str(e):
            t.fail(f"alert: {e}")
    wait_for("the message dialog", lambda: len(visible("^Brindlex$")) >= 2)
    t.screen("alert")
    run(["xdotool", "key", "Return"], env)
    wait_for("the message dialog closed", lambda: len(visible("^Brindlex$")) == 1)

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
        expect("script dialog answer", d.js("return window.__bx_dialog;"), want)

    # Links leaving the app go to the system's handler; the page stays where it is.
    url_before = d.s("GET", "/url")
    d.js(MAKE_LINKS, [[i, a] for i, a, _, _ in LINKS])
    # One trusted click through the driver, the rest as synthetic events with their modifiers.
    d.click("#blank-https")
    for link_id, _, init, _ in LINKS[1:]:
        d.js(CLICK, link_id, init)
    want_opened = [a["href"] for _, a, _, to_opener in LINKS if to_opener]
    wait_for("the opener's launches", lambda: read_lines(opened), until=lambda l: len(l) >= len(want_opened))
    time.sleep(0.5)  # a launch that should not happen would land by now
    expect("addresses handed to the system's handler", sorted(read_lines(opened)), sorted(want_opened))
    expect("clicks left to the web view", d.js("return window.__bx_left;"), [i for i, _, _, o in LINKS if not o])
    expect("page address after the clicks", d.s("GET", "/url"), url_before)

    # A local file never loads in place of the page (a file dropped on the window asks for that).
    dropped = os.path.join(home, "dropped.eml")
    with open(dropped, "w") as f:
        f.write("Subject: x\n\nx\n")
    d.s("POST", "/timeouts", {"pageLoad": 2000})
    try:
        d.s("POST", "/url", {"url": "file://" + dropped})  # a load from outside the page, as a drop is
    except RuntimeError:
        pass  # the driver reports the load that never came as timed out
    expect("file-drop event", wait_for("the file-drop event", lambda: [
        p for e, p in d.js("return window.__bx_seen;") if e == "window:file-drop"]), [{"paths": [dropped]}])
    expect("page address after a file load", d.s("GET", "/url"), url_before)

    # Notifications reach the desktop's notification service.
    expect("notification permission", d.run_async(NOTIFY), {
        "before": "default", "answer": "granted", "after": "granted", "frozen": True, "title": "📬 New mail"})
    received = wait_for("the notification", lambda: read_lines(notified))
    expect("notification received", [json.loads(line) for line in received],
           [{"app_name": "Brindlex", "app_icon": "com.brindlex.app", "summary": "📬 New mail",
             "body": "2 new message(s) in a@example.com", "expire_timeout": -1,
             "desktop_entry": "com.brindlex.app"}])

    # The open-file dialog: the page goes on while it is open; the chosen files come back.
    picks = os.path.join(home, "picks")
    os.makedirs(picks)
    for name in ["a.txt", "b.pdf"]:
        with open(os.path.join(picks, name), "w") as f:
            f.write(name)
    d.js(OPEN_DIALOG, {"multiple": True, "defaultPath": picks})
    wait_for("the file dialog", lambda: visible("^Open File$"))
    expect("a call while the dialog is open", value(d, "plugin:window|is_maximized"), False)
    time.sleep(0.5)  # the list of the folder fills in
    t.screen("open-dialog")
    run(["xdotool", "key", "ctrl+a", "Return"], env)
    expect("open-file answer, several files", wait_for("the dialog's answer", lambda: d.js(OPEN_ANSWER)),
           [{"ok": True, "value": [os.path.join(picks, "a.txt"), os.path.join(picks, "b.pdf")]}])
    d.js(OPEN_DIALOG, {"defaultPath": picks})
    wait_for("the file dialog", lambda: visible("^Open File$"))
    run(["xdotool", "key", "ctrl+l"], env)
    run(["xdotool", "type", "--delay", "20", os.path.join(picks, "b.pdf")], env)
    run(["xdotool", "key", "Return"], env)
    expect("open-file answer, one file", wait_for("the dialog's answer", lambda: d.js(OPEN_ANSWER)),
           [{"ok": True, "value": os.path.join(picks, "b.pdf")}])
    d.js(OPEN_DIALOG, {})
    wait_for("the file dialog", lambda: visible("^Open File$"))
    run(["xdotool", "key", "Escape"], env)
    expect("cancelled open-file answer", wait_for("the cancelled dialog's answer", lambda: d.js(OPEN_ANSWER)),
           [{"ok": True, "value": None}])

    # Without the notification service the permission is denied.
    standins.terminate()
    standins.wait(10)
    expect("permission without the service",
           wait_for("denied", lambda: value(d, "plugin:notification|request_permission"),
                    until=lambda v: v == "denied"), "denied")
    t.screen()


if __name__ == "__main__":
    sys.exit(run_window_test("window shell operations", shell_operations, prefix="window-shell-ops",
                             tools=("WebKitWebDriver", "dbus-daemon", "openbox", "xdotool"),
                             env={"GTK_USE_PORTAL": "0"}))
