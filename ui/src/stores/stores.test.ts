// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import type { AccountConfig } from "../commands";
import { account, draft } from "../test/fixtures";
import * as s from "./index";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const rule = { field: "from", contains: "bob", action: "read", id: "r1" };
const scheduled = { id: "s1", accountId: "a", draft, at: 1000 };
const snooze = { accountId: "a", folder: "INBOX", uid: 3, until: 9_000_000_000_000 };
const template = { id: "t1", name: "Thanks", body: "Thank you." };
const contact = { email: "Bob@Example.org", name: "Bob" };

beforeEach(() => localStorage.clear());

describe("reading a stored list or map", () => {
  // [what is stored, what the load gives]
  const STORED: [string, string | null, () => unknown, unknown][] = [
    ["accounts: nothing", null, s.load_accounts, []],
    ["accounts: empty text", "", s.load_accounts, []],
    ["accounts: not JSON", "[{", s.load_accounts, []],
    ["accounts: an object where a list belongs", JSON.stringify({ 0: account("a") }), s.load_accounts, []],
    ["accounts: a number", "42", s.load_accounts, []],
    ["accounts: null", "null", s.load_accounts, []],
    [
      "accounts: bad entries among good ones",
      JSON.stringify([account("a"), null, 7, "x", [account("z")], { id: "b" }, account("c", { imap_port: "993" as never }), account("d")]),
      s.load_accounts,
      [account("a"), account("d")],
    ],
    [
      "accounts: a stored entry without password is still read",
      JSON.stringify([{ ...account("a"), password: undefined }]),
      s.load_accounts,
      [{ ...account("a"), password: undefined }],
    ],
    ["filters: not JSON", "nope", s.load_filters, []],
    ["filters: an object", JSON.stringify(rule), s.load_filters, []],
    [
      "filters: a rule without contains is skipped",
      JSON.stringify([{ field: "from", action: "read", id: "r0" }, rule]),
      s.load_filters,
      [rule],
    ],
    ["scheduled: a text", JSON.stringify("x"), s.load_scheduled, []],
    [
      "scheduled: entries without a readable draft or time are skipped",
      JSON.stringify([{ ...scheduled, draft: null }, { ...scheduled, at: "soon" }, { ...scheduled, draft: { to: "x" } }, scheduled]),
      s.load_scheduled,
      [scheduled],
    ],
    ["snoozed: an object", "{}", s.load_snoozes, []],
    [
      "snoozed: an entry without uid is skipped",
      JSON.stringify([{ ...snooze, uid: undefined }, snooze]),
      s.load_snoozes,
      [snooze],
    ],
    ["templates: true", "true", s.load_templates, []],
    [
      "templates: an entry with a numeric name is skipped",
      JSON.stringify([{ ...template, name: 5 }, template]),
      s.load_templates,
      [template],
    ],
    ["contacts: nothing", null, s.load_contacts, {}],
    ["contacts: not JSON", "{", s.load_contacts, {}],
    ["contacts: a list where a map belongs", JSON.stringify([contact]), s.load_contacts, {}],
    [
      "contacts: bad values are skipped, the others kept",
      JSON.stringify({ "bob@example.org": contact, "x@y": null, "z@y": { email: "z@y" }, "w@y": "w" }),
      s.load_contacts,
      { "bob@example.org": contact },
    ],
  ];
  const KEY_OF: Record<string, string> = {
    accounts: s.KEYS.accounts,
    filters: s.KEYS.filters,
    scheduled: s.KEYS.scheduled,
    snoozed: s.KEYS.snoozed,
    templates: s.KEYS.templates,
    contacts: s.KEYS.contacts,
  };
  it.each(STORED)("%s", (name, stored, load, expected) => {
    const key = KEY_OF[name.split(":")[0]];
    if (stored !== null) localStorage.setItem(key, stored);
    expect(load()).toEqual(expected);
    // Reading never rewrites: a bad value stays until the next write replaces it.
    expect(localStorage.getItem(key)).toBe(stored);
  });

  it("a storage that fails to read gives the default", () => {
    const real = Storage.prototype.getItem;
    Storage.prototype.getItem = () => {
      throw new Error("storage gone");
    };
    try {
      expect(s.load_accounts()).toEqual([]);
      expect(s.load_contacts()).toEqual({});
      expect(s.contact_list()).toEqual([]);
      expect(s.snoozed_uids("a", "INBOX")).toEqual(new Set());
    } finally {
      Storage.prototype.getItem = real;
    }
  });

  it("a stored __proto__ key is an ordinary entry, not the map's prototype", () => {
    localStorage.setItem(s.KEYS.contacts, '{"__proto__":{"email":"p@x","name":""},"a@x":{"email":"a@x","name":""}}');
    const map = s.load_contacts();
    expect(Object.keys(map).sort()).toEqual(["__proto__", "a@x"]);
    expect(Object.getPrototypeOf(map)).toBe(Object.prototype);
  });
});

