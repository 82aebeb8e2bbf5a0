// The mailbox controller without a view: a scripted core whose held answers the tests release in
// any order, and the state store it changes.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountConfig, FolderInfo, MessageMeta } from "../commands";
import { UNDO_SEND_MS } from "../composer/sendQueue";
import { translate } from "../i18n";
import { add_scheduled, add_snooze, load_scheduled } from "../stores";
import { appReducer, initialState, type AppState } from "../state/appState";
import { POLL_MS, SCHEDULE_CHECK_MS } from "../state/rows";
import { createStore } from "../state/store";
import { account, draft } from "../test/fixtures";
import { folder, row } from "../test/fakeCore";
import { createMailbox, type MailboxCore, type Texts } from "./mailbox";

interface Call {
  cmd: string;
  args: unknown[];
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

const LISTS = ["list_folders", "list_messages", "cached_messages", "search_messages", "advanced_search", "unread_counts", "list_pending_actions", "get_activity_log"];
const DEFAULTS: Record<string, unknown> = { ...Object.fromEntries(LISTS.map((c) => [c, []])), notificationPermission: "granted" };

// Every command answers at once from its script (without one: an empty list, or null), but those
// held, which wait until the test releases them.
function scriptedCore(script: Partial<Record<keyof MailboxCore, (...args: never[]) => unknown>> = {}) {
  const calls: Call[] = [];
  const holding = new Set<string>();
  const core = new Proxy({} as MailboxCore, {
    get: (_, cmd: string) =>
      (...args: unknown[]) =>
        new Promise((resolve, reject) => {
          const call = { cmd, args, resolve, reject };
          calls.push(call);
          if (holding.has(cmd)) return;
          const fn = script[cmd as keyof MailboxCore] as ((...a: unknown[]) => unknown) | undefined;
          resolve(fn ? fn(...args) : (DEFAULTS[cmd] ?? null));
        }),
  });
  return {
    core,
    hold: (...cmds: string[]) => cmds.forEach((c) => holding.add(c)),
    // The calls of a command, oldest first.
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    order: () => calls.map((c) => c.cmd),
  };
}

const A = account("a");
const B = account("b");
const texts: Texts = { t: (key, params) => translate("en", key, params), locale: "en" };

// Answers and the reducer's work after them settle within a few turns of the queue.
const settle = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function setup(accounts: AccountConfig[] = [A, B], script: Parameters<typeof scriptedCore>[0] = {}) {
  const fake = scriptedCore(script);
  const store = createStore(appReducer(initialState, { type: "accountsLoaded", accounts }));
  const mailbox = createMailbox(store, fake.core, texts);
  return { ...fake, store, mailbox, state: (): AppState => store.getState() };
}

const subjects = (s: AppState) => s.list.rows.map((r) => r.subject);
const rows = (...subjects: string[]): MessageMeta[] => subjects.map((s, i) => row(i + 1, s));
const inboxAndWork: FolderInfo[] = [folder("INBOX"), folder("Work")];

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("a late answer is dropped", () => {
  it.each([
    ["a folder's rows, after another folder was opened", (m: ReturnType<typeof setup>) => {
      m.mailbox.openFolder(A, "Work");
      m.mailbox.openFolder(A, "INBOX");
    }, "list_messages"],
    ["a search's rows, after another search", (m: ReturnType<typeof setup>) => {
      m.mailbox.onSearch("old");
      m.mailbox.onSearch("new");
    }, "search_messages"],
    ["the poll's rows, after another folder was opened", (m: ReturnType<typeof setup>) => {
      m.mailbox.poll();
      m.mailbox.openFolder(A, "INBOX");
    }, "list_messages"],
  ])("list load: %s", async (_, act, cmd) => {
    const m = setup();
    m.mailbox.openFolder(A, "Start");
    await settle();
    m.hold(cmd);
    act(m);
    const [older, newer] = m.named(cmd).slice(-2);
    // While the newer load runs, and after it has answered.
    older.resolve(rows("older"));
    await settle();
    expect(subjects(m.state())).not.toContain("older");
    newer.resolve(rows("newer"));
    await settle();
    expect(subjects(m.state())).toEqual(["newer"]);
  });

  it("unread counts: an older answer neither puts back its count nor raises a new-mail notice", async () => {
    const m = setup();
    m.hold("unread_counts");
    m.mailbox.refreshUnreadCounts(A);
    m.mailbox.refreshUnreadCounts(A);
    const [older, newer] = m.named("unread_counts");
    newer.resolve([["INBOX", 2]]);
    await settle();
    older.resolve([["INBOX", 9]]);
    await settle();
    expect(m.state().unreadByAccount["a"]).toEqual({ INBOX: 2 });
    // The first count is the baseline: a rise from it would be new mail.
    expect(m.named("sendNotification")).toHaveLength(0);
  });

  it.each([
    ["queue", "list_pending_actions", "reloadPending", (s: AppState) => s.mcp.pending.map((p) => p.id)],
    ["log", "get_activity_log", "reloadActivity", (s: AppState) => s.mcp.activity.map((e) => e.id)],
  ] as const)("the assistant's %s: only the newest read is shown", async (_, cmd, read, shown) => {
    const m = setup();
    m.hold(cmd);
    m.mailbox[read]();
    m.mailbox[read]();
    const [older, newer] = m.named(cmd);
    newer.resolve([{ id: "new", draft, summary: "", time_ms: 0, tool: "", ok: true }]);
    await settle();
    older.resolve([{ id: "old", draft, summary: "", time_ms: 0, tool: "", ok: true }]);
    await settle();
    expect(shown(m.state())).toEqual(["new"]);
  });

  it("account activation: the folder list of an account activated before opens nothing in the one active now", async () => {
    const m = setup();
    m.hold("list_folders");
    m.mailbox.listened();
    expect(m.state().activated).toBe(A);
    // A new account, saved as the setup saves it.
    const C = account("c");
    m.store.dispatch({ type: "accountSaved", accounts: [A, B, C], account: C, isNew: true });
    void m.mailbox.loadAccountFolders(C, true);
    m.mailbox.activate();
    const [ofA, ofC] = m.named("list_folders");
    ofA.resolve([folder("A-only")]);
    await settle();
    expect([m.state().activeAccount, m.state().selectedFolder]).toEqual([C, null]);
    ofC.resolve(inboxAndWork);
    await settle();
    expect([m.state().activeAccount, m.state().selectedFolder]).toEqual([C, "INBOX"]);
    expect(m.named("set_active_account").map((c) => c.args[0])).toEqual([A, C]);
    expect(m.named("list_messages").map((c) => c.args[0])).toEqual([C]);
  });

  it("first folder choice: the folder list that arrives after a click leaves the clicked folder open", async () => {
    const m = setup();
    m.hold("list_folders");
    m.mailbox.listened();
    m.mailbox.openFolder(A, "Work");
    m.named("list_folders")[0].resolve(inboxAndWork);
    await settle();
    expect(m.state().selectedFolder).toBe("Work");
    expect(m.named("list_messages").map((c) => c.args[1])).toEqual(["Work"]);
  });

  it("undo slot: an older send that ends its delay leaves the newer one's toast and Undo alone", async () => {
    vi.useFakeTimers();
    const m = setup();
    m.mailbox.onSend({ ...draft, subject: "first" });
    vi.advanceTimersByTime(1000);
    m.mailbox.onSend({ ...draft, subject: "second" });
    vi.advanceTimersByTime(UNDO_SEND_MS - 1000);
    expect(m.named("send_email").map((c) => (c.args[1] as typeof draft).subject)).toEqual(["first"]);
    expect(m.state().undoVisible).toBe(true);
    m.mailbox.undoSend();
    expect(m.state().composer?.initial.subject).toBe("second");
    vi.advanceTimersByTime(UNDO_SEND_MS);
    expect(m.named("send_email")).toHaveLength(1);
    expect(m.state().undoVisible).toBe(false);
  });

  it("scheduled sends: a check under way holds off the next one, and an entry the store cannot remove goes out once", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
    const m = setup();
    add_scheduled("a", { ...draft, subject: "due" }, Date.now() - 1);
    m.mailbox.start();
    await settle();
    m.hold("check_data_folder");
    vi.advanceTimersByTime(SCHEDULE_CHECK_MS);
    vi.advanceTimersByTime(SCHEDULE_CHECK_MS);
    // The start's check of the data folder, and one check before the entry goes out.
    expect(m.named("check_data_folder")).toHaveLength(2);
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    m.named("check_data_folder")[1].resolve(null);
    await settle();
    expect(load_scheduled()).toHaveLength(1);
    vi.advanceTimersByTime(SCHEDULE_CHECK_MS);
    m.named("check_data_folder").forEach((c) => c.resolve(null));
    await settle();
    expect(m.named("send_email").map((c) => (c.args[1] as typeof draft).subject)).toEqual(["due"]);
    m.mailbox.dispose();
  });
});

