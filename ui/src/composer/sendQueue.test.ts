import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DraftInput } from "../commands";
import { dueEntries, UndoSlot } from "./sendQueue";

const draft = (subject: string): DraftInput => ({
  to: "a@example.org",
  cc: null,
  bcc: null,
  subject,
  body: "",
  html: null,
  in_reply_to: null,
  attachments: [],
  read_receipt: false,
});

describe("the undo slot", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function slot() {
    const sent: string[] = [];
    const toast: boolean[] = [];
    const counts: number[] = [];
    const s = new UndoSlot<string>(5000, (v) => toast.push(v), (n) => counts.push(n));
    s.setSender(async (account, d) => void sent.push(`${account}:${d.subject}`));
    return { s, sent, toast, counts };
  }

  it("sends after the delay and not before", () => {
    const { s, sent, toast } = slot();
    s.start("acc", draft("one"));
    vi.advanceTimersByTime(4999);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual(["acc:one"]);
    expect(toast).toEqual([true, false]);
  });

  it("undo within the delay sends nothing and gives the draft back", () => {
    const { s, sent, toast } = slot();
    s.start("acc", draft("one"));
    vi.advanceTimersByTime(4000);
    expect(s.undo()?.subject).toBe("one");
    vi.advanceTimersByTime(10_000);
    expect(sent).toEqual([]);
    expect(toast).toEqual([true, false]);
    expect(s.undo()).toBeNull();
  });

  it("an older send leaving its delay keeps the newer one's slot and toast", () => {
    const { s, sent, toast } = slot();
    s.start("acc", draft("old"));
    vi.advanceTimersByTime(3000);
    s.start("acc", draft("new"));
    vi.advanceTimersByTime(2000);
    expect(sent).toEqual(["acc:old"]);
    expect(toast).toEqual([true, true]);
    expect(s.undo()?.subject).toBe("new");
    vi.advanceTimersByTime(10_000);
    expect(sent).toEqual(["acc:old"]);
  });

  it("flush sends every waiting draft at once, each once", async () => {
    const { s, sent, counts } = slot();
    s.start("a", draft("one"));
    s.start("b", draft("two"));
    await s.flush();
    vi.advanceTimersByTime(10_000);
    expect(sent).toEqual(["a:one", "b:two"]);
    expect(counts).toEqual([1, 2, 1, 0]);
  });
});

describe("due scheduled sends", () => {
  const entry = (id: string, accountId: string, at: number) => ({ id, accountId, draft: draft(id), at });
  it("picks the entries at or before now, in stored order, with their account or none", () => {
    const accounts = [{ id: "a1" }, { id: "a2" }, { id: "a1" }];
    const due = dueEntries([entry("late", "a1", 200), entry("e1", "a2", 100), entry("gone", "x", 50), entry("now", "a1", 150)], accounts, 150);
    expect(due.map((d) => [d.entry.id, d.account?.id])).toEqual([
      ["e1", "a2"],
      ["gone", undefined],
      ["now", "a1"],
    ]);
    expect(due[2].account).toBe(accounts[0]);
  });
});
