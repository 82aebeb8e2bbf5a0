// Sending through the application view: the undo delay, failures that give the draft back, and
// scheduled sends, against a scripted core and fake timers.
import { act, cleanup, fireEvent } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DraftInput } from "../commands";
import { add_scheduled, load_scheduled } from "../stores";
import { draft } from "../test/fixtures";
import { fillStorage } from "../test/storage";
import { fakeCore, folder, testAccount } from "../test/fakeCore";
import { banner, renderApp } from "../test/appView";

const A = testAccount("aaaaaaaa-0000-4000-8000-000000000001", "a@example.org");

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("brindlex.accounts", JSON.stringify([A]));
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function core(extra: Parameters<typeof fakeCore>[0] = {}) {
  return fakeCore({
    list_folders: () => [folder("INBOX")],
    unread_counts: () => [],
    cached_messages: () => [],
    list_messages: () => [],
    mcp_status: () => ({ running: false, port: null, token: null, url: null }),
    ...extra,
  });
}

const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function startApp() {
  renderApp();
  await tick(0);
}

const composer = () => document.querySelector(".compose");
const field = (id: string) => document.querySelector(`#compose-${id}`) as HTMLInputElement;
const toast = () => document.querySelector(".toast:not(.undo-toast)")?.textContent ?? null;
const undoToast = () => document.querySelector(".undo-toast");

async function compose(to: string, subject: string) {
  fireEvent.keyDown(window, { key: "c" });
  await tick(0);
  fireEvent.change(field("to"), { target: { value: to } });
  fireEvent.change(field("subject"), { target: { value: subject } });
  fireEvent.click(document.querySelector(".send-btn")!);
  await tick(0);
}

describe("sending with undo", () => {
  it("waits five seconds, then sends with the account and shows Sent", async () => {
    const c = core();
    await startApp();
    await compose("b@example.org", "Hello");
    expect(composer()).toBeNull();
    expect(undoToast()?.textContent).toBe("📤 Sending…Undo");
    await tick(4999);
    expect(c.named("send_email")).toEqual([]);
    await tick(1);
    const [sent] = c.named("send_email");
    expect(sent.account).toEqual(A);
    expect((sent.draft as DraftInput).subject).toBe("Hello");
    expect(undoToast()).toBeNull();
    expect(toast()).toBe("✅ Sent");
  });

  it("Undo within the delay sends nothing and reopens the composer with the message", async () => {
    const c = core();
    await startApp();
    await compose("b@example.org", "Oops");
    await tick(4000);
    fireEvent.click(undoToast()!.querySelector("button")!);
    await tick(0);
    expect(field("to").value).toBe("b@example.org");
    expect(field("subject").value).toBe("Oops");
    await tick(20_000);
    expect(c.named("send_email")).toEqual([]);
  });

  it("a failed send is reported and comes back as a draft, after the open composer closes", async () => {
    core({ send_email: () => Promise.reject("SMTP送信に失敗しました: 550") });
    await startApp();
    await compose("b@example.org", "Lost?");
    // The user starts another message meanwhile.
    fireEvent.keyDown(window, { key: "c" });
    await tick(0);
    fireEvent.change(field("subject"), { target: { value: "typing" } });
    await tick(5000);
    expect(banner()).toBe("⚠️ SMTP送信に失敗しました: 550");
    expect(field("subject").value).toBe("typing");
    fireEvent.click(document.querySelector(".compose .icon-btn")!);
    await tick(0);
    expect(field("subject").value).toBe("Lost?");
    expect(field("to").value).toBe("b@example.org");
  });

  it.each([
    ["Undo", false],
    ["a failed send", true],
  ])("%s gives the whole message back, and it goes out again as it was", async (_n, fails) => {
    let calls = 0;
    const c = core({
      "plugin:dialog|open": () => ["/home/u/a.pdf", "/home/u/b.png", "/home/u/c.txt"],
      send_email: () => (fails && calls++ === 0 ? Promise.reject("SMTP送信に失敗しました: 451") : null),
    });
    await startApp();
    fireEvent.keyDown(window, { key: "c" });
    await tick(0);
    fireEvent.change(field("to"), { target: { value: "b@example.org" } });
    fireEvent.click([...document.querySelectorAll(".cc-toggle")].find((b) => b.textContent === "Bcc")!);
    fireEvent.change(field("bcc"), { target: { value: "hidden@example.org" } });
    fireEvent.change(field("subject"), { target: { value: "Three files" } });
    (document.querySelector(".compose-editor") as HTMLElement).innerHTML = "Hello <b>world</b>";
    fireEvent.click(document.querySelector(".receipt-check input")!);
    fireEvent.click(document.querySelector(".compose-footer .attach-btn")!);
    await tick(0);
    fireEvent.click(document.querySelector(".send-btn")!);
    await tick(0);
    if (fails) await tick(5000);
    else fireEvent.click(undoToast()!.querySelector("button")!);
    await tick(0);
    expect(composer()).not.toBeNull();
    expect(field("bcc").value).toBe("hidden@example.org");
    expect([...document.querySelectorAll(".compose-att-chip")].map((x) => x.getAttribute("title"))).toEqual([
      "/home/u/a.pdf",
      "/home/u/b.png",
      "/home/u/c.txt",
    ]);
    expect((document.querySelector(".receipt-check input") as HTMLInputElement).checked).toBe(true);
    expect(document.querySelector(".compose-editor")!.innerHTML).toBe("Hello <b>world</b>");
    fireEvent.click(document.querySelector(".send-btn")!);
    await tick(5000);
    const sent = c.named("send_email").map((x) => x.draft as DraftInput);
    expect(sent).toHaveLength(fails ? 2 : 1);
    expect(sent.at(-1)).toEqual({
      to: "b@example.org",
      cc: null,
      bcc: "hidden@example.org",
      subject: "Three files",
      body: "Hello world",
      html: "Hello <b>world</b>",
      in_reply_to: null,
      attachments: ["/home/u/a.pdf", "/home/u/b.png", "/home/u/c.txt"],
      read_receipt: true,
    });
    if (fails) expect(sent[1]).toEqual(sent[0]);
  });

  it("a newer send keeps its undo when the older one goes out", async () => {
    const c = core();
    await startApp();
    await compose("b@example.org", "first");
    await tick(3000);
    await compose("b@example.org", "second");
    await tick(2000);
    expect(c.named("send_email").map((s) => (s.draft as DraftInput).subject)).toEqual(["first"]);
    expect(undoToast()).not.toBeNull();
    fireEvent.click(undoToast()!.querySelector("button")!);
    await tick(10_000);
    expect(c.named("send_email")).toHaveLength(1);
    expect(field("subject").value).toBe("second");
  });
});

