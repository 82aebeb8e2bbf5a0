import { describe, expect, it } from "vitest";
import type { MessageBody } from "../commands";
import { account } from "../test/fixtures";
import { appReducer, initialState, viewOf, type Action, type AppState } from "./appState";
import { refKey, tagRows, tagSource, type ListRow } from "./rows";
import { row } from "../test/fakeCore";

const A = account("aaaaaaaa-0000-4000-8000-000000000001", { email: "a@example.org" });
const B = account("bbbbbbbb-0000-4000-8000-000000000002", { email: "b@example.org" });
const inbox2 = { accountId: A.id, folder: "INBOX", uid: 2 };
const work2 = { accountId: A.id, folder: "Work", uid: 2 };
const rowsOf = (folder: string): ListRow[] => tagSource([row(2, `${folder} two`), row(1, `${folder} one`)], A.id, folder);
const bodyOf = (subject: string): MessageBody => ({
  ...row(2, subject),
  to: "",
  cc: "",
  message_id: null,
  html: null,
  text: "",
  attachments: [],
});

// A's INBOX shown after load 1, its uid 2 open with a body.
const shownInbox: AppState = {
  ...initialState,
  accounts: [A, B],
  activeAccount: A,
  selectedFolder: "INBOX",
  list: { rows: rowsOf("INBOX"), from: 1 },
  open: { key: refKey(inbox2), ref: inbox2, request: 1, body: bodyOf("inbox body"), loading: false },
};
const run = (s: AppState, ...actions: Action[]) => actions.reduce(appReducer, s);
const loading = (s: AppState, token: number): AppState => ({ ...s, load: { token, view: viewOf(s), answered: false } });
const subjects = (s: AppState) => s.list.rows.map((r) => r.subject);