describe("accounts", () => {
  it("never store a password or an access token, whatever the caller passes", () => {
    s.save_account(account("a", { password: "hunter2", access_token: "ya29.token" }));
    const text = localStorage.getItem(s.KEYS.accounts)!;
    expect(text).not.toContain("hunter2");
    expect(text).not.toContain("ya29");
    expect(JSON.parse(text)).toEqual([account("a")]);
  });

  it("strip passwords of entries already stored on the next write, and give password-less ones an empty one last", () => {
    const legacy = { ...account("a"), password: "old" };
    const { password: _, ...bare } = account("b");
    localStorage.setItem(s.KEYS.accounts, JSON.stringify([legacy, bare]));
    s.save_account(account("c"));
    const stored = JSON.parse(localStorage.getItem(s.KEYS.accounts)!);
    expect(stored.map((a: AccountConfig) => a.password)).toEqual(["", "", ""]);
    expect(Object.keys(stored[1]).at(-1)).toBe("password");
    expect(Object.keys(stored[0])).toEqual(Object.keys(legacy));
  });

  it("replace an entry with the same id in place, append others, remove by id", () => {
    s.save_account(account("a"));
    s.save_account(account("b"));
    expect(s.save_account(account("a", { display_name: "Ann" })).map((a) => [a.id, a.display_name])).toEqual([
      ["a", "Ann"],
      ["b", null],
    ]);
    expect(s.remove_account("a").map((a) => a.id)).toEqual(["b"]);
    expect(s.remove_account("nobody").map((a) => a.id)).toEqual(["b"]);
    expect(s.load_accounts().map((a) => a.id)).toEqual(["b"]);
  });

  it("keep the readable entries when the list also holds bad ones", () => {
    localStorage.setItem(s.KEYS.accounts, JSON.stringify([account("a"), { nonsense: true }]));
    expect(s.save_account(account("b")).map((a) => a.id)).toEqual(["a", "b"]);
  });
});

describe("contacts", () => {
  it("learn an address once, keep its first letter case, and fill a missing name only", () => {
    s.merge_contacts([{ address: "  Bob@Example.ORG ", name: "" }]);
    s.merge_contacts([{ address: "bob@example.org", name: " Bob " }]);
    s.merge_contacts([{ address: "BOB@example.org", name: "Robert" }]);
    expect(s.load_contacts()).toEqual({ "bob@example.org": { email: "Bob@Example.ORG", name: "Bob" } });
  });

  it("skip senders without an at sign or with an empty address, and write only on a change", () => {
    s.merge_contacts([{ address: "   ", name: "x" }, { address: "no-at-sign", name: "y" }]);
    expect(localStorage.getItem(s.KEYS.contacts)).toBeNull();
    s.merge_contacts([{ address: "a@x", name: null }]);
    const before = localStorage.getItem(s.KEYS.contacts);
    localStorage.setItem(s.KEYS.contacts, before + " ");
    s.merge_contacts([{ address: "a@x", name: "" }]);
    expect(localStorage.getItem(s.KEYS.contacts)).toBe(before + " ");
  });

  it("list by name, or by address where the name is empty", () => {
    s.merge_contacts([
      { address: "zed@x", name: "Ängel" },
      { address: "carl@x", name: "" },
      { address: "amy@x", name: "Bea" },
    ]);
    expect(s.contact_list().map((c) => c.email)).toEqual(["zed@x", "amy@x", "carl@x"]);
  });
});

describe("filters, scheduled sends and templates", () => {
  it("add with a fresh id last in the record, and a target only for a move", () => {
    const list = s.add_filter("from", "bob", "read", "Ignored");
    expect(Object.keys(list[0])).toEqual(["field", "contains", "action", "id"]);
    const moved = s.add_filter("subject", "invoice", "move", "Finance/2026");
    expect(Object.keys(moved[1])).toEqual(["field", "contains", "action", "target", "id"]);
    expect(moved[1].target).toBe("Finance/2026");
    expect(moved[0].id).toMatch(UUID);
    expect(moved[0].id).not.toBe(moved[1].id);
    expect(JSON.parse(localStorage.getItem(s.KEYS.filters)!)).toEqual(moved);
  });

  it("remove every entry with an id, and rewrite the list also when none matched", () => {
    localStorage.setItem(s.KEYS.filters, JSON.stringify([rule, { ...rule, contains: "x" }, { ...rule, id: "r2" }]));
    expect(s.remove_filter("r1")).toEqual([{ ...rule, id: "r2" }]);
    localStorage.setItem(s.KEYS.templates, JSON.stringify([template]) + "\n");
    expect(s.remove_template("none")).toEqual([template]);
    expect(localStorage.getItem(s.KEYS.templates)).toBe(JSON.stringify([template]));
    localStorage.setItem(s.KEYS.scheduled, JSON.stringify([scheduled]) + " ");
    s.remove_scheduled("none");
    expect(localStorage.getItem(s.KEYS.scheduled)).toBe(JSON.stringify([scheduled]));
    s.remove_scheduled("s1");
    expect(s.load_scheduled()).toEqual([]);
  });

  it("append scheduled sends and templates in order", () => {
    s.add_scheduled("a", draft, 2000);
    s.add_scheduled("b", draft, 1000);
    expect(s.load_scheduled().map((e) => [e.accountId, e.at, Object.keys(e)])).toEqual([
      ["a", 2000, ["id", "accountId", "draft", "at"]],
      ["b", 1000, ["id", "accountId", "draft", "at"]],
    ]);
    s.add_template("One", "1");
    const list = s.add_template("Two", "2");
    expect(list.map((t) => [t.name, t.body, Object.keys(t)])).toEqual([
      ["One", "1", ["id", "name", "body"]],
      ["Two", "2", ["id", "name", "body"]],
    ]);
    expect(list[1].id).toMatch(UUID);
  });
});

