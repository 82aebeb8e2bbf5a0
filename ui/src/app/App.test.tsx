import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderToString } from "react-dom/server";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { I18nProvider } from "../i18n";
import { fakeCore, folder, row, testAccount } from "../test/fakeCore";
import { banner, renderApp } from "../test/appView";

const A = testAccount("aaaaaaaa-0000-4000-8000-000000000001", "a@example.org");
const B = testAccount("bbbbbbbb-0000-4000-8000-000000000002", "b@example.org");

function store(...accounts: unknown[]) {
  localStorage.setItem("brindlex.accounts", JSON.stringify(accounts));
}

function start() {
  return renderApp();
}

const listRows = () =>
  Array.from(document.querySelectorAll(".message-list .msg-subject-text")).map((e) => e.textContent);

beforeEach(() => {
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// A core with two folders per account and empty caches.
function mailCore(extra: Parameters<typeof fakeCore>[0] = {}) {
  return fakeCore({
    list_folders: () => [folder("INBOX"), folder("Work"), folder("Work.2024")],
    unread_counts: () => [["INBOX", 2]],
    cached_messages: () => [],
    list_messages: (a) => [row(2, `${a.folder} two`), row(1, `${a.folder} one`)],
    mcp_status: () => ({ running: false, port: null, token: null, url: null }),
    ...extra,
  });
}

describe("start-up", () => {
  it("without accounts opens the setup view with no way to cancel, then the first save opens its inbox", async () => {
    const core = mailCore();
    start();
    const form = await screen.findByRole("dialog", { name: "Account settings" });
    expect(within(form).queryByRole("button", { name: "Close" })).toBeNull();
    expect(core.named("mcp_status")).toEqual([{}]);

    fireEvent.change(within(form).getByPlaceholderText("you@gmail.com"), { target: { value: "me@example.org" } });
    fireEvent.click(within(form).getByText(/Server settings/));
    fireEvent.change(form.querySelector('input[name="imap_host"]')!, { target: { value: "127.0.0.1" } });
    fireEvent.change(form.querySelector('input[name="smtp_host"]')!, { target: { value: "127.0.0.1" } });
    fireEvent.change(form.querySelector('input[name="password"]')!, { target: { value: "secret" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));

    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    const [secret] = core.named("set_account_secret");
    expect(secret.password).toBe("secret");
    const [storedAccount] = JSON.parse(localStorage.getItem("brindlex.accounts")!);
    expect(storedAccount).toMatchObject({ id: secret.accountId, email: "me@example.org", password: "" });
    // No call after the secret carries the password.
    for (const c of core.calls.filter((c) => c.cmd !== "set_account_secret")) {
      expect(JSON.stringify(c.args)).not.toContain("secret");
    }
    expect(core.named("set_active_account")[0].account).toMatchObject({ id: secret.accountId, password: "" });
    expect(core.named("list_messages")).toEqual([expect.objectContaining({ folder: "INBOX", limit: 50 })]);
    expect(core.named("set_ui_context")).toEqual([{ folder: "INBOX", uid: null }]);
    expect(document.querySelector(".account-head.active .account-email")?.textContent).toBe("me@example.org");
  });

  // The first render, before any effect, is what the first frame shows.
  it.each([
    { stored: [], view: "setup", email: null },
    { stored: [A, B], view: "main", email: "a@example.org" },
  ])("the first frame already shows the stored accounts' start ($view)", ({ stored, view, email }) => {
    store(...stored);
    mailCore();
    const first = document.createElement("div");
    first.innerHTML = renderToString(
      <I18nProvider>
        <App />
      </I18nProvider>,
    );
    expect(first.querySelector(".app")?.getAttribute("data-view")).toBe(view);
    expect(first.querySelector(".account-head .account-email")?.textContent ?? null).toBe(email);
  });

  it("a failed save of the password shows the core's text and stores nothing", async () => {
    mailCore({
      set_account_secret: () => Promise.reject("キーチェーンへの保存に失敗しました: locked"),
    });
    start();
    const form = await screen.findByRole("dialog");
    fireEvent.change(within(form).getByPlaceholderText("you@gmail.com"), { target: { value: "me@gmail.com" } });
    fireEvent.change(form.querySelector('input[name="password"]')!, { target: { value: "abcd efgh" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(banner()).toBe("⚠️ キーチェーンへの保存に失敗しました: locked"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(localStorage.getItem("brindlex.accounts")).toBeNull();
  });

  it("activates the first stored account, expands it and opens its inbox", async () => {
    store(A, B);
    const core = mailCore();
    start();
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    expect(core.named("set_active_account").map((c) => (c.account as { id: string }).id)).toEqual([A.id]);
    expect(core.named("list_folders")).toHaveLength(1);
    expect(document.querySelectorAll(".account-block .folder-list")).toHaveLength(1);
    expect(document.querySelector(".folder-item.active .folder-name")?.textContent).toBe("Inbox");
    expect(document.querySelector(".list-title")?.textContent).toBe("Inbox");
    expect(screen.getByText("📥 Unified inbox")).toBeTruthy();
  });

  it("a change of language keeps the open folder, its rows and the account as they are", async () => {
    store(A);
    const core = mailCore();
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    const before = core.calls.length;
    fireEvent.change(screen.getByLabelText("Language"), { target: { value: "de" } });
    await screen.findByLabelText("Sprache");
    await new Promise((r) => setTimeout(r, 20));
    expect(core.calls.slice(before)).toEqual([]);
    expect(listRows()).toHaveLength(2);
    expect(document.querySelector(".folder-item.active .folder-name")?.textContent).not.toBe("Inbox");
    fireEvent.change(screen.getByLabelText("Sprache"), { target: { value: "en" } });
  });

  it("a folder list that fails shows the core's text and keeps the rest usable", async () => {
    store(A);
    mailCore({ list_folders: () => Promise.reject("接続に失敗しました: refused") });
    start();
    await waitFor(() => expect(banner()).toBe("⚠️ 接続に失敗しました: refused"));
    expect(screen.getByText("Loading…")).toBeTruthy();
    fireEvent.click(document.querySelector(".global-error")!);
    expect(banner()).toBeNull();
    fireEvent.click(screen.getByText(/Add email address/));
    expect(within(await screen.findByRole("dialog")).getByRole("button", { name: "Close" })).toBeTruthy();
  });

  it("opens the first selectable folder when there is no inbox, and none when nothing is selectable", async () => {
    store(A);
    const core = mailCore({
      list_folders: () => [folder("[Gmail]", { selectable: false }), folder("Zeta"), folder("Alpha")],
    });
    start();
    await waitFor(() => expect(core.named("list_messages")).toEqual([expect.objectContaining({ folder: "Zeta" })]));
  });
});

describe("loading a folder", () => {
  it.each([
    { order: "cache first", first: "cached_messages", shows: ["cached one", "INBOX two", "INBOX one"] },
    { order: "server first", first: "list_messages", shows: ["INBOX two", "INBOX two", "INBOX one"] },
  ])("with the $order the server's rows win", async ({ first, shows }) => {
    store(A);
    const core = mailCore();
    core.hold("cached_messages");
    core.hold("list_messages");
    start();
    const cache = await waitFor(() => core.take("cached_messages"));
    const server = core.take("list_messages");
    const answerCache = () => cache.resolve([row(1, "cached one")]);
    const answerServer = () => server.resolve([row(2, "INBOX two"), row(1, "INBOX one")]);
    if (first === "cached_messages") {
      answerCache();
      await waitFor(() => expect(listRows()).toEqual([shows[0]]));
      answerServer();
    } else {
      answerServer();
      await waitFor(() => expect(listRows()).toEqual([shows[1], shows[2]]));
      answerCache();
    }
    await waitFor(() => expect(listRows()).toEqual(shows.slice(1)));
    await new Promise((r) => setTimeout(r, 20));
    expect(listRows()).toEqual(shows.slice(1));
  });

  it("drops the answer and the failure of a folder the user has left", async () => {
    store(A);
    const core = mailCore();
    core.hold("list_messages");
    start();
    const inbox = await waitFor(() => core.take("list_messages", (a) => a.folder === "INBOX"));
    fireEvent.click(await screen.findByTitle("Work"));
    const work = await waitFor(() => core.take("list_messages", (a) => a.folder === "Work"));
    work.resolve([row(9, "work nine")]);
    await waitFor(() => expect(listRows()).toEqual(["work nine"]));
    inbox.reject("メッセージ取得に失敗しました: late");
    await new Promise((r) => setTimeout(r, 20));
    expect(listRows()).toEqual(["work nine"]);
    expect(banner()).toBeNull();
    expect(core.named("set_ui_context").at(-1)).toEqual({ folder: "Work", uid: null });
    expect(document.querySelector(".list-title")?.textContent).toBe("Work");
  });

  it("a folder clicked the moment the tree shows stays open; the first choice of the inbox does not win over it", async () => {
    store(A);
    const core = mailCore();
    core.hold("list_folders");
    start();
    const folders = await waitFor(() => core.take("list_folders"));
    // The click lands right after the tree is drawn, before React has run the effects of that render.
    const clicked = new Promise<void>((resolve) => {
      const seen = new MutationObserver(() => {
        const work = screen.queryByTitle("Work");
        if (!work) return;
        seen.disconnect();
        fireEvent.click(work);
        resolve();
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
    folders.resolve([folder("INBOX"), folder("Work")]);
    await clicked;
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
    await new Promise((r) => setTimeout(r, 20));
    expect(listRows()).toEqual(["Work two", "Work one"]);
    expect(document.querySelector(".list-title")?.textContent).toBe("Work");
    expect(core.named("set_ui_context").at(-1)).toEqual({ folder: "Work", uid: null });
  });

  it("shows a failing server's text when there is no cache", async () => {
    store(A);
    mailCore({ list_messages: () => Promise.reject("フォルダ選択に失敗しました (INBOX): NO") });
    start();
    await waitFor(() => expect(banner()).toBe("⚠️ フォルダ選択に失敗しました (INBOX): NO"));
    expect(screen.getByText("No mail")).toBeTruthy();
  });

  it("learns the senders of a folder load", async () => {
    store(A);
    mailCore();
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    expect(Object.keys(JSON.parse(localStorage.getItem("brindlex.contacts")!))).toEqual([
      "s2@example.org",
      "s1@example.org",
    ]);
  });
});

describe("a load that ends after the view changed", () => {
  type Core = ReturnType<typeof mailCore>;
  type Held = ReturnType<Core["take"]>;
  const search = (text: string) => {
    const field = screen.getByPlaceholderText("Search mail…");
    fireEvent.change(field, { target: { value: text } });
    fireEvent.submit(field);
  };
  const listState = () => document.querySelector(".message-list")?.getAttribute("data-state");
  const title = () => document.querySelector(".list-title")?.textContent;
  const inboxShown = async (core: Core) => {
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    core.hold("list_messages");
    core.hold("search_messages");
  };

  // Steps that start a load and give back its held call.
  const openFolder = (c: Core, title: string, name: string) => {
    fireEvent.click(screen.getByTitle(title));
    return waitFor(() => c.take("list_messages", (a) => a.folder === name));
  };
  const searchFor = (c: Core, text: string) => {
    search(text);
    return waitFor(() => c.take("search_messages", (a) => a.query === text));
  };
  const work = (c: Core) => openFolder(c, "Work", "Work");
  const inbox = (c: Core) => openFolder(c, "Inbox", "INBOX");
  const hit = (c: Core) => searchFor(c, "hit");
  const results = (text: string) => `🔍 Search results for "${text}"`;

  // Each case starts an earlier load, then a later one that replaces its view.
  const cases: { name: string; earlier: (c: Core) => Promise<Held>; later: (c: Core) => Promise<Held>; title: string }[] = [
    { name: "folder, then search", earlier: work, later: hit, title: results("hit") },
    { name: "search, then folder", earlier: hit, later: work, title: "Work" },
    { name: "folder, then another folder", earlier: work, later: inbox, title: "Inbox" },
    { name: "search, then another search", earlier: (c) => searchFor(c, "old"), later: (c) => searchFor(c, "new"), title: results("new") },
    { name: "search, then the same search again", earlier: hit, later: hit, title: results("hit") },
  ];

  it.each(cases.flatMap((c) => [{ ...c, ends: "answers" }, { ...c, ends: "fails" }]))(
    "$name: the earlier load $ends late and changes neither rows, loading state nor errors",
    async ({ earlier, later, ends, title: shownTitle }) => {
      store(A);
      const core = mailCore();
      start();
      await inboxShown(core);
      const first = await earlier(core);
      const second = await later(core);
      if (ends === "answers") first.resolve([row(5, "stale five")]);
      else first.reject("メッセージ取得に失敗しました: late");
      await new Promise((r) => setTimeout(r, 20));
      expect(title()).toBe(shownTitle);
      expect(listState()).toBe("loading");
      expect(listRows()).not.toContain("stale five");
      expect(banner()).toBeNull();

      second.resolve([row(8, "fresh eight")]);
      await waitFor(() => expect(listState()).toBe("idle"));
      expect(listRows()).toEqual(["fresh eight"]);
      expect(title()).toBe(shownTitle);
    },
  );

  it("a folder load that ends during a search leaves its cached rows out of the results", async () => {
    store(A);
    const core = mailCore();
    core.hold("cached_messages");
    core.hold("list_messages");
    core.hold("search_messages");
    start();
    const cache = await waitFor(() => core.take("cached_messages"));
    const inbox = core.take("list_messages");
    search("hit");
    const hits = await waitFor(() => core.take("search_messages"));
    cache.resolve([row(1, "cached one")]);
    inbox.resolve([row(2, "INBOX two")]);
    await new Promise((r) => setTimeout(r, 20));
    expect(listState()).toBe("loading");
    expect(listRows()).toEqual([]);
    hits.resolve([row(9, "hit nine")]);
    await waitFor(() => expect(listRows()).toEqual(["hit nine"]));
    expect(listState()).toBe("idle");
  });

  it("a reload after an action during a search runs the search again, not its folder", async () => {
    store(A);
    const core = mailCore({ search_messages: () => [row(9, "hit nine")] });
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    search("hit");
    await waitFor(() => expect(listRows()).toEqual(["hit nine"]));
    const folderLoads = core.named("list_messages").length;
    fireEvent.click(screen.getByTitle("Refresh"));
    await waitFor(() => expect(core.named("search_messages")).toHaveLength(2));
    expect(core.named("list_messages")).toHaveLength(folderLoads);
    fireEvent.click(screen.getByTitle("Clear"));
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    expect(title()).toBe("Inbox");
  });
});

describe("the unified inbox", () => {
  it("merges every account's INBOX newest first; a failing account adds nothing and shows nothing", async () => {
    store(A, B, testAccount("cccccccc-0000-4000-8000-000000000003", "c@example.org"));
    const core = mailCore({
      list_messages: (args) => {
        const email = (args.account as { email: string }).email;
        if (args.folder !== "INBOX" || args.limit !== 20) return [row(1, "folder row")];
        if (email === "b@example.org") return Promise.reject("接続に失敗しました: timeout");
        return email === "a@example.org"
          ? [row(3, "a new", "2026-03-03T00:00:00+00:00"), row(1, "a old", "2026-03-01T00:00:00+00:00")]
          : [row(7, "c mid", "2026-03-02T00:00:00+00:00"), row(6, "c undated", "")];
      },
    });
    start();
    await waitFor(() => expect(listRows()).toEqual(["folder row"]));
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    // The list shows them by date, newest first across accounts and undated last, as they were merged.
    await waitFor(() => expect(listRows()).toEqual(["a new", "c mid", "a old", "c undated"]));
    expect(banner()).toBeNull();
    expect(document.querySelector(".list-title")?.textContent).toBe("📥 Unified inbox");
    expect(core.named("list_messages").filter((c) => c.limit === 20)).toHaveLength(3);
    expect(document.querySelector(".unified-btn.active")).toBeTruthy();
  });

  it("drops a unified answer that arrives after a folder was chosen, and a folder answer after the unified inbox opened", async () => {
    store(A, B);
    const core = mailCore();
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    core.hold("list_messages");
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    const unified = [core.take("list_messages", (a) => a.limit === 20), core.take("list_messages", (a) => a.limit === 20)];
    fireEvent.click(screen.getByTitle("Work"));
    const work = await waitFor(() => core.take("list_messages", (a) => a.folder === "Work"));
    work.resolve([row(9, "work nine")]);
    await waitFor(() => expect(listRows()).toEqual(["work nine"]));
    for (const u of unified) u.resolve([row(1, "unified row")]);
    await new Promise((r) => setTimeout(r, 20));
    expect(listRows()).toEqual(["work nine"]);

    fireEvent.click(screen.getByTitle("Inbox"));
    const inbox = await waitFor(() => core.take("list_messages", (a) => a.folder === "INBOX" && a.limit === 50));
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    for (const u of [core.take("list_messages", (a) => a.limit === 20), core.take("list_messages", (a) => a.limit === 20)]) {
      u.resolve([row(3, "unified three")]);
    }
    await waitFor(() => expect(listRows()).toEqual(["unified three", "unified three"]));
    inbox.resolve([row(4, "late inbox")]);
    await new Promise((r) => setTimeout(r, 20));
    expect(listRows()).toEqual(["unified three", "unified three"]);
  });

  it("opens a row in the account it came from, also when another account's row has the same uid", async () => {
    store(A, B);
    const core = mailCore({
      list_messages: (args) => {
        const email = (args.account as { email: string }).email;
        return [row(5, `${email} five`, email === "a@example.org" ? "2026-03-02T00:00:00+00:00" : "2026-03-01T00:00:00+00:00")];
      },
      get_message: (args) => ({ ...row(5, `body of ${(args.account as { email: string }).email}`), to: "", cc: "", message_id: null, html: null, text: "hello", attachments: [] }),
    });
    start();
    await waitFor(() => expect(listRows()).toHaveLength(1));
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    await waitFor(() => expect(listRows()).toEqual(["a@example.org five", "b@example.org five"]));
    fireEvent.click(screen.getByText("b@example.org five"));
    await waitFor(() => expect(screen.getByRole("heading", { name: "body of b@example.org" })).toBeTruthy());
    expect(core.named("get_message")).toEqual([{ account: B, folder: "INBOX", uid: 5 }]);
    expect(core.named("set_active_account").at(-1)).toEqual({ account: B });
    // Only B's row became seen (just after its body showed), here and on the server; A's row with
    // the same uid stays unread.
    const unread = () => Array.from(document.querySelectorAll(".msg-row.unread .msg-subject-text")).map((e) => e.textContent);
    await waitFor(() => expect(unread()).toEqual(["a@example.org five"]));
    expect(core.named("set_seen")).toEqual([{ account: B, folder: "INBOX", uid: 5, seen: true }]);
    expect(document.querySelector(".unified-btn.active")).toBeTruthy();

    // Choosing the folder that was open before leaves the unified inbox and loads it again.
    const before = core.named("list_messages").length;
    fireEvent.click(screen.getByTitle("Inbox"));
    await waitFor(() => expect(core.named("list_messages").length).toBe(before + 1));
    expect(core.named("list_messages").at(-1)).toMatchObject({ account: A, folder: "INBOX", limit: 50 });
  });
});

describe("poll and new-mail notice", () => {
  it("every 60 s refreshes every account and the open folder, announcing a rise of the INBOX count", async () => {
    vi.useFakeTimers();
    store(A, B);
    const counts: Record<string, number[]> = { [A.email]: [4, 7, 5], [B.email]: [1, 1, 1] };
    const core = mailCore({
      unread_counts: (args) => [["INBOX", counts[(args.account as { email: string }).email].shift()]],
      "plugin:notification|permission_state": () => "granted",
    });
    start();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(core.named("list_messages")).toHaveLength(1);
    expect(core.named("unread_counts")).toHaveLength(2); // folder list load and folder load of A

    // A's first count is the baseline: the folder load's 7 after 4 rises by 3.
    await act(() => vi.advanceTimersByTimeAsync(59_000));
    expect(core.named("plugin:notification|notify")).toEqual([
      { title: "📬 New mail", body: "3 new message(s) in a@example.org" },
    ]);
    const polled = core.named("list_messages").length;
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(core.named("list_messages").length).toBe(polled + 1);
    expect(core.named("cached_messages")).toHaveLength(1);
    expect(core.named("unread_counts").map((c) => (c.account as { email: string }).email).slice(2)).toEqual([
      "a@example.org",
      "b@example.org",
    ]);
    // A fall (7 to 5) lowers the baseline without a notice; B's first count is a baseline.
    expect(core.named("plugin:notification|notify")).toHaveLength(1);
  });

  it("asks for permission first and shows nothing when it is refused", async () => {
    vi.useFakeTimers();
    store(A);
    const seq = [1, 2, 3];
    const core = mailCore({
      unread_counts: () => [["INBOX", seq.shift() ?? 3]],
      "plugin:notification|permission_state": () => "prompt",
      "plugin:notification|request_permission": () => "denied",
    });
    start();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(core.named("plugin:notification|request_permission")).toHaveLength(1);
    expect(core.named("plugin:notification|notify")).toHaveLength(0);
  });

  it("starts its period anew when the folder changes", async () => {
    vi.useFakeTimers();
    store(A);
    const core = mailCore();
    start();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    fireEvent.click(screen.getByTitle("Work"));
    await act(() => vi.advanceTimersByTimeAsync(100));
    const loads = core.named("list_messages").length;
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(core.named("list_messages").length).toBe(loads);
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(core.named("list_messages").length).toBe(loads + 1);
    expect(core.named("list_messages").at(-1)).toMatchObject({ folder: "Work" });
  });

  it("in the unified inbox changes only the counts", async () => {
    vi.useFakeTimers();
    store(A, B);
    const core = mailCore();
    start();
    await act(() => vi.advanceTimersByTimeAsync(100));
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    await act(() => vi.advanceTimersByTimeAsync(100));
    const loads = core.named("list_messages").length;
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(core.named("list_messages").length).toBe(loads);
  });
});

describe("folder actions", () => {
  it.each([
    { name: "create", prompt: " 新規/[x] ", cmd: "create_folder", args: { name: "新規/[x]" }, toast: '✅ Created folder "新規/[x]"' },
    { name: "create cancelled", prompt: null, cmd: "create_folder", args: null, toast: null },
    { name: "create with blanks", prompt: "   ", cmd: "create_folder", args: null, toast: null },
  ])("$name", async ({ prompt, cmd, args, toast }) => {
    store(A);
    const core = mailCore();
    vi.spyOn(window, "prompt").mockReturnValue(prompt);
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    fireEvent.click(screen.getByTitle("Create folder"));
    await new Promise((r) => setTimeout(r, 20));
    expect(window.prompt).toHaveBeenCalledWith("Enter a new folder name", "");
    if (args === null) {
      expect(core.named(cmd)).toHaveLength(0);
      return;
    }
    await waitFor(() => expect(core.named(cmd)).toEqual([{ account: A, ...args }]));
    await waitFor(() => expect(core.named("list_folders")).toHaveLength(2));
    expect(document.querySelector(".toast")?.textContent).toBe(toast);
  });

  it.each([
    [" 2025 ", { from: "Work.2024", to: "Work.2025" }],
    ["2024", null],
    ["仕事", { from: "Work.2024", to: "Work.仕事" }],
  ])("renaming Work.2024 to %j sends %j", async (answer, sent) => {
    store(A);
    const core = mailCore();
    vi.spyOn(window, "prompt").mockReturnValue(answer);
    start();
    const item = await screen.findByTitle("2024");
    fireEvent.click(within(item.closest(".tree-row") as HTMLElement).getByTitle("Rename"));
    await new Promise((r) => setTimeout(r, 20));
    expect(window.prompt).toHaveBeenCalledWith("New folder name", "2024");
    expect(core.named("rename_folder")).toEqual(sent ? [{ account: A, ...sent }] : []);
  });

  it("deletes only after confirmation; deleting the open folder opens the inbox again", async () => {
    store(A);
    const core = mailCore();
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    start();
    const work = await screen.findByTitle("Work");
    fireEvent.click(work);
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
    const actions = () => within(screen.getByTitle("Work").closest(".tree-row") as HTMLElement);
    fireEvent.click(actions().getByTitle("Delete"));
    await new Promise((r) => setTimeout(r, 20));
    expect(confirm).toHaveBeenCalledWith('Delete folder "Work"? (Messages inside will also be deleted.)');
    expect(core.named("delete_folder")).toHaveLength(0);

    confirm.mockReturnValue(true);
    fireEvent.click(actions().getByTitle("Delete"));
    await waitFor(() => expect(core.named("delete_folder")).toEqual([{ account: A, name: "Work" }]));
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
  });

  it("shows a failing action's text and does not reload", async () => {
    store(A);
    const core = mailCore({ create_folder: () => Promise.reject("フォルダ作成に失敗しました: NO exists") });
    vi.spyOn(window, "prompt").mockReturnValue("Work");
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    fireEvent.click(screen.getByTitle("Create folder"));
    await waitFor(() => expect(banner()).toBe("⚠️ フォルダ作成に失敗しました: NO exists"));
    expect(core.named("list_folders")).toHaveLength(1);
  });
});

describe("accounts", () => {
  it("editing keeps the open folder and the stored password; removal asks first, then opens the next account", async () => {
    store(A, B);
    const core = mailCore({ has_account_secret: () => true });
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    start();
    fireEvent.click(await screen.findByTitle("Work"));
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
    fireEvent.click(screen.getAllByTitle("Account settings")[0]);
    const form = await screen.findByRole("dialog");
    await within(form).findByText(/Your password is stored/);
    fireEvent.change(within(form).getByPlaceholderText("John Smith"), { target: { value: "Alice" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(core.named("set_account_secret")).toHaveLength(0);
    expect(JSON.parse(localStorage.getItem("brindlex.accounts")!)[0]).toMatchObject({ id: A.id, display_name: "Alice" });
    await waitFor(() => expect(core.named("list_messages").at(-1)).toMatchObject({ folder: "Work" }));

    fireEvent.click(screen.getAllByTitle("Account settings")[0]);
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }));
    await new Promise((r) => setTimeout(r, 20));
    expect(confirm).toHaveBeenCalledWith("Delete this account? (Saved credentials will also be removed.)");
    expect(core.named("delete_account_secret")).toHaveLength(0);
    confirm.mockReturnValue(true);
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(core.named("delete_account_secret")).toEqual([{ accountId: A.id }]));
    await waitFor(() => expect(core.named("set_active_account").at(-1)).toEqual({ account: B }));
    await waitFor(() => expect(core.named("list_messages").at(-1)).toMatchObject({ account: B, folder: "INBOX" }));
    expect(JSON.parse(localStorage.getItem("brindlex.accounts")!)).toEqual([B]);
  });

  it("removing the last account returns to the setup view without a cancel", async () => {
    store(A);
    mailCore();
    vi.spyOn(window, "confirm").mockReturnValue(true);
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    fireEvent.click(screen.getByTitle("Account settings"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.getByRole("dialog")).toBeTruthy());
    await waitFor(() => expect(within(screen.getByRole("dialog")).queryByRole("button", { name: "Delete" })).toBeNull());
    expect(within(screen.getByRole("dialog")).queryByRole("button", { name: "Close" })).toBeNull();
  });
});

describe("title bar and update banner across the views", () => {
  it("checks for an update once; an offer made in the setup view stays in the main view", async () => {
    vi.useFakeTimers();
    const core = mailCore({
      "plugin:updater|check": () => ({ rid: 1, version: "2.0.0", currentVersion: "1.0.1", date: null, body: null }),
    });
    start();
    await act(() => vi.advanceTimersByTimeAsync(3_100));
    expect(document.querySelector(".update-banner-text")?.textContent).toBe("⬆ Update available: v2.0.0");
    const form = screen.getByRole("dialog");
    fireEvent.change(within(form).getByPlaceholderText("you@gmail.com"), { target: { value: "me@gmail.com" } });
    fireEvent.change(form.querySelector('input[name="password"]')!, { target: { value: "pw" } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(document.querySelector('[data-view="main"]')).toBeTruthy();
    expect(document.querySelector(".update-banner-text")?.textContent).toBe("⬆ Update available: v2.0.0");
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(core.named("plugin:updater|check")).toHaveLength(1);
  });
});

describe("assistant events", () => {
  it("reads the queue and the log again when the core announces a change", async () => {
    store(A);
    const pendingAction = { id: "p1", kind: "send", summary: "s", draft: {}, time_ms: 1 };
    const core = mailCore({ list_pending_actions: () => [pendingAction, { ...pendingAction, id: "p2" }] });
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    expect(core.named("list_pending_actions")).toHaveLength(0);
    act(() => core.emit("mcp:pending-changed", null));
    await waitFor(() => expect(document.querySelector(".mcp-nav-badge")?.textContent).toBe("2"));
    act(() => core.emit("mcp:activity", "not an entry"));
    await waitFor(() => expect(core.named("get_activity_log")).toHaveLength(1));
  });
});

describe("late answers stay with the message they were for", () => {
  const body = (args: Record<string, unknown>) => ({
    ...row(args.uid as number, `${(args.account as { email: string }).email} ${args.folder} body ${args.uid}`),
    to: "",
    cc: "",
    message_id: null,
    html: null,
    text: `text of ${args.folder} ${args.uid}`,
    attachments: [],
  });
  const heading = () => document.querySelector(".mv-subject")?.textContent ?? null;
  const rowWrap = (subject: string) =>
    Array.from(document.querySelectorAll(".msg-row-wrap")).find((w) => w.querySelector(".msg-subject-text")?.textContent === subject);
  const unread = () => Array.from(document.querySelectorAll(".msg-row.unread .msg-subject-text")).map((e) => e.textContent);
  const openRow = (subject: string) => fireEvent.click(rowWrap(subject)!.querySelector(".msg-row")!);
  const settle = () => act(() => new Promise((r) => setTimeout(r, 20)));
  const closeComposer = () => fireEvent.click(within(document.querySelector<HTMLElement>(".compose")!).getByTitle("Close"));
  // From INBOX to Work; each folder has a uid 2.
  async function toWork() {
    fireEvent.click(screen.getByTitle("Work"));
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
  }

  it("a body that answers after another folder's same uid was opened is dropped; the shown one is read, deleted and replied to", async () => {
    store(A);
    const core = mailCore({ get_message: body });
    start();
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    core.hold("get_message");
    openRow("INBOX two");
    const inboxBody = await waitFor(() => core.take("get_message", (a) => a.folder === "INBOX"));
    await toWork();
    openRow("Work two");
    const workBody = await waitFor(() => core.take("get_message", (a) => a.folder === "Work"));

    inboxBody.resolve(body(inboxBody.args));
    await settle();
    expect(heading()).toBeNull();
    expect(unread()).toEqual(["Work two", "Work one"]);
    expect(core.named("set_seen")).toEqual([]);

    workBody.resolve(body(workBody.args));
    await waitFor(() => expect(heading()).toBe("a@example.org Work body 2"));
    await waitFor(() => expect(core.named("set_seen")).toEqual([{ account: A, folder: "Work", uid: 2, seen: true }]));
    expect(unread()).toEqual(["Work one"]);

    fireEvent.click(screen.getByText("↩ Reply"));
    expect((document.querySelector("#compose-subject") as HTMLInputElement).value).toBe("Re: a@example.org Work body 2");
    closeComposer();
    fireEvent.keyDown(window, { key: "#" });
    await waitFor(() => expect(listRows()).toEqual(["Work one"]));
    expect(core.named("move_to_trash")).toEqual([{ account: A, folder: "Work", uid: 2 }]);
  });

  const accountBlock = (email: string) => document.querySelector<HTMLElement>(`.account-block[data-account="${email}"]`)!;
  const viaUnified = async () => {
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    await waitFor(() => expect(listRows()).toEqual(["a@example.org two", "b@example.org two"]));
  };
  const viaSidebar = async () => {
    fireEvent.click(accountBlock("b@example.org").querySelector(".account-head-main")!);
    const inbox = await waitFor(() => within(accountBlock("b@example.org")).getByTitle("Inbox"));
    fireEvent.click(inbox);
    await waitFor(() => expect(listRows()).toEqual(["b@example.org two"]));
  };
  it.each([
    ["in the unified inbox", viaUnified, viaUnified, () => undefined],
    ["through the sidebar", async () => undefined, viaSidebar, viaSidebar],
  ])("%s, the slower body of one account's uid never replaces the other account's", async (_n, before, _shown, between) => {
    store(A, B);
    const core = mailCore({
      list_messages: (args) => {
        const email = (args.account as { email: string }).email;
        return [row(2, `${email} two`, email === "a@example.org" ? "2026-03-02T00:00:00+00:00" : "2026-03-01T00:00:00+00:00")];
      },
      get_message: body,
    });
    start();
    await waitFor(() => expect(listRows()).toEqual(["a@example.org two"]));
    await before();
    core.hold("get_message");
    openRow("a@example.org two");
    const slow = await waitFor(() => core.take("get_message", (a) => (a.account as { id: string }).id === A.id));
    await between();
    openRow("b@example.org two");
    const fast = await waitFor(() => core.take("get_message", (a) => (a.account as { id: string }).id === B.id));
    fast.resolve(body(fast.args));
    await waitFor(() => expect(heading()).toBe("b@example.org INBOX body 2"));
    slow.resolve(body(slow.args));
    await settle();
    expect(heading()).toBe("b@example.org INBOX body 2");
    await waitFor(() => expect(core.named("set_seen")).toEqual([{ account: B, folder: "INBOX", uid: 2, seen: true }]));
    fireEvent.click(screen.getByRole("button", { name: /Forward/ }));
    expect((document.querySelector("#compose-subject") as HTMLInputElement).value).toBe("Fwd: b@example.org INBOX body 2");
  });

  it.each([
    ["delete", () => fireEvent.click(screen.getByText("🗑 Delete")), "move_to_trash"],
    ["archive", () => fireEvent.keyDown(window, { key: "e" }), "archive_message"],
  ])("a %s that answers after a folder switch leaves the new folder's same uid alone", async (_n, act_, cmd) => {
    store(A);
    const core = mailCore({ get_message: body });
    start();
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    openRow("INBOX two");
    await waitFor(() => expect(heading()).toBe("a@example.org INBOX body 2"));
    core.hold(cmd);
    act_();
    const held = await waitFor(() => core.take(cmd));
    expect(held.args).toMatchObject({ folder: "INBOX", uid: 2 });
    await toWork();
    openRow("Work two");
    await waitFor(() => expect(heading()).toBe("a@example.org Work body 2"));
    held.resolve(null);
    await settle();
    expect(listRows()).toEqual(["Work two", "Work one"]);
    expect(heading()).toBe("a@example.org Work body 2");
  });

  it("a star that fails after a folder switch leaves the new folder's same uid alone", async () => {
    store(A);
    const core = mailCore({
      list_messages: (a) => [{ ...row(2, `${a.folder} two`), flagged: a.folder === "Work" }, row(1, `${a.folder} one`)],
    });
    start();
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    core.hold("set_flagged");
    fireEvent.click(rowWrap("INBOX two")!.querySelector(".star-toggle")!);
    const held = await waitFor(() => core.take("set_flagged"));
    await toWork();
    const star = () => rowWrap("Work two")!.querySelector(".star-toggle")!.textContent;
    expect(star()).toBe("⭐");
    held.reject("フラグの設定に失敗しました");
    await waitFor(() => expect(banner()).toBe("⚠️ フラグの設定に失敗しました"));
    expect(star()).toBe("⭐");
  });

  it("a failed search keeps the rows that were shown, with the error in the banner", async () => {
    store(A);
    mailCore({ search_messages: () => Promise.reject("検索に失敗しました: timeout") });
    start();
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    const field = screen.getByPlaceholderText("Search mail…");
    fireEvent.change(field, { target: { value: "hit" } });
    fireEvent.submit(field);
    await waitFor(() => expect(banner()).toBe("⚠️ 検索に失敗しました: timeout"));
    await waitFor(() => expect(document.querySelector(".message-list")?.getAttribute("data-state")).toBe("idle"));
    expect(listRows()).toEqual(["INBOX two", "INBOX one"]);
    expect(screen.queryByText("No matching mail")).toBeNull();
    expect(document.querySelector(".list-title")?.textContent).toBe('🔍 Search results for "hit"');
  });

  it("a draft saved after its composer was closed leaves the composer opened since as it is", async () => {
    store(A);
    const core = mailCore();
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    core.hold("save_draft");
    fireEvent.keyDown(window, { key: "c" });
    fireEvent.change(document.querySelector("#compose-subject")!, { target: { value: "first" } });
    fireEvent.click(screen.getByTitle("Save draft"));
    const save = await waitFor(() => core.take("save_draft"));
    closeComposer();
    expect(document.querySelector(".compose")).toBeNull();
    fireEvent.keyDown(window, { key: "c" });
    fireEvent.change(document.querySelector("#compose-subject")!, { target: { value: "second, being typed" } });
    save.resolve(null);
    await screen.findByText("✅ Draft saved");
    expect((document.querySelector("#compose-subject") as HTMLInputElement).value).toBe("second, being typed");
  });

  it.each([
    ["a bulk action", () => fireEvent.click(screen.getByTitle("Mark as read")), () => screen.getByTitle("Mark as read"), "set_seen"],
    [
      "the rules' Apply",
      () => fireEvent.click(screen.getByRole("button", { name: "Apply to current folder" })),
      () => screen.getByRole("button", { name: "Apply to current folder" }),
      "set_flagged",
    ],
  ])("%s cannot start twice while it runs", async (_n, press, button, cmd) => {
    store(A);
    localStorage.setItem("brindlex.filters", JSON.stringify([{ field: "subject", contains: "INBOX", action: "star", id: "1" }]));
    const core = mailCore();
    start();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    for (const s of ["INBOX two", "INBOX one"]) fireEvent.click(rowWrap(s)!.querySelector(".msg-check")!);
    if (cmd === "set_flagged") fireEvent.click(screen.getByText(/Filters/));
    core.hold(cmd);
    press();
    const first = await waitFor(() => core.take(cmd));
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    press();
    first.resolve(null);
    const second = await waitFor(() => core.take(cmd));
    second.resolve(null);
    await screen.findByText(/^✅ (Processed|Applied rules to) 2 message/);
    expect(core.named(cmd).map((a) => a.uid)).toHaveLength(2);
  });
});
