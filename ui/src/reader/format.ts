// Texts of the message view: dates, sizes, snooze moments and folder labels of the move menu.
import type { FolderInfo } from "../commands";
import { formattersOf, parseDate } from "../messages/listLogic";

export function format_full_date(text: string, locale: string): string {
  if (text === "") return "";
  const d = parseDate(text);
  if (!d) return text;
  return formattersOf(locale).full.format(d);
}

const KB = 1024;
const MB = 1024 * 1024;

export function format_size(n: number): string {
  if (n < KB) return `${n} B`;
  if (n < MB) return `${Math.round(n / KB)} KB`;
  return `${(Math.round((n / MB) * 10) / 10).toFixed(1)} MB`;
}

export type SnoozeChoice = "1h" | "3h" | "tomorrow" | "week";
export const SNOOZE_CHOICES: readonly SnoozeChoice[] = ["1h", "3h", "tomorrow", "week"];
export const SNOOZE_MORNING_HOUR = 9;

// The moment, in ms since the epoch, at which a snooze of this choice ends.
export function snooze_until(choice: SnoozeChoice, now: Date = new Date()): number {
  if (choice === "1h") return now.getTime() + 3_600_000;
  if (choice === "3h") return now.getTime() + 10_800_000;
  const days = choice === "tomorrow" ? 1 : 7;
  // The Date constructor rolls day overflow into the next month and year, in local time.
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() + days, SNOOZE_MORNING_HOUR, 0, 0, 0).getTime();
}

export function folder_short_label(folder: FolderInfo, inboxText: string): string {
  if (folder.display_name.toUpperCase() === "INBOX") return inboxText;
  const last = folder.display_name.split(folder.delimiter || "/").pop() ?? "";
  return last === "" ? folder.display_name : last;
}