describe("scheduled sends", () => {
  it("stores a future send and confirms its time", async () => {
    const c = core();
    await startApp();
    fireEvent.keyDown(window, { key: "c" });
    await tick(0);
    fireEvent.change(field("to"), { target: { value: "b@example.org" } });
    const at = new Date(Date.now() + 3_600_000);
    at.setSeconds(0, 0);
    const pad = (n: number) => String(n).padStart(2, "0");
    const local = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
    fireEvent.change(document.querySelector(".schedule-input")!, { target: { value: local } });
    fireEvent.click(document.querySelector(".send-btn")!);
    await tick(0);
    expect(load_scheduled()).toEqual([expect.objectContaining({ accountId: A.id, at: at.getTime() })]);
    expect(toast()).toBe(`✅ Scheduled to send at ${at.toLocaleString("en")}`);
    expect(undoToast()).toBeNull();
    await tick(15_000);
    expect(c.named("send_email")).toEqual([]);
  });

  it("the check sends what is due, drops a removed account's entry, and gives a failed one back", async () => {
    const c = core({
      send_email: (a) => ((a.draft as DraftInput).subject === "fails" ? Promise.reject("接続に失敗しました") : null),
    });
    const now = Date.now();
    add_scheduled(A.id, { ...draft, subject: "due" }, now - 1000);
    add_scheduled("gone-account", { ...draft, subject: "orphan" }, now - 1000);
    add_scheduled(A.id, { ...draft, subject: "later" }, now + 3_600_000);
    add_scheduled(A.id, { ...draft, subject: "fails" }, now);
    await startApp();
    await tick(14_999);
    expect(c.named("send_email")).toEqual([]);
    await tick(1);
    expect(c.named("send_email").map((s) => (s.draft as DraftInput).subject)).toEqual(["due", "fails"]);
    expect(load_scheduled().map((e) => e.draft.subject)).toEqual(["later"]);
    expect(banner()).toBe("⚠️ 接続に失敗しました");
    expect(field("subject").value).toBe("fails");
    await tick(15_000);
    expect(c.named("send_email")).toHaveLength(2);
  });
});

describe("a scheduled entry the storage cannot remove", () => {
  it("is sent once, and the failure is reported", async () => {
    const c = core();
    add_scheduled(A.id, { ...draft, subject: "due once" }, Date.now() - 1000);
    await startApp();
    // The storage refuses every write of the scheduled list from now on.
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === "brindlex.scheduled") throw new DOMException("The storage is unavailable.", "SecurityError");
      setItem.call(this, key, value);
    });
    await tick(15_000);
    await tick(15_000);
    expect(c.named("send_email").map((x) => (x.draft as DraftInput).subject)).toEqual(["due once"]);
    expect(banner()).toBe("⚠️ The storage is unavailable.");
  });
});

