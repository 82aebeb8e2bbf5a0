// What changes without the user: the poll, the new-mail notice and the assistant's announcements.
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { A, B, emailOf, listRows, mailCore, renderApp, startApp, startEachTestAfresh, storeAccounts } from "../test/appView";

startEachTestAfresh();

describe("poll and new-mail notice", () => {
  it("every 60 s refreshes every account and the open folder, announcing a rise of the INBOX count", async () => {
    vi.useFakeTimers();
    storeAccounts(A, B);
    const counts: Record<string, number[]> = { [A.email]: [4, 7, 5], [B.email]: [1, 1, 1] };
    const core = mailCore({
      unread_counts: (args) => [["INBOX", counts[emailOf(args)].shift()]],
      "plugin:notification|permission_state": () => "granted",
    });
    renderApp();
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
    expect(core.named("unread_counts").map((c) => emailOf(c)).slice(2)).toEqual([
      "a@example.org",
      "b@example.org",
    ]);
    // A fall (7 to 5) lowers the baseline without a notice; B's first count is a baseline.
    expect(core.named("plugin:notification|notify")).toHaveLength(1);
  });

  it("asks for permission first and shows nothing when it is refused", async () => {
    vi.useFakeTimers();
    storeAccounts(A);
    const seq = [1, 2, 3];
    const core = mailCore({
      unread_counts: () => [["INBOX", seq.shift() ?? 3]],
      "plugin:notification|permission_state": () => "prompt",
      "plugin:notification|request_permission": () => "denied",
    });
    renderApp();
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(core.named("plugin:notification|request_permission")).toHaveLength(1);
    expect(core.named("plugin:notification|notify")).toHaveLength(0);
  });

  // After a change of view the next poll comes a whole period later; it reloads a folder, but in the
  // unified inbox only the counts.
  it.each([
    { name: "starts its period anew when the folder changes", accounts: [A], after: 30_000, open: () => fireEvent.click(screen.getByTitle("Work")), reloads: "Work" },
    { name: "in the unified inbox changes only the counts", accounts: [A, B], after: 100, open: () => fireEvent.click(screen.getByText("📥 Unified inbox")), reloads: null },
  ])("$name", async ({ accounts, after, open, reloads }) => {
    vi.useFakeTimers();
    const core = startApp(accounts);
    const loads = () => core.named("list_messages").length;
    await act(() => vi.advanceTimersByTimeAsync(after));
    open();
    await act(() => vi.advanceTimersByTimeAsync(100));
    const before = loads();
    await act(() => vi.advanceTimersByTimeAsync(reloads ? 30_000 : 60_000));
    expect(loads()).toBe(before);
    if (reloads === null) return;
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(loads()).toBe(before + 1);
    expect(core.named("list_messages").at(-1)).toMatchObject({ folder: reloads });
  });
});

describe("assistant events", () => {
  it("reads the queue and the log again when the core announces a change", async () => {
    storeAccounts(A);
    const pendingAction = { id: "p1", kind: "send", summary: "s", draft: {}, time_ms: 1 };
    const core = mailCore({ list_pending_actions: () => [pendingAction, { ...pendingAction, id: "p2" }] });
    renderApp();
    await waitFor(() => expect(listRows()).toHaveLength(2));
    expect(core.named("list_pending_actions")).toHaveLength(0);
    act(() => core.emit("mcp:pending-changed", null));
    await waitFor(() => expect(document.querySelector(".mcp-nav-badge")?.textContent).toBe("2"));
    act(() => core.emit("mcp:activity", "not an entry"));
    await waitFor(() => expect(core.named("get_activity_log")).toHaveLength(1));
  });
});