describe("the start", () => {
  it("activates the active account once the events are listened to, then opens its inbox", async () => {
    const m = setup([A], { list_folders: () => inboxAndWork, list_messages: () => rows("hello") });
    m.mailbox.activate();
    expect(m.order()).toEqual([]);
    m.mailbox.listened();
    m.mailbox.listened();
    await settle();
    // The core has heard of this account: a row of it opened tells it nothing again.
    m.mailbox.activate();
    expect(m.order().filter((c) => c !== "cached_messages" && c !== "unread_counts")).toEqual([
      "set_active_account",
      "list_folders",
      "check_data_folder",
      "list_messages",
      "set_ui_context",
    ]);
    expect([m.state().selectedFolder, subjects(m.state())]).toEqual(["INBOX", ["hello"]]);
  });

  it("an edited account shows its open folder again, loaded with what it now holds", async () => {
    const m = setup([A], { list_folders: () => inboxAndWork });
    m.mailbox.listened();
    await settle();
    const edited = { ...A, imap_host: "mail.example.org" };
    m.store.dispatch({ type: "accountSaved", accounts: [edited], account: edited, isNew: false });
    m.mailbox.activate();
    expect(m.named("set_active_account").map((c) => c.args[0])).toEqual([A, edited]);
    expect(m.named("list_messages").map((c) => [c.args[0], c.args[1]])).toEqual([
      [A, "INBOX"],
      [edited, "INBOX"],
    ]);
  });
});

