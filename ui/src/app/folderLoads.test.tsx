// Loading a folder, and the loads whose view was left before they ended.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { folder, row } from "../test/fakeCore";
import { A, banner, listRows, listState, listTitle, mailCore, renderApp, startApp, startEachTestAfresh, storeAccounts } from "../test/appView";
import { settled } from "../test/settled";

startEachTestAfresh();

describe("loading a folder", () => {
  it.each([
    { order: "cache first", first: "cached_messages", shows: ["cached one", "INBOX two", "INBOX one"] },
    { order: "server first", first: "list_messages", shows: ["INBOX two", "INBOX two", "INBOX one"] },
  ])("with the $order the server's rows win", async ({ first, shows }) => {
    storeAccounts(A);
    const core = mailCore();
    core.hold("cached_messages");
    core.hold("list_messages");
    renderApp();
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
    await settled();
    expect(listRows()).toEqual(shows.slice(1));
  });

  it("drops the answer and the failure of a folder the user has left", async () => {
    storeAccounts(A);
    const core = mailCore();
    core.hold("list_messages");
    renderApp();
    const inbox = await waitFor(() => core.take("list_messages", (a) => a.folder === "INBOX"));
    fireEvent.click(await screen.findByTitle("Work"));
    const work = await waitFor(() => core.take("list_messages", (a) => a.folder === "Work"));
    work.resolve([row(9, "work nine")]);
    await waitFor(() => expect(listRows()).toEqual(["work nine"]));
    inbox.reject("メッセージ取得に失敗しました: late");
    await settled();
    expect(listRows()).toEqual(["work nine"]);
    expect(banner()).toBeNull();
    expect(core.named("set_ui_context").at(-1)).toEqual({ folder: "Work", uid: null });
    expect(document.querySelector(".list-title")?.textContent).toBe("Work");
  });

  it("a folder clicked the moment the tree shows stays open; the first choice of the inbox does not win over it", async () => {
    storeAccounts(A);
    const core = mailCore();
    core.hold("list_folders");
    renderApp();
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
    await settled();
    expect(listRows()).toEqual(["Work two", "Work one"]);
    expect(document.querySelector(".list-title")?.textContent).toBe("Work");
    expect(core.named("set_ui_context").at(-1)).toEqual({ folder: "Work", uid: null });
  });

  it("shows a failing server's text when there is no cache", async () => {
    startApp([A], { list_messages: () => Promise.reject("フォルダ選択に失敗しました (INBOX): NO") });
    await waitFor(() => expect(banner()).toBe("⚠️ フォルダ選択に失敗しました (INBOX): NO"));
    expect(screen.getByText("No mail")).toBeTruthy();
  });

  it("learns the senders of a folder load", async () => {
    startApp([A]);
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
      const core = startApp([A]);
      await inboxShown(core);
      const first = await earlier(core);
      const second = await later(core);
      if (ends === "answers") first.resolve([row(5, "stale five")]);
      else first.reject("メッセージ取得に失敗しました: late");
      await settled();
      expect(listTitle()).toBe(shownTitle);
      expect(listState()).toBe("loading");
      expect(listRows()).not.toContain("stale five");
      expect(banner()).toBeNull();

      second.resolve([row(8, "fresh eight")]);
      await waitFor(() => expect(listState()).toBe("idle"));
      expect(listRows()).toEqual(["fresh eight"]);
      expect(listTitle()).toBe(shownTitle);
    },
  );

  it("a folder load that ends during a search leaves its cached rows out of the results", async () => {
    storeAccounts(A);
    const core = mailCore();
    core.hold("cached_messages");
    core.hold("list_messages");
    core.hold("search_messages");
    renderApp();
    const cache = await waitFor(() => core.take("cached_messages"));
    const inbox = core.take("list_messages");
    search("hit");
    const hits = await waitFor(() => core.take("search_messages"));
    cache.resolve([row(1, "cached one")]);
    inbox.resolve([row(2, "INBOX two")]);
    await settled();
    expect(listState()).toBe("loading");
    expect(listRows()).toEqual([]);
    hits.resolve([row(9, "hit nine")]);
    await waitFor(() => expect(listRows()).toEqual(["hit nine"]));
    expect(listState()).toBe("idle");
  });

  it("a reload after an action during a search runs the search again, not its folder", async () => {
    const core = startApp([A], { search_messages: () => [row(9, "hit nine")] });
    await waitFor(() => expect(listRows()).toHaveLength(2));
    search("hit");
    await waitFor(() => expect(listRows()).toEqual(["hit nine"]));
    const folderLoads = core.named("list_messages").length;
    fireEvent.click(screen.getByTitle("Refresh"));
    await waitFor(() => expect(core.named("search_messages")).toHaveLength(2));
    expect(core.named("list_messages")).toHaveLength(folderLoads);
    fireEvent.click(screen.getByTitle("Clear"));
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    expect(listTitle()).toBe("Inbox");
  });
});
