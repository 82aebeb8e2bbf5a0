"""What the real-window tests share: the real brindlex started through WebKitWebDriver (under the
xvfb-run of the test's command line) with a private home, a small WebDriver client, waiting, the
account setup form, mail put on the test Dovecot, screenshots, and one way of reporting failures.

A test script calls `run_window_test(name, body, ...)`; `body(t)` gets a `WindowRun` and records what
it finds with `t.fail` / `t.expect`. An AssertionError or RuntimeError raised by the body (a wait that
ran out, a WebDriver call that failed) is one more failure; the driver and the program are stopped and
the temporary folders removed in every case."""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import uuid
import urllib.error
import urllib.request

WAIT_S = 30
SKIP = 77  # ctest's SKIP_RETURN_CODE of the tests that need the harness's servers

# Posts one message as the page would; the answer's envelope text comes back unparsed.
POST_TEXT = ("const done = arguments[arguments.length - 1];"
             "window.webkit.messageHandlers.brindlex.postMessage(%s)"
             ".then((r) => done(r), (e) => done({ thrown: String(e) }));")
# The same, parsed.
POST = ("const done = arguments[arguments.length - 1];"
        "window.webkit.messageHandlers.brindlex.postMessage(%s)"
        ".then((r) => done(JSON.parse(r)), (e) => done({ thrown: String(e) }));")
PAINTED = ("const done = arguments[arguments.length - 1];"
           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, until=None):
    """Calls probe until its answer is truthy (or, given `until`, until until(answer) holds) and
    returns that answer; a RuntimeError from the probe counts as not yet. AssertionError after WAIT_S."""
    deadline = time.monotonic() + WAIT_S
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if (until(last) if until else last):
                return last
        except RuntimeError as e:
            last = e
        time.sleep(0.2)
    raise AssertionError(f"waiting for {what}: last answer {last!r}")


class Driver:
    """The WebDriver endpoints the tests use; a failed call raises RuntimeError with the answer."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"content-type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=WAIT_S) as res:
                return json.loads(res.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None
        except (urllib.error.URLError, ConnectionError, TimeoutError) as e:
            raise RuntimeError(f"{method} {path}: {e}") from None

    def s(self, method, path, body=None):
        return self.call(method, f"/session/{self.session}{path}", body)

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)})

    def post(self, message):
        """Posts a bridge message from the page; the parsed envelope, or {"thrown": TEXT}."""
        return self.run_async(POST % json.dumps(message))

    def post_text(self, message):
        return self.run_async(POST_TEXT % json.dumps(message))

    def element(self, css):
        """The element reference as the driver gives it ({KEY: ID})."""
        return self.s("POST", "/element", {"using": "css selector", "value": css})

    def find(self, css):
        return next(iter(self.element(css).values()))

    def click(self, css):
        self.s("POST", f"/element/{self.find(css)}/click", {})

    def keys(self, css, text):
        self.s("POST", f"/element/{self.find(css)}/value", {"text": text})

    def type_into(self, css, text):
        el = self.find(css)
        self.s("POST", f"/element/{el}/clear", {})
        self.s("POST", f"/element/{el}/value", {"text": text})

    def painted(self):
        """Returns once the page has painted a frame, so a picture shows what the page holds."""
        self.run_async(PAINTED)

    def close_window(self, settle_ms=200):
        """Closes the window from the page, as its close button does."""
        try:
            self.run_async("const done = arguments[arguments.length - 1];"
                           "window.webkit.messageHandlers.brindlex.postMessage("
                           "{ cmd: 'plugin:window|close', args: {} });"
                           f"setTimeout(() => done(true), {int(settle_ms)});")
        except RuntimeError:
            pass  # the window may be gone before the script reports back


def in_frame(d, script, *args):
    """Runs an async script inside the message frame; its answer."""
    d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
    try:
        return d.run_async(script, *args)
    finally:
        d.s("POST", "/frame/parent", {})


def window_gone(d):
    """True once the window (and with it the driver's session) has gone, else None."""
    try:
        d.s("GET", "/url")
        return None
    except RuntimeError:
        return True


def start_session(app, env, log, page="brindlex://"):
    """Starts WebKitWebDriver and through it the program; returns (driver process, Driver) once the
    page (an address beginning with `page`) is loaded."""
    port = free_port()
    proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}", "--host=127.0.0.1"],
                            env=env, stdout=log, stderr=subprocess.STDOUT)
    d = Driver(port)
    wait_for("the driver", lambda: d.call("GET", "/status"))
    caps = {"capabilities": {"alwaysMatch": {
        # The driver starts the program with these arguments; --automation lets it be driven.
        "webkitgtk:browserOptions": {"binary": os.path.abspath(app), "args": ["--automation"]}}}}
    d.session = d.call("POST", "/session", caps)["sessionId"]
    url = wait_for("the page", lambda: d.s("GET", "/url"), until=lambda u: u.startswith(page))
    print("page:", url)
    return proc, d