describe("closing the window while a send waits", () => {
  it("holds the close, sends at once, and closes when the send has answered", async () => {
    const c = core();
    c.hold("send_email");
    await startApp();
    await compose("b@example.org", "at close");
    expect(c.named("plugin:close_request|hold")).toEqual([{ hold: true }]);
    c.emit("window:close-requested", null);
    await tick(0);
    const held = c.take("send_email");
    expect((held.args.draft as DraftInput).subject).toBe("at close");
    expect(c.named("plugin:window|close")).toEqual([]);
    held.resolve(null);
    await tick(0);
    expect(c.named("plugin:close_request|hold")).toEqual([{ hold: true }, { hold: false }]);
    expect(c.named("plugin:window|close")).toEqual([{}]);
    await tick(10_000);
    expect(c.named("send_email")).toHaveLength(1);
  });

  it("a send that fails at the close keeps the window open with the draft back", async () => {
    const c = core({ send_email: () => Promise.reject("SMTP送信に失敗しました") });
    await startApp();
    await compose("b@example.org", "fails at close");
    c.emit("window:close-requested", null);
    await tick(0);
    expect(c.named("plugin:window|close")).toEqual([]);
    expect(banner()).toBe("⚠️ SMTP送信に失敗しました");
    expect(field("subject").value).toBe("fails at close");
    // A second close has nothing waiting: it goes through.
    c.emit("window:close-requested", null);
    await tick(0);
    expect(c.named("plugin:window|close")).toEqual([{}]);
  });

  it("releases the hold once nothing waits", async () => {
    const c = core();
    await startApp();
    await compose("b@example.org", "quick");
    await tick(5000);
    expect(c.named("plugin:close_request|hold")).toEqual([{ hold: true }, { hold: false }]);
  });
});

describe("closing the window while a send is under way", () => {
  it("waits for a send past its delay and for a scheduled send, showing that it is sending", async () => {
    const c = core();
    c.hold("send_email");
    add_scheduled(A.id, { ...draft, subject: "scheduled" }, Date.now() - 1000);
    await startApp();
    await compose("b@example.org", "composed");
    await tick(15_000);
    expect(c.named("send_email").map((s) => (s.draft as DraftInput).subject).sort()).toEqual(["composed", "scheduled"]);
    expect(c.named("plugin:close_request|hold")).toEqual([{ hold: true }]);
    c.emit("window:close-requested", null);
    await tick(0);
    expect(document.querySelector(".closing-toast")?.textContent).toBe("📤 Sending…");
    c.take("send_email", (a) => (a.draft as DraftInput).subject === "composed").resolve(null);
    await tick(0);
    expect(c.named("plugin:window|close")).toEqual([]);
    c.take("send_email").resolve(null);
    await tick(0);
    expect(c.named("plugin:window|close")).toEqual([{}]);
    expect(c.named("send_email")).toHaveLength(2);
  });

  it("a scheduled send that fails keeps the window open with the draft back", async () => {
    const c = core();
    c.hold("send_email");
    add_scheduled(A.id, { ...draft, subject: "scheduled fails" }, Date.now() - 1000);
    await startApp();
    await tick(15_000);
    c.emit("window:close-requested", null);
    await tick(0);
    c.take("send_email").reject("送信に失敗しました: 451 4.3.0 try again later");
    await tick(0);
    expect(c.named("plugin:window|close")).toEqual([]);
    expect(document.querySelector(".closing-toast")).toBeNull();
    expect(banner()).toBe("⚠️ 送信に失敗しました: 451 4.3.0 try again later");
    expect(field("subject").value).toBe("scheduled fails");
  });
});

describe("a data folder that takes no write", () => {
  it("is reported at start, and due entries wait until it takes one", async () => {
    let writable = false;
    const c = core({ check_data_folder: () => (writable ? null : Promise.reject("データフォルダに書き込めません: No space left on device")) });
    add_scheduled(A.id, { ...draft, subject: "waits" }, Date.now() - 1000);
    await startApp();
    const text = "⚠️ The program's data folder cannot be written: scheduled messages wait and settings are not kept.";
    expect(banner()).toBe(text);
    fireEvent.click(document.querySelector(".global-error")!);
    await tick(15_000);
    await tick(15_000);
    expect(banner()).toBe(text);
    expect(c.named("send_email")).toEqual([]);
    expect(load_scheduled().map((e) => e.draft.subject)).toEqual(["waits"]);
    writable = true;
    await tick(15_000);
    await tick(15_000);
    expect(c.named("send_email").map((s) => (s.draft as DraftInput).subject)).toEqual(["waits"]);
    expect(load_scheduled()).toEqual([]);
  });
});