describe("snoozes", () => {
  it("keep one entry per message, the latest at the end", () => {
    s.add_snooze("a", "INBOX", 1, 100);
    s.add_snooze("a", "INBOX", 2, 100);
    s.add_snooze("a", "INBOX", 1, 200);
    expect(s.load_snoozes()).toEqual([
      { accountId: "a", folder: "INBOX", uid: 2, until: 100 },
      { accountId: "a", folder: "INBOX", uid: 1, until: 200 },
    ]);
  });

  it("prune expired entries of every folder, counting one that ends now as expired", () => {
    s.add_snooze("a", "INBOX", 1, 1000);
    s.add_snooze("a", "INBOX", 2, 1001);
    s.add_snooze("b", "Work", 3, 500);
    s.add_snooze("a", "Work", 4, 5000);
    expect(s.snoozed_uids("a", "INBOX", 1000)).toEqual(new Set([2]));
    expect(s.load_snoozes().map((e) => e.uid)).toEqual([2, 4]);
  });

  it("write nothing when nothing expired", () => {
    const text = JSON.stringify([snooze]) + " ";
    localStorage.setItem(s.KEYS.snoozed, text);
    expect(s.snoozed_uids("a", "INBOX", 0)).toEqual(new Set([3]));
    expect(localStorage.getItem(s.KEYS.snoozed)).toBe(text);
  });
});

describe("view settings", () => {
  const WIDTHS: [string | null, number][] = [
    [null, 240],
    ["", 240],
    ["0", 240],
    ["abc", 240],
    ["1000", 1000],
    ["150", 150],
    ["-20", -20],
    ["260.5", 260.5],
  ];
  it.each(WIDTHS)("sidebar width stored as %j reads as %d", (stored, expected) => {
    if (stored !== null) localStorage.setItem(s.KEYS.sidebarW, stored);
    expect(s.load_sidebar_width()).toBe(expected);
  });

  it.each([
    [null, 360],
    ["x", 360],
    ["0", 360],
    ["420", 420],
  ] as [string | null, number][])("list width stored as %j reads as %d", (stored, expected) => {
    if (stored !== null) localStorage.setItem(s.KEYS.listW, stored);
    expect(s.load_list_width()).toBe(expected);
  });

  it.each([
    [s.KEYS.theme, s.load_theme, null, "light"],
    [s.KEYS.theme, s.load_theme, "", "light"],
    [s.KEYS.theme, s.load_theme, "dark", "dark"],
    [s.KEYS.theme, s.load_theme, "sepia", "sepia"],
    [s.KEYS.density, s.load_density, null, "comfortable"],
    [s.KEYS.density, s.load_density, "compact", "compact"],
    [s.KEYS.mcpPort, s.load_mcp_port, null, ""],
    [s.KEYS.mcpPort, s.load_mcp_port, "8765", "8765"],
  ] as [string, () => string, string | null, string][])("%s stored as %j reads as %j", (key, load, stored, expected) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(load()).toBe(expected);
  });

  it("write decimal texts, and remove the port for one chosen by the system", () => {
    s.save_theme("dark");
    s.save_density("compact");
    s.save_sidebar_width(300);
    s.save_list_width(410);
    s.save_mcp_port(8765);
    expect(
      [s.KEYS.theme, s.KEYS.density, s.KEYS.sidebarW, s.KEYS.listW, s.KEYS.mcpPort].map((k) => localStorage.getItem(k)),
    ).toEqual(["dark", "compact", "300", "410", "8765"]);
    s.save_mcp_port(null);
    expect(localStorage.getItem(s.KEYS.mcpPort)).toBeNull();
  });
});
