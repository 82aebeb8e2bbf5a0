// Messages hidden until a time; (accountId, folder, uid) identifies an entry.
import { KEYS, fits, readList, write } from "./storage";

export interface SnoozeEntry {
  accountId: string;
  folder: string;
  uid: number;
  // Milliseconds since the Unix epoch.
  until: number;
}

const isSnooze = (v: unknown) => fits(v, { accountId: "string", folder: "string", uid: "number", until: "number" });

export function load_snoozes(): SnoozeEntry[] {
  return readList<SnoozeEntry>(KEYS.snoozed, isSnooze);
}

const same = (e: SnoozeEntry, accountId: string, folder: string, uid: number) =>
  e.accountId === accountId && e.folder === folder && e.uid === uid;

// Replaces the entry of the same message: the new one goes at the end.
export function add_snooze(accountId: string, folder: string, uid: number, until: number): void {
  const kept = load_snoozes().filter((e) => !same(e, accountId, folder, uid));
  write(KEYS.snoozed, [...kept, { accountId, folder, uid, until }]);
}

// Prunes expired entries of every account and folder (writing only when one went), then answers the
// uids still snoozed in this folder of this account. An entry ending exactly now has expired.
export function snoozed_uids(accountId: string, folder: string, now: number = Date.now()): Set<number> {
  const all = load_snoozes();
  const kept = all.filter((e) => e.until > now);
  if (kept.length !== all.length) write(KEYS.snoozed, kept);
  return new Set(kept.filter((e) => e.accountId === accountId && e.folder === folder).map((e) => e.uid));
}
