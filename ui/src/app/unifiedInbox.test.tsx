// The unified inbox: every account's INBOX in one list.
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { row, testAccount } from "../test/fakeCore";
import { A, B, banner, emailOf, listRows, messageBody, startApp, startEachTestAfresh, unreadRows } from "../test/appView";
import { settled } from "../test/settled";

startEachTestAfresh();

describe("the unified inbox", () => {
  it("merges every account's INBOX newest first; a failing account adds nothing and shows nothing", async () => {
    const core = startApp([A, B, testAccount("cccccccc-0000-4000-8000-000000000003", "c@example.org")], {
      list_messages: (args) => {
        const email = emailOf(args);
        if (args.folder !== "INBOX" || args.limit !== 20) return [row(1, "folder row")];
        if (email === "b@example.org") return Promise.reject("接続に失敗しました: timeout");
        return email === "a@example.org"
          ? [row(3, "a new", "2026-03-03T00:00:00+00:00"), row(1, "a old", "2026-03-01T00:00:00+00:00")]
          : [row(7, "c mid", "2026-03-02T00:00:00+00:00"), row(6, "c undated", "")];
      },
    });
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
    const core = startApp([A, B]);
    await waitFor(() => expect(listRows()).toHaveLength(2));
    core.hold("list_messages");
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    const unified = [core.take("list_messages", (a) => a.limit === 20), core.take("list_messages", (a) => a.limit === 20)];
    fireEvent.click(screen.getByTitle("Work"));
    const work = await waitFor(() => core.take("list_messages", (a) => a.folder === "Work"));
    work.resolve([row(9, "work nine")]);
    await waitFor(() => expect(listRows()).toEqual(["work nine"]));
    for (const u of unified) u.resolve([row(1, "unified row")]);
    await settled();
    expect(listRows()).toEqual(["work nine"]);

    fireEvent.click(screen.getByTitle("Inbox"));
    const inbox = await waitFor(() => core.take("list_messages", (a) => a.folder === "INBOX" && a.limit === 50));
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    for (const u of [core.take("list_messages", (a) => a.limit === 20), core.take("list_messages", (a) => a.limit === 20)]) {
      u.resolve([row(3, "unified three")]);
    }
    await waitFor(() => expect(listRows()).toEqual(["unified three", "unified three"]));
    inbox.resolve([row(4, "late inbox")]);
    await settled();
    expect(listRows()).toEqual(["unified three", "unified three"]);
  });

  it("opens a row in the account it came from, also when another account's row has the same uid", async () => {
    const core = startApp([A, B], {
      list_messages: (args) => {
        const email = emailOf(args);
        return [row(5, `${email} five`, email === "a@example.org" ? "2026-03-02T00:00:00+00:00" : "2026-03-01T00:00:00+00:00")];
      },
      get_message: (args) => messageBody(args, `body of ${emailOf(args)}`, "hello"),
    });
    await waitFor(() => expect(listRows()).toHaveLength(1));
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    await waitFor(() => expect(listRows()).toEqual(["a@example.org five", "b@example.org five"]));
    fireEvent.click(screen.getByText("b@example.org five"));
    await waitFor(() => expect(screen.getByRole("heading", { name: "body of b@example.org" })).toBeTruthy());
    expect(core.named("get_message")).toEqual([{ account: B, folder: "INBOX", uid: 5 }]);
    expect(core.named("set_active_account").at(-1)).toEqual({ account: B });
    // Only B's row became seen (just after its body showed), here and on the server; A's row with
    // the same uid stays unread.
    await waitFor(() => expect(unreadRows()).toEqual(["a@example.org five"]));
    expect(core.named("set_seen")).toEqual([{ account: B, folder: "INBOX", uid: 5, seen: true }]);
    expect(document.querySelector(".unified-btn.active")).toBeTruthy();

    // Choosing the folder that was open before leaves the unified inbox and loads it again.
    const before = core.named("list_messages").length;
    fireEvent.click(screen.getByTitle("Inbox"));
    await waitFor(() => expect(core.named("list_messages").length).toBe(before + 1));
    expect(core.named("list_messages").at(-1)).toMatchObject({ account: A, folder: "INBOX", limit: 50 });
  });
});
