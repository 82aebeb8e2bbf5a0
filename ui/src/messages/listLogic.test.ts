import { describe, expect, it } from "vitest";
import { mergeUnified, tagRows, type ListRow } from "../state/rows";
import { testAccount } from "../test/fakeCore";
import { buildCriteria, format_list_date, groupThreads, sortRows, thread_key } from "./listLogic";

const row = (uid: number, extra: Partial<ListRow> = {}): ListRow => ({
  uid,
  subject: `s${uid}`,
  from_name: "",
  from_addr: `u${uid}@example.org`,
  date: "",
  seen: true,
  flagged: false,
  ...extra,
});

describe("thread_key", () => {
  it.each([
    ["Re: Hello", "hello"],
    ["RE: re: Fwd: Hello", "hello"],
    ["Fw:Hello", "hello"],
    ["Re : hello", "hello"],
    ["返信：会議", "会議"],
    ["転送: Re： 会議", "会議"],
    ["Re:\u3000会議\u3000", "会議"],
    ["Aw: Hello", "aw: hello"],
    ["Re[2]: Hello", "re[2]: hello"],
    ["Regarding Hello", "regarding hello"],
    [" Re: Hello", "re: hello"],
    ["\u3000Re: Hello", "re: hello"],
    ["", "(件名なし)"],
    ["Re:", "(件名なし)"],
    ["Fwd:", "(件名なし)"],
    ["Re: Fwd:  ", "(件名なし)"],
  ])("%j has the key %j", (subject, key) => expect(thread_key(subject)).toBe(key));
});

describe("sortRows", () => {
  const rows = [
    row(2, { from_name: "Bob", seen: false }),
    row(5, { from_name: "", from_addr: "anna@example.org" }),
    row(3, { from_name: "Émile", seen: false }),
    row(9, { from_name: "Carl" }),
  ];
  it.each([
    ["newest", [9, 5, 3, 2]],
    ["oldest", [2, 3, 5, 9]],
    ["sender", [5, 2, 9, 3]],
    ["unread", [3, 2, 9, 5]],
    ["bogus", [9, 5, 3, 2]],
  ])("%s", (order, uids) => {
    expect(sortRows(rows, order).map((r) => r.uid)).toEqual(uids);
    expect(rows.map((r) => r.uid)).toEqual([2, 5, 3, 9]);
  });
  // Two accounts' inboxes as the core gives them (uid descending), with dates in several offsets:
  // neither the uids nor the date texts give the order of the instants.
  const alice = testAccount("alice", "alice@example.org");
  const bob = testAccount("bob", "bob@example.org");
  const unified = mergeUnified([
    tagRows(
      [
        row(41, { seen: false }),
        row(40, { date: "2026-12-18T09:30:00+09:00", seen: false }),
        row(12, { date: "2026-12-15T23:00:00-05:00" }),
        row(7, { date: "2026-12-17T01:00:00+00:00" }),
      ],
      alice,
    ),
    tagRows(
      [
        row(5, { date: "2026-12-16T08:00:00+09:00", seen: false }),
        row(3, { date: "2026-12-17T20:00:00-08:00" }),
        row(2, { date: "not a date" }),
      ],
      bob,
    ),
  ]);
  const names = (rows: ListRow[]) => rows.map((r) => `${r.account_id}${r.uid}`);
  it.each([
    ["newest", ["bob3", "alice40", "alice7", "alice12", "bob5", "alice41", "bob2"]],
    ["oldest", ["bob5", "alice12", "alice7", "alice40", "bob3", "alice41", "bob2"]],
    ["unread", ["alice40", "bob5", "alice41", "bob3", "alice7", "alice12", "bob2"]],
    ["bogus", ["bob3", "alice40", "alice7", "alice12", "bob5", "alice41", "bob2"]],
  ])("the unified inbox sorts %s by the dates' instants, undated rows last", (order, want) => {
    expect(names(sortRows(unified, order))).toEqual(want);
  });
  it("merges the unified inbox in the order it draws newest first, so next and previous follow the rows", () => {
    expect(names(unified)).toEqual(names(sortRows(unified, "newest")));
  });
  it("orders one folder by uid whatever its dates say", () => {
    const folder = [row(1, { date: "2026-12-18T00:00:00+00:00" }), row(3, { date: "2026-01-01T00:00:00+00:00" }), row(2)];
    expect(sortRows(folder, "newest").map((r) => r.uid)).toEqual([3, 2, 1]);
    expect(sortRows(folder, "oldest").map((r) => r.uid)).toEqual([1, 2, 3]);
  });
  it("keeps the delivered order of equal keys, across accounts in the unified inbox", () => {
    const same = [row(4, { from_name: "X", account_id: "a" }), row(4, { from_name: "X", account_id: "b" })];
    expect(sortRows(same, "newest").map((r) => r.account_id)).toEqual(["a", "b"]);
    expect(sortRows(same, "sender").map((r) => r.account_id)).toEqual(["a", "b"]);
  });
});

describe("groupThreads", () => {
  it("groups by key in the order of each group's first row", () => {
    const sorted = [row(9, { subject: "Re: Hello" }), row(8, { subject: "Other" }), row(7, { subject: "Hello" })];
    expect(groupThreads(sorted).map((g) => [g.key, g.rows.map((r) => r.uid)])).toEqual([
      ["hello", [9, 7]],
      ["other", [8]],
    ]);
  });
});

describe("format_list_date", () => {
  const now = new Date(2026, 4, 15, 18, 0);
  it.each([
    ["", "en", ""],
    ["not a date", "en", ""],
    [new Date(2026, 4, 15, 9, 5).toISOString(), "en", "09:05 AM"],
    [new Date(2026, 4, 15, 9, 5).toISOString(), "de", "09:05"],
    [new Date(2026, 4, 14, 23, 59).toISOString(), "en", "5/14"],
    [new Date(2026, 4, 14, 23, 59).toISOString(), "de", "14.5."],
    [new Date(2026, 4, 14, 23, 59).toISOString(), "ja", "5/14"],
    [new Date(2025, 4, 15, 9, 5).toISOString(), "en", "5/15"],
  ])("%j in %s gives %j", (text, locale, shown) => expect(format_list_date(text, locale, now)).toBe(shown));
});

describe("buildCriteria", () => {
  it.each([
    [{ from: "", subject: "", since: "", unseen: false }, {}],
    [{ from: "", subject: "", since: "", unseen: true }, { unseen: true }],
    [{ from: " ann ", subject: "", since: "2026-01-02", unseen: false }, { from: " ann ", since: "2026-01-02" }],
    [{ from: "a", subject: "b", since: "2026-01-02", unseen: true }, { from: "a", subject: "b", since: "2026-01-02", unseen: true }],
  ])("%j sends %j", (fields, criteria) => expect(buildCriteria(fields)).toStrictEqual(criteria));
});
