// The list's own presentation: thread keys, sort orders, thread groups, row dates and the
// advanced-search criteria.
import type { SearchCriteria } from "../commands";
import { compareByDate, type ListRow } from "../state/rows";
import { compareText } from "../kit/collation";

// The core's subject for a message without one.
export const NO_SUBJECT_KEY = "(件名なし)";

// Reply and forward prefixes, Latin in any case or Japanese, each with an ASCII or full-width colon.
// Only prefixes at the very first character count; `\s` with the u flag covers U+3000.
const PREFIXES = /^(?:(?:re|fwd|fw|返信|転送)\s*[:：]\s*)+/iu;

export function thread_key(subject: string): string {
  const key = subject.replace(PREFIXES, "").trim().toLowerCase();
  return key === "" ? NO_SUBJECT_KEY : key;
}

export type SortOrder = "newest" | "oldest" | "sender" | "unread";
export const SORT_ORDERS: readonly SortOrder[] = ["newest", "oldest", "sender", "unread"];

const senderOf = (r: ListRow) => r.from_name || r.from_addr;

// Rows of the unified inbox carry their account's address.
const fromSeveralAccounts = (rows: readonly ListRow[]) => rows.some((r) => r.account_email !== undefined);

// A sorted copy; Array.prototype.sort is stable, so equal keys keep the delivered order. Within one
// folder the uid gives the order of arrival; across accounts only the dates compare.
export function sortRows(rows: readonly ListRow[], order: string): ListRow[] {
  const copy = rows.slice();
  const byDate = fromSeveralAccounts(rows);
  const newest = (a: ListRow, b: ListRow) => (byDate ? compareByDate(a, b, true) : b.uid - a.uid);
  switch (order) {
    case "oldest":
      return copy.sort((a, b) => (byDate ? compareByDate(a, b, false) : a.uid - b.uid));
    case "sender":
      return copy.sort((a, b) => compareText(senderOf(a), senderOf(b)));
    case "unread":
      return copy.sort((a, b) => Number(a.seen) - Number(b.seen) || newest(a, b));
    default:
      return copy.sort(newest);
  }
}

export interface ThreadGroup {
  key: string;
  rows: ListRow[];
}

// Groups in the order of their first row; each keeps its rows in the given order.
export function groupThreads(sorted: readonly ListRow[]): ThreadGroup[] {
  const byKey = new Map<string, ThreadGroup>();
  for (const row of sorted) {
    const key = thread_key(row.subject);
    let group = byKey.get(key);
    if (!group) byKey.set(key, (group = { key, rows: [] }));
    group.rows.push(row);
  }
  return [...byKey.values()];
}

export function parseDate(text: string): Date | null {
  if (text === "") return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Formatters built once per language: a long list formats many dates, and building one costs more
// than using it.
const formatters = new Map<string, { time: Intl.DateTimeFormat; day: Intl.DateTimeFormat; full: Intl.DateTimeFormat }>();
export function formattersOf(locale: string) {
  let f = formatters.get(locale);
  if (!f) {
    f = {
      time: new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" }),
      day: new Intl.DateTimeFormat(locale, { month: "numeric", day: "numeric" }),
      full: new Intl.DateTimeFormat(locale, { year: "numeric", month: "long", day: "numeric", hour: "2-digit", minute: "2-digit" }),
    };
    formatters.set(locale, f);
  }
  return f;
}

// Today's rows show the time, others month and day, in the UI language's conventions.
export function format_list_date(text: string, locale: string, now: Date = new Date()): string {
  const d = parseDate(text);
  if (!d) return "";
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  const f = formattersOf(locale);
  return (today ? f.time : f.day).format(d);
}

export interface AdvancedFields {
  from: string;
  subject: string;
  since: string;
  unseen: boolean;
}

// Only the fields that are set, untrimmed; never `text`.
export function buildCriteria(f: AdvancedFields): SearchCriteria {
  const c: SearchCriteria = {};
  if (f.from !== "") c.from = f.from;
  if (f.subject !== "") c.subject = f.subject;
  if (f.since !== "") c.since = f.since;
  if (f.unseen) c.unseen = true;
  return c;
}
