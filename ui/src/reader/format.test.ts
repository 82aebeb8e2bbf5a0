import { describe, expect, it } from "vitest";
import type { FolderInfo } from "../commands";
import { folder_short_label, format_full_date, format_size, snooze_until } from "./format";

describe("format_size", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_767_168, "5.5 MB"],
  ])("%d bytes", (n, shown) => expect(format_size(n)).toBe(shown));
});

describe("format_full_date", () => {
  it.each([
    ["", "en", ""],
    ["gestern", "en", "gestern"],
    [new Date(2026, 0, 5, 7, 3).toISOString(), "en", "January 5, 2026 at 07:03 AM"],
    [new Date(2026, 0, 5, 7, 3).toISOString(), "de", "5. Januar 2026 um 07:03"],
  ])("%j in %s", (text, locale, shown) => expect(format_full_date(text, locale)).toBe(shown));
});

describe("snooze_until", () => {
  const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m, d, h, min);
  it.each([
    ["1h", at(2026, 5, 10, 12), at(2026, 5, 10, 13)],
    ["3h", at(2026, 5, 10, 22), at(2026, 5, 11, 1)],
    ["tomorrow", at(2026, 5, 10, 23, 30), at(2026, 5, 11, 9)],
    ["tomorrow", at(2026, 11, 31, 8), at(2027, 0, 1, 9)],
    ["week", at(2026, 8, 28, 15), at(2026, 9, 5, 9)],
    ["week", at(2026, 11, 29, 1), at(2027, 0, 5, 9)],
  ] as const)("%s from %s", (choice, now, until) => expect(snooze_until(choice, now)).toBe(until.getTime()));
});

describe("folder_short_label", () => {
  const f = (display_name: string, delimiter: string | null, name = display_name): FolderInfo => ({
    name,
    display_name,
    delimiter,
    selectable: true,
  });
  it.each([
    [f("INBOX", "/"), "Inbox"],
    [f("inbox", null), "Inbox"],
    [f("Work.2024", "."), "2024"],
    [f("Archive/2024", "/", "Archive.2024"), "2024"],
    [f("Projekte/日本語", null), "日本語"],
    [f("Trailing/", "/"), "Trailing/"],
  ])("%j", (folder, label) => expect(folder_short_label(folder, "Inbox")).toBe(label));
});
