// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import * as api from "./api";
import { COMMAND_NAMES, UNCALLED_COMMANDS } from "./commands";
import { account as fixture, draft } from "./test/fixtures";
import { recordingTransport } from "./test/recording";

const account = fixture("2b1f4c7e-8d3a-4f6b-9e21-0c5d7a8b9f10");
const typed = { ...account, password: "typed secret" };

// Each binding with its arguments, and the exact call it must put on the wire (keys in this order).
const CASES: { call: () => Promise<unknown>; cmd: string; args: Record<string, unknown> }[] = [
  { call: () => api.test_connection(typed), cmd: "test_connection", args: { account: typed } },
  { call: () => api.list_folders(account), cmd: "list_folders", args: { account } },
  { call: () => api.list_messages(account, "INBOX", 50), cmd: "list_messages", args: { account, folder: "INBOX", limit: 50 } },
  {
    call: () => api.search_messages(account, "INBOX", "invoice", 50),
    cmd: "search_messages",
    args: { account, folder: "INBOX", query: "invoice", limit: 50 },
  },
  {
    call: () => api.advanced_search(account, "INBOX", {}, 50),
    cmd: "advanced_search",
    args: { account, folder: "INBOX", criteria: {}, limit: 50 },
  },
  {
    call: () => api.advanced_search(account, "Work", { from: "bob", since: "2026-01-31", unseen: true }, 50),
    cmd: "advanced_search",
    args: { account, folder: "Work", criteria: { from: "bob", since: "2026-01-31", unseen: true }, limit: 50 },
  },
  { call: () => api.get_message(account, "INBOX", 7), cmd: "get_message", args: { account, folder: "INBOX", uid: 7 } },
  {
    call: () => api.cached_messages(account.id, "INBOX"),
    cmd: "cached_messages",
    args: { accountId: account.id, folder: "INBOX" },
  },
  { call: () => api.unread_counts(account), cmd: "unread_counts", args: { account } },
  { call: () => api.create_folder(account, "Projects"), cmd: "create_folder", args: { account, name: "Projects" } },
  {
    call: () => api.rename_folder(account, "Projects", "Archive/Projects"),
    cmd: "rename_folder",
    args: { account, from: "Projects", to: "Archive/Projects" },
  },
  { call: () => api.delete_folder(account, "Old"), cmd: "delete_folder", args: { account, name: "Old" } },
  {
    call: () => api.set_seen(account, "INBOX", 7, true),
    cmd: "set_seen",
    args: { account, folder: "INBOX", uid: 7, seen: true },
  },
  { call: () => api.send_email(account, draft), cmd: "send_email", args: { account, draft } },
  { call: () => api.save_draft(account, draft), cmd: "save_draft", args: { account, draft } },
  {
    call: () => api.set_flagged(account, "INBOX", 7, false),
    cmd: "set_flagged",
    args: { account, folder: "INBOX", uid: 7, flagged: false },
  },
  { call: () => api.move_to_trash(account, "INBOX", 7), cmd: "move_to_trash", args: { account, folder: "INBOX", uid: 7 } },
  {
    call: () => api.move_message(account, "INBOX", 7, "Archive/2026"),
    cmd: "move_message",
    args: { account, folder: "INBOX", uid: 7, target: "Archive/2026" },
  },
  {
    call: () => api.archive_message(account, "INBOX", 7),
    cmd: "archive_message",
    args: { account, folder: "INBOX", uid: 7 },
  },
  { call: () => api.report_spam(account, "INBOX", 7), cmd: "report_spam", args: { account, folder: "INBOX", uid: 7 } },
  {
    call: () => api.save_attachment(account, "INBOX", 7, 0),
    cmd: "save_attachment",
    args: { account, folder: "INBOX", uid: 7, index: 0 },
  },
  {
    call: () => api.save_eml(account, "INBOX", 7, "Hi"),
    cmd: "save_eml",
    args: { account, folder: "INBOX", uid: 7, subject: "Hi" },
  },
  { call: () => api.set_active_account(account), cmd: "set_active_account", args: { account } },
  { call: () => api.set_ui_context("INBOX", null), cmd: "set_ui_context", args: { folder: "INBOX", uid: null } },
  { call: () => api.set_ui_context("INBOX", 7), cmd: "set_ui_context", args: { folder: "INBOX", uid: 7 } },
  { call: () => api.check_data_folder(), cmd: "check_data_folder", args: {} },
  {
    call: () => api.set_account_secret(account.id, "pw"),
    cmd: "set_account_secret",
    args: { accountId: account.id, password: "pw" },
  },
  { call: () => api.delete_account_secret(account.id), cmd: "delete_account_secret", args: { accountId: account.id } },
  { call: () => api.has_account_secret(account.id), cmd: "has_account_secret", args: { accountId: account.id } },
  { call: () => api.mcp_start(null), cmd: "mcp_start", args: { port: null } },
  { call: () => api.mcp_start(8765), cmd: "mcp_start", args: { port: 8765 } },
  { call: () => api.mcp_stop(), cmd: "mcp_stop", args: {} },
  { call: () => api.mcp_status(), cmd: "mcp_status", args: {} },
  { call: () => api.get_activity_log(), cmd: "get_activity_log", args: {} },
  { call: () => api.list_pending_actions(), cmd: "list_pending_actions", args: {} },
  { call: () => api.approve_action("a1"), cmd: "approve_action", args: { id: "a1" } },
  { call: () => api.reject_action("a1"), cmd: "reject_action", args: { id: "a1" } },
];

