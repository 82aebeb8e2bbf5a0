#!/usr/bin/env python3
"""The headless bridge host answers as the window's bridge does: values, error texts, events in order."""
import json
import os
import unittest
import urllib.error
import urllib.parse
import uuid

import host_fixture

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
with open(os.path.join(FIXTURES, "bridge_cases.json"), encoding="utf-8") as f:
    BRIDGE_CASES = json.load(f)


def envelope_text(answer):
    """The compact text the bridge answers, key order as written."""
    return json.dumps(answer, separators=(",", ":"), ensure_ascii=False)


class BridgeHost(host_fixture.HostTest):
    def post(self, message, raw_bytes=None):
        """Posts one call as the page would and gives the envelope's text, unparsed."""
        if raw_bytes is None:
            return self.request("POST", "/invoke", data=json.dumps(message).encode(), raw=True).decode()
        return self.request("POST", "/invoke?cmd=" + urllib.parse.quote(message["cmd"]), data=bytes(raw_bytes),
                            kind="application/octet-stream", raw=True).decode()

    def test_shared_bridge_cases(self):
        # The same table runs against the real window (tests/shell/window_smoke.py): both must answer
        # byte for byte alike. Cases with a raw byte payload run here only (WebKit posts plain values).
        for case in BRIDGE_CASES:
            with self.subTest(message=case["message"], bytes=case.get("bytes")):
                self.assertEqual(self.post(case["message"], case.get("bytes")), envelope_text(case["answer"]))

    def test_body_that_is_not_json(self):
        self.assertEqual(self.request("POST", "/invoke", data=b"{cmd", kind=None),
                         {"ok": False, "error": "invalid bridge message"})

    def test_command_names_are_the_dispatchers_table(self):
        names = self.request("GET", "/commands")
        self.assertEqual(len(names), 36)
        self.assertEqual(len(set(names)), 36)
        for name in ["mcp_status", "cached_messages", "send_email", "approve_action", "oauth_authorize"]:
            self.assertIn(name, names)
        with self.assertRaises(urllib.error.HTTPError) as ctx:
            self.request("GET", "/commands", token=False, kind=None)
        self.assertEqual(ctx.exception.code, 401)

    @unittest.skipUnless(os.environ.get("BRINDLEX_TEST_KEYRING"), "needs the harness's Secret Service")
    def test_account_secret_round_trip_through_the_keyring(self):
        account = "bridge-host-" + uuid.uuid4().hex
        steps = [
            ("has_account_secret", {"accountId": account}, False),
            ("set_account_secret", {"accountId": account, "password": "pässwörd 秘密"}, None),
            ("has_account_secret", {"accountId": account}, True),
            ("delete_account_secret", {"accountId": account}, None),
            ("has_account_secret", {"accountId": account}, False),
        ]
        for cmd, args, value in steps:
            with self.subTest(cmd=cmd):
                self.assertEqual(self.invoke(cmd, args), {"ok": True, "value": value})

    def test_wrong_token_is_refused(self):
        for token in ["wrong", self.token + "x", self.token[:-1]]:
            with self.subTest(token=token):
                with self.assertRaises(urllib.error.HTTPError) as ctx:
                    self.invoke("mcp_status", token=token)
                self.assertEqual(ctx.exception.code, 401)

    def test_reject_pushes_pending_changed_in_order_to_its_listeners(self):
        listen = {"event": "mcp:pending-changed", "target": {"kind": "Any"}, "handler": 41}
        listened = self.invoke("plugin:event|listen", listen)
        self.assertTrue(listened["ok"], listened)

        def reject():
            for i in range(3):
                self.assertEqual(self.invoke("reject_action", {"id": "id-%d" % i}), {"ok": True, "value": None})
        self.assertEqual(self.events_while(3, reject),
                         [{"event": "mcp:pending-changed", "payload": None, "handlers": [41]}] * 3)
        self.assertEqual(self.invoke("plugin:event|unlisten", {"event": "mcp:pending-changed",
                                                               "eventId": listened["value"]}),
                         {"ok": True, "value": None})


if __name__ == "__main__":
    host_fixture.main()