describe("answers that come back", () => {
  // Each case: the state, the answer, and what must then be true.
  const cases: [string, AppState, Action[], (s: AppState) => unknown, unknown][] = [
    ["a body for the open key shows", { ...shownInbox, open: { ...shownInbox.open!, body: null, loading: true } },
      [{ type: "bodyLoaded", key: refKey(inbox2), request: 1, body: bodyOf("late") }], (s) => [s.open?.body?.subject, s.open?.loading], ["late", false]],
    ["a body for the same uid of another folder is dropped", shownInbox,
      [{ type: "bodyLoaded", key: refKey(work2), request: 1, body: bodyOf("work") }], (s) => s.open?.body?.subject, "inbox body"],
    ["a failed body of a message left is not reported", shownInbox,
      [{ type: "bodyFailed", key: refKey(work2), request: 1, error: "取得に失敗しました" }], (s) => s.errorText, null],
    ["a read mark reaches only the rows of its key", { ...shownInbox, list: { rows: [...rowsOf("INBOX"), ...rowsOf("Work")], from: 1 } },
      [{ type: "seenMarked", key: refKey(work2) }], (s) => s.list.rows.filter((r) => r.seen).map((r) => r.subject), ["Work two"]],
    ["a star shown goes to its key only", shownInbox,
      [{ type: "flagShown", key: refKey(work2), flagged: true }], (s) => s.list.rows.some((r) => r.flagged), false],
    ["a message gone leaves the open one of another folder", { ...shownInbox, list: { rows: rowsOf("Work"), from: 2 }, open: { ...shownInbox.open!, key: refKey(work2), ref: work2 } },
      [{ type: "messageGone", key: refKey(inbox2), before: 1 }], (s) => [subjects(s), s.open?.key], [["Work two", "Work one"], refKey(work2)]],
    ["a message gone takes its row and closes it when open", shownInbox,
      [{ type: "messageGone", key: refKey(inbox2), before: 1 }], (s) => [subjects(s), s.open], [["INBOX one"], null]],
    ["rows of the newest load of the shown view replace the list", loading(shownInbox, 5),
      [{ type: "rowsLoaded", token: 5, rows: [row(9, "nine")] }, { type: "loadEnded", token: 5 }], (s) => [subjects(s), s.list.from, s.load], [["nine"], 5, null]],
    ["rows of an older load are dropped, and its end keeps the newer one loading", loading(shownInbox, 6),
      [{ type: "rowsLoaded", token: 5, rows: [row(9, "nine")] }, { type: "loadEnded", token: 5 }], (s) => [subjects(s), s.load?.token], [["INBOX two", "INBOX one"], 6]],
    ["rows of a load whose view was left are dropped", { ...loading(shownInbox, 5), selectedFolder: "Work" },
      [{ type: "rowsLoaded", token: 5, rows: [row(9, "nine")] }, { type: "loadFailed", token: 5, error: "失敗" }], (s) => [subjects(s), s.errorText], [["INBOX two", "INBOX one"], null]],
    ["the cache fills an empty list", loading({ ...shownInbox, list: { rows: [], from: null } }, 5),
      [{ type: "cachedRows", token: 5, rows: [row(7, "cached")] }], subjects, ["cached"]],
    ["the cache never replaces the server's rows", loading({ ...shownInbox, list: { rows: [], from: null } }, 5),
      [{ type: "rowsLoaded", token: 5, rows: [] }, { type: "cachedRows", token: 5, rows: [row(7, "cached")] }], subjects, []],
    ["a failed search keeps the rows and its title", shownInbox,
      [{ type: "searchStarted", token: 8, title: "hit", search: { kind: "text", query: "hit" } }, { type: "loadFailed", token: 8, error: "検索に失敗しました" }, { type: "loadEnded", token: 8 }],
      (s) => [subjects(s), s.search?.title, s.errorText, s.open, s.load], [["INBOX two", "INBOX one"], "hit", "検索に失敗しました", null, null]],
    ["a poll of another view is dropped", shownInbox,
      [{ type: "polled", token: 2, view: viewOf({ ...shownInbox, selectedFolder: "Work" }), rows: [] }], subjects, ["INBOX two", "INBOX one"]],
    ["a body asked for again answers only to the newest request", { ...shownInbox, open: { ...shownInbox.open!, request: 2, body: bodyOf("second"), loading: false } },
      [{ type: "bodyLoaded", key: refKey(inbox2), request: 1, body: bodyOf("first") }, { type: "bodyFailed", key: refKey(inbox2), request: 1, error: "取得に失敗しました" }],
      (s) => [s.open?.body?.subject, s.errorText], ["second", null]],
    ["a load started before a delete does not bring the row back", loading(shownInbox, 5),
      [{ type: "messageGone", key: refKey(inbox2), before: 5 }, { type: "rowsLoaded", token: 5, rows: rowsOf("INBOX") }], subjects, ["INBOX one"]],
    ["nor does a poll started before it", shownInbox,
      [{ type: "messageGone", key: refKey(inbox2), before: 3 }, { type: "polled", token: 3, view: viewOf(shownInbox), rows: rowsOf("INBOX") }], subjects, ["INBOX one"]],
    ["a load started after the delete shows the row the server still has", loading(shownInbox, 6),
      [{ type: "messageGone", key: refKey(inbox2), before: 5 }, { type: "rowsLoaded", token: 6, rows: rowsOf("INBOX") }], (s) => [subjects(s), s.removed], [["INBOX two", "INBOX one"], []]],
    ["a poll older than the rows shown is dropped", { ...shownInbox, list: { rows: rowsOf("INBOX"), from: 7 } },
      [{ type: "polled", token: 6, view: viewOf(shownInbox), rows: [row(9, "nine")] }], subjects, ["INBOX two", "INBOX one"]],
    ["unified rows of an account removed meanwhile stay out", loading({ ...shownInbox, unified: true, accounts: [A] }, 5),
      [{ type: "rowsLoaded", token: 5, rows: [...tagRows([row(3, "of b")], B), ...tagRows([row(4, "of a")], A)] }], subjects, ["of a"]],
  ];
  it.each(cases)("%s", (_name, state, actions, pick, expected) => {
    expect(pick(run(state, ...actions))).toEqual(expected);
  });

  it("an answer that changes nothing keeps the state as it was, so nothing is drawn again", () => {
    for (const a of [
      { type: "bodyLoaded", key: refKey(work2), body: bodyOf("x") },
      { type: "rowsLoaded", token: 99, rows: [] },
      { type: "seenMarked", key: refKey(work2) },
      { type: "composerClosed", id: 3 },
    ] as Action[]) {
      expect(appReducer(shownInbox, a)).toBe(shownInbox);
    }
  });
});

