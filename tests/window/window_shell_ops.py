#!/usr/bin/env python3
"""Window test of the shell's own operations in the real brindlex window (run under xvfb-run):
grants and refusals, window control under a real window manager, resizing from the window's own
edges, the resize and drop events through the shell's listeners, the non-blocking alert, the program's
own confirm and prompt dialogs, links handed to the system's handler (a
desktop entry of the test's own), desktop notifications reaching a stand-in notification service on
a private session bus, the theme following the desktop's colour scheme, and the open-file dialog."""
import ctypes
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

# Every event the shell hands to the page from here on is kept in window.__bx_seen as well as
# delivered. The page sets its receiver when it first listens, which may come after this: that receiver
# is kept behind the recorder. The shell hands an event over only with the ids of the handlers
# registered for it, so only events somebody listens to are seen.
RECORD_EVENTS = """
if (!window.__bx_seen) {
  window.__bx_seen = [];
  let deliver = window.__brindlex_event;
  const record = (e, p, ids) => { window.__bx_seen.push([e, p, ids]); if (deliver) deliver(e, p, ids); };
  Object.defineProperty(window, '__brindlex_event', { configurable: true, get: () => record, set: (f) => { deliver = f; } });
}
return true;
"""

# The events seen so far of one name, their payloads.
SEEN = "return (window.__bx_seen || []).filter((s) => s[0] === arguments[0]).map((s) => s[1]);"

# A handler id of the test's own, which the page does not have: its deliveries reach nobody on the page.
TEST_HANDLER = 900001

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


class XCursor:
    """The name of the pointer's cursor as the X server has it (XFixes), through the X libraries."""

    class Image(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                    ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                    ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.c_void_p), ("atom", ctypes.c_ulong),
                    ("name", ctypes.c_char_p)]

    def __init__(self, display):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xfixes = ctypes.CDLL("libXfixes.so.3")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                   ctypes.POINTER(ctypes.c_int)]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(XCursor.Image)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.dpy = self.x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise AssertionError(f"cannot open the display {display}")
        major, minor = ctypes.c_int(5), ctypes.c_int(0)
        self.xfixes.XFixesQueryVersion(self.dpy, ctypes.byref(major), ctypes.byref(minor))

    def name(self):
        img = self.xfixes.XFixesGetCursorImage(self.dpy)
        if not img:
            return None
        name = (img.contents.name or b"").decode()
        self.x11.XFree(img)
        return name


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