def stop_process(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()


# Stopping the driver ends its session and the program it started.
stop_driver = stop_process


def private_home(home, **extra):
    """The program's environment with every per-user folder inside `home`."""
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CACHE_HOME=f"{home}/cache",
               XDG_CONFIG_HOME=f"{home}/config", XDG_RUNTIME_DIR=f"{home}/run", **extra)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    return env


class WindowRun:
    """One run of a window test: its options, the program's private home and environment, the log the
    driver writes to, the failures found so far and the processes and folders to clean up."""

    def __init__(self, opts, prefix, home, env, log):
        self.opts = opts
        self.prefix = prefix
        self.home = home
        self.env = env
        self.log = log
        self.failures = []
        self.driver_proc = None
        self.procs = []
        self.cleanups = []

    def fail(self, what):
        self.failures.append(what)

    def expect(self, what, got, want):
        if got != want:
            self.fail(f"{what}: got {got!r}, expected {want!r}")

    def artifact(self, name):
        return os.path.join(self.opts.artifacts, name)

    def start(self, page="brindlex://"):
        """Starts the program (stopping one started before) and returns its Driver."""
        self.stop()
        self.driver_proc, d = start_session(self.opts.app, self.env, self.log, page)
        return d

    def stop(self):
        stop_driver(self.driver_proc)
        self.driver_proc = None

    def restart(self, d, settle_ms=200):
        """Closes the window from the page and starts the program again."""
        d.close_window(settle_ms)
        return self.start()

    def spawn(self, cmd, **kw):
        """A helper process that is stopped at the end (last started, first stopped)."""
        proc = subprocess.Popen(cmd, env=self.env, **kw)
        self.procs.append(proc)
        return proc

    def temp_dir(self, prefix):
        path = tempfile.mkdtemp(prefix=prefix)
        self.cleanups.append(lambda: shutil.rmtree(path, ignore_errors=True))
        return path

    def screen(self, suffix=""):
        """Saves the whole X screen as PREFIX[-SUFFIX].png in the artifacts."""
        path = self.artifact(f"{self.prefix}-{suffix}.png" if suffix else f"{self.prefix}.png")
        subprocess.run(["import", "-window", "root", path], check=True, env=self.env)
        return path

    def shot(self, d, suffix=""):
        """The X screen after the page has painted."""
        d.painted()
        return self.screen(suffix)

    def close(self):
        self.stop()
        for proc in reversed(self.procs):
            stop_process(proc)
        self.log.close()
        for clean in reversed(self.cleanups):
            clean()


