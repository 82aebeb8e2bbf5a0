// The actions on messages in the application view, against a scripted core.
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeCore, folder, row, testAccount } from "../test/fakeCore";
import { banner, renderApp, rowWrap } from "../test/appView";
import { settled } from "../test/settled";

const A = testAccount("aaaaaaaa-0000-4000-8000-000000000001", "a@example.org");

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("brindlex.accounts", JSON.stringify([A]));
});
afterEach(cleanup);

const start = renderApp;
const subjects = () => Array.from(document.querySelectorAll(".msg-subject-text")).map((e) => e.textContent);

function core(extra: Parameters<typeof fakeCore>[0] = {}) {
  return fakeCore({
    list_folders: () => [folder("INBOX"), folder("Archive")],
    unread_counts: () => [],
    cached_messages: () => [],
    list_messages: () => [row(3, "three"), row(2, "two"), row(1, "one")],
    get_message: (a) => ({ ...row(a.uid as number, `body ${a.uid}`), to: "", cc: "", message_id: null, html: null, text: "t", attachments: [] }),
    mcp_status: () => ({ running: false, port: null, token: null, url: null }),
    ...extra,
  });
}

describe("actions", () => {
  it("a bulk action runs one uid after the other in ticking order, reports failures and counts every tick", async () => {
    const c = core();
    c.hold("set_seen");
    start();
    await waitFor(() => expect(subjects()).toEqual(["three", "two", "one"]));
    for (const s of ["one", "two", "three"]) fireEvent.click(rowWrap(s).querySelector(".msg-check")!);
    fireEvent.click(screen.getByTitle("Mark as read"));
    // Each call starts only once the one before it has answered, failed or not.
    for (const uid of [1, 2, 3]) {
      const call = await waitFor(() => c.take("set_seen"));
      expect(call.args.uid).toBe(uid);
      await settled();
      expect(c.named("set_seen")).toHaveLength(uid);
      if (uid === 2) call.reject("既読の設定に失敗しました");
      else call.resolve(null);
    }
    await screen.findByText("✅ Processed 3 message(s)");
    expect(banner()).toBe("⚠️ 既読の設定に失敗しました");
    expect(document.querySelector(".bulk-bar")).toBeNull();
  });

  it("a failed star goes back and shows the core's text", async () => {
    core({ set_flagged: () => Promise.reject("フラグの設定に失敗しました") });
    start();
    await waitFor(() => expect(subjects()).toHaveLength(3));
    const star = rowWrap("two").querySelector(".star-toggle")!;
    fireEvent.click(star);
    expect(star.textContent).toBe("⭐");
    await waitFor(() => expect(banner()).toBe("⚠️ フラグの設定に失敗しました"));
    expect(rowWrap("two").querySelector(".star-toggle")!.textContent).toBe("☆");
  });

  it("delete changes the list only after the core succeeded; a failure keeps row and message", async () => {
    let fail = true;
    const c = core({ move_to_trash: () => (fail ? Promise.reject("削除に失敗しました") : null) });
    start();
    await waitFor(() => expect(subjects()).toHaveLength(3));
    fireEvent.click(rowWrap("two").querySelector(".msg-row")!);
    await screen.findByRole("heading", { name: "body 2" });
    fireEvent.keyDown(window, { key: "#" });
    await waitFor(() => expect(banner()).toBe("⚠️ 削除に失敗しました"));
    expect(subjects()).toEqual(["three", "two", "one"]);
    expect(screen.getByRole("heading", { name: "body 2" })).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByText("🗑 Delete"));
    await waitFor(() => expect(subjects()).toEqual(["three", "one"]));
    expect(screen.getByText("Select a message")).toBeTruthy();
    expect(c.named("move_to_trash").at(-1)).toEqual({ account: A, folder: "INBOX", uid: 2 });
  });

  it("Refresh repeats an advanced search with its criteria; clearing shows the folder again", async () => {
    const c = core({ advanced_search: () => [row(9, "hit")] });
    start();
    await waitFor(() => expect(subjects()).toHaveLength(3));
    fireEvent.click(screen.getByTitle("Advanced search"));
    fireEvent.change(screen.getByPlaceholderText("Subject"), { target: { value: "hit" } });
    fireEvent.click(screen.getByText("Search"));
    await waitFor(() => expect(subjects()).toEqual(["hit"]));
    expect(document.querySelector(".list-title")?.textContent).toBe('🔍 Search results for "Advanced search"');
    fireEvent.click(screen.getByTitle("Refresh"));
    await waitFor(() => expect(c.named("advanced_search")).toHaveLength(2));
    expect(c.named("advanced_search")[1]).toEqual({ account: A, folder: "INBOX", criteria: { subject: "hit" }, limit: 50 });
    fireEvent.click(screen.getByTitle("Clear"));
    await waitFor(() => expect(subjects()).toEqual(["three", "two", "one"]));
  });

  it("a snooze hides the row at once and stores the entry", async () => {
    start();
    await waitFor(() => expect(subjects()).toHaveLength(3));
    fireEvent.click(rowWrap("one").querySelector(".msg-row")!);
    await screen.findByRole("heading", { name: "body 1" });
    fireEvent.change(document.querySelectorAll(".mv-move-select")[1], { target: { value: "3h" } });
    await waitFor(() => expect(subjects()).toEqual(["three", "two"]));
    const stored = JSON.parse(localStorage.getItem("brindlex.snoozed")!);
    expect(stored).toMatchObject([{ accountId: A.id, folder: "INBOX", uid: 1 }]);
    expect(document.querySelector(".toast")?.textContent).toMatch(/^✅ Hidden until /);
  });
});