def resize_from_edges(t, d, wid):
    """Without a system frame the window's own edges resize it, down to its minimum size and only
    while it is not maximized; the cursor shows the direction and the page hears of every new size."""
    env, expect = t.env, t.expect
    cursor = XCursor(env["DISPLAY"])

    def geometry():
        out = run(["xdotool", "getwindowgeometry", wid], env).stdout
        x, y = out.split("Position:")[1].split()[0].split(",")
        w, h = out.split("Geometry:")[1].split()[0].split("x")
        return int(x), int(y), int(w), int(h)

    def drag(x, y, dx, dy):
        for step in (["mousemove", str(x), str(y)], ["mousedown", "1"], ["mousemove", str(x + dx // 2), str(y + dy // 2)],
                     ["mousemove", str(x + dx), str(y + dy)], ["mouseup", "1"]):
            run(["xdotool", *step], env)
            time.sleep(0.15)

    run(["xdotool", "windowmove", wid, "0", "0"], env)
    x0, y0, w0, h0 = wait_for("the window at the screen's corner", geometry, until=lambda g: g[:2] == (0, 0))
    expect("size before the drags", (w0, h0), (1200, 800))

    # Where the pointer rests: the page's cursor inside, the direction's cursor at an edge.
    for what, (px, py), want in [
        ("right edge", (1198, 400), "e-resize"),
        ("bottom edge", (600, 798), "s-resize"),
        ("bottom-right corner", (1198, 798), "se-resize"),
        ("left edge", (1, 400), "w-resize"),
        ("top-left corner", (1, 1), "nw-resize"),
    ]:
        run(["xdotool", "mousemove", str(px), str(py)], env)
        expect(f"cursor at the {what}", wait_for(f"the cursor at the {what}", cursor.name,
                                                 until=lambda n: n == want), want)
        run(["xdotool", "mousemove", "600", "400"], env)
        wait_for("the page's cursor again", cursor.name, until=lambda n: not n.endswith("-resize"))

    # (what, press point, drag by, size after) — each drag starts from the size the one before left.
    for what, (px, py), (dx, dy), want in [
        ("right edge", (1198, 400), (-100, 0), (1100, 800)),
        ("bottom edge", (500, 798), (0, -100), (1100, 700)),
        ("bottom-right corner", (1098, 698), (60, 50), (1160, 750)),
        ("bottom-right corner, below the minimum", (1158, 748), (-400, -400), (940, 600)),
    ]:
        drag(px, py, dx, dy)
        got = wait_for(f"the size after the {what} drag", geometry, until=lambda g: g[2:] == want)
        expect(f"size after the {what} drag", got[2:], want)
        expect(f"position after the {what} drag", got[:2], (0, 0))
        sizes = wait_for("the page's resize event", lambda: [
            (p["width"], p["height"]) for p in d.js(SEEN, "window:resized")], until=lambda s: s and s[-1] == want)
        expect(f"last resize event after the {what} drag", sizes[-1], want)
    t.screen("resized")

    # A maximized window has no edges to resize it by: the press goes to the page.
    d.post({"cmd": "plugin:window|maximize", "args": {}})
    wait_for("maximized", lambda: value(d, "plugin:window|is_maximized") is True)
    full = wait_for("the maximized size", geometry, until=lambda g: g[2] > 940)
    drag(full[2] - 2, full[3] // 2, -200, 0)
    expect("still maximized after a press on its edge", value(d, "plugin:window|is_maximized"), True)
    expect("maximized size after a press on its edge", geometry(), full)
    d.post({"cmd": "plugin:window|unmaximize", "args": {}})
    wait_for("restored", lambda: value(d, "plugin:window|is_maximized") is False)
    expect("size restored after maximize", wait_for("the restored size", geometry,
                                                   until=lambda g: g[2:] == (940, 600))[2:], (940, 600))


# (page language, the page's call, keys the user presses, the page's answer)
QUESTIONS = [
    ("en", "confirm('Delete this folder?')", ["Return"], True),
    ("en", "confirm('Delete this folder?')", ["Escape"], False),
    ("ja", "confirm('このフォルダを削除しますか？')", ["shift+Tab", "Return"], False),
    ("ja", "prompt('新しいフォルダの名前', 'New')", ["ctrl+a", "type:Projects", "Return"], "Projects"),
    ("de", "prompt('Ordnername', 'Neu')", ["Escape"], None),
    ("de", "prompt('Ordnername', 'Neu')", ["Return"], "Neu"),
]


def questions(t, d, visible, main_ids):
    """The page's confirm and prompt open dialogs of the program: titled "Brindlex", modal to the
    window, with the page's question and buttons in the page's language; the page gets the browser's
    answers (true or false, the typed text or null). While one is open the driver is left alone: a
    driver call would answer it."""
    env, expect = t.env, t.expect
    page_lang = d.js("return document.documentElement.lang;")
    main = int(next(iter(main_ids)))
    for lang, call, keys, want in QUESTIONS:
        d.js("document.documentElement.lang = arguments[0]; window.__bx_dialog = 'unanswered'; return true;", lang)
        d.run_async("const done = arguments[arguments.length - 1];"
                    f"setTimeout(() => {{ window.__bx_dialog = {call}; }}, 0); done(true);")
        found = wait_for(f"the dialog of {call}", lambda: [w for w in visible("^Brindlex$") if w not in main_ids])
        dialog = found[0]
        props = run(["xprop", "-id", dialog, "WM_TRANSIENT_FOR", "_NET_WM_STATE"], env).stdout
        transient = [int(w, 16) for w in props.split() if w.startswith("0x")]
        expect(f"{call}: dialog belongs to the window", transient, [main])
        expect(f"{call}: dialog is modal", "_NET_WM_STATE_MODAL" in props, True)
        t.screen(f"question-{lang}-{'prompt' if call.startswith('prompt') else 'confirm'}")
        run(["xdotool", "windowactivate", "--sync", dialog], env)
        for key in keys:
            if key.startswith("type:"):
                run(["xdotool", "type", "--delay", "20", key[5:]], env)
            else:
                run(["xdotool", "key", key], env)
        wait_for(f"the dialog of {call} closed", lambda: dialog not in visible("^Brindlex$"))
        expect(f"{call} answered with {keys}", wait_for("the page's answer", lambda: d.js("return [window.__bx_dialog];"),
                                                       until=lambda a: a != ["unanswered"]), [want])
    d.js("document.documentElement.lang = arguments[0]; return true;", page_lang)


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
    seen = wait_for("the resize event", lambda: d.js(SEEN, "window:resized"))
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

    resize_from_edges(t, d, main_ids[0])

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

    # Read again until it answers: a search under load can come back empty for a moment.
    questions(t, d, visible, set(wait_for("the main window", lambda: visible("^Brindlex$"))))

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

    # A local file never loads in place of the page (a file dropped on the window asks for that); the
    # drop is an event, handed over only while somebody listens to it (the page itself does not).
    d.s("POST", "/timeouts", {"pageLoad": 2000})

    def drop(name):
        path = os.path.join(home, name)
        with open(path, "w") as f:
            f.write("Subject: x\n\nx\n")
        try:
            d.s("POST", "/url", {"url": "file://" + path})  # a load from outside the page, as a drop is
        except RuntimeError:
            pass  # the driver reports the load that never came as timed out
        return path

    def listen_to_drops():
        answer = d.post({"cmd": "plugin:event|listen",
                         "args": {"event": "window:file-drop", "target": {"kind": "Any"}, "handler": TEST_HANDLER}})
        if not answer.get("ok"):
            raise AssertionError(f"event|listen: {answer!r}")
        return answer["value"]

    unheard = drop("unheard.eml")
    listener = listen_to_drops()
    heard = drop("heard.eml")
    expect("file-drop events while listened to", wait_for("the file-drop event", lambda: d.js(SEEN, "window:file-drop")),
           [{"paths": [heard]}])
    expect("handlers named with the drop", [s[2] for s in d.js("return window.__bx_seen;") if s[0] == "window:file-drop"],
           [[TEST_HANDLER]])
    expect("unlisten", d.post({"cmd": "plugin:event|unlisten", "args": {"event": "window:file-drop", "eventId": listener}}),
           {"ok": True, "value": None})
    drop("after-unlisten.eml")
    listen_to_drops()
    again = drop("again.eml")
    expect("file-drop events after unlisten and a new listen",
           wait_for("the second file-drop event", lambda: d.js(SEEN, "window:file-drop"), until=lambda s: len(s) >= 2),
           [{"paths": [heard]}, {"paths": [again]}])
    assert unheard != heard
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