def run_window_test(name, body, *, prefix, needs_servers=False, tools=("WebKitWebDriver",), options=(),
                    env=None):
    """Parses --app and --artifacts (and the `options` named), makes a private home, runs body(t) and
    reports: one "FAIL: …" line on stderr per failure, then "NAME: passed" or "NAME: failed". Returns
    the exit code: 0, 1, or SKIP when `needs_servers` and the harness's servers are not running."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--artifacts", required=True)
    for option in options:
        ap.add_argument(option, required=True)
    opts = ap.parse_args()
    if needs_servers and (os.environ.get("BRINDLEX_TEST_SERVERS") != "1" or not shutil.which("WebKitWebDriver")):
        print("skipped: needs the test servers (scripts/test) and WebKitWebDriver")
        return SKIP
    for tool in tools:
        if not shutil.which(tool):
            print(f"{tool} is missing (./scripts/install-deps)", file=sys.stderr)
            return 1
    os.makedirs(opts.artifacts, exist_ok=True)

    home = tempfile.mkdtemp(prefix=f"bx-{prefix}-")
    t = WindowRun(opts, prefix, home, private_home(home, **(env or {})),
                  open(os.path.join(opts.artifacts, f"{prefix}.log"), "w"))
    t.cleanups.append(lambda: shutil.rmtree(home, ignore_errors=True))
    try:
        body(t)
    except (AssertionError, RuntimeError) as e:
        t.fail(str(e))
    finally:
        t.close()

    for f in t.failures:
        print("FAIL:", f, file=sys.stderr)
    print(f"{name}:", "failed" if t.failures else "passed")
    return 1 if t.failures else 0


# ---- the page's steps that several tests take ----

def set_up_account(d, email, imap_port, smtp_port, password=None):
    """Fills in and saves the account setup form, the servers given by hand."""
    d.type_into('input[name="email"]', email)
    d.click(".advanced-toggle")
    d.type_into('input[name="imap_host"]', "127.0.0.1")
    d.type_into('input[name="imap_port"]', str(imap_port))
    d.type_into('input[name="smtp_host"]', "127.0.0.1")
    d.type_into('input[name="smtp_port"]', str(smtp_port))
    d.type_into('input[name="password"]', os.environ["BRINDLEX_TEST_IMAP_PASS"] if password is None else password)
    d.click(".save-btn")


def test_account(email, username=None, **fields):
    """An account record on the harness's servers, as the setup form stores it (`fields` replace its own)."""
    account = {"id": str(uuid.uuid4()), "email": email, "imap_host": "127.0.0.1",
               "imap_port": int(os.environ["BRINDLEX_TEST_IMAP_PORT"]), "smtp_host": "127.0.0.1", "smtp_port": 2525,
               "username": username or email, "password": "", "display_name": None, "auth_type": "password",
               "oauth_client_id": None, "signature": None}
    account.update(fields)
    return account


def store_account(d, account):
    """Stores the account's password and the account as the only stored one, and reloads the page."""
    answer = d.post({"cmd": "set_account_secret",
                     "args": {"accountId": account["id"], "password": os.environ["BRINDLEX_TEST_IMAP_PASS"]}})
    if not answer.get("ok"):
        raise AssertionError(f"set_account_secret: {answer}")
    d.js(f"localStorage.setItem('brindlex.accounts', {json.dumps(json.dumps([account]))}); location.reload();")



def start_with_test_account(d, user, rows):
    """From the first start's setup, stores the harness account of `user` and waits for its `rows` rows."""
    wait_for("the account setup", lambda: d.find(".setup"))
    store_account(d, test_account(user))
    wait_for(f"{rows} rows", lambda: d.js("return document.querySelectorAll('.msg-row').length") == rows or None)

# ---- mail on the harness's Dovecot ----

def seed(user, folder, files, seen=False):
    """Puts message files into a folder of the user's maildir (folder names as stored: modified UTF-7)."""
    subprocess.run([os.environ["BRINDLEX_TEST_MAILDIR_ADD"], user, folder,
                    *[f"{f}:S" if seen else f for f in files]], check=True)


def write_message(path, sender, to, subject, date, msg_id, body, content_type="text/plain; charset=utf-8"):
    """Writes a message file of one part at `path` (lines end in CRLF as the body's do); returns the path."""
    with open(path, "w", newline="") as f:
        f.write(f"From: {sender}\r\nTo: {to}\r\nSubject: {subject}\r\nDate: {date}\r\nMessage-ID: {msg_id}\r\n"
                f"MIME-Version: 1.0\r\nContent-Type: {content_type}\r\n\r\n{body}")
    return path


def write_messages(tmp, first, count, subject):
    """Message files numbered first… with subjects "SUBJECT NN", an hour apart."""
    files = []
    for i in range(first, first + count):
        path = os.path.join(tmp, f"m{i}.eml")
        day = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(1767254400 + i * 3600))
        with open(path, "w", newline="") as f:
            f.write(f"From: Sender {i} <s{i}@example.org>\r\nTo: me@example.org\r\nSubject: {subject} {i:02d}\r\n"
                    f"Date: {day}\r\nMessage-ID: <road{i}@example.org>\r\n\r\nBody {i}\r\n")
        files.append(path)
    return files