describe("the composer", () => {
  const opened = run(initialState, { type: "composerOpened", initial: { subject: "first" } });

  it.each([
    ["a save of a composer closed since leaves the open one", [{ type: "composerClosed" }, { type: "composerOpened", initial: { subject: "second" } }, { type: "composerClosed", id: 1 }], "second"],
    ["the composer's own close closes it", [{ type: "composerClosed", id: 1 }], null],
    ["a draft given back waits for the open composer to close", [{ type: "draftGivenBack", initial: { subject: "back" }, account: B }], "first"],
    ["then opens in place of it", [{ type: "draftGivenBack", initial: { subject: "back" }, account: B }, { type: "composerClosed", id: 1 }], "back"],
    ["an assistant's draft over an open composer keeps its id", [{ type: "composerOpened", initial: { subject: "assistant" } }, { type: "composerClosed", id: 1 }], null],
  ] as [string, Action[], string | null][])("%s", (_name, actions, subject) => {
    expect(run(opened, ...actions).composer?.initial.subject ?? null).toBe(subject);
  });

  it("a draft given back keeps the account it was written in, also after waiting", () => {
    const back: Action = { type: "draftGivenBack", initial: { subject: "back" }, account: B };
    expect(run(initialState, back).composer?.account?.id).toBe(B.id);
    expect(run(opened, back, { type: "composerClosed", id: 1 }).composer?.account?.id).toBe(B.id);
    expect(opened.composer?.account).toBeNull();
  });
});

describe("views and accounts", () => {
  it.each([
    ["opening a folder of another account activates it and closes the message", { type: "folderOpened", account: B, name: "Work", token: 4 },
      (s: AppState) => [s.activeAccount?.id, s.selectedFolder, s.open, s.unified], [B.id, "Work", null, false]],
    ["opening a folder empties rows, ticks and search and starts its load", { type: "folderOpened", account: A, name: "INBOX", token: 4 },
      (s: AppState) => [s.list.rows, s.checked, s.search, s.open, s.load?.token], [[], [], null, null, 4]],
    ["opening a folder of the active account keeps the account as held", { type: "folderOpened", account: { ...A }, name: "Work", token: 4 },
      (s: AppState) => [s.activeAccount === shownInbox.activeAccount, s.selectedFolder], [true, "Work"]],
    ["a row of another account in the unified inbox makes it active in its INBOX", { type: "rowOpened", ref: { accountId: B.id, folder: "INBOX", uid: 2 }, account: B },
      (s: AppState) => [s.activeAccount?.id, s.selectedFolder, s.open?.loading], [B.id, "INBOX", true]],
    ["removing the active account makes the next one active", { type: "accountRemoved", accounts: [B], id: A.id },
      (s: AppState) => [s.activeAccount?.id, s.selectedFolder, s.open, s.setup.open], [B.id, null, null, false]],
    ["removing the last account returns to the setup view", { type: "accountRemoved", accounts: [], id: A.id },
      (s: AppState) => [s.activeAccount, s.list.rows, s.setup], [null, [], { open: true, editing: null }]],
    ["a bulk run's end empties ticks and selection", { type: "bulkEnded", view: viewOf(shownInbox) },
      (s: AppState) => [s.checked, s.open, s.bulkRuns.length], [[], null, 1]],
    ["a bulk run of another folder ends without touching this one", { type: "bulkEnded", view: viewOf({ ...shownInbox, selectedFolder: "Work" }) },
      (s: AppState) => [s.checked, s.open?.key, s.bulkRuns], [[refKey(inbox2)], refKey(inbox2), [viewOf(shownInbox)]]],
    ["the open folder follows its rename", { type: "folderRenamed", accountId: A.id, from: "INBOX", to: "Post" },
      (s: AppState) => s.selectedFolder, "Post"],
    ["a folder list of an account removed meanwhile keeps no entry", { type: "foldersLoaded", accountId: "gone", folders: [] },
      (s: AppState) => Object.keys(s.foldersByAccount), []],
    ["a rename of another account's folder leaves the open one", { type: "folderRenamed", accountId: B.id, from: "INBOX", to: "Post" },
      (s: AppState) => s.selectedFolder, "INBOX"],
  ] as [string, Action, (s: AppState) => unknown, unknown][])("%s", (_name, action, pick, expected) => {
    const unifiedCase = action.type === "rowOpened";
    const runs = [viewOf(shownInbox), viewOf({ ...shownInbox, selectedFolder: "Work" })];
    const state = { ...shownInbox, unified: unifiedCase, checked: [refKey(inbox2)], bulkRuns: runs };
    expect(pick(appReducer(state, action))).toEqual(expected);
  });

  it("starts with the first stored account, or the setup view without one", () => {
    expect(run(initialState, { type: "accountsLoaded", accounts: [A, B] })).toMatchObject({ activeAccount: A, expandedAccounts: { [A.id]: true } });
    expect(run(initialState, { type: "accountsLoaded", accounts: [] }).setup).toEqual({ open: true, editing: null });
  });
});
