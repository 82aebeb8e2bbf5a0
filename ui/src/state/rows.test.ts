import { describe, expect, it } from "vitest";
import type { MessageMeta } from "../commands";
import {
  listViewKey,
  mergeUnified,
  newMailCount,
  rowKey,
  parseKey,
  rowSource,
  tagRows,
  tagSource,
  unreadMap,
  type ListRow,
} from "./rows";
import { testAccount } from "../test/fakeCore";

// The list keys only on the account's id and address.
const account = testAccount;
const meta = (uid: number, date: string, subject = `m${uid}`): MessageMeta => ({
  uid,
  subject,
  from_name: "",
  from_addr: "x@example.org",
  date,
  seen: false,
  flagged: false,
});

const a = account("a", "a@example.org");
const b = account("b", "b@example.org");

describe("mergeUnified", () => {
  it("joins the accounts' rows newest first, rows without a date last, ties in account order", () => {
    const rows = mergeUnified([
      tagRows([meta(3, "2026-01-03T10:00:00+00:00"), meta(2, ""), meta(1, "2026-01-01T10:00:00+00:00")], a),
      tagRows([meta(3, "2026-01-02T10:00:00+00:00"), meta(9, ""), meta(1, "2026-01-01T10:00:00+00:00")], b),
    ]);
    expect(rows.map((r) => `${r.account_id}${r.uid}`)).toEqual(["a3", "b3", "a1", "b1", "a2", "b9"]);
  });

  it("tags every row with its account", () => {
    const [row] = tagRows([meta(1, "")], b);
    expect(row).toMatchObject({ uid: 1, account_email: "b@example.org", account_id: "b" });
  });
});

describe("row addressing", () => {
  const unified: ListRow[] = [...tagRows([meta(7, "2")], a), ...tagRows([meta(7, "1")], b)];

  it("tells equal uids of two folders of one account apart, and names each by its key", () => {
    const rows = [...tagSource([meta(2, "")], "a", "INBOX"), ...tagSource([meta(2, "")], "a", "Work/2024")];
    const keys = rows.map(rowKey);
    expect(new Set(keys).size).toBe(2);
    expect(keys.map(parseKey)).toEqual([
      { accountId: "a", folder: "INBOX", uid: 2 },
      { accountId: "a", folder: "Work/2024", uid: 2 },
    ]);
    expect(parseKey(rowKey(meta(2, "")))).toBeNull();
  });

  it("tells equal uids of two accounts apart", () => {
    const keys = unified.map(rowKey);
    expect(new Set(keys).size).toBe(2);
    expect(unified.find((r) => rowKey(r) === keys[1])?.account_id).toBe("b");
  });

  it.each([
    ["a unified row goes to its account's INBOX", unified[1], [a, b], a, "Work", "b", "INBOX"],
    ["a folder row goes to the open folder of the active account", meta(7, ""), [a, b], a, "Work", "a", "Work"],
    ["a row loaded from a folder goes there, also after the list moved on", tagSource([meta(7, "")], "b", "Old")[0], [a, b], a, "Work", "b", "Old"],
    ["a row loaded from a removed account's folder has no source", tagSource([meta(7, "")], "gone", "Old")[0], [a, b], a, "Work", null, null],
    ["a folder row without an open folder has no source", meta(7, ""), [a, b], a, null, null, null],
    ["a folder row without an active account has no source", meta(7, ""), [a], null, "INBOX", null, null],
    ["a row of a removed account has no source", unified[1], [a], a, "INBOX", null, null],
    [
      "a row whose account changed its address has no source",
      unified[1],
      [a, { ...b, email: "new@example.org" }],
      a,
      "INBOX",
      null,
      null,
    ],
    [
      "a row of another account with the same address is not taken for it",
      unified[1],
      [a, account("c", "b@example.org")],
      a,
      "INBOX",
      null,
      null,
    ],
    [
      "a row tagged with an address alone goes to the first account with it",
      { ...meta(1, ""), account_email: "b@example.org" },
      [a, b],
      a,
      "INBOX",
      "b",
      "INBOX",
    ],
  ] as const)("%s", (_, row, accounts, active, folder, accountId, sourceFolder) => {
    const source = rowSource(row, accounts, active, folder);
    expect(source ? [source.account.id, source.folder] : [null, null]).toEqual([accountId, sourceFolder]);
  });
});

describe("unread counts", () => {
  it("maps the pairs, a later pair of a name winning", () => {
    expect(unreadMap([["INBOX", 3], ["Work", 1], ["INBOX", 4]])).toEqual({ INBOX: 4, Work: 1 });
  });

  it.each([
    [undefined, 5, 0],
    [4, 7, 3],
    [7, 4, 0],
    [4, 4, 0],
  ])("from %s to %s announces %s", (prev, now, count) => {
    expect(newMailCount(prev, now)).toBe(count);
  });
});

describe("listViewKey", () => {
  const base = { accountId: "a", folder: "INBOX", unified: false, search: null };
  it.each([
    ["another folder", { ...base, folder: "Work" }, false],
    ["another account", { ...base, accountId: "b" }, false],
    ["a search", { ...base, search: "x" }, false],
    ["the unified inbox", { ...base, unified: true }, false],
    ["the same view", { ...base }, true],
  ])("%s is the same list: %s", (_, other, same) => {
    expect(listViewKey(other) === listViewKey(base)).toBe(same);
  });

  it("keeps the unified inbox one view while its rows open other accounts", () => {
    const u = { ...base, unified: true };
    expect(listViewKey({ ...u, accountId: "b" })).toBe(listViewKey(u));
    expect(listViewKey({ ...u, search: "x", accountId: "b" })).not.toBe(listViewKey({ ...u, search: "x" }));
  });
});
