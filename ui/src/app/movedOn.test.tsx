// What the user did stays with the view, account and request it was done in, while the core's
// answers are held back at the transport seam and released after the user has moved on.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { fakeCore, folder, row } from "../test/fakeCore";
import {
  A,
  B,
  accountBlock as block,
  banner,
  heading,
  listRows,
  mailCore as appCore,
  messageBody as body,
  openRow,
  renderApp as start,
  rowWrap,
  startEachTestAfresh,
  storeAccounts,
} from "../test/appView";
import { settled } from "../test/settled";

startEachTestAfresh();

const tick = (subject: string) => fireEvent.click(rowWrap(subject).querySelector(".msg-check")!);

// Two folders, nothing unread, and bodies named for their folder and uid.
const mailCore = (extra: Parameters<typeof fakeCore>[0] = {}) =>
  appCore({
    list_folders: () => [folder("INBOX"), folder("Work")],
    unread_counts: () => [],
    get_message: (a) => body(a, `${a.folder} body ${a.uid}`),
    ...extra,
  });

async function inboxShown(extra: Parameters<typeof fakeCore>[0] = {}, ...accounts: unknown[]) {
  storeAccounts(...(accounts.length ? accounts : [A]));
  const core = mailCore(extra);
  start();
  await waitFor(() => expect(listRows()).toEqual(["INBOX two", "INBOX one"]));
  return core;
}

describe("start-up", () => {
  it("registers the three listeners before the account is activated", async () => {
    const core = await inboxShown();
    const order = core.calls.map((c) => c.cmd);
    const event = (i: number) => (core.calls[i].args as { event: string }).event;
    const listens = order.flatMap((cmd, i) => (cmd === "plugin:event|listen" && event(i).startsWith("mcp:") ? [i] : []));
    expect(listens.map(event)).toEqual(["mcp:create-draft", "mcp:pending-changed", "mcp:activity"]);
    const activated = order.indexOf("set_active_account");
    expect(Math.max(...listens)).toBeLessThan(activated);
    expect(order.indexOf("mcp_status")).toBeLessThan(Math.min(...listens));
    expect(order.slice(activated, activated + 3)).toEqual(["set_active_account", "list_folders", "unread_counts"]);
  });
});

describe("opening a folder", () => {
  // The core's account and the folder loads after a mark in the calls, in their order.
  const loadsSince = (core: ReturnType<typeof mailCore>, mark: number) =>
    core.calls.slice(mark).flatMap(({ cmd, args }) => {
      const a = args as { account?: { email: string }; accountId?: string; folder?: string };
      if (cmd === "set_active_account") return [`active ${a.account!.email}`];
      if (cmd !== "cached_messages" && cmd !== "list_messages") return [];
      const email = a.account?.email ?? [A, B].find((x) => x.id === a.accountId)!.email;
      return [`${cmd} ${email} ${a.folder}`];
    });
  const clickFolder = (email: string, title: string) => fireEvent.click(within(block(email)).getByTitle(title));
  const showB = async () => {
    fireEvent.click(block(B.email).querySelector(".account-head-main")!);
    await within(block(B.email)).findByTitle("Work");
  };
  const openWork = async () => {
    clickFolder(A.email, "Work");
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
  };
  const accountForm = async () => {
    fireEvent.click(within(block(A.email)).getByTitle("Account settings"));
    return within(await screen.findByRole("dialog"));
  };

  it.each([
    ["a folder of another account: the core hears of the account first", showB, () => clickFolder(B.email, "Work"),
      ["active b@example.org", "cached_messages b@example.org Work", "list_messages b@example.org Work"]],
    ["a folder of the same account", async () => undefined, () => clickFolder(A.email, "Work"),
      ["cached_messages a@example.org Work", "list_messages a@example.org Work"]],
    ["the folder shown: its message closes, nothing loads", () => {
      openRow("INBOX two");
      return waitFor(() => expect(heading()).toBe("INBOX body 2"));
    }, () => clickFolder(A.email, "Inbox"), []],
    ["an edit of the active account shows its open folder again", openWork, async () => {
      const form = await accountForm();
      fireEvent.change(form.getByPlaceholderText("John Smith"), { target: { value: "Alice" } });
      fireEvent.click(form.getByRole("button", { name: "Save" }));
    }, ["active a@example.org", "cached_messages a@example.org Work", "list_messages a@example.org Work"]],
    ["the removal of the active account opens the next one's inbox", openWork, async () => {
      vi.spyOn(window, "confirm").mockReturnValue(true);
      fireEvent.click((await accountForm()).getByRole("button", { name: "Delete" }));
    }, ["active b@example.org", "cached_messages b@example.org INBOX", "list_messages b@example.org INBOX"]],
    ["the deletion of the open folder opens the inbox", openWork, () => {
      vi.spyOn(window, "confirm").mockReturnValue(true);
      fireEvent.click(within(screen.getByTitle("Work").closest(".tree-row") as HTMLElement).getByTitle("Delete"));
    }, ["cached_messages a@example.org INBOX", "list_messages a@example.org INBOX"]],
  ] as [string, () => Promise<unknown>, () => Promise<void> | void, string[]][])("%s, once", async (_name, before, change, loads) => {
    const core = await inboxShown({ has_account_secret: () => true }, A, B);
    await before();
    await settled();
    const mark = core.calls.length;
    await change();
    if (loads.length > 0) await waitFor(() => expect(loadsSince(core, mark)).toHaveLength(loads.length));
    await settled();
    expect(loadsSince(core, mark)).toEqual(loads);
    expect(heading()).toBeNull();
  });
});

