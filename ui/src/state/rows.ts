// Rows of the message list: where each one came from, how it is addressed, and the unified inbox.
import type { AccountConfig, MessageMeta, UnreadCount } from "../commands";

export const PAGE_SIZE = 50;
export const UNIFIED_INBOX_LIMIT = 20;
export const POLL_MS = 60_000;
export const SNOOZE_TICK_MS = 30_000;
export const SCHEDULE_CHECK_MS = 15_000;
export const TOAST_MS = 4_000;

// A row of the list, with the account and folder it was loaded from: a uid alone repeats in every
// folder. Rows of the unified inbox also carry the account's address, which the list shows.
export interface ListRow extends MessageMeta {
  account_email?: string;
  account_id?: string;
  folder?: string;
}

export interface RowSource {
  account: AccountConfig;
  folder: string;
}

// A message by its full identity.
export interface MessageRef {
  accountId: string;
  folder: string;
  uid: number;
}

// Rows are told apart by account, folder and uid (the uid alone for a row that carries no source).
export type RowKey = string;

export function refKey(ref: MessageRef): RowKey {
  return `${ref.accountId}/${ref.folder}/${ref.uid}`;
}

// The identity a key names; null for a key of a row without a source.
export function parseKey(key: RowKey): MessageRef | null {
  const first = key.indexOf("/");
  const last = key.lastIndexOf("/");
  if (first < 0 || first === last) return null;
  return { accountId: key.slice(0, first), folder: key.slice(first + 1, last), uid: Number(key.slice(last + 1)) };
}

export function rowKey(row: Pick<ListRow, "uid" | "account_id" | "folder">): RowKey {
  if (row.account_id === undefined) return `${row.uid}`;
  return row.folder === undefined ? `${row.account_id}/${row.uid}` : refKey({ accountId: row.account_id, folder: row.folder, uid: row.uid });
}

export function rowSource(
  row: ListRow,
  accounts: readonly AccountConfig[],
  active: AccountConfig | null,
  selectedFolder: string | null,
): RowSource | null {
  if (row.account_email !== undefined) {
    // An account removed or re-addressed since the row was loaded no longer owns it.
    const account = accounts.find(
      (a) => a.email === row.account_email && (row.account_id === undefined || a.id === row.account_id),
    );
    return account ? { account, folder: "INBOX" } : null;
  }
  if (row.account_id !== undefined && row.folder !== undefined) {
    // Where it was loaded from, also when the list has moved on since.
    const account = accounts.find((a) => a.id === row.account_id) ?? (active?.id === row.account_id ? active : undefined);
    return account ? { account, folder: row.folder } : null;
  }
  return active && selectedFolder !== null ? { account: active, folder: selectedFolder } : null;
}

// A row's date as an instant (its offset taken into account); null when it has none or it does not parse.
export function rowInstant(row: Pick<ListRow, "date">): number | null {
  if (row.date === "") return null;
  const ms = Date.parse(row.date);
  return Number.isNaN(ms) ? null : ms;
}

// Rows of several accounts by their dates as instants: uids mean nothing across accounts, and date
// texts with different offsets do not compare as text. Undated rows go last in either direction;
// equal instants compare equal, so a stable sort keeps their delivered order.
export function compareByDate(a: Pick<ListRow, "date">, b: Pick<ListRow, "date">, newestFirst: boolean): number {
  const x = rowInstant(a);
  const y = rowInstant(b);
  if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
  return newestFirst ? y - x : x - y;
}

// Newest first by instant, undated rows last, equal dates in the accounts' order: the order the list
// draws "Newest first" in, so the keyboard's next and previous follow the rows as drawn.
export function mergeUnified(perAccount: ReadonlyArray<readonly ListRow[]>): ListRow[] {
  return perAccount.flat().sort((a, b) => compareByDate(a, b, true));
}

// Rows of the unified inbox: an account's INBOX, with its address.
export function tagRows(rows: readonly MessageMeta[], account: AccountConfig): ListRow[] {
  return rows.map((r) => ({ ...r, account_email: account.email, account_id: account.id, folder: "INBOX" }));
}

// Rows of one folder of one account.
export function tagSource(rows: readonly MessageMeta[], accountId: string, folder: string): ListRow[] {
  return rows.map((r) => ({ ...r, account_id: accountId, folder }));
}

export function unreadMap(pairs: readonly UnreadCount[]): Record<string, number> {
  const map: Record<string, number> = {};
  for (const [name, count] of pairs) map[name] = count;
  return map;
}

// The count of new mail to announce, if any: a rise of the INBOX count over the last one seen.
export function newMailCount(previous: number | undefined, current: number): number {
  return previous !== undefined && current > previous ? current - previous : 0;
}

// What a list answer belongs to; an answer whose view is no longer shown is dropped.
export interface ListView {
  accountId: string | null;
  folder: string | null;
  unified: boolean;
  search: string | null;
}

export function listViewKey(v: ListView): string {
  // The unified inbox is one view whichever account a row opened; a search in it runs in a folder.
  const anyFolder = v.unified && v.search === null;
  return JSON.stringify([v.unified, anyFolder ? null : v.accountId, anyFolder ? null : v.folder, v.search]);
}