describe("the poll", () => {
  it("starts its period anew when another folder opens", async () => {
    vi.useFakeTimers();
    const m = setup([A]);
    m.mailbox.start();
    m.mailbox.openFolder(A, "INBOX");
    vi.advanceTimersByTime(POLL_MS - 1000);
    m.mailbox.openFolder(A, "Work");
    const polls = () => m.named("list_messages").length - 2;
    vi.advanceTimersByTime(1000);
    expect(polls()).toBe(0);
    vi.advanceTimersByTime(POLL_MS - 1000);
    expect(m.named("list_messages").slice(2).map((c) => c.args[1])).toEqual(["Work"]);
    m.mailbox.dispose();
    vi.advanceTimersByTime(POLL_MS);
    expect(polls()).toBe(1);
  });
});

describe("the rows shown", () => {
  it("leave out a snoozed row until a tick after its time, and keep their identity meanwhile", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    const m = setup([A], { list_messages: () => rows("kept", "snoozed") });
    m.mailbox.openFolder(A, "INBOX");
    await settle();
    add_snooze("a", "INBOX", 2, Date.now() + 1000);
    m.store.dispatch({ type: "snoozed" });
    const first = m.mailbox.visibleRows(m.state());
    expect(first.map((r) => r.subject)).toEqual(["kept"]);
    vi.setSystemTime(Date.now() + 1000);
    expect(m.mailbox.visibleRows(m.state())).toBe(first);
    m.store.dispatch({ type: "snoozeTicked" });
    expect(m.mailbox.visibleRows(m.state()).map((r) => r.subject)).toEqual(["kept", "snoozed"]);
  });
});