describe("a bulk run belongs to the folder it was started in", () => {
  it("another folder's buttons, ticks and open message are its own while and after it runs", async () => {
    const core = await inboxShown();
    tick("INBOX two");
    core.hold("set_seen");
    fireEvent.click(screen.getByTitle("Mark as read"));
    const held = await waitFor(() => core.take("set_seen"));
    expect(held.args).toMatchObject({ folder: "INBOX", uid: 2 });

    fireEvent.click(screen.getByTitle("Work"));
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
    openRow("Work two");
    await waitFor(() => expect(heading()).toBe("Work body 2"));
    tick("Work one");
    expect((screen.getByTitle("Mark as read") as HTMLButtonElement).disabled).toBe(false);

    const loads = core.named("list_messages").length;
    held.resolve(null);
    await screen.findByText("✅ Processed 1 message(s)");
    await settled();
    expect(heading()).toBe("Work body 2");
    expect(document.querySelector(".bulk-count")?.textContent).toBe("1 selected");
    expect(rowWrap("Work one").classList.contains("checked")).toBe(true);
    // Work's list is not reloaded for INBOX's run.
    expect(core.named("list_messages")).toHaveLength(loads);
  });
});

describe("a removal the user made stays made", () => {
  // Each source gives an answer computed before the delete, released after it.
  const sources: [string, () => unknown][] = [
    ["Refresh", () => fireEvent.click(screen.getByTitle("Refresh"))],
    ["the poll", () => act(() => vi.advanceTimersByTimeAsync(60_000))],
  ];
  it.each(sources)("an answer of %s that predates a delete does not bring the row back", async (_n, ask) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const core = await inboxShown();
    openRow("INBOX two");
    await waitFor(() => expect(heading()).toBe("INBOX body 2"));
    core.hold("list_messages");
    await ask();
    const stale = await waitFor(() => core.take("list_messages"));
    core.release("list_messages");
    fireEvent.click(screen.getByText("🗑 Delete"));
    await waitFor(() => expect(listRows()).toEqual(["INBOX one"]));
    stale.resolve([row(2, "INBOX two"), row(1, "INBOX one")]);
    await settled();
    expect(listRows()).toEqual(["INBOX one"]);
    expect(heading()).toBeNull();
    // A load asked for afterwards shows what the server then holds.
    core.on("list_messages", () => [row(1, "INBOX one")]);
    fireEvent.click(screen.getByTitle("Refresh"));
    await waitFor(() => expect(document.querySelector(".message-list")?.getAttribute("data-state")).toBe("idle"));
    expect(listRows()).toEqual(["INBOX one"]);
  });
});