describe("an approval that the core refuses", () => {
  // The queue as the core keeps it: a failed send has taken the entry out, a refusal before the
  // send leaves it queued.
  it.each([
    ["a send that failed gives the draft back to the composer", "SMTP送信に失敗しました", false, "approved?"],
    ["a refusal that leaves the request queued keeps its card and gives nothing back", "アカウントが設定されていません", true, null],
    ["an entry already gone gives nothing back", "対象のアクションが見つかりません", false, null],
  ])("%s", async (_n, error, stillQueued, reopened) => {
    const entry = { id: "p1", kind: "send", summary: "s", draft: { ...draft, subject: "approved?" }, time_ms: 1 };
    let queued = true;
    core({
      list_pending_actions: () => (queued ? [entry] : []),
      get_activity_log: () => [],
      approve_action: () => {
        queued = stillQueued;
        return Promise.reject(error);
      },
    });
    await startApp();
    fireEvent.click(document.querySelector(".mcp-nav-btn")!);
    await tick(0);
    fireEvent.click(document.querySelector(".pending-item .approve")!);
    await tick(0);
    expect(banner()).toBe(`⚠️ ${error}`);
    expect(field("subject")?.value ?? null).toBe(reopened);
    expect(document.querySelectorAll(".pending-item").length).toBe(stillQueued ? 1 : 0);
  });
});

describe("a message that comes back stays with the account it was written in", () => {
  const B = testAccount("bbbbbbbb-0000-4000-8000-000000000002", "b@example.org");
  const from = () => document.querySelector(".compose-from")?.textContent ?? null;
  // While the send waits, the user opens B's inbox.
  async function toB() {
    const block = document.querySelector<HTMLElement>('.account-block[data-account="b@example.org"]')!;
    fireEvent.click(block.querySelector(".account-head-main")!);
    await tick(0);
    fireEvent.click(block.querySelector('[title="Inbox"]')!);
    await tick(0);
    expect(document.querySelector(".account-head.active .account-email")?.textContent).toBe("b@example.org");
  }

  it.each([
    ["undone", () => fireEvent.click(undoToast()!.querySelector("button")!), 0],
    ["failed", () => undefined, 5000],
  ])("a send that was %s comes back, and goes out again, from its own account", async (_n, back, wait) => {
    localStorage.setItem("brindlex.accounts", JSON.stringify([A, B]));
    let fails = _n === "failed";
    const c = core({
      send_email: () => {
        if (!fails) return null;
        fails = false;
        return Promise.reject("SMTP送信に失敗しました: 451");
      },
    });
    await startApp();
    await compose("x@example.org", "from A");
    await toB();
    await tick(1000);
    back();
    await tick(wait);
    expect(field("subject").value).toBe("from A");
    expect(from()).toBe("From: a@example.org");
    fireEvent.click(document.querySelector(".send-btn")!);
    await tick(5000);
    expect(c.named("send_email").map((s) => (s.account as { email: string }).email)).toEqual(
      _n === "failed" ? ["a@example.org", "a@example.org"] : ["a@example.org"],
    );
  });

  it("a draft whose save fails after the composer was closed is reported and comes back from its account", async () => {
    localStorage.setItem("brindlex.accounts", JSON.stringify([A, B]));
    const c = core();
    c.hold("save_draft");
    await startApp();
    fireEvent.keyDown(window, { key: "c" });
    await tick(0);
    fireEvent.change(field("to"), { target: { value: "x@example.org" } });
    fireEvent.change(field("subject"), { target: { value: "keep me" } });
    fireEvent.click(document.querySelector('.compose [title="Save draft"]')!);
    const save = c.take("save_draft");
    fireEvent.click(document.querySelector(".compose .icon-btn")!);
    await tick(0);
    expect(composer()).toBeNull();
    await toB();
    save.reject("下書きの保存に失敗しました: NO");
    await tick(0);
    expect(banner()).toBe("⚠️ 下書きの保存に失敗しました: NO");
    expect(field("subject").value).toBe("keep me");
    expect(field("to").value).toBe("x@example.org");
    expect(from()).toBe("From: a@example.org");
  });
});

describe("a full storage", () => {
  it("keeps the composer open with the error when a scheduled send cannot be stored", async () => {
    core();
    await startApp();
    fireEvent.keyDown(window, { key: "c" });
    await tick(0);
    fireEvent.change(field("to"), { target: { value: "b@example.org" } });
    fireEvent.change(field("subject"), { target: { value: "long one" } });
    const at = new Date(Date.now() + 3_600_000);
    const pad = (n: number) => String(n).padStart(2, "0");
    const local = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
    fireEvent.change(document.querySelector(".schedule-input")!, { target: { value: local } });
    fillStorage();
    fireEvent.click(document.querySelector(".send-btn")!);
    await tick(0);
    expect(composer()).not.toBeNull();
    expect(document.querySelector(".compose-error")?.textContent).toMatch(/quota/);
    expect(field("subject").value).toBe("long one");
    expect(load_scheduled()).toEqual([]);
    expect(toast()).toBeNull();
  });
});
