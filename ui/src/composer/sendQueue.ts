// The undo slot and the scheduled-send check, apart from React.
import type { DraftInput } from "../commands";
import type { ScheduledSend } from "../stores";

export const UNDO_SEND_MS = 5000;

interface Waiting<A> {
  account: A;
  draft: DraftInput;
  timer: ReturnType<typeof setTimeout>;
}

type Sender<A> = (account: A, draft: DraftInput) => Promise<unknown>;

// Every send waits out the delay; the newest one holds the one slot that Undo and the undo toast
// concern. An older send that ends its delay leaves the newer one's slot and toast alone.
export class UndoSlot<A> {
  private waiting = new Set<Waiting<A>>();
  private newest: Waiting<A> | null = null;
  private sender: Sender<A> = () => Promise.resolve();

  constructor(
    private readonly delayMs: number,
    private readonly showUndo: (visible: boolean) => void,
    // Told the number of waiting sends whenever it changes.
    private readonly onCount: (waiting: number) => void = () => undefined,
  ) {}

  setSender(sender: Sender<A>): void {
    this.sender = sender;
  }

  start(account: A, draft: DraftInput): void {
    const w: Waiting<A> = { account, draft, timer: setTimeout(() => void this.fire(w), this.delayMs) };
    this.waiting.add(w);
    this.onCount(this.waiting.size);
    this.newest = w;
    this.showUndo(true);
  }

  // The newest waiting draft, taken back unsent; null when nothing holds the slot.
  undo(): DraftInput | null {
    return this.takeBack()?.draft ?? null;
  }

  // The same, with the account it was to go out from.
  takeBack(): { account: A; draft: DraftInput } | null {
    const w = this.newest;
    if (!w) return null;
    clearTimeout(w.timer);
    this.waiting.delete(w);
    this.onCount(this.waiting.size);
    this.newest = null;
    this.showUndo(false);
    return { account: w.account, draft: w.draft };
  }

  size(): number {
    return this.waiting.size;
  }

  // Sends every waiting draft now; true when every send reported success (the sender's answer true).
  async flush(): Promise<boolean> {
    const results = await Promise.allSettled([...this.waiting].map((w) => this.fire(w)));
    return results.every((r) => r.status === "fulfilled" && r.value !== false);
  }

  dispose(): void {
    for (const w of this.waiting) clearTimeout(w.timer);
    this.waiting.clear();
    this.newest = null;
  }

  private fire(w: Waiting<A>): Promise<unknown> {
    if (!this.waiting.delete(w)) return Promise.resolve();
    clearTimeout(w.timer);
    this.onCount(this.waiting.size);
    if (this.newest === w) {
      this.newest = null;
      this.showUndo(false);
    }
    return this.sender(w.account, w.draft);
  }
}

// The stored entries that are due, in stored order, each with the first account of its id (none when
// the account is gone).
export function dueEntries<A extends { id: string }>(
  entries: ScheduledSend[],
  accounts: A[],
  now: number,
): { entry: ScheduledSend; account: A | undefined }[] {
  return entries.filter((e) => e.at <= now).map((entry) => ({ entry, account: accounts.find((a) => a.id === entry.accountId) }));
}