describe("the unified inbox", () => {
  it("rows of an account removed while it waited stay out", async () => {
    const core = await inboxShown({}, A, B);
    vi.spyOn(window, "confirm").mockReturnValue(true);
    core.hold("list_messages");
    fireEvent.click(screen.getByText("📥 Unified inbox"));
    const [first, second] = [core.take("list_messages", (a) => a.limit === 20), core.take("list_messages", (a) => a.limit === 20)];
    fireEvent.click(within(block("b@example.org")).getByTitle("Account settings"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    for (const held of [first, second]) {
      const email = (held.args.account as { email: string }).email;
      held.resolve([row(7, `${email} seven`)]);
    }
    await waitFor(() => expect(listRows()).toEqual(["a@example.org seven"]));
    expect(document.querySelectorAll(".account-block")).toHaveLength(1);
  });
});

describe("a message opened again", () => {
  it.each([
    ["answers", (h: { resolve: (v: unknown) => void; args: Record<string, unknown> }) => h.resolve(body(h.args, "stale first answer"))],
    ["fails", (h: { reject: (e: unknown) => void }) => h.reject("メッセージ取得に失敗しました: late")],
  ])("the superseded request that %s last changes nothing", async (_n, late) => {
    const core = await inboxShown();
    core.hold("get_message");
    openRow("INBOX two");
    const first = await waitFor(() => core.take("get_message"));
    openRow("INBOX two");
    const second = await waitFor(() => core.take("get_message"));
    second.resolve(body(second.args, "the answer shown"));
    await waitFor(() => expect(heading()).toBe("the answer shown"));
    const frame = document.querySelector(".message-view");
    late(first as never);
    await settled();
    expect(heading()).toBe("the answer shown");
    expect(banner()).toBeNull();
    expect(document.querySelector(".message-view")).toBe(frame);
  });
});

describe("renaming the open folder", () => {
  it("the open view follows the new name, also for Refresh", async () => {
    let renamed = false;
    const core = await inboxShown({
      list_folders: () => [folder("INBOX"), folder(renamed ? "Projects" : "Work")],
      rename_folder: () => {
        renamed = true;
        return null;
      },
    });
    vi.spyOn(window, "prompt").mockReturnValue("Projects");
    fireEvent.click(screen.getByTitle("Work"));
    await waitFor(() => expect(listRows()).toEqual(["Work two", "Work one"]));
    fireEvent.click(within(screen.getByTitle("Work").closest(".tree-row") as HTMLElement).getByTitle("Rename"));
    await waitFor(() => expect(listRows()).toEqual(["Projects two", "Projects one"]));
    expect(core.named("rename_folder")).toEqual([{ account: A, from: "Work", to: "Projects" }]);
    expect(document.querySelector(".list-title")?.textContent).toBe("Projects");
    expect(document.querySelector(".folder-item.active .folder-name")?.textContent).toBe("Projects");
    fireEvent.click(screen.getByTitle("Refresh"));
    await waitFor(() => expect(core.named("list_messages").at(-1)).toMatchObject({ folder: "Projects" }));
    expect(core.named("set_ui_context").at(-1)).toEqual({ folder: "Projects", uid: null });
  });
});

describe("the same shapes elsewhere", () => {
  it("a double press of Delete moves the message once and reports nothing", async () => {
    const core = await inboxShown();
    openRow("INBOX two");
    await waitFor(() => expect(heading()).toBe("INBOX body 2"));
    core.hold("move_to_trash");
    fireEvent.click(screen.getByText("🗑 Delete"));
    fireEvent.keyDown(window, { key: "#" });
    const held = await waitFor(() => core.take("move_to_trash"));
    held.resolve(null);
    await waitFor(() => expect(listRows()).toEqual(["INBOX one"]));
    await settled();
    expect(core.named("move_to_trash")).toHaveLength(1);
    expect(banner()).toBeNull();
  });

  it.each([
    ["Save of the .eml file", "save_eml", () => fireEvent.click(screen.getByText("💾 .eml"))],
    ["Save of the account form", "set_account_secret", () => fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Save" }))],
  ])("a double press of %s runs its call once", async (_n, cmd, press) => {
    const core = await inboxShown({ save_eml: () => "/home/u/Downloads/x.eml" });
    if (cmd === "save_eml") {
      openRow("INBOX two");
      await waitFor(() => expect(heading()).toBe("INBOX body 2"));
    } else {
      fireEvent.click(screen.getByTitle("Account settings"));
      fireEvent.change((await screen.findByRole("dialog")).querySelector('input[name="password"]')!, { target: { value: "new secret" } });
    }
    core.hold(cmd);
    press();
    press();
    const held = await waitFor(() => core.take(cmd));
    held.resolve(null);
    await settled();
    expect(core.named(cmd)).toHaveLength(1);
  });

  it("an older unread count that answers last does not put back the count it was replaced by", async () => {
    const core = await inboxShown({ unread_counts: () => [["INBOX", 1]] });
    const badge = () => block("a@example.org").querySelector(".account-head .unread-badge")?.textContent ?? null;
    await waitFor(() => expect(badge()).toBe("1"));
    core.hold("unread_counts");
    fireEvent.click(screen.getByTitle("Refresh"));
    const older = await waitFor(() => core.take("unread_counts"));
    fireEvent.click(screen.getByTitle("Refresh"));
    const newer = await waitFor(() => core.take("unread_counts"));
    newer.resolve([["INBOX", 5]]);
    await waitFor(() => expect(badge()).toBe("5"));
    older.resolve([["INBOX", 3]]);
    await settled();
    expect(badge()).toBe("5");
  });

  it("an older read of the approval queue that answers last does not bring back an entry handled since", async () => {
    const entry = { id: "p1", kind: "send", summary: "s", draft: { to: "x@example.org", subject: "queued" }, time_ms: 1 };
    const core = await inboxShown({ get_activity_log: () => [] });
    core.hold("list_pending_actions");
    act(() => core.emit("mcp:pending-changed", null));
    const older = await waitFor(() => core.take("list_pending_actions"));
    act(() => core.emit("mcp:pending-changed", null));
    const newer = await waitFor(() => core.take("list_pending_actions"));
    newer.resolve([]);
    older.resolve([entry]);
    await settled();
    expect(document.querySelector(".mcp-nav-badge")).toBeNull();
  });
});
