import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActivityEntry, McpStatus, PendingAction } from "../commands";
import { I18nProvider } from "../i18n";
import { KEYS } from "../stores";
import { draft } from "../test/fixtures";
import { fakeCore, testAccount } from "../test/fakeCore";
import { settled } from "../test/settled";
import { COPY_FEEDBACK_MS, DECIDED_HOLD_MS, McpPanel, type McpPanelProps } from "./McpPanel";
import { cardsWithDecided, parsePort, registrationTexts } from "./panelRules";

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const STOPPED: McpStatus = { running: false, port: null, token: null, url: null };
const RUNNING: McpStatus = { running: true, port: 8765, token: "tok123", url: "http://127.0.0.1:8765/mcp" };

const action = (id: string, over: Partial<PendingAction["draft"]> = {}): PendingAction => ({
  id,
  kind: "send",
  summary: `To: bob@example.org / Subject: ${id}`,
  draft: { ...draft, subject: id, ...over },
  time_ms: 1,
});

function show(over: Partial<McpPanelProps> = {}) {
  const p: McpPanelProps = {
    status: STOPPED,
    pending: [],
    activity: [],
    starting: false,
    account: testAccount("a1", "me@example.org"),
    onStart: vi.fn(),
    onStop: vi.fn(),
    onClose: vi.fn(),
    onChanged: vi.fn(),
    onFailed: vi.fn(),
    ...over,
  };
  const r = render(
    <I18nProvider>
      <McpPanel {...p} />
    </I18nProvider>,
  );
  const box = screen.getByRole("dialog");
  // The panel as the application view passes it after reading the queue again.
  const queue = (pending: PendingAction[]) =>
    r.rerender(
      <I18nProvider>
        <McpPanel {...p} pending={pending} />
      </I18nProvider>,
    );
  return { p, box, r, queue };
}

describe("the port field", () => {
  it.each([
    ["", null],
    ["  ", null],
    ["1023", "invalid"],
    ["1024", 1024],
    ["65535", 65535],
    ["65536", "invalid"],
    ["8080.5", "invalid"],
    ["1e4", 10000],
    ["abc", "invalid"],
    [" 8080 ", 8080],
  ])("%j reads as %j", (text, port) => {
    expect(parsePort(text)).toBe(port);
  });

  it.each([
    ["8080", [8080], "8080", null],
    ["1e4", [10000], "10000", null],
    ["", [], null, null],
    ["1023", null, "7000", "Port must be an integer between 1024 and 65535."],
  ])("Start with %j", (text, started, stored, error) => {
    localStorage.setItem(KEYS.mcpPort, "7000");
    const { box, p } = show();
    expect((box.querySelector(".mcp-port-input") as HTMLInputElement).value).toBe("7000");
    fireEvent.change(box.querySelector(".mcp-port-input")!, { target: { value: text } });
    fireEvent.click(within(box).getByRole("button", { name: "Start server" }));
    if (started === null) expect(p.onStart).not.toHaveBeenCalled();
    else expect((p.onStart as ReturnType<typeof vi.fn>).mock.calls[0]).toEqual(started);
    expect(localStorage.getItem(KEYS.mcpPort)).toBe(stored);
    expect(box.querySelector(".mcp-port-error")?.textContent ?? null).toBe(error);
  });
});

describe("the registration texts", () => {
  it("carry the URL and the token exactly, and are empty without both", () => {
    expect(registrationTexts(RUNNING)).toEqual({
      claude: 'claude mcp add --transport http brindlex http://127.0.0.1:8765/mcp --header "Authorization: Bearer tok123"',
      codex: '[mcp_servers.brindlex]\nurl = "http://127.0.0.1:8765/mcp"\nbearer_token = "tok123"',
    });
    expect(registrationTexts({ ...RUNNING, token: null })).toEqual({ claude: "", codex: "" });
  });
});

