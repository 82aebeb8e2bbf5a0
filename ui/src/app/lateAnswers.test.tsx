// Answers for a message, an action or a draft that come after the user has moved on.
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { row } from "../test/fakeCore";
import { A, B, accountBlock, banner, emailOf, heading, listRows, mailCore, messageBody, openRow, renderApp, rowWrap, startApp, startEachTestAfresh, storeAccounts, unreadRows } from "../test/appView";
import { settled } from "../test/settled";

startEachTestAfresh();

describe("late answers stay with the message they were for", () => {
  const body = (args: Record<string, unknown>) =>
    messageBody(args, `${emailOf(args)} ${args.folder} body ${args.uid}`, `text of ${args.folder} ${args.uid}`);
  const closeComposer = () => fireEvent.click(within(document.querySelector<HTMLElement>(".compose")!).getByTitle("Close"));
  // From INBOX to Work; each folder has a uid 2.
  async function toWork() {
    fireEvent.click(screen.getByTitle("Work"));
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
  }

  it("a body that answers after another folder's same uid was opened is dropped; the shown one is read, deleted and replied to", async () => {
    const core = startApp([A], { get_message: body });
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    core.hold("get_message");
    openRow("INBOX two");
    const inboxBody = await waitFor(() => core.take("get_message", (a) => a.folder === "INBOX"));
    await toWork();
    openRow("Work two");
    const workBody = await waitFor(() => core.take("get_message", (a) => a.folder === "Work"));

    inboxBody.resolve(body(inboxBody.args));
    await settled();
    expect(heading()).toBeNull();
    expect(unreadRows()).toEqual(["Work two", "Work one"]);
    expect(core.named("set_seen")).toEqual([]);

    workBody.resolve(body(workBody.args));
    await waitFor(() => expect(heading()).toBe("a@example.org Work body 2"));
    await waitFor(() => expect(core.named("set_seen")).toEqual([{ account: A, folder: "Work", uid: 2, seen: true }]));
    expect(unreadRows()).toEqual(["Work one"]);

    fireEvent.click(screen.getByText("↩ Reply"));
    expect((document.querySelector("#compose-subject") as HTMLInputElement).value).toBe("Re: a@example.org Work body 2");
    closeComposer();
    fireEvent.keyDown(window, { key: "#" });
    await waitFor(() => expect(listRows()).toEqual(["Work one"]));
    expect(core.named("move_to_trash")).toEqual([{ account: A, folder: "Work", uid: 2 }]);
  });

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
    const core = startApp([A, B], {
      list_messages: (args) => {
        const email = emailOf(args);
        return [row(2, `${email} two`, email === "a@example.org" ? "2026-03-02T00:00:00+00:00" : "2026-03-01T00:00:00+00:00")];
      },
      get_message: body,
    });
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
    await settled();
    expect(heading()).toBe("b@example.org INBOX body 2");
    await waitFor(() => expect(core.named("set_seen")).toEqual([{ account: B, folder: "INBOX", uid: 2, seen: true }]));
    fireEvent.click(screen.getByRole("button", { name: /Forward/ }));
    expect((document.querySelector("#compose-subject") as HTMLInputElement).value).toBe("Fwd: b@example.org INBOX body 2");
  });

  it.each([
    ["delete", () => fireEvent.click(screen.getByText("🗑 Delete")), "move_to_trash"],
    ["archive", () => fireEvent.keyDown(window, { key: "e" }), "archive_message"],
  ])("a %s that answers after a folder switch leaves the new folder's same uid alone", async (_n, act_, cmd) => {
    const core = startApp([A], { get_message: body });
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
    await settled();
    expect(listRows()).toEqual(["Work two", "Work one"]);
    expect(heading()).toBe("a@example.org Work body 2");
  });

  it("a star that fails after a folder switch leaves the new folder's same uid alone", async () => {
    const core = startApp([A], {
      list_messages: (a) => [{ ...row(2, `${a.folder} two`), flagged: a.folder === "Work" }, row(1, `${a.folder} one`)],
    });
    await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
    core.hold("set_flagged");
    fireEvent.click(rowWrap("INBOX two").querySelector(".star-toggle")!);
    const held = await waitFor(() => core.take("set_flagged"));
    await toWork();
    const star = () => rowWrap("Work two").querySelector(".star-toggle")!.textContent;
    expect(star()).toBe("⭐");
    held.reject("フラグの設定に失敗しました");
    await waitFor(() => expect(banner()).toBe("⚠️ フラグの設定に失敗しました"));
    expect(star()).toBe("⭐");
  });

  it("a failed search keeps the rows that were shown, with the error in the banner", async () => {
    startApp([A], { search_messages: () => Promise.reject("検索に失敗しました: timeout") });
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
    const core = startApp([A]);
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
    storeAccounts(A);
    localStorage.setItem("brindlex.filters", JSON.stringify([{ field: "subject", contains: "INBOX", action: "star", id: "1" }]));
    const core = mailCore();
    renderApp();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    for (const s of ["INBOX two", "INBOX one"]) fireEvent.click(rowWrap(s).querySelector(".msg-check")!);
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
