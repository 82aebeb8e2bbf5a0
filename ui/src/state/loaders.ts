// What the areas may ask of the mailbox controller above them: the areas stand below it.
import type { AccountConfig, DraftInput, FolderInfo, PendingAction } from "../commands";

export interface Loaders {
  report(e: unknown): void;
  loadAccountFolders(account: AccountConfig, force: boolean): Promise<FolderInfo[] | null>;
  refreshUnreadCounts(account: AccountConfig): void;
  reloadList(): void;
  // Opens the folder, making its account active first, and loads its rows.
  openFolder(account: AccountConfig, name: string): void;
  // After an action that changed the state's active account or closed its folder: the core hears
  // of the account, and an account with no folder open opens one.
  activate(): void;
}

export interface Sending {
  // Sends or schedules from `account` (the active one when null); a store write that fails gives its
  // text back and closes nothing.
  onSend(draft: DraftInput, at?: number, account?: AccountConfig | null): string | null;
  undoSend(): void;
  // The composer of this id reports its draft saved.
  onSavedDraft(composerId: number, text: string): void;
  // A message that did not go out comes back as a draft, once the composer is closed, to go out
  // again from the account it was written in (the active one when none is given).
  giveBack(draft: DraftInput, account?: AccountConfig | null): void;
  // Sends every waiting message at once; resolves when each send under way has answered (scheduled
  // ones too), true when all went out.
  flush(): Promise<boolean>;
}

// The reads of the assistant's queue and log, and the start's step once its events are listened to.
export interface AssistantReads {
  readPending(): Promise<PendingAction[]>;
  reloadPending(): void;
  reloadActivity(): void;
  listened(): void;
}