describe("command bindings", () => {
  it.each(CASES.map((c) => [`${c.cmd} ${JSON.stringify(c.args).slice(0, 60)}`, c] as const))(
    "%s sends exactly its keys",
    async (_name, c) => {
      const rec = recordingTransport();
      await c.call();
      expect(rec.calls).toHaveLength(1);
      expect(rec.calls[0].cmd).toBe(c.cmd);
      expect(rec.calls[0].args).toStrictEqual(c.args);
      // Order of keys as the command's table gives it.
      expect(Object.keys(rec.calls[0].args as object)).toEqual(Object.keys(c.args));
      // The records go as they are: no key added, none dropped.
      if ("criteria" in c.args) {
        expect(Object.keys((rec.calls[0].args as { criteria: object }).criteria)).toEqual(
          Object.keys(c.args.criteria as object),
        );
      }
    },
  );

  it("cover every command the page calls, and only those", () => {
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
    expect(COMMAND_NAMES).toHaveLength(37);
    const tested = new Set(CASES.map((c) => c.cmd));
    const page = COMMAND_NAMES.filter((n) => !(UNCALLED_COMMANDS as readonly string[]).includes(n));
    expect(page).toHaveLength(34);
    expect([...tested].sort()).toEqual([...page].sort());
    expect(Object.keys(api.BINDINGS).sort()).toEqual([...page].sort());
  });

  it("hand back the result and the rejection text unchanged, and keep working after a failure", async () => {
    const answers: (() => Promise<unknown>)[] = [
      () => Promise.reject("フォルダ一覧の取得に失敗しました: timeout"),
      () => Promise.resolve([{ name: "INBOX", display_name: "INBOX", delimiter: "/", selectable: true }]),
    ];
    const rec = recordingTransport(() => answers.shift()!());
    await expect(api.list_folders(account)).rejects.toBe("フォルダ一覧の取得に失敗しました: timeout");
    await expect(api.list_folders(account)).resolves.toEqual([
      { name: "INBOX", display_name: "INBOX", delimiter: "/", selectable: true },
    ]);
    expect(rec.calls).toHaveLength(2);
  });

  it("send overlapping calls at once, without ordering or waiting", async () => {
    const pending: ((v: unknown) => void)[] = [];
    const rec = recordingTransport(() => new Promise((resolve) => pending.push(resolve)));
    const a = api.get_message(account, "INBOX", 1);
    const b = api.get_message(account, "INBOX", 2);
    expect(rec.calls.map((c) => (c.args as { uid: number }).uid)).toEqual([1, 2]);
    pending[1]("second");
    pending[0]("first");
    await expect(Promise.all([a, b])).resolves.toEqual(["first", "second"]);
  });
});

describe("assistant listeners", () => {
  it("reach their handlers until unlistened; a malformed activity payload still asks for a refresh", async () => {
    const rec = recordingTransport();
    const seen: unknown[] = [];
    const stops = [
      await api.onCreateDraft((d) => seen.push(["draft", d])),
      await api.onPendingChanged(() => seen.push("pending")),
      await api.onActivity(() => seen.push("activity")),
    ];
    rec.emit("mcp:pending-changed", null);
    rec.emit("mcp:activity", "not an entry");
    rec.emit("mcp:activity", { id: "1", time_ms: 1, tool: "ping", summary: "", ok: true });
    for (const stop of stops) stop();
    rec.emit("mcp:activity", null);
    rec.emit("mcp:pending-changed", null);
    expect(seen).toEqual(["pending", "activity", "activity"]);
    // Listening sends nothing to the core: only the shell's listen, in this order, and its unlisten.
    const events = ["mcp:create-draft", "mcp:pending-changed", "mcp:activity"];
    expect(rec.calls).toEqual([
      ...events.map((event, i) => ({ cmd: "plugin:event|listen", args: { event, target: { kind: "Any" }, handler: i + 1 } })),
      ...events.map((event) => ({ cmd: "plugin:event|unlisten", args: { event, eventId: null } })),
    ]);
  });

  const DRAFTS: [string, unknown, unknown][] = [
    [
      "a full payload",
      { body: "B", cc: "c@x", in_reply_to: "<m@x>", subject: "S", to: "t@x" },
      { to: "t@x", cc: "c@x", subject: "S", body: "B", in_reply_to: "<m@x>" },
    ],
    [
      "missing members",
      { to: "t@x" },
      { to: "t@x", cc: "", subject: "", body: "", in_reply_to: null },
    ],
    [
      "members of the wrong type",
      { to: 1, cc: null, subject: ["x"], body: {}, in_reply_to: 5 },
      { to: "", cc: "", subject: "", body: "", in_reply_to: null },
    ],
    ["no object at all", null, { to: "", cc: "", subject: "", body: "", in_reply_to: null }],
    ["a text", "draft", { to: "", cc: "", subject: "", body: "", in_reply_to: null }],
  ];
  it.each(DRAFTS)("a create-draft event with %s gives the composer texts", async (_n, payload, expected) => {
    const rec = recordingTransport();
    const seen: unknown[] = [];
    await api.onCreateDraft((d) => seen.push(d));
    rec.emit("mcp:create-draft", payload);
    expect(seen).toEqual([expected]);
  });
});
