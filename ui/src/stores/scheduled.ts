// Sends waiting for their time, oldest first.
import type { DraftInput } from "../commands";
import { KEYS, fits, newId, readList, removeById, write } from "./storage";

export interface ScheduledSend {
  id: string;
  accountId: string;
  draft: DraftInput;
  // Milliseconds since the Unix epoch.
  at: number;
}

const isScheduled = (v: unknown) =>
  fits(v, { id: "string", accountId: "string", draft: "object", at: "number" }) &&
  fits((v as { draft: unknown }).draft, { to: "string", subject: "string", body: "string" });

export function load_scheduled(): ScheduledSend[] {
  return readList<ScheduledSend>(KEYS.scheduled, isScheduled);
}

export function add_scheduled(accountId: string, draft: DraftInput, at: number): void {
  write(KEYS.scheduled, [...load_scheduled(), { id: newId(), accountId, draft, at }]);
}

export function remove_scheduled(id: string): void {
  removeById(KEYS.scheduled, load_scheduled(), id);
}
