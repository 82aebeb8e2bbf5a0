#!/usr/bin/env python3
"""Updater in the real window (run under xvfb-run): the page calls the updater's operations through
the real bridge against a local HTTPS server with the harness CA, receives the progress events, and
the signed package reaches the installer stand-in; an unsigned one never does."""
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from window_driver import run_window_test  # noqa: E402

# Checks and installs what was offered; the progress events up to "Finished" come before the answer.
UPDATE = """
const done = arguments[arguments.length - 1];
const post = (cmd, args) => window.webkit.messageHandlers.brindlex.postMessage({ cmd, args }).then((r) => JSON.parse(r));
const seen = [];
window.__brindlex_event = (event, payload) => { if (event === 'updater:progress') seen.push(payload); };
(async () => {
  // The shell hands the progress only to a registered listener.
  await post('plugin:event|listen', { event: 'updater:progress', target: { kind: 'Any' }, handler: 1 });
  const check = await post('plugin:updater|check', {});
  if (!check.ok || !check.value) return done({ check });
  const install = await post('plugin:updater|download_and_install', { rid: check.value.rid });
  done({ check, install, seen: [...seen] });
})();
"""


def sh(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw).stdout


def make_deb(work, version):
    root = os.path.join(work, f"pkg-{version}")
    os.makedirs(os.path.join(root, "DEBIAN"))
    os.makedirs(os.path.join(root, "usr/share/brindlex"))
    with open(os.path.join(root, "DEBIAN/control"), "w") as f:
        f.write(f"Package: brindlex\nVersion: {version}\nArchitecture: all\nMaintainer: Test <t@localhost>\n"
                "Description: test package\n")
    with open(os.path.join(root, "usr/share/brindlex/payload"), "wb") as f:
        f.write(os.urandom(200 * 1024))
    out = os.path.join(work, "site", f"brindlex_{version}.deb")
    sh("dpkg-deb", "--root-owner-group", "-Znone", "--build", root, out)
    return out


def serve(site, cert, key):
    handler = lambda *a, **kw: http.server.SimpleHTTPRequestHandler(*a, directory=site, **kw)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def updates(t):
    work = t.temp_dir("bx-updater-window-")
    site = os.path.join(work, "site")
    record = os.path.join(work, "record")
    os.makedirs(site)
    os.makedirs(record)
    # The harness CA and its server certificate for localhost / 127.0.0.1.
    sh("bash", "-c", f'source "{t.opts.harness}/services.sh"; HARNESS_DIR="{work}" harness_make_certs')
    certs = os.path.join(work, "certs")
    sh("minisign", "-G", "-W", "-p", f"{work}/test.pub", "-s", f"{work}/test.key")
    good = make_deb(work, "1.0.2")
    make_deb(work, "1.0.3")  # unsigned
    sh("minisign", "-S", "-s", f"{work}/test.key", "-m", good, "-x", f"{work}/good.minisig")
    with open(f"{work}/good.minisig") as f:
        signature = f.read()
    server = serve(site, f"{certs}/server.pem", f"{certs}/server.key")
    t.cleanups.append(server.shutdown)
    base = f"https://localhost:{server.server_address[1]}"

    installer = os.path.join(work, "install.sh")
    with open(installer, "w") as f:
        f.write(f'#!/bin/sh\ncp "$1" "{record}/installed.deb" && echo "$1" >> "{record}/installed.log"\n')
    os.chmod(installer, 0o755)
    with open(f"{work}/test.pub", "rb") as f:
        key_setting = base64.b64encode(f.read()).decode()
    t.env.update(SSL_CERT_FILE=f"{certs}/ca.pem", BX_TEST_UPDATE_ENDPOINT=f"{base}/updates/latest.json",
                 BX_TEST_UPDATE_PUBLIC_KEY=key_setting, BX_TEST_UPDATE_INSTALLER=installer)
    os.makedirs(os.path.join(site, "updates"))
    manifest = os.path.join(site, "updates", "latest.json")

    # 1. An unsigned package (another file's signature): refused, nothing installed.
    with open(manifest, "w") as f:
        json.dump({"version": "1.0.3", "url": f"{base}/brindlex_1.0.3.deb", "signature": signature}, f)
    d = t.start()
    got = d.run_async(UPDATE)
    if got.get("install", {}).get("ok") is not False or "signature" not in got["install"].get("error", ""):
        t.fail(f"unsigned package: {got!r}")
    if os.path.exists(f"{record}/installed.log"):
        t.fail("the unsigned package reached the installer")

    # 2. The signed newer package: progress events in order, then the installer gets it.
    with open(manifest, "w") as f:
        json.dump({"version": "1.0.2", "url": f"{base}/brindlex_1.0.2.deb", "signature": signature}, f)
    got = d.run_async(UPDATE)
    check, install, seen = got.get("check", {}), got.get("install", {}), got.get("seen", [])
    if check.get("value", {}).get("version") != "1.0.2":
        t.fail(f"check: {check!r}")
    if install != {"ok": True, "value": None}:
        t.fail(f"install: {install!r}")
    size = os.path.getsize(good)
    kinds = [e["event"] for e in seen]
    if not kinds or kinds[0] != "Started" or kinds[-1] != "Finished" or set(kinds[1:-1]) != {"Progress"}:
        t.fail(f"progress events: {kinds!r}")
    elif seen[0].get("contentLength") != size or sum(e["chunkLength"] for e in seen[1:-1]) != size:
        t.fail(f"progress lengths: {seen[0]!r}, {sum(e['chunkLength'] for e in seen[1:-1])} of {size}")
    with open(good, "rb") as a:
        wanted = a.read()
    installed = open(f"{record}/installed.deb", "rb").read() if os.path.exists(f"{record}/installed.deb") else b""
    if installed != wanted:
        t.fail("the installer did not get the signed package")
    with open(t.artifact("updater-window.json"), "w") as f:
        json.dump(got, f, indent=1)


if __name__ == "__main__":
    sys.exit(run_window_test("updater window", updates, prefix="updater-window", options=("--harness",)))
