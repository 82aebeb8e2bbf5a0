#!/usr/bin/env python3
"""The bridge host's stand-in for the shell's own operations: the same grants as the window, answers
from the test's script, every admitted call recorded, events pushed like the core's, and the page
additions served and loaded before the page's own script."""
import json
import os
import shutil
import tempfile
import urllib.error

import host_fixture


class ShellScript(host_fixture.HostTest):
    @classmethod
    def setUpClass(cls):
        cls.static = tempfile.mkdtemp(prefix="bx-host-static-")
        with open(os.path.join(cls.static, "index.html"), "w") as f:
            f.write('<!doctype html><html lang="en"><head><meta charset="UTF-8" />'
                    '<script type="module" src="/assets/app.js"></script></head><body></body></html>')
        cls.serve_args = ("--static", cls.static)
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.static, ignore_errors=True)

    def page(self, path):
        return self.request("GET", path, token=False, raw=True).decode()

    def test_operations_answer_from_the_script_and_are_recorded(self):
        self.request("DELETE", "/shell-calls")
        self.assertEqual(self.request("POST", "/shell-script", {"answers": {
            "dialog|open": {"value": ["/tmp/a.txt", "/tmp/b.pdf"]},
            "notification|request_permission": {"value": "granted"},
            "process|restart": {"error": "restart failed: scripted"},
        }}), {"ok": True})
        cases = [
            ("plugin:dialog|open", {"multiple": True}, {"ok": True, "value": ["/tmp/a.txt", "/tmp/b.pdf"]}),
            ("plugin:notification|request_permission", {}, {"ok": True, "value": "granted"}),
            ("plugin:process|restart", {}, {"ok": False, "error": "restart failed: scripted"}),
            # Defaults until a script says otherwise.
            ("plugin:window|is_maximized", {}, {"ok": True, "value": False}),
            ("plugin:notification|is_permission_granted", {}, {"ok": True, "value": False}),
            ("plugin:window|minimize", {}, {"ok": True, "value": None}),
            # Outside the grants: refused as in the window, not recorded.
            ("plugin:window|set_title", {"title": "x"}, {"ok": False, "error": "window|set_title not allowed on window main"}),
            ("plugin:dialog|confirm", {}, {"ok": False, "error": "dialog|confirm not allowed on window main"}),
            ("plugin:nope", {}, {"ok": False, "error": "Command plugin:nope not found"}),
            # The core's commands still reach the core.
            ("Foo", {}, {"ok": False, "error": "Command Foo not found"}),
        ]
        for cmd, args, want in cases:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.invoke(cmd, args), want)
        self.assertEqual(self.request("GET", "/shell-calls"), [
            {"op": "dialog|open", "args": {"multiple": True}},
            {"op": "notification|request_permission", "args": {}},
            {"op": "process|restart", "args": {}},
            {"op": "window|is_maximized", "args": {}},
            {"op": "notification|is_permission_granted", "args": {}},
            {"op": "window|minimize", "args": {}},
        ])
        self.request("DELETE", "/shell-calls")
        self.assertEqual(self.request("GET", "/shell-calls"), [])

    def test_bad_scripts_are_refused_and_change_nothing(self):
        for body, error in [
            ([], "the shell script must be an object"),
            ({"answers": []}, "answers must be an object of operations"),
            ({"answers": {"dialog|open": 3}}, 'the answer of dialog|open must be {"value": V} or {"error": TEXT}'),
            ({"answers": {"dialog|open": {"value": 1, "error": "x"}}},
             'the answer of dialog|open must be {"value": V} or {"error": TEXT}'),
            ({"answers": {"dialog|save": {"error": 5}}},
             'the answer of dialog|save must be {"value": V} or {"error": TEXT}'),
        ]:
            with self.subTest(body=body):
                with self.assertRaises(urllib.error.HTTPError) as ctx:
                    self.request("POST", "/shell-script", body)
                self.assertEqual(ctx.exception.code, 400)
                self.assertEqual(json.loads(ctx.exception.read()), {"ok": False, "error": error})
        self.assertEqual(self.invoke("plugin:dialog|save"), {"ok": True, "value": None})

    def test_control_needs_the_token(self):
        for method, path in [("GET", "/shell-calls"), ("POST", "/shell-script"), ("POST", "/shell-emit")]:
            with self.subTest(path=path):
                with self.assertRaises(urllib.error.HTTPError) as ctx:
                    self.request(method, path, {} if method == "POST" else None, token=False)
                self.assertEqual(ctx.exception.code, 401)

    def test_pushed_events_reach_the_event_stream_in_order_for_registered_listeners_only(self):
        def listen(event, handler):
            answer = self.invoke("plugin:event|listen", {"event": event, "target": {"kind": "Any"}, "handler": handler})
            self.assertTrue(answer["ok"], answer)
            return answer["value"]

        resized = listen("window:resized", 7)
        progress = [listen("updater:progress", 8), listen("updater:progress", 9)]
        gone = listen("window:file-drop", 10)
        self.assertEqual(self.invoke("plugin:event|unlisten", {"event": "window:file-drop", "eventId": gone}),
                         {"ok": True, "value": None})
        pushed = [{"event": "window:file-drop", "payload": {"paths": ["/tmp/x.eml"]}},  # unlistened: dropped
                  {"event": "window:resized", "payload": {"width": 1280, "height": 900}},
                  {"event": "mcp:activity", "payload": None},  # never listened to: dropped
                  {"event": "updater:progress", "payload": {"chunkLength": 512, "contentLength": 2048}},
                  {"event": "updater:progress", "payload": None}]

        def push():
            for e in pushed:
                self.assertEqual(self.request("POST", "/shell-emit", e), {"ok": True})
        self.assertEqual(self.events_while(3, push), [
            dict(pushed[1], handlers=[7]), dict(pushed[3], handlers=[8, 9]), dict(pushed[4], handlers=[8, 9])])
        for event, ids in [("window:resized", [resized]), ("updater:progress", progress)]:
            for eid in ids:
                self.invoke("plugin:event|unlisten", {"event": event, "eventId": eid})

    def test_listen_is_the_hosts_own_and_not_a_scripted_answer(self):
        self.request("DELETE", "/shell-calls")
        self.assertEqual(self.invoke("plugin:event|listen", {"event": "window:resized"}),
                         {"ok": False, "error": "the handler is missing"})
        self.assertEqual(self.request("GET", "/shell-calls"), [])

    def test_pages_load_the_shell_additions_first(self):
        page = self.page("/")
        self.assertIn('<head><script src="/__brindlex/page-additions.js"></script><meta charset="UTF-8" />', page)
        self.assertLess(page.index("page-additions.js"), page.index('type="module"'))
        script = self.page("/__brindlex/page-additions.js")
        for piece in ["window.alert", "opener|open_url", "notification|request_permission", "data-drag-region"]:
            self.assertIn(piece, script)


if __name__ == "__main__":
    host_fixture.main()