describe("McpPanel", () => {
  it("while running shows the port, the connection rows and the stop button", () => {
    const { box, p } = show({ status: RUNNING });
    expect(box.querySelector(".mcp-port-current")?.textContent).toBe("8765");
    expect(box.querySelector(".mcp-port-input")).toBeNull();
    expect([...box.querySelectorAll(".copy-value")].map((v) => v.textContent)).toEqual(["http://127.0.0.1:8765/mcp", "tok123"]);
    expect([...box.querySelectorAll(".snippet pre")].map((v) => v.textContent)).toEqual([
      registrationTexts(RUNNING).claude,
      registrationTexts(RUNNING).codex,
    ]);
    fireEvent.click(within(box).getByRole("button", { name: "Stop" }));
    expect(p.onStop).toHaveBeenCalled();
    expect((box.querySelector(".mcp-caps") as HTMLDetailsElement).open).toBe(false);
  });

  it("confirms a copy with ✓ for 1200 ms after the first click", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const { box } = show({ status: RUNNING });
    const button = box.querySelectorAll(".copy-row .copy-btn")[1] as HTMLButtonElement;
    await act(async () => fireEvent.click(button));
    expect(writeText).toHaveBeenCalledWith("tok123");
    expect(button.textContent).toBe("✓");
    await act(async () => vi.advanceTimersByTime(600));
    await act(async () => fireEvent.click(button));
    await act(async () => vi.advanceTimersByTime(COPY_FEEDBACK_MS - 600));
    expect(button.textContent).toBe("Copy");
  });

  it("shows every recipient, the sender, the subject and the whole body of a pending send", () => {
    const long = "x".repeat(300) + "END";
    const { box } = show({ pending: [action("s1", { cc: "carol@example.org", body: long }), action("s2")] });
    expect(box.querySelector(".badge")?.textContent).toBe("2");
    const card = box.querySelectorAll(".pending-item")[0] as HTMLElement;
    expect(card.querySelector(".pending-to")?.textContent).toBe("bob@example.org");
    expect(card.querySelector(".pending-cc")?.textContent).toBe("carol@example.org");
    expect(card.querySelector(".pending-subject")?.textContent).toBe("s1");
    expect(card.querySelector(".pending-from")?.textContent).toBe("From: me@example.org");
    expect(card.querySelector(".pending-body")?.textContent).toBe(long);
    expect(box.querySelectorAll(".pending-item")[1].querySelector(".pending-cc")).toBeNull();
  });

  it.each([
    ["an approval that went out", "approve_action", () => null, "Approve and send", { changed: 1, failed: null }],
    ["a rejection", "reject_action", () => null, "Reject", { changed: 1, failed: null }],
    [
      "a send that failed gives the draft back",
      "approve_action",
      () => Promise.reject("SMTP送信に失敗しました"),
      "Approve and send",
      { changed: 0, failed: ["SMTP送信に失敗しました", "s1"] },
    ],
    [
      "an entry already gone gives nothing back",
      "approve_action",
      () => Promise.reject("対象のアクションが見つかりません"),
      "Approve and send",
      { changed: 0, failed: ["対象のアクションが見つかりません", null] },
    ],
  ])("%s", async (_n, cmd, answer, button, expected) => {
    const core = fakeCore({ [cmd]: answer });
    const { box, p } = show({ pending: [action("s1")] });
    fireEvent.click(within(box).getByRole("button", { name: button }));
    await waitFor(() => expect(core.named(cmd)).toEqual([{ id: "s1" }]));
    await waitFor(() => expect((p.onChanged as ReturnType<typeof vi.fn>).mock.calls.length + (p.onFailed as ReturnType<typeof vi.fn>).mock.calls.length).toBe(1));
    expect(p.onChanged).toHaveBeenCalledTimes(expected.changed);
    const failed = (p.onFailed as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(failed ? [failed[0], failed[1]?.draft.subject ?? null] : null).toEqual(expected.failed);
  });

  it.each([
    ["Approve and send", "approve_action"],
    ["Reject", "reject_action"],
  ])("a double click on %s runs its call once and never reports the success as a failure", async (button, cmd) => {
    // As the core answers: the first call takes the entry out of the queue, a second finds nothing.
    let queued = true;
    const core = fakeCore({
      [cmd]: () => {
        if (!queued) return Promise.reject("対象のアクションが見つかりません");
        queued = false;
        return null;
      },
    });
    core.hold(cmd);
    const { box, p } = show({ pending: [action("s1")] });
    const buttons = () => within(box).getAllByRole("button").filter((b) => b.closest(".pending-actions")) as HTMLButtonElement[];
    fireEvent.click(within(box).getByRole("button", { name: button }));
    fireEvent.click(within(box).getByRole("button", { name: button }));
    expect(buttons().map((b) => b.disabled)).toEqual([true, true]);
    core.release(cmd);
    core.take(cmd).resolve(null);
    await waitFor(() => expect(p.onChanged).toHaveBeenCalledTimes(1));
    // Until the queue is read again, the card's buttons stay disabled.
    fireEvent.click(within(box).getByRole("button", { name: button }));
    await settled();
    expect(core.named(cmd)).toEqual([{ id: "s1" }]);
    expect(p.onFailed).not.toHaveBeenCalled();
    expect(buttons().map((b) => b.disabled)).toEqual([true, true]);
  });

  it("a call that fails enables the card's buttons again", async () => {
    const core = fakeCore({ approve_action: () => Promise.reject("アカウントが設定されていません") });
    const { box, p } = show({ pending: [action("s1")] });
    fireEvent.click(within(box).getByRole("button", { name: "Approve and send" }));
    await waitFor(() => expect(p.onFailed).toHaveBeenCalledTimes(1));
    expect((within(box).getByRole("button", { name: "Approve and send" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(within(box).getByRole("button", { name: "Approve and send" }));
    await waitFor(() => expect(core.named("approve_action")).toHaveLength(2));
  });

  it("a send that fails keeps its card, in its place, with the error the core answered, until approved again", async () => {
    let answer: () => Promise<unknown> | null = () => Promise.reject("SMTP送信に失敗しました: 451 try later");
    const core = fakeCore({ approve_action: () => answer() });
    const { box, p, queue } = show({ pending: [action("s1"), action("s2")] });
    const first = () => box.querySelectorAll(".pending-item")[0] as HTMLElement;
    fireEvent.click(within(first()).getByRole("button", { name: "Approve and send" }));
    await waitFor(() => expect(p.onFailed).toHaveBeenCalledTimes(1));
    // The core keeps the entry queued: the queue read again holds it as before.
    queue([action("s1"), action("s2")]);
    expect([...box.querySelectorAll(".pending-subject")].map((e) => e.textContent)).toEqual(["s1", "s2"]);
    expect(first().querySelector(".pending-error")?.textContent).toBe("⚠️ SMTP送信に失敗しました: 451 try later");
    expect(first().querySelector(".pending-subject")?.textContent).toBe("s1");
    expect(box.querySelectorAll(".pending-error")).toHaveLength(1);
    expect(within(first()).getAllByRole("button").map((b) => (b as HTMLButtonElement).disabled)).toEqual([false, false]);
    // Approved again, it goes out; the error line goes with the new attempt.
    answer = () => null;
    fireEvent.click(within(first()).getByRole("button", { name: "Approve and send" }));
    expect(first().querySelector(".pending-error")).toBeNull();
    await waitFor(() => expect(p.onChanged).toHaveBeenCalledTimes(1));
    expect(core.named("approve_action")).toEqual([{ id: "s1" }, { id: "s1" }]);
  });

  it.each([
    ["Approve and send", "approve_action", "✓ Sent", "the pointer leaves it"],
    ["Reject", "reject_action", "✕ Rejected", "the pointer leaves it"],
    ["Approve and send", "approve_action", "✓ Sent", "a second passes"],
    ["Reject", "reject_action", "✕ Rejected", "a second passes"],
  ])("after %s (%s) the card keeps its place, disabled and marked %s, until %s", async (button, cmd, mark, until) => {
    vi.useFakeTimers();
    const core = fakeCore({ [cmd]: () => null });
    const { box, p, queue } = show({ pending: [action("s1"), action("s2")] });
    const cards = () => [...box.querySelectorAll(".pending-item")] as HTMLElement[];
    await act(async () => fireEvent.click(within(cards()[0]).getByRole("button", { name: button })));
    expect(p.onChanged).toHaveBeenCalledTimes(1);
    // The queue read again no longer holds it; the card stands where it was.
    queue([action("s2")]);
    expect(cards().map((c) => c.querySelector(".pending-subject")?.textContent)).toEqual(["s1", "s2"]);
    expect(cards()[0].querySelector(".pending-outcome")?.textContent).toBe(mark);
    expect(within(cards()[0]).getAllByRole("button").map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true]);
    // A second click where the first went reaches nothing.
    fireEvent.click(within(cards()[0]).getByRole("button", { name: button }));
    await act(async () => vi.advanceTimersByTime(DECIDED_HOLD_MS - 10));
    expect(cards()).toHaveLength(2);
    if (until === "the pointer leaves it") fireEvent.mouseLeave(cards()[0]);
    else await act(async () => vi.advanceTimersByTime(10));
    expect(cards().map((c) => c.querySelector(".pending-subject")?.textContent)).toEqual(["s2"]);
    expect(core.named(cmd)).toEqual([{ id: "s1" }]);
    expect(box.querySelector(".pending-outcome")).toBeNull();
  });

  it("after a decision the focus stays on the card, then goes to the card below it, and to the panel after the last", async () => {
    vi.useFakeTimers();
    fakeCore({ approve_action: () => null, reject_action: () => null });
    const { box, queue } = show({ pending: [action("s1"), action("s2")] });
    const card = (subject: string) =>
      [...box.querySelectorAll(".pending-item")].find((c) => c.querySelector(".pending-subject")?.textContent === subject) as HTMLElement;
    const approve = within(card("s1")).getByRole("button", { name: "Approve and send" });
    approve.focus();
    await act(async () => fireEvent.click(approve));
    queue([action("s2")]);
    expect(document.activeElement).toBe(card("s1"));
    await act(async () => vi.advanceTimersByTime(DECIDED_HOLD_MS));
    expect(document.activeElement).toBe(card("s2"));
    const reject = within(card("s2")).getByRole("button", { name: "Reject" });
    reject.focus();
    await act(async () => fireEvent.click(reject));
    queue([]);
    expect(document.activeElement).toBe(card("s2"));
    await act(async () => vi.advanceTimersByTime(DECIDED_HOLD_MS));
    expect(box.querySelector(".pending-item")).toBeNull();
    expect(box.querySelector(".mcp-empty")?.textContent).toBe("No actions awaiting approval.");
    expect(document.activeElement).toBe(box);
  });

  it("puts decided cards back where they stood, between the cards still queued", () => {
    const [a, b, c, d] = ["a", "b", "c", "d"].map((id) => ({ id }));
    const order = (pending: { id: string }[], decided: [{ id: string }, number][]) =>
      cardsWithDecided(pending, decided.map(([action, index]) => ({ action, index, outcome: "sent" as const }))).map((x) => x.action.id);
    expect(order([b, c, d], [[a, 0]])).toEqual(["a", "b", "c", "d"]);
    expect(order([c, d], [[b, 1], [a, 0]])).toEqual(["a", "b", "c", "d"]);
    expect(order([a, b, c], [[c, 2]])).toEqual(["a", "b", "c"]);
    expect(order([], [[d, 3]])).toEqual(["d"]);
  });

  it("lists the activity with its time, tool and outcome", () => {
    const activity: ActivityEntry[] = [
      { id: "2", time_ms: new Date(2030, 0, 1, 9, 5, 7).getTime(), tool: "request_send", summary: "queued", ok: true },
      { id: "1", time_ms: new Date(2030, 0, 1, 9, 0, 0).getTime(), tool: "read_message", summary: "no such", ok: false },
    ];
    const { box } = show({ activity });
    const rows = [...box.querySelectorAll(".activity-item")].map((r) => [
      r.querySelector(".activity-dot")?.className,
      r.querySelector(".activity-time")?.textContent,
      r.querySelector(".activity-tool")?.textContent,
    ]);
    expect(rows).toEqual([
      ["activity-dot ok", "09:05:07 AM", "request_send"],
      ["activity-dot err", "09:00:00 AM", "read_message"],
    ]);
  });
});
